#pragma once

#include "services/DeviceIdSources.h"

#include <QString>

namespace korvane {

// Device facts a test chooses instead of reading this machine's: fixed values by default, or none at all
// (`none()`: every fact empty, as on a machine where none can be read).
class FixedDeviceIds final : public DeviceIdSources {
public:
    FixedDeviceIds() = default;
    static FixedDeviceIds none() { return FixedDeviceIds(QString(), QString(), QString()); }

    QCoro::Task<QString> machineId() override { co_return _machine; }
    QCoro::Task<QString> macAddress() override { co_return _mac; }
    QCoro::Task<QString> diskId() override { co_return _disk; }

private:
    FixedDeviceIds(QString machine, QString mac, QString disk)
        : _machine(std::move(machine))
        , _mac(std::move(mac))
        , _disk(std::move(disk))
    {}

    QString _machine = QStringLiteral("test-machine");
    QString _mac = QStringLiteral("02:00:00:00:00:01");
    QString _disk = QStringLiteral("test-disk");
};

} // namespace korvane
