/*
 * Derives a stable id for the computer, keeps it in memory and in the preferences, and hands it
 * out asynchronously. getID() tries the memory, then the stored text, and only then _generate(),
 * which runs each source lookup through _guarded() and hashes the three results. Since the service
 * can be destroyed during a wait, the coroutines hold a weak pointer to _life and test it before
 * touching members again.
 */
#include "services/NetworkDeviceIdService.h"

#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QCryptographicHash>

#include <stdexcept>

namespace korvane {

NetworkDeviceIdService::NetworkDeviceIdService(Preferences& preferences, DeviceIdSources& sources,
                                               SentryReporter& reporter)
    : _preferences(preferences)
    , _sources(sources)
    , _reporter(reporter)
{}

QString NetworkDeviceIdService::deviceIdOf(const QString& machineId, const QString& macAddress, const QString& diskId)
{
    // Both colons stay when a part is empty: "abc", "" and "12" give "abc::12", so a missing part
    // still keeps its place in the hash.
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
    // An empty stored text counts as missing and is derived again.
    if (!stored || stored->isEmpty()) {
        const std::weak_ptr<const bool> alive = _life;
        stored = co_await _generate();
        // Must come before the store: _generate() returns an empty text once the service has gone,
        // and _preferences may not be reached through it any more.
        if (alive.expired())
            throw std::runtime_error("The device-id service was closed while the id was being derived");
        _preferences.setText(key, *stored);
    }
    // Set only after setText() succeeded, so an id that could not be stored is not served from
    // memory.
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
    // Waits for the lookup before it reports, so that a service gone meanwhile reports nothing.
    const std::weak_ptr<const bool> alive = _life;
    QString part;
    const auto look = [&]() -> QCoro::Task<> { part = co_await std::move(lookup); };
    // settle() hands back the failure rather than throwing it here; the text itself reaches part
    // through the capture.
    const Caught failed = co_await settle(look());
    if (alive.expired())
        co_return QString();
    if (!failed)
        co_return part;
    _reporter.captureCaught(failed.failure, QStringLiteral("device_id"), QString::fromLatin1(operation));
    co_return QString();
}

QCoro::Task<QString> NetworkDeviceIdService::_generate()
{
    // Strictly one after the other; nothing of this service is touched once it has gone.
    const std::weak_ptr<const bool> alive = _life;
    const QString machineId = co_await _guarded(_sources.machineId(), "networkDeviceId.machineId");
    if (alive.expired())
        co_return QString();
    const QString macAddress = co_await _guarded(_sources.macAddress(), "networkDeviceId.macAddress");
    if (alive.expired())
        co_return QString();
    const QString diskId = co_await _guarded(_sources.diskId(), "networkDeviceId.diskId");
    co_return deviceIdOf(machineId, macAddress, diskId);
}

} // namespace korvane
