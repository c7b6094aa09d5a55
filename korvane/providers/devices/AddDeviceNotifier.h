#pragma once

#include "providers/state/StateHolder.h"
#include "utils/Json.h"

#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class DevicesNotifier;
class RuntimeConfigNotifier;
class SentryReporter;
class TimerClock;
class UrlOpener;

// The answer of POST "/machines/auth-key": a member that is missing (or null) reads as the empty text, any other
// value as its text form.
struct AuthKeyAnswer {
    QString key;
    QString expiresAt;
    QString linuxCommand;

    static AuthKeyAnswer fromJson(const Json& answer);
};

struct AddDeviceState {
    bool generating = false;
    // Once set the dialog shows the key for the rest of its life.
    std::optional<AuthKeyAnswer> answer;
    std::optional<QString> error;
    // The copyable field whose text was copied last ("key" or "cmd") within the last two seconds.
    std::optional<QString> copied;
};

// The holder behind the add-device dialog: asks the account service for an auth key to join another device to
// the private network, and keeps the copy marks. UI thread only; the clock outlives the holder.
class AddDeviceNotifier : public StateHolder<AddDeviceState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCopiedMarkMs{2000};

    struct Dependencies {
        DevicesNotifier& devices;
        SentryReporter& reporter;
        TimerClock& clock;
        RuntimeConfigNotifier& runtimeConfig;
        UrlOpener& urlOpener;
    };

    explicit AddDeviceNotifier(Dependencies deps, QObject* parent = nullptr);
    ~AddDeviceNotifier() override;

    // Generating: clears the error and asks for a key; nothing while a request runs or once a key is shown. A
    // failure is reported ("devices" / "addDevice.generateAuthKey") and its text becomes the error.
    QCoro::Task<> generate();
    // The text of a copyable field was put on the clipboard: it carries the mark, and two seconds later the
    // mark is cleared, whichever field carries it by then.
    void markCopied(const QString& field);
    // "Done": rereads the device list without waiting for it (a failure is reported) and asks to close.
    void done();
    // Opens the private-network client's download page (the runtime configuration's "downloadUrl") when the
    // browser may open it; otherwise nothing happens.
    void openDownloadPage();

signals:
    void closeRequested();

private:
    Dependencies _deps;
    QList<int> _markTimers;
};

} // namespace korvane
