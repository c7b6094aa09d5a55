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

// The device's known-hosts store: a JSON array under the preference "ssh_known_hosts", in the order entries
// were added, at most one entry per host and port. Nothing is kept in memory: every call reads the
// preference anew and add/remove write the whole list back. Each call reads and writes in one step of the UI
// thread, so concurrent adds and removes cannot drop each other's change.
//
// A stored value that cannot be read (not a JSON array of objects, a "port" that is not an integer, a text
// member of another type) does not block connections for good: the raw text is moved to the preference
// "ssh_known_hosts_unreadable" (replacing an older copy), the failure is reported (feature "terminal",
// operation "knownHosts.read"; the stored text is not sent), and the store counts as empty, so every host key
// is confirmed again. A failing preferences write fails add() and remove() with StorageException.
class KnownHostsService {
public:
    static constexpr char storageKey[] = "ssh_known_hosts";
    static constexpr char backupKey[] = "ssh_known_hosts_unreadable";

    enum class Verdict { Unknown, Trusted, Changed };

    KnownHostsService(Preferences& preferences, SentryReporter& reporter,
                      std::function<QDateTime()> now = &QDateTime::currentDateTime);

    QCoro::Task<QList<KnownHost>> getAll();
    QCoro::Task<std::optional<KnownHost>> find(QString host, int port);
    QCoro::Task<Verdict> verify(QString host, int port, QString algorithm, QString fingerprint);
    QCoro::Task<> add(KnownHost host);
    QCoro::Task<> remove(QString host, int port);

    // The current local time in the stored form.
    QString nowText() const;

private:
    QList<KnownHost> _read();
    void _saveAll(const QList<KnownHost>& hosts);

    Preferences& _preferences;
    SentryReporter& _reporter;
    std::function<QDateTime()> _now;
};

// The host-key question put to the user: the dialog's two forms.
struct HostKeyPrompt {
    QString host;
    int port = 22;
    QString algorithm;
    QString fingerprint;
    bool changed = false; // the store holds another key for this host and port
};
// Shows the question and answers true only when the user chose to connect.
using HostKeyAsk = std::function<QCoro::Task<bool>(HostKeyPrompt)>;

// The one host-key check of every connection (terminal tab, connection test, SFTP browser, forwarding):
// a trusted key passes silently; an unknown or changed key is put to `ask` while `stillShown` says the asking
// view exists (checked before and after the question); an accepted key is stored (replacing a changed one)
// before the answer true. Refusal or a closed view answer false and store nothing; a failing store write
// fails the check with its error (the key is not trusted).
QCoro::Task<bool> checkHostKey(KnownHostsService& store, QString host, int port, QString algorithm, QByteArray md5,
                               HostKeyAsk ask, std::function<bool()> stillShown = {});

} // namespace korvane
