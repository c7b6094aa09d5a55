#pragma once
// The one host-key check of every SSH connection of the program (terminal tab, host test, SFTP browser,
// forwarding, provisioning): the device's known-hosts store plus the one asker the composition root hands in
// (the trust dialog in the application, a scripted answer in tests). Callers take the gate; none wires the
// store and the dialog again.
//
// A trusted key passes silently. An unknown or changed key is put to the asker once per check, while
// `stillWanted` says the connecting side is still there (checked before and after the question). An accepted
// key is stored (replacing a changed one) before the answer true. Refusal or a side that went away answer
// false and store nothing; the connection then fails with SshError{HostKeyRejected} "Host key verification
// failed". A failing store write fails the check with its error (the key is not trusted). The store compares
// MD5 fingerprints; the question shows the SHA-256 one beside it. UI thread only; the store outlives the gate.

#include "services/KnownHostsService.h"
#include "services/ssh/SshConnection.h"

#include <QString>

#include <QCoroTask>

#include <functional>

namespace korvane {

class HostKeyGate {
public:
    // Says whether the side that connects still wants the answer (its view or dialog still exists).
    using StillWanted = std::function<bool()>;

    HostKeyGate(KnownHostsService& store, HostKeyAsk ask);

    QCoro::Task<bool> check(QString host, int port, SshHostKey key, StillWanted stillWanted = {});
    // The check of one connection to host and port, in the form SshConnection::connectToHost takes.
    SshConnection::HostKeyCheck checkFor(QString host, int port, StillWanted stillWanted = {});

    KnownHostsService& store() const { return _store; }

private:
    KnownHostsService& _store;
    HostKeyAsk _ask;
};

} // namespace korvane
