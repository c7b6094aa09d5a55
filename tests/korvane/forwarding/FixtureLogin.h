#pragma once

// Logs a connection in to the sshd fixture with its ed25519 key, every host key accepted: the forwards' tests
// and the forwarding bench start from such a connection.

#include "SshdFixture.h"
#include "services/ssh/SshConnection.h"

#include <QFile>

#include <stdexcept>

namespace loopback {

inline QCoro::Task<> loginWithFixtureKey(korvane::SshConnection& c, const SshdFixture& sshd)
{
    QFile key(sshd.privateKeyPath());
    if (!key.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the fixture's key");
    korvane::SshConnectOptions options;
    options.host = sshd.host();
    options.port = sshd.port();
    options.username = sshd.user();
    std::vector<korvane::SshIdentity> ids;
    ids.push_back(korvane::SshIdentity{key.readAll(), {}});
    co_await c.connectToHost(
        options, std::move(ids), [](korvane::SshHostKey) -> QCoro::Task<bool> { co_return true; },
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
}

} // namespace loopback
