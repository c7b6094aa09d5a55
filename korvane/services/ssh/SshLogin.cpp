/*
 * Turns address fields and secrets into one SshLogin and opens a connection with it. Credentials
 * given as texts are first wrapped in ConnectionDetails, so both forms of SshLogin::from end in
 * the same field rules; openSsh then hands the options, the key and a password callback to
 * connectToHost.
 */
#include "services/ssh/SshLogin.h"

#include "utils/PortNumber.h"

namespace korvane {

SshPortError::SshPortError(const QString& portText)
    : SshError(Kind::Connect, QStringLiteral("The port is not a port number (1-65535): ") + portText)
{}

SshLogin SshLogin::from(const ConnectionDetails& details, SshConnectOptions limits)
{
    const Json& address = details.address();
    // The caller's limits are taken over whole. Host, port and username are overwritten below, so
    // values set for them in the limits have no effect.
    SshLogin login{std::move(limits), details.secrets()};
    login.options.host = addressText(address, "host").trimmed();
    if (login.options.host.isEmpty())
        throw SshError(SshError::Kind::Connect, QStringLiteral("There is no host name to connect to."));
    const QString portText = addressText(address, "port");
    // An empty text becomes 22 without reaching the parser, so an empty optional can only mean a
    // text that is not a port.
    const std::optional<quint16> port = portText.isEmpty() ? std::optional<quint16>(22) : parsePortText(portText);
    if (!port)
        throw SshPortError(portText);
    login.options.port = *port;
    login.options.username = addressText(address, "username").trimmed();
    if (login.options.username.isEmpty())
        login.options.username = QStringLiteral("root");
    return login;
}

SshLogin SshLogin::from(SshCredentials credentials, SshConnectOptions limits)
{
    const ConnectionDetails details(Json{{"host", credentials.host.toStdString()},
                                         {"port", credentials.port},
                                         {"username", credentials.username.toStdString()}},
                                    credentials.password, credentials.privateKey, credentials.passphrase);
    return from(details, std::move(limits));
}

QCoro::Task<> openSsh(SshConnection& connection, SshLogin login, SshConnection::HostKeyCheck hostKeyCheck)
{
    // The key is opened for this connect only: the connection wipes its copies once it has read it.
    std::vector<SshIdentity> identities;
    // With no private key the list stays empty, and the passphrase is not opened either.
    if (login.secrets->has(HostSecrets::Field::privateKey))
        identities.push_back({login.secrets->openUtf8(HostSecrets::Field::privateKey),
                              login.secrets->openUtf8(HostSecrets::Field::passphrase)});
    co_await connection.connectToHost(login.options, std::move(identities), std::move(hostKeyCheck),
                                      SshConnection::passwordFrom(login.secrets));
}

} // namespace korvane
