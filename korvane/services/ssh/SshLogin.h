#pragma once

#include "models/ConnectionDetails.h"
#include "services/ssh/SshConnection.h"

#include <QCoroTask>

#include <QString>

#include <memory>
#include <optional>

namespace korvane {

// A login as texts typed or read apart from a tab's details (host test, provisioning). The secrets live only
// for the operation.
struct SshCredentials {
    QString host;
    int port = 22;
    QString username;
    std::optional<QString> password;
    std::optional<QString> privateKey; // OpenSSH or PEM text
    std::optional<QString> passphrase;
};

// Where, as whom and with which secrets one SSH connection logs in, with its limits: what every connection of
// the program (terminal tab, SFTP browser, forwarding, host test, provisioning) is opened with.
//
// From connection details, blanks around each field ignored: "host" (required); "port" a number or decimal text
// of 1-65535, missing, null or empty meaning 22; "username", missing, null or empty meaning "root". No host
// fails with SshError{Connect}, a port that is no port with SshPortError (naming it), before anything is opened.
struct SshLogin {
    SshConnectOptions options;
    std::shared_ptr<const HostSecrets> secrets; // never null

    // `limits`: the time limits and bounds the connection keeps; its host, port and username are the details'.
    static SshLogin from(const ConnectionDetails& details, SshConnectOptions limits = {});
    // The same from texts: the secrets move into guarded memory and the credentials' copies are wiped.
    static SshLogin from(SshCredentials credentials, SshConnectOptions limits = {});
};

// Connection details whose port is no port (SshError{Connect}); a view may word it in the user's language.
class SshPortError : public SshError {
public:
    explicit SshPortError(const QString& portText);
};

// Logs `connection` in: the host key goes to `hostKeyCheck` (the check of the login's host and port), the
// private key of the secrets (if any) is tried first, and their password is opened only when the server asks.
QCoro::Task<> openSsh(SshConnection& connection, SshLogin login, SshConnection::HostKeyCheck hostKeyCheck);

} // namespace korvane
