// Local storage against the platform's real secure store: qtkeychain talking to gnome-keyring over a private
// D-Bus session (tests/fixtures/with-keyring.sh starts both).
#include "StorageContract.h"

#include "AwaitTask.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "FAIL: no D-Bus session with a keyring (tests/fixtures/with-keyring.sh did not run; "
                             "run scripts/install-deps.sh)\n");
        return 1;
    }
    // The keyring must answer before the contract means anything.
    KeychainSecureStore probe;
    try {
        testwait::await(probe.write(QStringLiteral("keyring-probe"), QStringLiteral("1")));
        testwait::await(probe.remove(QStringLiteral("keyring-probe")));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FAIL: the keyring does not answer (%s): run scripts/install-deps.sh\n", e.what());
        return 1;
    }
    return runStorageContracts(argc, argv, QStringLiteral("qtkeychain in gnome-keyring"),
                               [] { return std::make_unique<KeychainSecureStore>(); }, true);
}
