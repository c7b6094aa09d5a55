#pragma once

#include "services/ssh/SshLogin.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace korvane {

class SentryReporter;

struct HostTestResult {
    QString os; // the remote OS text; a test gives a name of hostOsName (models/HostOs.h)
    std::optional<QString> version;
    bool operator==(const HostTestResult&) const = default;
};

// What the host dialog typed in. Secrets are used for the login only and never kept.
using HostTestRequest = SshCredentials;

struct HostTestLimits {
    std::chrono::milliseconds login{std::chrono::seconds(20)};
    std::chrono::milliseconds command{std::chrono::seconds(20)};
    std::chrono::milliseconds network{std::chrono::seconds(20)}; // each network step (a channel open)
};

// Tests a host before it is saved: logs in, finds the operating-system family and version with read-only
// commands, and closes the connection on every way out. Stateless.
//
// Outcomes: a connection failure, a refused host key, a failed login or the 20 s login limit fail test() with
// the SshError (its text follows "SSH/SFTP: " in the host dialog). A command that passes its 20 s or prints
// more than `probeOutputCap` counts as empty output, reported (feature "hosts", operation
// "hostTest.runBestEffortCommand", context {"command"}); the test still succeeds. A command that cannot run at
// all (no channel opens, the connection is lost) fails the test with "The test's commands could not run: ..."
// at once: a test whose probes did not run is no success. No password (or an empty one) means no password
// attempt at all.
class HostTestService {
public:
    using Limits = HostTestLimits;
    explicit HostTestService(SentryReporter& reporter, Limits limits = {});

    // `hostKeyCheck` is the program's one host-key check for this host and port (HostKeyGate::checkFor).
    QCoro::Task<HostTestResult> test(HostTestRequest request, SshConnection::HostKeyCheck hostKeyCheck);

    // The probes print a line or two; more is not a system's name.
    static constexpr qsizetype probeOutputCap = 16 * 1024;

private:
    QCoro::Task<QString> _runBestEffort(SshConnection& connection, QString command);
    QCoro::Task<QString> _detectLinuxVersion(SshConnection& connection);
    QCoro::Task<QString> _detectMacosVersion(SshConnection& connection);
    QCoro::Task<QString> _detectWindowsVersion(SshConnection& connection);

    SentryReporter& _reporter;
    Limits _limits;
};

} // namespace korvane
