/*
 * Carries a local shell's events between a channel object and its subscribers, and packs shell
 * output, shell ends and start answers into QVariant maps. Listening makes two signal connections
 * and raises the channel's listener count; the returned subscription owns both and gives them back
 * once, on cancel, on being assigned over or on destruction. Each reader checks the stored types
 * before it converts, because QVariant's own conversions would turn a wrong type into an empty or
 * zero value.
 */
#include "services/LocalPty.h"

namespace korvane {

LocalPtyError::LocalPtyError(const QString& message)
    : std::runtime_error(message.toStdString())
{}

// Clearing the source's flag makes its later destructor return early from cancel(), so one
// listen() is never counted down twice.
LocalPtySubscription::LocalPtySubscription(LocalPtySubscription&& other) noexcept
    : _channel(std::move(other._channel))
    , _events(std::move(other._events))
    , _errors(std::move(other._errors))
    , _active(std::exchange(other._active, false))
{}

LocalPtySubscription& LocalPtySubscription::operator=(LocalPtySubscription&& other) noexcept
{
    if (this != &other) {
        // The subscription held so far must end first: once its connections are overwritten,
        // nothing could disconnect them or lower the count.
        cancel();
        _channel = std::move(other._channel);
        _events = std::move(other._events);
        _errors = std::move(other._errors);
        _active = std::exchange(other._active, false);
    }
    return *this;
}

LocalPtySubscription::~LocalPtySubscription()
{
    cancel();
}

void LocalPtySubscription::cancel()
{
    if (!_active)
        return;
    // Cleared before the hook runs, so a cancel() made from within cancelled() returns at once.
    _active = false;
    QObject::disconnect(_events);
    QObject::disconnect(_errors);
    // The QPointer is null once the channel has been destroyed; then there is no count to lower
    // and no hook to call.
    if (LocalPty* channel = _channel.data()) {
        --channel->_listeners;
        channel->cancelled();
    }
    _channel = nullptr;
}

LocalPty::LocalPty(QObject* parent)
    : QObject(parent)
{}

LocalPtySubscription LocalPty::listen(QObject* context, std::function<void(const QVariant&)> onEvent,
                                      std::function<void(const QString&)> onError)
{
    LocalPtySubscription subscription;
    subscription._channel = this;
    subscription._events = connect(this, &LocalPty::received, context, std::move(onEvent));
    subscription._errors = connect(this, &LocalPty::streamError, context, std::move(onError));
    subscription._active = true;
    ++_listeners;
    // Called last, so an override already sees the new count, and what it emits can reach the new
    // handlers.
    listened();
    return subscription;
}

// The outputs are written only after both checks pass. An end event has no "data", so it gives
// false here and leaves them untouched.
bool readLocalPtyEvent(const QVariant& event, QString* id, QByteArray* data)
{
    if (event.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = event.toMap();
    const QVariant idValue = map.value(QStringLiteral("id"));
    const QVariant dataValue = map.value(QStringLiteral("data"));
    if (idValue.typeId() != QMetaType::QString || dataValue.typeId() != QMetaType::QByteArray)
        return false;
    *id = idValue.toString();
    *data = dataValue.toByteArray();
    return true;
}

QVariant localPtyEvent(const QString& id, const QByteArray& data)
{
    return QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("data"), data}};
}

namespace {

bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

// A signal takes precedence over an exit status; with neither set, the event says exit status 0.
QVariant localPtyEndEvent(const QString& id, const LocalShellEnd& end)
{
    QVariantMap event{{QStringLiteral("id"), id}};
    if (end.signal)
        event.insert(QStringLiteral("signal"), *end.signal);
    else
        event.insert(QStringLiteral("exitStatus"), end.exitStatus.value_or(0));
    return event;
}

bool readLocalPtyEnd(const QVariant& event, QString* id, LocalShellEnd* end)
{
    if (event.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = event.toMap();
    const QVariant idValue = map.value(QStringLiteral("id"));
    const QVariant status = map.value(QStringLiteral("exitStatus"));
    const QVariant signal = map.value(QStringLiteral("signal"));
    if (idValue.typeId() != QMetaType::QString || (!isInteger(status) && !isInteger(signal)))
        return false;
    *id = idValue.toString();
    *end = {};
    // The signal wins when both are present, and the reset above leaves exactly one field set:
    // {"id": "a", "signal": 9} gives signal 9 and no exit status.
    if (isInteger(signal))
        end->signal = signal.toInt();
    else
        end->exitStatus = status.toInt();
    return true;
}

QVariant LocalShellStart::toVariant() const
{
    QVariantList tried;
    for (const Skipped& s : skipped)
        tried.append(QVariantMap{{QStringLiteral("shell"), s.shell}, {QStringLiteral("error"), s.error}});
    return QVariantMap{{QStringLiteral("shell"), shell}, {QStringLiteral("skipped"), tried}};
}

LocalShellStart LocalShellStart::fromVariant(const QVariant& answer)
{
    LocalShellStart start;
    if (answer.typeId() != QMetaType::QVariantMap)
        return start;
    const QVariantMap map = answer.toMap();
    if (map.value(QStringLiteral("shell")).typeId() == QMetaType::QString)
        start.shell = map.value(QStringLiteral("shell")).toString();
    // A missing or mistyped list still keeps the shell name read above.
    if (map.value(QStringLiteral("skipped")).typeId() != QMetaType::QVariantList)
        return start;
    for (const QVariant& entry : map.value(QStringLiteral("skipped")).toList()) {
        // An entry that is no map converts to an empty one, so it fails the type check below and
        // is dropped without affecting the others.
        const QVariantMap tried = entry.toMap();
        const QVariant shell = tried.value(QStringLiteral("shell"));
        const QVariant error = tried.value(QStringLiteral("error"));
        if (shell.typeId() == QMetaType::QString && error.typeId() == QMetaType::QString)
            start.skipped.append({shell.toString(), error.toString()});
    }
    return start;
}

} // namespace korvane
