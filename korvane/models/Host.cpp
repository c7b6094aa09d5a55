/*
 * Reads and writes host records and answers what a host allows. Host::fromJson merges two layouts
 * of the same settings: flat keys on the record and a nested "connections" object, whose SSH part
 * supplies what the flat keys leave out. When there is no such object, derivedConnections builds
 * the connections from the flat fields, so it has to run after these are filled. The allows
 * functions then combine the flags of a team host with the connections' own switches. Colours are
 * checked apart, with a default in place of unreadable ones.
 */
#include "models/Host.h"

#include "models/RecordFields.h"
#include "utils/ColorUtils.h"

namespace korvane {

using namespace json_fields;

namespace {

// The test state's keys, merged into a connection's own object.
void addTestState(Json& out, const HostConnectionTestState& test)
{
    const Json state = test.toJson();
    for (auto it = state.begin(); it != state.end(); ++it)
        out[it.key()] = it.value();
}

} // namespace

AuthType::AuthType(AuthKind kind) noexcept
    : _kind(kind)
{}

AuthType AuthType::fromText(const QString& text)
{
    // Unknown has no word of its own and is not tried. A text such as "agent" matches neither kind
    // and is kept as it came, so toText writes "agent" back; matching is exact, so "Key" is kept
    // as unknown too.
    for (const AuthKind kind : {AuthKind::Password, AuthKind::Key}) {
        if (text == AuthType(kind).toText())
            return AuthType(kind);
    }
    AuthType unknown(AuthKind::Unknown);
    unknown._unknownText = text;
    return unknown;
}

QString AuthType::toText() const
{
    switch (_kind) {
    case AuthKind::Password:
        return QStringLiteral("password");
    case AuthKind::Key:
        return QStringLiteral("key");
    case AuthKind::Unknown:
        return _unknownText;
    }
    Q_UNREACHABLE();
    return {};
}

HostConnectionTestState HostConnectionTestState::fromJson(const Json& value)
{
    HostConnectionTestState state;
    if (!value.is_object())
        return state;
    state.lastTestedAt = optionalText(value, "last_tested_at");
    // The fallback is the member's own default, so the starting status is set in one place, the
    // struct; the readers below do the same for texts.
    state.lastTestStatus = textOr(value, "last_test_status", state.lastTestStatus);
    state.lastTestMessage = optionalText(value, "last_test_message");
    return state;
}

Json HostConnectionTestState::toJson() const
{
    Json out = Json::object();
    out["last_tested_at"] = orNull(lastTestedAt);
    out["last_test_status"] = text(lastTestStatus);
    out["last_test_message"] = orNull(lastTestMessage);
    return out;
}

HostSshConnection HostSshConnection::fromJson(const Json& value)
{
    HostSshConnection ssh;
    if (!value.is_object())
        return ssh;
    ssh.enabled = boolOr(value, "enabled", true);
    ssh.port = portOr(value, "port", 22);
    ssh.username = textOr(value, "username", ssh.username);
    ssh.authType = AuthType::fromText(textOr(value, "auth_type", ssh.authType.toText()));
    ssh.keyId = optionalInt(value, "key_id");
    ssh.sealed = SealedItem::read(value, "encrypted_host_key");
    // The test keys lie flat among the connection's own keys, where addTestState puts them, so the
    // same object is read a second time.
    ssh.test = HostConnectionTestState::fromJson(value);
    return ssh;
}

Json HostSshConnection::toJson() const
{
    Json out = Json::object();
    out["enabled"] = enabled;
    out["port"] = port;
    out["username"] = text(username);
    out["auth_type"] = text(authType.toText());
    out["key_id"] = orNull(keyId);
    sealed.write(out, "encrypted_host_key");
    addTestState(out, test);
    return out;
}

HostSftpConnection HostSftpConnection::fromJson(const Json& value)
{
    HostSftpConnection sftp;
    if (!value.is_object())
        return sftp;
    // A missing "enabled" turns SFTP off, while for SSH it means on.
    sftp.enabled = boolOr(value, "enabled", false);
    sftp.useSshSettings = boolOr(value, "use_ssh_settings", true);
    sftp.rootPath = textOr(value, "root_path", sftp.rootPath);
    sftp.allowUpload = boolOr(value, "allow_upload", false);
    sftp.allowDownload = boolOr(value, "allow_download", true);
    sftp.test = HostConnectionTestState::fromJson(value);
    return sftp;
}

Json HostSftpConnection::toJson() const
{
    Json out = Json::object();
    out["enabled"] = enabled;
    out["use_ssh_settings"] = useSshSettings;
    out["root_path"] = text(rootPath);
    out["allow_upload"] = allowUpload;
    out["allow_download"] = allowDownload;
    addTestState(out, test);
    return out;
}

HostConnections HostConnections::fromJson(const Json& value)
{
    HostConnections connections;
    if (!value.is_object())
        return connections;
    const auto ssh = value.find("ssh");
    // A missing "ssh" is passed on as null, which the reader answers with a default connection;
    // "sftp" is treated alike.
    connections.ssh = HostSshConnection::fromJson(ssh == value.end() ? Json() : *ssh);
    const auto sftp = value.find("sftp");
    connections.sftp = HostSftpConnection::fromJson(sftp == value.end() ? Json() : *sftp);
    return connections;
}

Json HostConnections::toJson() const
{
    Json out = Json::object();
    out["ssh"] = ssh.toJson();
    out["sftp"] = sftp.toJson();
    return out;
}

Host::Host()
{
    // The member defaults are already in place when the body runs, so even an untouched host has
    // connections that agree with its flat fields.
    connections = derivedConnections();
}

Host::Host(qint64 id_, QString label_, QString hostname_)
    : id(id_)
    , label(std::move(label_))
    , hostname(std::move(hostname_))
{
    // Runs after the initialiser list. The connections are a copy, so a later change to a flat
    // field such as port does not reach them.
    connections = derivedConnections();
}

// Copies the flat fields into a fresh set of connections. What the flat fields do not cover, such
// as the SFTP root path, keeps the default of its struct.
HostConnections Host::derivedConnections() const
{
    HostConnections derived;
    derived.ssh.enabled = true;
    derived.ssh.port = port;
    derived.ssh.username = username;
    derived.ssh.authType = authType;
    derived.ssh.keyId = keyId;
    derived.ssh.sealed = sealed;
    derived.ssh.test.lastTestedAt = lastTestedAt;
    derived.ssh.test.lastTestMessage = lastTestError;
    // A test time without an error gives "success"; any other combination gives "not_tested", and
    // an error text is still carried in lastTestMessage.
    derived.ssh.test.lastTestStatus =
        (lastTestedAt && !lastTestError) ? QStringLiteral("success") : QStringLiteral("not_tested");
    derived.sftp.enabled = allowSftp;
    return derived;
}

bool Host::allowsTerminal() const
{
    // The allow flag counts only for a team host; the connection's own switch counts for both
    // sorts of host.
    return (!isTeamHost || allowTerminal) && connections.ssh.enabled;
}

bool Host::allowsSftp() const
{
    return (!isTeamHost || allowSftp) && connections.sftp.enabled;
}

bool Host::allowsPortForward(ForwardKind kind) const
{
    if (!isTeamHost)
        return true;
    switch (kind) {
    case ForwardKind::local:
    // An unknown kind is started as a local forward, so it needs the same permission.
    case ForwardKind::unknown:
        return allowPortForwardLocal;
    case ForwardKind::remote:
        return allowPortForwardRemote;
    case ForwardKind::dynamic:
        return allowPortForwardDynamic;
    }
    return false; // not reached: every kind returns above
}

bool Host::isPrivate() const
{
    return network == QStringLiteral("private");
}

// Trims each element's text and drops those left empty, so [" ls ", "  "] gives just "ls". A value
// that is no array gives an empty list.
QStringList Host::_stringList(const Json& value)
{
    QStringList out;
    if (!value.is_array())
        return out;
    for (const Json& element : value) {
        const QString text = textForm(element).trimmed();
        if (!text.isEmpty())
            out.append(text);
    }
    return out;
}

// Input that is not an object is refused with JsonTypeError, unlike in the connection readers
// above, which return their defaults.
Host Host::fromJson(const Json& json)
{
    if (!json.is_object())
        throw JsonTypeError(QStringLiteral("A host must be a JSON object"));
    const Json* connectionsValue = find(json, "connections");
    std::optional<HostConnections> read;
    if (connectionsValue && connectionsValue->is_object())
        read = HostConnections::fromJson(*connectionsValue);
    // Each SSH setting is looked up first as a flat key, then in connections.ssh, then as the
    // struct's default. With {"id": 5, "connections": {"ssh": {"port": 2222}}} the host's port
    // becomes 2222; a flat "port": 22 beside it would give 22 and leave connections.ssh.port at
    // 2222.
    const HostSshConnection fallback = read ? read->ssh : HostSshConnection{};

    Host host;
    host.id = requiredInt(json, "id");
    host.label = textOr(json, "label", QString());
    host.hostname = textOr(json, "hostname", QString());
    host.port = portOr(json, "port", fallback.port);
    host.username = textOr(json, "username", fallback.username);
    host.authType = AuthType::fromText(textOr(json, "auth_type", fallback.authType.toText()));
    host.keyId = optionalInt(json, "key_id");
    // optionalInt takes no fallback, so the nested key id is filled in as a separate step.
    if (!host.keyId)
        host.keyId = fallback.keyId;
    host.sealed = SealedItem::read(json, "encrypted_host_key").orElse(fallback.sealed);
    // No field of the host takes this value; it is only passed to checkText, as are the group
    // name, group colour and key name below.
    checkText(json, "access_role");
    host.groupId = optionalInt(json, "group_id");
    host.color = readRecordColor(json);
    host.network = optionalText(json, "network");
    host.remoteOs = optionalText(json, "remote_os");
    host.remoteOsVersion = optionalText(json, "remote_os_version");
    host.lastTestedAt = optionalText(json, "last_tested_at");
    host.lastTestError = optionalText(json, "last_test_error");
    checkText(json, "group_name");
    checkText(json, "group_color");
    checkText(json, "key_name");
    host.isTeamHost = boolOr(json, "is_team_host", false);
    host.teamId = optionalInt(json, "team_id");
    host.teamName = optionalText(json, "team_name");
    host.teamHostAccessId = optionalInt(json, "team_host_access_id");

    host.allowTerminal = boolOr(json, "allow_terminal", true);
    host.allowSftp = boolOr(json, "allow_sftp", true);
    host.allowPortForwarding = boolOr(json, "allow_port_forwarding", true);
    // The combined flag is the fallback for the three separate ones, so it must be read before
    // them. With "allow_port_forwarding": false and "allow_port_forward_local": true, local
    // forwarding is on and the other two are off.
    host.allowPortForwardLocal = boolOr(json, "allow_port_forward_local", host.allowPortForwarding);
    host.allowPortForwardRemote = boolOr(json, "allow_port_forward_remote", host.allowPortForwarding);
    host.allowPortForwardDynamic = boolOr(json, "allow_port_forward_dynamic", host.allowPortForwarding);
    host.allowSnippets = boolOr(json, "allow_snippets", true);
    host.allowFileUpload = boolOr(json, "allow_file_upload", false);
    host.allowFileDownload = boolOr(json, "allow_file_download", true);
    host.allowClipboardPaste = boolOr(json, "allow_clipboard_paste", true);
    host.commandRestrictionsEnabled = isLiteralTrue(json, "command_policy_enabled");

    // A present "_json" key wins, even when it holds no usable list.
    const auto listOf = [&json](const char* jsonKey, const char* plainKey) {
        const auto it = json.find(jsonKey);
        // A null counts as missing here and lets the plain key be read.
        if (it != json.end() && !it->is_null())
            return _stringList(*it);
        const auto plain = json.find(plainKey);
        return plain == json.end() ? QStringList() : _stringList(*plain);
    };
    host.blockedCommandKeys = listOf("blocked_command_keys_json", "blocked_command_keys");
    host.customBlockedCommands = listOf("custom_blocked_commands_json", "custom_blocked_commands");

    // The constructor derived the connections from defaults; they are replaced here, last, because
    // derivedConnections reads the port, login, test and SFTP fields set above.
    host.connections = read ? *read : host.derivedConnections();
    return host;
}

// Not the mirror of fromJson: the id, the network, the team fields, the allow flags and the
// command lists are left out, so fromJson cannot rebuild the same host from this output alone. The
// nested connections are written as they stand, without being brought in line with the flat
// fields.
Json Host::toJson() const
{
    Json out = Json::object();
    out["label"] = text(label);
    out["hostname"] = text(hostname);
    out["port"] = port;
    out["username"] = text(username);
    out["auth_type"] = text(authType.toText());
    // An absent value is written as an explicit null, so the key is there either way.
    out["key_id"] = orNull(keyId);
    sealed.write(out, "encrypted_host_key");
    out["group_id"] = orNull(groupId);
    out["color"] = text(color);
    out["remote_os"] = orNull(remoteOs);
    out["remote_os_version"] = orNull(remoteOsVersion);
    out["last_tested_at"] = orNull(lastTestedAt);
    out["last_test_error"] = orNull(lastTestError);
    out["connections"] = connections.toJson();
    return out;
}

bool isReadableColor(const QString& text)
{
    // Seven characters are the hash and six digits: "#1a2B3c" passes, while "#fff" with 4 and
    // "#1a2b3c80" with 9 do not. The size is tested first because front() needs a text that is not
    // empty.
    if (text.size() != 7 || text.front() != QLatin1Char('#'))
        return false;
    for (const QChar c : QStringView(text).mid(1)) {
        // Spelled out as ASCII ranges, so digits of other scripts are not accepted.
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

QColor recordColor(const QString& text)
{
    // hexToColor is given either a checked text or the default, whatever the caller passes in.
    return hexToColor(isReadableColor(text) ? text : QString::fromLatin1(kDefaultRecordColor));
}

QString readRecordColor(const Json& object, bool* malformed)
{
    // Cleared before any return, so the caller's flag never keeps an old value.
    if (malformed)
        *malformed = false;
    const Json* color = find(object, "color");
    // A missing or null colour gives the default without being reported as malformed.
    if (!color || color->is_null())
        return QString::fromLatin1(kDefaultRecordColor);
    // A value that is not a text, such as 5, becomes an empty text, fails the check below and is
    // reported as malformed like "red" would be.
    const QString text = color->is_string() ? QString::fromStdString(color->get<std::string>()) : QString();
    if (!isReadableColor(text)) {
        if (malformed)
            *malformed = true;
        return QString::fromLatin1(kDefaultRecordColor);
    }
    return text;
}

} // namespace korvane
