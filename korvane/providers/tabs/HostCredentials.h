#pragma once

#include "models/ConnectionDetails.h"
#include "models/Host.h"
#include "services/SentryReporter.h"

#include <QCoroTask>

namespace korvane {

class KeysNotifier;
class VaultItemOpener;

// A host record's connection details (a tab's, a forward's, the provisioning engine's): its address in the clear
// and its sealed credentials (or its linked key) opened straight into guarded memory; the opened texts are wiped.
// Throws when the vault is locked and the host's secrets are sealed ("Vault is locked."), and JsonTypeError when
// the opened credentials are no object. UI thread only; its dependencies must outlive it.
class HostCredentials {
public:
    struct Dependencies {
        VaultItemOpener& vault;
        KeysNotifier& keys;
    };

    explicit HostCredentials(Dependencies deps)
        : _deps(deps)
    {}

    QCoro::Task<ConnectionDetails> forHost(Host host);

    // What the crash report of a host's tab carries; nothing secret.
    static SentryContext reportContext(const Host& host, qint64 workspaceId, const QString& tabId);

private:
    Dependencies _deps;
};

} // namespace korvane
