#pragma once

#include "services/ssh/SshConnection.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

template <typename T>
class QPromise;

namespace korvane {

class SentryReporter;

// How commands are written for the session agent on a host: POSIX shell words, or PowerShell on Windows.
namespace agent_commands {

// One POSIX shell word whatever the text holds: 'it'"'"'s' for it's.
QString shellQuote(const QString& text);
// One PowerShell single-quoted literal: 'it''s' for it's. PowerShell also ends such a literal on the
// typographic quotes U+2018-U+201B; each of them is doubled as well.
QString powerShellQuote(const QString& text);
// A PowerShell script as a command line that needs no further quoting (UTF-16LE, base64).
QString powerShell(const QString& script);

inline constexpr char agentDir[] = ".korvane";
inline constexpr char agentFile[] = ".korvane/agent";

// The asset of an operating system and architecture as "uname -s -m" names them (lower case), relative to
// the assets folder; none when no build fits.
std::optional<QString> assetPathFor(const QString& system, const QString& architecture);

// The session ids the agent takes: 1 to 128 of A-Z, a-z, 0-9, '_' and '-' (the agent's own rule). Ids come
// from the account service and the live channel; no other id is ever put on a command line.
bool isValidSessionId(QStringView sessionId);
// Throws InvalidSessionId unless isValidSessionId.
void requireValidSessionId(QStringView sessionId);

// The session commands throw InvalidSessionId for an id the agent would not take, on either kind of host.
QString ping();                            // ~/.korvane/agent ping 2>/dev/null
QString create(const QString& sessionId);  // ~/.korvane/agent create '<id>'
QString attach(const QString& sessionId);  // ~/.korvane/agent attach '<id>'
QString destroy(const QString& sessionId); // ~/.korvane/agent destroy '<id>'
QString mkdirFor(const QString& home);     // mkdir -p '<home>/.korvane'
QString chmod(const QString& agentPath);   // chmod +x '<path>'
QString installTmux(const QString& agentPath);
QString verify(const QString& agentPath);

// Windows hosts (OpenSSH for Windows, found through a PowerShell probe): the agent is ".korvane\agent.exe"
// in the user's profile.
QString windowsProbe(); // prints the processor architecture
QString windowsHome();  // prints the profile folder
QString windowsPing();
QString windowsCreate(const QString& sessionId);
QString windowsAttach(const QString& sessionId);
QString windowsDestroy(const QString& sessionId);
QString windowsMkdirFor(const QString& home);
QString windowsInstallTmux(const QString& agentPath);
QString windowsVerify(const QString& agentPath);
// The SFTP form of a Windows path: C:\Users\a → /C:/Users/a
QString windowsSftpPath(const QString& path);

} // namespace agent_commands

// The client of the session agent korvane-agent on remote hosts: makes sure the agent is present at
// "~/.korvane/agent" (uploading the fitting build from the assets beside the application), creates, attaches
// and destroys persistent sessions named after backend session ids, and keeps the registry of connections
// attached to an agent session. One instance per process (agentServiceProvider); UI thread only.
//
// ensureAgent() never fails: every failure is reported (feature "terminal") and answers false. The check,
// except the upload and "install-tmux", has 20 s in all; the upload and the install have their own limit
// (uploadLimit), since a large build over a slow link takes longer. Each command must start within 5 s and
// end within 5 s more. Every path and session id in a command is quoted as one word (the home path too), and
// a session id outside the agent's rule is refused before any command is built (InvalidSessionId). A command
// of the check or of a session step that prints more than maxStepOutput bytes (both streams together) is
// closed and fails with AgentOutputTooLarge; only the install's output, which nobody reads, is cut there
// instead, so a talkative installer can finish.
class AgentService {
public:
    struct ExecResult {
        int exitCode = -1;
        QString stdoutText; // UTF-8, invalid sequences replaced
        QString stderrText;
    };

    // `assetsRoot` holds "assets/agent-bins/..." (the application's folder in the product).
    AgentService(SentryReporter& reporter, QString assetsRoot);
    ~AgentService();

    QCoro::Task<bool> ensureAgent(SshConnection* connection, QString key);
    QCoro::Task<bool> createSession(SshConnection* connection, QString sessionId);
    QCoro::Task<std::unique_ptr<SshChannel>> attachSession(SshConnection* connection, QString sessionId, int columns,
                                                           int rows);
    QCoro::Task<> destroySession(SshConnection* connection, QString sessionId);

    void registerLiveSession(const QString& sessionId, SshConnection* connection);
    void unregisterLiveSession(const QString& sessionId);
    bool isDestroyingSession(const QString& sessionId) const;
    QCoro::Task<> destroyIfLive(QString sessionId);
    // A tab view going away while destroyIfLive runs for its session hands its connection over here; it is
    // closed and freed when that destroy has run. Outside a destroy the connection is freed at once.
    void keepUntilDestroyed(const QString& sessionId, std::unique_ptr<SshConnection> connection);

    std::chrono::milliseconds checkLimit{std::chrono::seconds(20)};
    std::chrono::milliseconds uploadLimit{std::chrono::minutes(5)};
    std::chrono::milliseconds stepLimit{std::chrono::seconds(5)};
    static constexpr qsizetype maxStepOutput = 64 * 1024;

private:
    struct Budget;
    QCoro::Task<> _runEnsure(QPointer<SshConnection> connection, QString key, std::shared_ptr<QPromise<bool>> done);
    QCoro::Task<bool> _ensureAgent(QPointer<SshConnection> connection, Budget& budget);
    QCoro::Task<bool> _ensureWindows(QPointer<SshConnection> connection, Budget& budget, QString architecture);
    // What a step does with output past maxStepOutput: fail, or drop it and run on.
    enum class PastOutputCap { fail, drop };
    // `limit` caps each of the two waits (start, end) below stepLimit; with `ownLimit` it replaces stepLimit.
    QCoro::Task<ExecResult> _run(QPointer<SshConnection> connection, QString command,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt, bool ownLimit = false,
                                 PastOutputCap pastCap = PastOutputCap::fail);
    QCoro::Task<bool> _upload(QPointer<SshConnection> connection, QString asset, QString remotePath);
    bool _isWindows(SshConnection* connection) const;

    SentryReporter& _reporter;
    QString _assetsRoot;
    QHash<QString, std::shared_ptr<QPromise<bool>>> _inflight;
    QHash<QString, QPointer<SshConnection>> _liveClients;
    QSet<QString> _destroyingSessions;
    std::map<QString, std::unique_ptr<SshConnection>> _keptForDestroy;
    QList<QPointer<SshConnection>> _windowsHosts; // connections whose host answered the PowerShell probe
};

// The agent check outlived its 20 s.
class AgentTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A session id the agent would not take; its text names the rule, never the id.
class InvalidSessionId : public std::invalid_argument {
public:
    InvalidSessionId();
};

// A command of the agent's set-up or of a session step printed more than AgentService::maxStepOutput bytes.
class AgentOutputTooLarge : public std::runtime_error {
public:
    AgentOutputTooLarge();
};

} // namespace korvane
