#pragma once
// The host application's local pseudo-terminal service, as the core sees it: two channels.
//
// The method channel `korvane/local_pty` (invoke): a method name and one map of arguments, the answer a task.
// Every call carries the tab id under "id":
// | method   | arguments                                  | answer                                           |
// |----------|--------------------------------------------|--------------------------------------------------|
// | "start"  | "id" (QString), "cols", "rows" (int)       | a shell runs under the id; the answer names it   |
// |          |                                            | and the ones tried before it that could not run  |
// |          |                                            | (LocalShellStart); when none can run, a failure  |
// |          |                                            | throws LocalPtyError with the service's text     |
// | "write"  | "id", "data" (QByteArray, sent as is)      | the bytes are queued for the shell               |
// | "resize" | "id", "cols", "rows"                       | the shell's terminal has the new size            |
// | "stop"   | "id"                                       | the shell is ended                               |
// Arguments of the wrong type and unknown methods throw LocalPtyError too.
//
// The event channel `korvane/local_pty_events` (listen): an event is a map {"id": QString, "data": QByteArray}
// holding a raw chunk of one shell's output, for whichever tab, or, once a shell has ended by itself and
// after its last output, {"id", "exitStatus": int} or {"id", "signal": int} (localPtyEndEvent); its id is
// free for a new "start" by then. An error the service reports on
// the channel reaches every subscriber's error handler and ends no subscription. Subscribing is the channel's
// "listen", ending a subscription its "cancel": every subscriber sees every event, and one subscriber
// cancelling cuts off nobody else.
//
// The composition root hands the service in (CoreFacilities::localPty, read through localPtyProvider); the
// host's is host/LocalPtyService, the tests may hand in a wrapper that records the calls. UI thread only.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

// A call on the local pseudo-terminal service failed; message() is the service's text.
class LocalPtyError : public std::runtime_error {
public:
    explicit LocalPtyError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

class LocalPty;

// One subscriber's listening on the event channel, from LocalPty::listen until cancel() or destruction.
// Move-only; a default-made one listens to nothing.
class LocalPtySubscription {
public:
    LocalPtySubscription() = default;
    LocalPtySubscription(LocalPtySubscription&& other) noexcept;
    LocalPtySubscription& operator=(LocalPtySubscription&& other) noexcept;
    LocalPtySubscription(const LocalPtySubscription&) = delete;
    LocalPtySubscription& operator=(const LocalPtySubscription&) = delete;
    ~LocalPtySubscription();

    bool active() const { return _active; }
    // Stops this subscriber's handlers and tells the channel ("cancel"); the others keep theirs. Once only.
    void cancel();

private:
    friend class LocalPty;
    QPointer<LocalPty> _channel;
    QMetaObject::Connection _events;
    QMetaObject::Connection _errors;
    bool _active = false;
};

class LocalPty : public QObject {
    Q_OBJECT
public:
    static constexpr const char* methodChannel = "korvane/local_pty";
    static constexpr const char* eventChannel = "korvane/local_pty_events";

    explicit LocalPty(QObject* parent = nullptr);

    virtual QCoro::Task<QVariant> invoke(QString method, QVariantMap arguments) = 0;

    // Subscribes to the event channel: `onEvent` for every event and `onError` for every error on it, called
    // on `context`'s thread while both the subscription and `context` live.
    [[nodiscard]] LocalPtySubscription listen(QObject* context, std::function<void(const QVariant&)> onEvent,
                                              std::function<void(const QString&)> onError);
    int listenerCount() const { return _listeners; }

signals:
    // What the channel delivers; subscribers go through listen().
    void received(const QVariant& event);
    void streamError(const QString& message);

protected:
    // The channel's "listen" and "cancel", after the count changed; nothing by default.
    virtual void listened() {}
    virtual void cancelled() {}

private:
    friend class LocalPtySubscription;
    int _listeners = 0;
};

// The tab id and shell output of one event, when it is an event at all: a map whose "id" is a
// string and whose "data" is a byte array. Anything else gives false.
bool readLocalPtyEvent(const QVariant& event, QString* id, QByteArray* data);
// The event the service sends for `data` of the shell under `id`.
QVariant localPtyEvent(const QString& id, const QByteArray& data);

// How a shell ended by itself: its exit status, or the signal that ended it.
struct LocalShellEnd {
    std::optional<int> exitStatus;
    std::optional<int> signal;
    friend bool operator==(const LocalShellEnd&, const LocalShellEnd&) = default;
};
// The end event of the shell under `id`, and its reading: a map whose "id" is a string and that holds an
// integer "exitStatus" or "signal". Anything else gives false.
QVariant localPtyEndEvent(const QString& id, const LocalShellEnd& end);
bool readLocalPtyEnd(const QVariant& event, QString* id, LocalShellEnd* end);

// The answer of "start": the shell that runs, and before it, in the order tried, each shell that could not be
// run with the reason ({"shell": QString, "skipped": [{"shell", "error"}]}).
struct LocalShellStart {
    struct Skipped {
        QString shell;
        QString error;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    QString shell;
    QList<Skipped> skipped;

    QVariant toVariant() const;
    // Whatever is not such a map reads as an empty answer (no shell named, nothing skipped).
    static LocalShellStart fromVariant(const QVariant& answer);
    friend bool operator==(const LocalShellStart&, const LocalShellStart&) = default;
};

} // namespace korvane
