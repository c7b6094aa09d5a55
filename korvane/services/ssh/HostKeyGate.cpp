/*
 * Decides whether a server's key may be used: the known-hosts store answers first, the asker is
 * put the question only when the store does not trust the key, and checkFor wraps this as a
 * connection's callback.
 */
#include "services/ssh/HostKeyGate.h"

namespace korvane {

HostKeyGate::HostKeyGate(KnownHostsService& store, HostKeyAsk ask)
    : _store(store)
    , _ask(std::move(ask))
{}

QCoro::Task<bool> HostKeyGate::check(QString host, int port, SshHostKey key, StillWanted stillWanted)
{
    auto wanted = [&stillWanted] { return !stillWanted || stillWanted(); };
    // The store reference and the asker are taken before the first co_await, so the rest of the
    // coroutine no longer reads the gate's members.
    KnownHostsService& store = _store;
    const HostKeyAsk ask = _ask;
    const QString fingerprint = fingerprintText(key.md5);
    const KnownHostsService::Verdict verdict = co_await store.verify(host, port, key.algorithm, fingerprint);
    if (verdict == KnownHostsService::Verdict::Trusted)
        co_return true;
    // Without an asker, a key the store does not trust is refused.
    if (!wanted() || !ask)
        co_return false;
    const bool accepted = co_await ask(
        HostKeyPrompt{host, port, key.algorithm, fingerprint, verdict == KnownHostsService::Verdict::Changed,
                      key.sha256.isEmpty() ? QString() : sha256FingerprintText(key.sha256)});
    if (!accepted || !wanted())
        co_return false;
    co_await store.add(KnownHost{host, port, key.algorithm, fingerprint, store.nowText()});
    co_return true;
}

SshConnection::HostKeyCheck HostKeyGate::checkFor(QString host, int port, StillWanted stillWanted)
{
    // Not a coroutine itself: check() copies what it needs into its own frame.
    return [this, host = std::move(host), port, stillWanted = std::move(stillWanted)](SshHostKey key) {
        return check(host, port, std::move(key), stillWanted);
    };
}

} // namespace korvane
