#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace korvane {

class Preferences;
class SentryReporter;

// One trusted host key of this device.
struct KnownHost {
    QString hostname; // as the connection details name it: no case folding, no resolution
    int port = 22;
    QString algorithm;   // e.g. "ssh-ed25519"
    QString fingerprint; // MD5 of the key blob as lower-case hex pairs joined by ":"
    QString addedAt;     // local time of acceptance, ISO-8601 without zone

    QString key() const { return hostname + QLatin1Char(':') + QString::number(port); }
    bool operator==(const KnownHost&) const = default;
};

// "aa:bb:..." from a 16-byte MD5 digest (any length: each byte as two lower-case hex digits).
QString fingerprintText(const QByteArray& digest);
// "SHA256:" and the digest in base64 without its "=" padding: the form `ssh-keygen -l` and `ssh` print.
QString sha256FingerprintText(const QByteArray& digest);

// The device's known-hosts store: a JSON array under the preference "ssh_known_hosts", in the order entries
// were added, at most one entry per host and port. Nothing is kept in memory: every call reads the
// preference anew and add/remove write the whole list back. Each call reads and writes in one step of the UI
// thread, so concurrent adds and removes cannot drop each other's change.
//
// An entry that cannot be read (a "port" that is not an integer from 1 to 65535, a member of another type, an
// element that is not an object) spoils nothing else: the entries that read keep working, and the unreadable
// one stays stored as it was. Until it is replaced it still covers the host it names (at its port when that
// reads, else at every port): an unknown key for such a host is put to the user as a changed key, never as a
// first meeting. An element that names no host (not an object, or a "hostname" that is not a text), and a
// stored value that is not a JSON array of entries at all, cover every host; they are moved to the preference
// "ssh_known_hosts_unreadable" (replacing an older copy) at the next write. Unreadable entries are reported
// once per run (feature "terminal", operation "knownHosts.read"; the stored text is not sent). add() and
// remove() answer for the unreadable entries that name their host at their port, or at any port when the
// entry's own port cannot be read: those go. A failing preferences write fails add()
// and remove() with StorageException.
class KnownHostsService {
public:
    static constexpr char storageKey[] = "ssh_known_hosts";
    static constexpr char backupKey[] = "ssh_known_hosts_unreadable";

    // Changed: the store holds another key for this host and port, or an entry it cannot read covers them.
    enum class Verdict { Unknown, Trusted, Changed };

    KnownHostsService(Preferences& preferences, SentryReporter& reporter,
                      std::function<QDateTime()> now = &QDateTime::currentDateTime);

    // The entries that read, in stored order.
    QCoro::Task<QList<KnownHost>> getAll();
    QCoro::Task<std::optional<KnownHost>> find(QString host, int port);
    QCoro::Task<Verdict> verify(QString host, int port, QString algorithm, QString fingerprint);
    QCoro::Task<> add(KnownHost host);
    QCoro::Task<> remove(QString host, int port);

    // The current local time in the stored form.
    QString nowText() const;

private:
    struct Stored;
    Stored _read();
    void _write(const Stored& stored);

    Preferences& _preferences;
    SentryReporter& _reporter;
    std::function<QDateTime()> _now;
    bool _reportedUnreadable = false;
};

// The host-key question put to the user: the dialog's two forms.
struct HostKeyPrompt {
    QString host;
    int port = 22;
    QString algorithm;
    QString fingerprint;       // MD5, the stored form
    bool changed = false;      // the store holds another key for this host and port, or cannot rule that out
    QString sha256Fingerprint; // "SHA256:..." as OpenSSH prints it; empty when the client gave no digest
};
// Shows the question and answers true only when the user chose to connect.
using HostKeyAsk = std::function<QCoro::Task<bool>(HostKeyPrompt)>;

// The check itself (store and asker together) is HostKeyGate (services/ssh/HostKeyGate.h).

} // namespace korvane
