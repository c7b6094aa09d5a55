#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <memory>

class QProcess;

// A real OpenSSH server for tests, started by tests/fixtures/sshd/start-sshd.sh (which says what it sets up).
//
// Listens on 127.0.0.1 and a random free port, with a fresh ed25519 host key, the local test account
// "korvane-test" (password and key logins), `Subsystem sftp internal-sftp` and TCP forwarding in both
// directions (remote forwards bind to loopback only). Everything lives in a fresh folder inside `dir`;
// the account's work folder, where file-transfer tests may write, lives in the account's home.
//
// Lifetime: start() returns once sshd listens (bounded wait); the destructor stops sshd and every process of
// its sessions, waits for them (bounded), and removes both folders. If the current test has failed, or sshd
// died on its own, the destructor prints sshd's log; a test's cleanup() can call printLogIfFailed() to get
// the log next to the failing test function.
//
// Runs as root only (the tests do). Not thread-safe: use it from the test's thread.
class SshdFixture final {
public:
    // Null on failure, with the reason (and sshd's log) in *why. A missing sshd says
    // "run scripts/install-deps.sh".
    // `extraConfig`: sshd_config lines that take precedence over the fixture's own (one server with
    // keyboard-interactive logins only, or a ForceCommand standing in for another system).
    static std::unique_ptr<SshdFixture> start(const QString& dir, QString* why, const QString& extraConfig = {});
    ~SshdFixture();

    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    QString host() const; // "127.0.0.1"
    quint16 port() const;
    QString user() const;     // "korvane-test"
    QString password() const; // random, shared by the fixtures running at the same time

    QString privateKeyPath() const;   // ed25519, OpenSSH format, no passphrase
    QString rsaPemKeyPath() const;    // RSA 2048, PEM format ("BEGIN RSA PRIVATE KEY"), no passphrase
    QString encryptedKeyPath() const; // ed25519, OpenSSH format, protected by keyPassphrase()
    QString keyPassphrase() const;

    QString hostKeyFingerprint() const; // "SHA256:..." of the host key
    QString knownHostsLine() const;     // "[127.0.0.1]:PORT ssh-ed25519 AAAA..."
    QString knownHostsPath() const;     // a file holding just that line

    QString folder() const;  // the fixture's own folder (keys, config, log); removed on stop
    QString workDir() const; // empty folder owned by the account; removed on stop
    QString logText() const; // sshd's log so far

    // Kills (SIGKILL) every process serving a connection, sshd itself going on listening: the clients' connections
    // drop as when a server goes away. Returns how many processes were killed.
    int killSessions() const;

    // Prints sshd's log if the current test function has failed.
    void printLogIfFailed() const;

private:
    SshdFixture();
    QString _value(const char* key) const;
    void _printLog(const char* reason) const;

    std::unique_ptr<QProcess> _launcher;
    QMap<QString, QString> _values;
};
