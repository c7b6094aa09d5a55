#pragma once

#include <QCoroTask>
#include <QString>

namespace korvane {

// The operating system's local user verification (biometrics, or the device's PIN or password), asked before a
// vault key remembered on this device is used. Three outcomes: verified (true), refused (false), failed (throws).
class LocalUserVerification {
public:
    virtual ~LocalUserVerification() = default;

    // Whether biometric verification can be checked here.
    virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    // Whether the device offers local verification at all.
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    // Asks the user, naming `reason`, with the platform's own prompt and error dialogs.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

// This system's: a Linux desktop offers applications no local user verification to ask for (no biometrics
// service, and the login password is not ours to check), so both questions answer no and nobody is prompted.
class NoLocalUserVerification final : public LocalUserVerification {
public:
    QCoro::Task<bool> canCheckBiometrics() override { co_return false; }
    QCoro::Task<bool> isDeviceSupported() override { co_return false; }
    QCoro::Task<bool> authenticate(QString) override { co_return false; }
};

} // namespace korvane
