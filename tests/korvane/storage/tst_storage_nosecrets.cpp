// Local storage on a desktop session without a keyring: the session bus answers, but nothing provides the
// Secret Service (tests/fixtures/with-bare-session-bus.sh). That is a missing store, not a refusal.
#include "StorageContract.h"

#include "AwaitTask.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QtGlobal>

#include <cstdio>

using namespace korvane;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr,
                     "FAIL: no private D-Bus session (tests/fixtures/with-bare-session-bus.sh did not run; "
                     "run scripts/install-deps.sh)\n");
        return 1;
    }
    return runStorageContracts(
        argc, argv, QStringLiteral("qtkeychain on a session bus without a secret service"),
        [] { return std::make_unique<KeychainSecureStore>(); }, false);
}
