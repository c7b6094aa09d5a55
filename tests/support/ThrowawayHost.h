#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class QProcess;

// A throw-away Linux host for end-to-end tests of host provisioning, started by
// tests/fixtures/throwaway-host/throwaway-host.sh (which says how it is built).
//
// The host is Debian's sshd (UsePAM yes, StrictModes yes, port 22) in its own network, mount, pid, UTS and IPC
// namespaces, on a root that is an overlay over the machine's own / with a tmpfs upper layer: accounts,
// sudoers, sshd_config and limits that a test changes there vanish with the host, and the machine's /etc never
// changes. root's home there is a fresh one with Debian's startup files, and /usr/local/bin holds only what the
// host puts there: the machine's /root (and whatever its login shell sets up) and its own tools never show on the
// host. A veth pair links it with the test's namespace: the host is address():22, and connections come from
// clientAddress() (the default source) or, when bound to it, secondClientAddress().
//
// Accounts, each logging in with its own ed25519 key (keyPath):
//   Root           root
//   Admin          admin, NOPASSWD sudo
//   PasswordAdmin  padmin, sudo with its password (passwordAdminPassword()); password logins work too
//   Carol          carol, no sudo; her authorized_keys already holds her keys: Carol and CarolLaptop (the
//                  latter with an option of hers) and a comment line
//   Flaky          flaky, NOPASSWD sudo; its login shell misbehaves on the Nth command (planFlakyShell)
//
// Lifetime: start() returns once sshd listens (normally a second or two); the destructor stops the launcher,
// which tears the host down by its saved pids (every process of the host, the mounts, both veth ends) and
// removes its folder. If the current test has failed, or the host ended on its own, the destructor prints
// sshd's log. Runs as root only. Not thread-safe: use it from the test's thread.
class ThrowawayHost final {
public:
    enum class Account {
        Root,
        Admin,
        PasswordAdmin,
        Carol,
        CarolLaptop, // carol's second key; user(CarolLaptop) is "carol"
        Flaky,
    };

    enum class FlakyMode {
        Kill,  // the Nth command's session is killed: the client sees the connection close
        Sleep, // the Nth command hangs for an hour
    };

    struct Result {
        bool finished = false; // false: it did not end within the time limit (then it was killed)
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Null on failure, with the reason (and the host's logs) in *why: not root, no network namespaces, no
    // overlayfs, a missing tool ("run scripts/install-deps.sh").
    static std::unique_ptr<ThrowawayHost> start(const QString& parentDir, QString* why);
    // tests/fixtures/throwaway-host/throwaway-host.sh in the checkout the tests run from.
    static QString launcherPath();
    ~ThrowawayHost();

    ThrowawayHost(const ThrowawayHost&) = delete;
    ThrowawayHost& operator=(const ThrowawayHost&) = delete;

    QString address() const;             // the host, 198.18.N.10
    quint16 port() const;                // 22
    QString clientAddress() const;       // 198.18.N.1, the source of connections by default
    QString secondClientAddress() const; // 198.18.N.2
    QString veth() const;                // our end of the link, in the test's namespace

    QString user(Account account) const;
    QString keyPath(Account account) const;       // private key file, OpenSSH format, no passphrase
    QByteArray privateKey(Account account) const; // its text
    QString passwordAdminPassword() const;

    QString hostKeyType() const;    // "ssh-ed25519"
    QString hostKeyMd5() const;     // "aa:bb:...", the form the known-hosts store holds
    QString hostKeySha256() const;  // "SHA256:..."
    QString knownHostsPath() const; // "ADDRESS ssh-ed25519 AAAA..." for OpenSSH's clients

    QString folder() const; // keys, logs, saved pids; removed on stop
    qint64 initPid() const; // the host's pid 1, as the test's namespace sees it

    // Runs `script` with bash as root inside the host (its namespaces and root; environment: PATH, HOME=/root,
    // LANG=C.UTF-8), `input` on its stdin. Bounded by timeoutMs, a limit that only catches a hang.
    Result runAsRoot(const QString& script, const QByteArray& input = {}, int timeoutMs = 300'000) const;

    // OpenSSH's ssh: arguments that log `account` in with its own key, checking the host key strictly, from
    // `fromAddress` (empty: the default source). Append the remote command.
    QStringList sshArguments(Account account, const QString& fromAddress = {}) const;
    // The same with another user and key (a managed account's key, for example).
    QStringList sshArguments(const QString& user, const QString& keyPath, const QString& fromAddress = {}) const;
    // Runs ssh with those arguments and `command` (`input` on its stdin); BatchMode, so it never waits for a
    // password.
    Result ssh(const QStringList& arguments, const QString& command, const QByteArray& input = {},
               int timeoutMs = 300'000) const;

    // Runs OpenSSH's sftp for the login that `arguments` (from sshArguments) describe, the commands of `batch`
    // one a line ("sftp -b -"); BatchMode, so it never waits for a password.
    Result sftp(const QStringList& arguments, const QString& batch, int timeoutMs = 300'000) const;

    // The Nth command (counted from now) that the account "flaky" runs misbehaves as `mode` says.
    bool planFlakyShell(FlakyMode mode, int nth) const;

    // Takes the link down (our veth end down, and an "unreachable" route to the host so that connecting fails
    // at once instead of waiting for the platform's time-out), or up again.
    bool setLinkUp(bool up) const;

    // The files of the overlay's upper layer (everything the host wrote) that contain `needle`, plus "sshd.log"
    // when sshd's log does. The needle travels in a file, never on a command line.
    QStringList filesContaining(const QByteArray& needle) const;

    QString sshdLog() const;
    void printLogIfFailed() const;

private:
    ThrowawayHost();
    QString _value(const char* key) const;
    void _printLog(const char* reason) const;

    std::unique_ptr<QProcess> _launcher;
    QMap<QString, QString> _values;
};
