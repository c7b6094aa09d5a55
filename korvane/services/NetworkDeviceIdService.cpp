#include "services/NetworkDeviceIdService.h"

#include "services/StorageService.h"

#include <QCryptographicHash>

NetworkDeviceIdService::NetworkDeviceIdService(Preferences& preferences, std::unique_ptr<DeviceIdSources> sources,
                                               FailureReport report)
    : _preferences(preferences)
    , _sources(std::move(sources))
    , _report(std::move(report))
{}

QString NetworkDeviceIdService::deviceIdOf(const QString& machineId, const QString& macAddress, const QString& diskId)
{
    const QString source = machineId + QLatin1Char(':') + macAddress + QLatin1Char(':') + diskId;
    return QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<QString> NetworkDeviceIdService::getID()
{
    // The member is returned through a const copy: QCoro's co_return moves from a non-const lvalue.
    if (_id) {
        const QString cached = *_id;
        co_return cached;
    }
    const QString key = QString::fromLatin1(StorageKeys::privateDeviceId);
    std::optional<QString> stored = _preferences.text(key);
    if (!stored || stored->isEmpty()) {
        stored = co_await _generate();
        _preferences.setText(key, *stored);
    }
    _id = stored;
    const QString id = *_id;
    co_return id;
}

QCoro::Task<> NetworkDeviceIdService::clear()
{
    _id.reset();
    _preferences.remove(QString::fromLatin1(StorageKeys::privateDeviceId));
    co_return;
}

QCoro::Task<QString> NetworkDeviceIdService::_guarded(QCoro::Task<QString> lookup, const char* operation)
{
    QString part;
    std::exception_ptr failure;
    try {
        part = co_await std::move(lookup);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && _report)
        _report(failure, QStringLiteral("device_id"), QString::fromLatin1(operation));
    co_return failure ? QString() : part;
}

QCoro::Task<QString> NetworkDeviceIdService::_generate()
{
    // Strictly one after the other.
    const QString machineId = co_await _guarded(_sources->machineId(), "networkDeviceId.machineId");
    const QString macAddress = co_await _guarded(_sources->macAddress(), "networkDeviceId.macAddress");
    const QString diskId = co_await _guarded(_sources->diskId(), "networkDeviceId.diskId");
    co_return deviceIdOf(machineId, macAddress, diskId);
}
