#pragma once

#include "utils/Json.h"

#include <QMap>
#include <QObject>
#include <QString>

namespace korvane {

// The one live channel to the account service. Only its interface exists in this build: the composition root
// hands in an implementation once there is one, and until then every step that would use it is left out (and
// says so in the log); it is never pretended to have worked.
//
// The events that other parts react to are signals. UI thread only.
//
// Note for implementers: the member `connect` hides QObject::connect inside this class; write QObject::connect.
class WebSocketService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WebSocketService() override;

    // Keeps the sign-in token as wanted and opens the channel; nothing while a channel is open.
    virtual void connect(const QString& token) = 0;
    // Stops the channel and every reconnect.
    virtual void disconnect() = 0;

signals:
    // The account's settings changed elsewhere; `settings` holds the pushed values in text form.
    void settingsChanged(const QMap<QString, QString>& settings);
    // The maintenance notice changed; `notice` is the pushed JSON object.
    void maintenanceNoticeChanged(const Json& notice);
    // The account service revoked this device; `message` is its text.
    void deviceRevoked(const QString& message);
};

} // namespace korvane
