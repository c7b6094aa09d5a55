#pragma once

#include "models/ForwardKind.h"
#include "models/JsonFields.h"
#include "models/SealedItem.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// A saved SSH host as the account service keeps it, and the one in-memory form of a host in the program.
//
// JSON rules of every account record: an absent key and JSON null are the same; a present value of the wrong
// type fails the whole read with JsonTypeError (an integer needs a JSON integer: 22.0 and "22" are refused);
// unknown keys are ignored. Writers emit every key they own, in a fixed order, absent values as JSON null.
//
// A host's secret credentials travel only as the sealed vault item triple ("encrypted_blob", "nonce",
// "encrypted_host_key"); these records carry the three texts and never open them.

inline constexpr const char* kDefaultRecordColor = "#6366f1";

// How a host signs in. `Unknown`: the record names a kind this build does not know.
enum class AuthKind { Password, Key, Unknown };

// A host's "auth_type" as the record says it. The known texts are "password" and "key"; any other text is kept
// as read (kind Unknown), so a host saved back writes exactly what it was read with and nothing is lost. Such a
// host is neither a password nor a key host to this build: it needs neither a password nor a key to be saved.
class AuthType {
public:
    // A known kind; Unknown gives the empty text (use fromText to keep one).
    AuthType(AuthKind kind = AuthKind::Password) noexcept;

    // "password" -> Password, "key" -> Key (exactly: the wire is case-sensitive), anything else -> Unknown
    // holding `text`.
    static AuthType fromText(const QString& text);
    // The wire text: "password", "key", or the unknown text as read.
    QString toText() const;

    AuthKind kind() const noexcept { return _kind; }

    friend bool operator==(const AuthType&, const AuthType&) = default;

private:
    AuthKind _kind;
    QString _unknownText;
};

struct HostConnectionTestState {
    std::optional<QString> lastTestedAt;
    QString lastTestStatus = QStringLiteral("not_tested");
    std::optional<QString> lastTestMessage;

    // A value that is not an object gives the default state.
    static HostConnectionTestState fromJson(const Json& value);
    // "last_tested_at", "last_test_status", "last_test_message".
    Json toJson() const;

    friend bool operator==(const HostConnectionTestState&, const HostConnectionTestState&) = default;
};

struct HostSshConnection {
    bool enabled = true;
    qint64 port = 22;
    QString username = QStringLiteral("root");
    AuthType authType;
    std::optional<qint64> keyId;
    SealedItem sealed; // item key field "encrypted_host_key"
    HostConnectionTestState test;

    static HostSshConnection fromJson(const Json& value);
    // Its own keys, then the test state's keys in the same object.
    Json toJson() const;

    friend bool operator==(const HostSshConnection&, const HostSshConnection&) = default;
};

struct HostSftpConnection {
    bool enabled = false;
    bool useSshSettings = true;
    QString rootPath = QStringLiteral("/");
    bool allowUpload = false;
    bool allowDownload = true;
    HostConnectionTestState test;

    static HostSftpConnection fromJson(const Json& value);
    Json toJson() const;

    friend bool operator==(const HostSftpConnection&, const HostSftpConnection&) = default;
};

struct HostConnections {
    HostSshConnection ssh;
    HostSftpConnection sftp;

    // A value that is not an object gives the default ssh and the default (disabled) sftp settings.
    static HostConnections fromJson(const Json& value);
    Json toJson() const;

    friend bool operator==(const HostConnections&, const HostConnections&) = default;
};

struct Host {
    qint64 id = 0;
    QString label;
    QString hostname;
    qint64 port = 22;
    QString username = QStringLiteral("root");
    AuthType authType;
    std::optional<qint64> keyId;
    SealedItem sealed; // item key field "encrypted_host_key"
    std::optional<qint64> groupId;
    QString color = QString::fromLatin1(kDefaultRecordColor);
    std::optional<QString> network;
    std::optional<QString> remoteOs;
    std::optional<QString> remoteOsVersion;
    std::optional<QString> lastTestedAt;
    std::optional<QString> lastTestError;
    bool isTeamHost = false;
    std::optional<qint64> teamId;
    std::optional<QString> teamName;
    std::optional<qint64> teamHostAccessId;
    bool allowTerminal = true;
    bool allowSftp = true;
    bool allowPortForwarding = true;
    bool allowPortForwardLocal = true;
    bool allowPortForwardRemote = true;
    bool allowPortForwardDynamic = true;
    bool allowSnippets = true;
    bool allowFileUpload = false;
    bool allowFileDownload = true;
    bool allowClipboardPaste = true;
    bool commandRestrictionsEnabled = false;
    QStringList blockedCommandKeys;
    QStringList customBlockedCommands;
    // Per-protocol settings. Never absent: a host built without them takes derivedConnections() (the
    // constructor and the reader do this); afterwards the flat fields and `connections.ssh` are independent.
    HostConnections connections;

    // Every field at its default, the connections derived from them.
    Host();
    // The required fields; every other field keeps its default and the connections are derived from them.
    Host(qint64 id, QString label, QString hostname);

    // The connections a host gets when none are given: ssh from the flat fields (test status "success" when
    // tested without an error), sftp enabled as `allowSftp`, with the other sftp defaults.
    HostConnections derivedConnections() const;

    // Terminal use: (not a team host, or the grant allows it) and ssh enabled.
    bool allowsTerminal() const;
    // SFTP use: (not a team host, or the grant allows it) and sftp enabled.
    bool allowsSftp() const;
    // A forward of this kind (an unknown one runs as a local forward): not a team host, or the grant allows it.
    bool allowsPortForward(ForwardKind kind) const;
    // "network" is exactly "private".
    bool isPrivate() const;

    // Reads a host object (list and single-host answers). Throws JsonTypeError (see above).
    // A "color" that is not a readable colour text is replaced by kDefaultRecordColor here; the stores report
    // such rows (isReadableColor).
    static Host fromJson(const Json& json);
    // The request body form: no "id", "network", team or grant keys; every other key present, in order.
    Json toJson() const;

    // The list reader of the restriction lists: a non-array gives an empty list; each element's text form
    // (null gives "null"), trimmed, empty ones dropped, order kept.
    static QStringList _stringList(const Json& value);

    friend bool operator==(const Host&, const Host&) = default;
};

// Whether a record colour text is one the views show: "#" and six hexadecimal digits ("#abc" is not one).
bool isReadableColor(const QString& text);

// The colour a view shows for a record colour text: the text's own when it is readable, else kDefaultRecordColor.
QColor recordColor(const QString& text);

// The record colour of `object`'s "color": absent or null -> the default; any other value that is not a readable
// colour text (a number, "#abc", "red") -> the default and *malformed = true. Never fails.
QString readRecordColor(const Json& object, bool* malformed = nullptr);

} // namespace korvane
