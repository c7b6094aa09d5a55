#pragma once

#include "services/DeviceIdSources.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace korvane {

class Preferences;
class SentryReporter;

// This computer's device id for the account service: 64 lower-case hexadecimal characters, the SHA-256 of
// "<machine id>:<network address>:<volume serial>" (UTF-8), each part empty when it cannot be found.
//
// Made once, stored in the preferences under "kqt-private-device-id" and handed out from memory afterwards;
// clear() forgets it so that the next getID() derives it again (after the account service revoked the device).
// Looking up a part never fails the id: a failure is reported (feature "device_id", operation
// "networkDeviceId.machineId" / ".macAddress" / ".diskId") through the crash reporter and the part is empty.
// A failure of the preferences file reaches the caller. UI thread only; the parts are looked up one after the
// other. The preferences, the sources and the reporter must outlive the service. A getID() still waiting for
// the sources when the service goes fails with std::runtime_error and touches nothing of it.
class NetworkDeviceIdService {
public:
    NetworkDeviceIdService(Preferences& preferences, DeviceIdSources& sources, SentryReporter& reporter);

    QCoro::Task<QString> getID();
    QCoro::Task<> clear();

    // The id of the given parts.
    static QString deviceIdOf(const QString& machineId, const QString& macAddress, const QString& diskId);

private:
    QCoro::Task<QString> _generate();
    QCoro::Task<QString> _guarded(QCoro::Task<QString> lookup, const char* operation);

    Preferences& _preferences;
    DeviceIdSources& _sources;
    SentryReporter& _reporter;
    // Expires with the service: a lookup that ends after it has gone touches nothing of it.
    std::shared_ptr<const bool> _life = std::make_shared<const bool>(true);
    std::optional<QString> _id;
};

} // namespace korvane
