#include "services/LocalPty.h"

namespace korvane {

LocalPtyError::LocalPtyError(const QString& message)
    : std::runtime_error(message.toStdString())
{}

LocalPtySubscription::LocalPtySubscription(LocalPtySubscription&& other) noexcept
    : _channel(std::move(other._channel))
    , _events(std::move(other._events))
    , _errors(std::move(other._errors))
    , _active(std::exchange(other._active, false))
{}

LocalPtySubscription& LocalPtySubscription::operator=(LocalPtySubscription&& other) noexcept
{
    if (this != &other) {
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
    _active = false;
    QObject::disconnect(_events);
    QObject::disconnect(_errors);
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
    listened();
    return subscription;
}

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

} // namespace korvane
