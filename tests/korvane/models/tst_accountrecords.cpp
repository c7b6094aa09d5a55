// The account records as the service sends them and as the client writes them back: the host record with its
// fallbacks between the flat keys and "connections", the strict type rule (a wrong type fails the whole
// record), the lenient device and workspace readers, and the writers' key order and nulls.

#include "models/Device.h"
#include "models/Host.h"
#include "models/HostGroup.h"
#include "models/JsonFields.h"
#include "models/SealedItem.h"
#include "models/Snippet.h"
#include "models/SshKey.h"
#include "models/Workspace.h"

#include <QtTest>

#include <limits>

using namespace korvane;

namespace {

// Shortens the inline documents of the tests that have no data table. The data-driven tests hold
// their JSON in a QByteArray column and call Json::parse on it directly.
Json parse(const char* text)
{
    return Json::parse(text);
}

// Turns a flag into text so that it fits the same QString column as ports, colours and lists.
// QCOMPARE then prints a readable value when a row fails.
QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString opt(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("<none>");
}

// One observable of a read host, by name, as text.
QString observe(const Host& h, const QString& what)
{
    // A reference into the host, not a copy, so it holds as long as `h` does. Only the ssh test
    // state can be observed by name; the sftp one is checked through the written body in
    // hostWritesItsRequestBody.
    const HostConnectionTestState& t = h.connections.ssh.test;
    // Flat value first, then the one in the ssh connection. Printing both shows in one row which
    // side filled which: "2222/22" means the two were kept apart, "2200/2200" that one was copied.
    if (what == QLatin1String("port"))
        return QString::number(h.port) + QLatin1Char('/') + QString::number(h.connections.ssh.port);
    if (what == QLatin1String("username"))
        return h.username + QLatin1Char('/') + h.connections.ssh.username;
    if (what == QLatin1String("sshTest"))
        return t.lastTestStatus + QLatin1Char('/') + opt(t.lastTestedAt) + QLatin1Char('/') + opt(t.lastTestMessage);
    if (what == QLatin1String("sftpEnabled"))
        return yesNo(h.connections.sftp.enabled);
    // The stored flags as read, before any team rule. "allowedForwards" below asks the host's own
    // decision instead, so the two can differ for the same record.
    if (what == QLatin1String("forwards"))
        return yesNo(h.allowPortForwardLocal) + QLatin1Char(',') + yesNo(h.allowPortForwardRemote) + QLatin1Char(',') +
            yesNo(h.allowPortForwardDynamic);
    // Asks allowsPortForward for each kind, in the order local, remote, dynamic, unknown. The
    // expected texts depend on that order, so a new kind belongs at the end.
    if (what == QLatin1String("allowedForwards")) {
        QStringList kinds;
        for (const ForwardKind kind :
             {ForwardKind::local, ForwardKind::remote, ForwardKind::dynamic, ForwardKind::unknown})
            kinds << yesNo(h.allowsPortForward(kind));
        return kinds.join(QLatin1Char(','));
    }
    if (what == QLatin1String("policy"))
        return yesNo(h.commandRestrictionsEnabled);
    // An empty list joins to an empty text, which is what rows expecting no keys compare with.
    if (what == QLatin1String("blockedKeys"))
        return h.blockedCommandKeys.join(QLatin1Char('|'));
    if (what == QLatin1String("customBlocked"))
        return h.customBlockedCommands.join(QLatin1Char('|'));
    // This and "sftp" call the host's decision methods, which weigh the team flag and the
    // connections. "sftpEnabled" above reads one stored field.
    if (what == QLatin1String("terminal"))
        return yesNo(h.allowsTerminal());
    if (what == QLatin1String("sftp"))
        return yesNo(h.allowsSftp());
    if (what == QLatin1String("private"))
        return yesNo(h.isPrivate());
    if (what == QLatin1String("color"))
        return h.color;
    // Blob, nonce, key and key id in one text, so that a row can show parts of a single credential
    // set coming from different places in the record.
    if (what == QLatin1String("credentials"))
        return opt(h.sealed.blob) + QLatin1Char('/') + opt(h.sealed.nonce) + QLatin1Char('/') + opt(h.sealed.key) +
            QLatin1Char('/') + (h.keyId ? QString::number(*h.keyId) : QStringLiteral("<none>"));
    // A misspelt name in a row yields a text that no row expects, so the row fails and names the
    // culprit instead of passing by accident.
    return QStringLiteral("unknown observable ") + what;
}

} // namespace

// Each private slot is a test that Qt Test finds by name through the meta-object. A slot with a
// twin ending in "_data" runs once per row that the twin adds, and QFETCH picks the row's values
// by column name and type. The two names therefore have to change together, and each row has to
// fill the columns in the order they were added. The slots share no state, so each can run alone.
class TestAccountRecords : public QObject {
    Q_OBJECT

private slots:
    // One row per reading rule: a small document, the name of the observable to look at, and its
    // expected text. Each document carries little beyond the required id, so that a failure points
    // at a single rule.
    void hostReads_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        // Passes the row name through "%s", because addRow takes a printf-style format and a
        // percent sign in a name would otherwise be read as a directive. It also turns the
        // literals into the exact column types, which Qt Test checks at run time.
        const auto row = [](const char* name, const char* json, const char* what, const char* expected) {
            QTest::addRow("%s", name) << QByteArray(json) << QString::fromLatin1(what) << QString::fromUtf8(expected);
        };
        // With no "connections", the ssh test state is built from the flat keys: a test time and
        // no error give "success".
        row("tested without error: success", "{\"id\":1,\"last_tested_at\":\"2026-01-02T03:04:05Z\"}", "sshTest",
            "success/2026-01-02T03:04:05Z/<none>");
        // The error changes the status only to "not_tested", not to a failure status. The time and
        // the error text survive, so whoever needs to know that a test failed has to look at the
        // message.
        row("tested with an error: not tested, error as message",
            "{\"id\":1,\"last_tested_at\":\"2026-01-02T03:04:05Z\",\"last_test_error\":\"refused\"}", "sshTest",
            "not_tested/2026-01-02T03:04:05Z/refused");
        row("never tested", "{\"id\":1}", "sshTest", "not_tested/<none>/<none>");
        row("test state read from connections, flat keys ignored for it",
            "{\"id\":1,\"last_tested_at\":\"x\",\"connections\":{\"ssh\":{\"last_test_status\":\"success\"}}}",
            "sshTest", "success/<none>/<none>");
        row("no connections: sftp follows allow_sftp (default)", "{\"id\":1}", "sftpEnabled", "true");
        row("no connections: sftp follows allow_sftp false", "{\"id\":1,\"allow_sftp\":false}", "sftpEnabled", "false");
        // A present "connections" object is taken at its word, so a missing sftp entry means off.
        // Compare the two rows above, where the whole object is missing and allow_sftp decides,
        // true by default.
        row("connections without sftp: sftp disabled", "{\"id\":1,\"connections\":{\"ssh\":{}}}", "sftpEnabled",
            "false");
        // A text in place of the object counts as no "connections" at all and does not fail the
        // record, although wrong types inside the ssh object do.
        row("connections not an object: derived", "{\"id\":1,\"connections\":\"ssh\"}", "sftpEnabled", "true");
        // The list is not searched for a port. Ssh takes its default 22, and the flat port, also
        // missing, ends at 22 as well.
        row("ssh value not an object: ssh defaults",
            "{\"id\":1,\"connections\":{\"ssh\":[1],\"sftp\":{\"enabled\":true}}}", "port", "22/22");
        // The flat port is not pushed down into an ssh object that names its own, so a host can
        // hold two different ports after reading.
        row("flat port wins, ssh keeps its own", "{\"id\":1,\"port\":2222,\"connections\":{\"ssh\":{\"port\":22}}}",
            "port", "2222/22");
        // Filling goes upwards here: the flat port is missing, so it takes 2200 from ssh.
        row("ssh port fills a missing flat port", "{\"id\":1,\"connections\":{\"ssh\":{\"port\":2200}}}", "port",
            "2200/2200");
        row("no port anywhere", "{\"id\":1}", "port", "22/22");
        row("null port is absent", "{\"id\":1,\"port\":null}", "port", "22/22");
        row("ssh username fills a missing flat one", "{\"id\":1,\"connections\":{\"ssh\":{\"username\":\"deploy\"}}}",
            "username", "deploy/deploy");
        // The fallback works per field, not per set: the flat nonce "n1" beats "n2", while blob,
        // key and key id come from ssh. The result mixes both sources, "b/n1/k/7".
        row("ssh credentials fill missing flat ones",
            "{\"id\":1,\"nonce\":\"n1\",\"connections\":{\"ssh\":{\"encrypted_blob\":\"b\",\"nonce\":\"n2\","
            "\"encrypted_host_key\":\"k\",\"key_id\":7}}}",
            "credentials", "b/n1/k/7");
        // allow_port_forwarding serves as the default for the three kinds that have no key of
        // their own. The next row shows that a kind's own key overrides it: general off, remote
        // on, gives false,true,false.
        row("forwarding off: every kind off", "{\"id\":1,\"allow_port_forwarding\":false}", "forwards",
            "false,false,false");
        row("forwarding off, remote on",
            "{\"id\":1,\"allow_port_forwarding\":false,\"allow_port_forward_remote\":true}", "forwards",
            "false,true,false");
        row("forwarding absent: every kind on", "{\"id\":1}", "forwards", "true,true,true");
        // The stored flags of this host are all false, as the "forwarding off" row shows, yet
        // every kind is allowed. Grants bind team hosts only, and here that covers the unknown
        // kind too.
        row("non-team host forwards every kind whatever its flags", "{\"id\":1,\"allow_port_forwarding\":false}",
            "allowedForwards", "true,true,true,true");
        // The fourth answer, for the unknown kind, equals the first, for local. With local off
        // this row cannot tell that from a plain refusal; the next row, with only local on, gives
        // true for the unknown kind and settles it.
        row("team host obeys each kind; another type is a local forward",
            "{\"id\":1,\"is_team_host\":true,\"allow_port_forwarding\":false,\"allow_port_forward_remote\":true}",
            "allowedForwards", "false,true,false,false");
        row("team host with only local forwards",
            "{\"id\":1,\"is_team_host\":true,\"allow_port_forwarding\":true,\"allow_port_forward_local\":true,"
            "\"allow_port_forward_remote\":false,\"allow_port_forward_dynamic\":false}",
            "allowedForwards", "true,false,false,true");
        // An exception to the strict type rule: a value that is not a JSON boolean reads as off
        // instead of failing the record. The grant flags behave differently, see "grant flag as
        // text" in hostRefuses_data.
        row("command policy: text true is off", "{\"id\":1,\"command_policy_enabled\":\"true\"}", "policy", "false");
        row("command policy: 1 is off", "{\"id\":1,\"command_policy_enabled\":1}", "policy", "false");
        row("command policy: true is on", "{\"id\":1,\"command_policy_enabled\":true}", "policy", "true");
        // Presence decides, not content. An empty _json list means that nothing is blocked, so
        // falling back on emptiness would bring back keys that were cleared.
        row("empty _json list wins over the plain list",
            "{\"id\":1,\"blocked_command_keys_json\":[],\"blocked_command_keys\":[\"linux.networking.ssh\"]}",
            "blockedKeys", "");
        row("null _json falls back to the plain list",
            "{\"id\":1,\"blocked_command_keys_json\":null,\"blocked_command_keys\":[\"linux.networking.ssh\"]}",
            "blockedKeys", "linux.networking.ssh");
        // Only null or absence leads to the plain list. Any other value settles the matter, so a
        // text here gives an empty list: neither its own content nor the "a" of the plain list is
        // used.
        row("_json that is no list gives none",
            "{\"id\":1,\"blocked_command_keys_json\":\"linux.networking.ssh\",\"blocked_command_keys\":[\"a\"]}",
            "blockedKeys", "");
        // From four elements three remain: the padded command loses its blanks, the empty one
        // goes, null becomes the word "null" and 5 becomes "5". The device reader drops null from
        // its address list, so the two list rules are not interchangeable.
        row("elements trimmed, empties dropped, null kept as text",
            "{\"id\":1,\"custom_blocked_commands\":[\"  rm -rf /  \",\"\",null,5]}", "customBlocked",
            "rm -rf /|null|5");
        // allow_terminal is a team grant, so it has no effect on a host that is not a team host.
        // The next row repeats the flag with is_team_host set and gets the opposite answer.
        row("non-team host ignores allow_terminal", "{\"id\":1,\"allow_terminal\":false}", "terminal", "true");
        row("team host obeys allow_terminal", "{\"id\":1,\"is_team_host\":true,\"allow_terminal\":false}", "terminal",
            "false");
        // Disabling the ssh connection takes the terminal away even from a host that no grant
        // applies to.
        row("ssh disabled: no terminal", "{\"id\":1,\"connections\":{\"ssh\":{\"enabled\":false}}}", "terminal",
            "false");
        // The sftp connection is enabled and still the answer is no: on a team host the grant can
        // veto what the connection offers.
        row("team host obeys allow_sftp",
            "{\"id\":1,\"is_team_host\":true,\"allow_sftp\":false,\"connections\":{\"sftp\":{\"enabled\":true}}}",
            "sftp", "false");
        // Both ends of the valid range are included, for the flat port and for the one inside ssh.
        // The values just outside, 0 and 65536, are in hostRefuses_data.
        row("ports 1 and 65535 are ports", "{\"id\":1,\"port\":65535,\"connections\":{\"ssh\":{\"port\":1}}}", "port",
            "65535/1");
        // The comparison is case-sensitive and expects lower case, so "Private" is treated like
        // any other network.
        row("network Private is not private", "{\"id\":1,\"network\":\"Private\"}", "private", "false");
        row("network private", "{\"id\":1,\"network\":\"private\"}", "private", "true");
        row("colour absent: default", "{\"id\":1}", "color", "#6366f1");
        row("colour kept", "{\"id\":1,\"color\":\"#22c55e\"}", "color", "#22c55e");
        // A bad colour is replaced by the default and does not fail the record, because it is a
        // well-typed text. A colour of another JSON type is not covered by this row.
        row("colour not hexadecimal: default", "{\"id\":1,\"color\":\"teal\"}", "color", "#6366f1");
        // The value is hexadecimal throughout, seventeen digits after the "#", so it is the length
        // alone that turns it down.
        row("colour too long: default", "{\"id\":1,\"color\":\"#11223344556677889\"}", "color", "#6366f1");
    }

    void hostReads()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, what);
        QFETCH(QString, expected);
        // The column holds bytes, while the parser is given a std::string; the conversion copies
        // them unchanged, so UTF-8 in a row would reach the parser intact.
        const Host host = Host::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(observe(host, what), expected);
    }

    // Each row breaks one rule and keeps the rest of the record valid, so that the exception can
    // have only one cause. Apart from the id rows and the last one, every document therefore
    // carries a good id.
    void hostRefuses_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addRow("no id") << QByteArray("{\"label\":\"a\"}");
        QTest::addRow("id null") << QByteArray("{\"id\":null}");
        // Whole in value but a floating-point number in JSON. The id reader looks at the JSON
        // type, so 5.0 is turned down just like the text "5".
        QTest::addRow("id 5.0") << QByteArray("{\"id\":5.0}");
        QTest::addRow("id as text") << QByteArray("{\"id\":\"5\"}");
        QTest::addRow("port as text") << QByteArray("{\"id\":1,\"port\":\"22\"}");
        QTest::addRow("port fractional") << QByteArray("{\"id\":1,\"port\":22.5}");
        QTest::addRow("port 0") << QByteArray("{\"id\":1,\"port\":0}");
        QTest::addRow("port 65536") << QByteArray("{\"id\":1,\"port\":65536}");
        // 65558 is 65536 + 22, so cutting it to 16 bits would leave 22, a plausible port. The
        // range therefore has to be tested on the wide value, before any narrowing.
        QTest::addRow("port 65558 does not wrap onto 22") << QByteArray("{\"id\":1,\"port\":65558}");
        QTest::addRow("port negative") << QByteArray("{\"id\":1,\"port\":-22}");
        // This is 2^64 - 1, which the parser can hold only as unsigned. Cast to a signed 64-bit
        // number it would become -1, so this case has to be caught on its own and not left to a
        // signed range test.
        QTest::addRow("port past 64 bits") << QByteArray("{\"id\":1,\"port\":18446744073709551615}");
        // The range rule holds for the nested port as well, and a bad one fails the whole host,
        // not just its ssh connection.
        QTest::addRow("port out of range inside connections.ssh")
            << QByteArray("{\"id\":1,\"connections\":{\"ssh\":{\"port\":70000}}}");
        QTest::addRow("label a number") << QByteArray("{\"id\":1,\"label\":5}");
        QTest::addRow("grant flag as text") << QByteArray("{\"id\":1,\"allow_terminal\":\"true\"}");
        // The type test also covers keys whose value the host does not keep. Dropping the test
        // along with the value would change which records are accepted.
        QTest::addRow("dropped key still type-tested") << QByteArray("{\"id\":1,\"group_name\":3}");
        QTest::addRow("access_role not a text") << QByteArray("{\"id\":1,\"access_role\":true}");
        QTest::addRow("wrong type inside connections.ssh")
            << QByteArray("{\"id\":1,\"connections\":{\"ssh\":{\"port\":\"22\"}}}");
        QTest::addRow("wrong type inside the sftp test state")
            << QByteArray("{\"id\":1,\"connections\":{\"sftp\":{\"last_test_status\":1}}}");
        // The top level has to be an object. This is stricter than "connections", where another
        // type is read as absent.
        QTest::addRow("not an object") << QByteArray("[1]");
    }

    void hostRefuses()
    {
        QFETCH(QByteArray, json);
        // Parsing happens inside the checked expression, so a row has to be well-formed JSON: the
        // exception is meant to come from reading the record, not from a slip in the row.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, Host::fromJson(Json::parse(json.toStdString())));
    }

    // The written form: fixed key order, nulls for absent values, the test state merged into each connection,
    // no id, network, team or grant keys. Reading it back fails for lack of an id.
    void hostWritesItsRequestBody()
    {
        // The line break and blanks inside the literal fall between two JSON members, where the
        // parser skips them. The record sets network, team and grant keys on purpose, to show that
        // the body leaves them out.
        const Host host = Host::fromJson(parse("{\"id\":9,\"label\":\"db\",\"hostname\":\"10.0.0.9\",\"port\":2222,"
                                               "\"group_id\":4,\"network\":\"private\",\n                "
                                               "\"is_team_host\":true,\"team_id\":3,\"allow_sftp\":false,\"last_tested_"
                                               "at\":\"t1\",\"color\":\"#ef4444\"}"));
        // Several values are derived, not copied. Username "root" and auth type "password" are
        // defaults, repeated in ssh. The ssh status "success" follows from "t1" without an error,
        // and sftp "enabled" is false because allow_sftp was, which is the one trace a grant
        // leaves. The sftp test state stays "not_tested", since the flat time belongs to ssh.
        const std::string expected =
            "{\"label\":\"db\",\"hostname\":\"10.0.0.9\",\"port\":2222,\"username\":\"root\",\"auth_type\":"
            "\"password\","
            "\"key_id\":null,\"encrypted_blob\":null,\"nonce\":null,\"encrypted_host_key\":null,\"group_id\":4,"
            "\"color\":\"#ef4444\",\"remote_os\":null,\"remote_os_version\":null,\"last_tested_at\":\"t1\","
            "\"last_test_error\":null,\"connections\":{\"ssh\":{\"enabled\":true,\"port\":2222,\"username\":\"root\","
            "\"auth_type\":\"password\",\"key_id\":null,\"encrypted_blob\":null,\"nonce\":null,"
            "\"encrypted_host_key\":null,\"last_tested_at\":\"t1\",\"last_test_status\":\"success\","
            "\"last_test_message\":null},\"sftp\":{\"enabled\":false,\"use_ssh_settings\":true,\"root_path\":\"/\","
            "\"allow_upload\":false,\"allow_download\":true,\"last_tested_at\":null,"
            "\"last_test_status\":\"not_tested\",\"last_test_message\":null}}}";
        // Comparing the dumped text instead of two Json values makes key order and explicit nulls
        // part of the check. Adding a key to the writer means adding it here at the same place.
        QCOMPARE(QString::fromStdString(host.toJson().dump()), QString::fromStdString(expected));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, Host::fromJson(host.toJson()));
    }

    // The auth kind's text edge: the two known texts, and any other text kept as read so that a host saved back
    // writes what it came with (flat and in its ssh connection).
    void authTypeText_data()
    {
        // A fragment that begins with its own comma, because the test puts it straight after
        // "id":1. An empty fragment leaves the key out altogether.
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<AuthKind>("kind");
        QTest::addColumn<QString>("written");
        // A bare literal is stored by Qt Test as a QString, which suits the "written" column. The
        // "field" column is a QByteArray, so its value needs the explicit wrapper.
        QTest::addRow("password") << QByteArray(",\"auth_type\":\"password\"") << AuthKind::Password << "password";
        QTest::addRow("key") << QByteArray(",\"auth_type\":\"key\"") << AuthKind::Key << "key";
        QTest::addRow("absent reads as password") << QByteArray() << AuthKind::Password << "password";
        // Absent and null are written back as "password", so the difference between them and an
        // explicit "password" is lost on saving.
        QTest::addRow("null reads as password")
            << QByteArray(",\"auth_type\":null") << AuthKind::Password << "password";
        // Matching is case-sensitive: "Key" is not the key kind. It is kept as "Key", so saving
        // does not correct its spelling.
        QTest::addRow("another case is another kind")
            << QByteArray(",\"auth_type\":\"Key\"") << AuthKind::Unknown << "Key";
        QTest::addRow("a kind of a later version is kept")
            << QByteArray(",\"auth_type\":\"certificate\"") << AuthKind::Unknown << "certificate";
        // An empty text counts as a value, unlike null: it becomes Unknown and is written back
        // empty instead of turning into "password".
        QTest::addRow("empty text is kept") << QByteArray(",\"auth_type\":\"\"") << AuthKind::Unknown << "";
    }

    void authTypeText()
    {
        QFETCH(QByteArray, field);
        QFETCH(AuthKind, kind);
        QFETCH(QString, written);
        const Host host = Host::fromJson(Json::parse("{\"id\":1" + field.toStdString() + "}"));
        QCOMPARE(host.authType.kind(), kind);
        // The record has no "connections", so the ssh connection takes its auth type from the flat
        // key, unknown kinds included.
        QCOMPARE(host.connections.ssh.authType.kind(), kind);
        const Json body = host.toJson();
        QCOMPARE(QString::fromStdString(body.at("auth_type").get<std::string>()), written);
        QCOMPARE(QString::fromStdString(body.at("connections").at("ssh").at("auth_type").get<std::string>()), written);
        // The text has to survive the trip through AuthType alone, without a host around it.
        QCOMPARE(AuthType::fromText(written).toText(), written);
        // Equality is checked against the host's own value. For the absent and null rows this also
        // says that the default equals an auth type made from the text "password".
        QCOMPARE(AuthType::fromText(written), host.authType);
    }

    void otherRecordsWrite()
    {
        // The body leaves out id and is_team_key and writes the missing private key and passphrase
        // as null. Of the sealed parts, the third goes out under "encrypted_key", the name this
        // record reads it by.
        SshKey key = SshKey::fromJson(parse(
            "{\"id\":3,\"name\":\"deploy\",\"public_key\":\"ssh-ed25519 AAA\",\n                                       "
            "        \"encrypted_blob\":\"b\",\"nonce\":\"n\",\"encrypted_key\":\"k\",\"is_team_key\":true}"));
        QCOMPARE(
            QString::fromStdString(key.toJson().dump()),
            QStringLiteral("{\"name\":\"deploy\",\"private_key\":null,\"public_key\":\"ssh-ed25519 AAA\","
                           "\"passphrase\":null,\"encrypted_blob\":\"b\",\"nonce\":\"n\",\"encrypted_key\":\"k\"}"));
        // A group without a colour gets the same default as a host, and the default is written out
        // as if it had been set.
        const HostGroup group = HostGroup::fromJson(parse("{\"id\":2,\"name\":\"prod\"}"));
        QCOMPARE(QString::fromStdString(group.toJson().dump()),
                 QStringLiteral("{\"name\":\"prod\",\"color\":\"#6366f1\"}"));
        // The id and host_ids are read but do not appear in the written body. Code that must save
        // the links to hosts cannot rely on toJson for it.
        const Snippet snippet =
            Snippet::fromJson(parse("{\"id\":5,\"name\":\"up\",\"command\":\"uptime\",\n                               "
                                    "                           \"confirm_before_run\":true,\"host_ids\":[1]}"));
        QCOMPARE(QString::fromStdString(snippet.toJson().dump()),
                 QStringLiteral("{\"name\":\"up\",\"command\":\"uptime\",\"description\":null,\"encrypted_blob\":null,"
                                "\"nonce\":null,\"encrypted_snippet_key\":null,\"confirm_before_run\":true}"));
    }

    void sealedTriple_data()
    {
        QTest::addColumn<QByteArray>("triple");
        QTest::addColumn<bool>("encrypted");
        // The row gives only blob and nonce; the test appends the key itself when the row expects
        // an encrypted record, because the field's name differs between the two record types.
        QTest::addRow("all three") << QByteArray("\"encrypted_blob\":\"b\",\"nonce\":\"n\"") << true;
        // The key field is there but empty, and the record does not count as encrypted: each part
        // needs content, not mere presence.
        QTest::addRow("item key empty") << QByteArray("\"encrypted_blob\":\"b\",\"nonce\":\"n\",\"encrypted_key\":\"\"")
                                        << false;
        QTest::addRow("nonce missing") << QByteArray("\"encrypted_blob\":\"b\"") << false;
    }

    // The key's third field is "encrypted_key", the snippet's "encrypted_snippet_key".
    void sealedTriple()
    {
        QFETCH(QByteArray, triple);
        QFETCH(bool, encrypted);
        const bool complete = encrypted;
        // Has to be built before snippetJson. QByteArray::replace changes `triple` in place, so
        // afterwards the fragment carries the snippet's field name, and the key record would be
        // tested with the field missing instead of empty.
        const std::string keyJson =
            "{\"id\":1," + triple.toStdString() + (complete ? ",\"encrypted_key\":\"k\"}" : "}");
        const std::string snippetJson = "{\"id\":1," +
            triple.replace("encrypted_key", "encrypted_snippet_key").toStdString() +
            (complete ? ",\"encrypted_snippet_key\":\"k\"}" : "}");
        QCOMPARE(SshKey::fromJson(Json::parse(keyJson)).encrypted(), encrypted);
        QCOMPARE(Snippet::fromJson(Json::parse(snippetJson)).encrypted(), encrypted);
    }

    // present() and complete() differ only for empty parts. With all three given, both are true;
    // with one missing, both are false; with an empty nonce, present() is true and complete()
    // false.
    void sealedItem_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("read"); // blob/nonce/key, or "refused"
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("merged"); // over the fallback B/N/K
        QTest::addColumn<QByteArray>("written");
        QTest::addRow("all three") << QByteArray(R"({"encrypted_blob":"b","nonce":"n","encrypted_host_key":"k"})")
                                   << "b/n/k" << true << true << "b/n/k"
                                   << QByteArray(R"({"encrypted_blob":"b","nonce":"n","encrypted_host_key":"k"})");
        // Null and missing read alike, and both are written as null, so the written object names
        // all three fields whatever the record held.
        QTest::addRow("null and missing are none")
            << QByteArray(R"({"encrypted_blob":null})") << "<none>/<none>/<none>" << false << false << "B/N/K"
            << QByteArray(R"({"encrypted_blob":null,"nonce":null,"encrypted_host_key":null})");
        // Merging fills a part only if it has no value. The empty nonce has one, so it stays empty
        // and the merged triple is "b//k", not "b/N/k".
        QTest::addRow("an empty nonce is kept, not filled")
            << QByteArray(R"({"encrypted_blob":"b","nonce":"","encrypted_host_key":"k"})") << "b//k" << true << false
            << "b//k" << QByteArray(R"({"encrypted_blob":"b","nonce":"","encrypted_host_key":"k"})");
        // The key's field name is an argument of read. Under "encrypted_host_key" the other field
        // is ignored, the key is missing, and the merge takes "K" from the fallback while blob and
        // nonce stay the item's own.
        QTest::addRow("another record's key field is not read")
            << QByteArray(R"({"encrypted_blob":"b","nonce":"n","encrypted_key":"k"})") << "b/n/<none>" << false << false
            << "b/n/K" << QByteArray(R"({"encrypted_blob":"b","nonce":"n","encrypted_host_key":null})");
        // The remaining columns only fill the row, since Qt Test needs a value for each. The test
        // returns before it compares them.
        QTest::addRow("a number refuses the record")
            << QByteArray(R"({"encrypted_blob":"b","nonce":5})") << "refused" << false << false << "" << QByteArray();
        QTest::addRow("an object key refuses the record")
            << QByteArray(R"({"encrypted_host_key":{"k":1}})") << "refused" << false << false << "" << QByteArray();
    }

    // The triple as a host record holds it, read, merged over a fallback per part, and written back.
    void sealedItem()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, read);
        QFETCH(bool, present);
        QFETCH(bool, complete);
        QFETCH(QString, merged);
        QFETCH(QByteArray, written);
        const auto triple = [](const SealedItem& item) {
            return opt(item.blob) + QLatin1Char('/') + opt(item.nonce) + QLatin1Char('/') + opt(item.key);
        };
        const Json json = Json::parse(record.toStdString());
        // A refused record yields no item, so the row ends here; the checks below need one.
        if (read == QLatin1String("refused")) {
            QVERIFY_THROWS_EXCEPTION(JsonTypeError, SealedItem::read(json, "encrypted_host_key"));
            return;
        }
        const SealedItem item = SealedItem::read(json, "encrypted_host_key");
        QCOMPARE(triple(item), read);
        QCOMPARE(item.present(), present);
        QCOMPARE(item.complete(), complete);
        // Initialised by position: blob, nonce, key. Capital letters against the small ones of the
        // rows show for each part of the merged text which side it came from.
        const SealedItem fallback{QStringLiteral("B"), QStringLiteral("N"), QStringLiteral("K")};
        QCOMPARE(triple(item.orElse(fallback)), merged);
        // write adds its fields to an object the caller supplies, which lets a record place them
        // among its own. Starting from an empty one shows exactly what it adds. The item is const,
        // so the merge above has not altered what is written here.
        Json out = Json::object();
        item.write(out, "encrypted_host_key");
        QCOMPARE(QByteArray::fromStdString(out.dump()), written);
    }

    void snippetReads()
    {
        const Snippet empty = Snippet::fromJson(parse("{\"id\":1,\"host_ids\":[],\"confirm_before_run\":\"true\"}"));
        // QVERIFY leaves the slot when it fails, so the next line does not reach into an empty
        // optional. An empty list and a missing one are different answers: the record below
        // without host_ids has no list at all.
        QVERIFY(empty.hostIds.has_value());
        QVERIFY(empty.hostIds->isEmpty());
        // Only the JSON value true turns the confirmation on. The text "true" and, on the next
        // line, the number 1 read as false and do not fail the record.
        QVERIFY(!empty.confirmBeforeRun);
        QVERIFY(!Snippet::fromJson(parse("{\"id\":1,\"confirm_before_run\":1}")).confirmBeforeRun);
        QVERIFY(!Snippet::fromJson(parse("{\"id\":1}")).hostIds.has_value());
        // "hosts" is a list of its own, apart from host_ids. Its entries need no label, as the
        // second one shows, but a label that is there has to be a text, see snippetRefuses_data.
        const Snippet linked =
            Snippet::fromJson(parse("{\"id\":1,\"hosts\":[{\"id\":4,\"label\":\"db\"},{\"id\":6}]}"));
        QCOMPARE(linked.hosts->size(), 2);
        QCOMPARE(linked.hosts->at(1).id, 6);
    }

    void snippetRefuses_data()
    {
        QTest::addColumn<QByteArray>("json");
        // One bad element fails the whole snippet: the valid 1 before it does not save the list,
        // and "2" is not converted. The integer rule is the strict one, so 1.5 fails too and is
        // not cut to 1.
        QTest::addRow("host_ids with a numeric text") << QByteArray("{\"id\":1,\"host_ids\":[1,\"2\"]}");
        QTest::addRow("host_ids with a fraction") << QByteArray("{\"id\":1,\"host_ids\":[1.5]}");
        QTest::addRow("host_ids not a list") << QByteArray("{\"id\":1,\"host_ids\":3}");
        QTest::addRow("hosts holding a number") << QByteArray("{\"id\":1,\"hosts\":[4]}");
        QTest::addRow("linked host label a number") << QByteArray("{\"id\":1,\"hosts\":[{\"id\":4,\"label\":4}]}");
        QTest::addRow("command a number") << QByteArray("{\"id\":1,\"command\":7}");
    }

    void snippetRefuses()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, Snippet::fromJson(Json::parse(json.toStdString())));
    }

    // A device record is read leniently: numbers become text and values of an unsuitable type fall
    // back to a default, where a host record would throw.
    void deviceReadsEverythingAsText()
    {
        const Device m = Device::fromJson(
            parse("{\"id\":17,\"name\":\"  \",\"ipAddresses\":[\"100.64.0.2\",\"\",null,5],\"lastSeen\":1700000000}"));
        // The id is a text here, so 17 becomes "17". A record without an id gives an empty text,
        // as the second device below shows, so callers cannot take a filled id for granted.
        QCOMPARE(m.id, QStringLiteral("17"));
        // The name is trimmed first and tested for emptiness afterwards, so a name made of blanks
        // also gets the placeholder.
        QCOMPARE(m.name, QStringLiteral("Unknown device"));
        QCOMPARE(m.ipAddresses, QStringList({QStringLiteral("100.64.0.2"), QStringLiteral("5")}));
        QVERIFY(!m.online);
        QCOMPARE(opt(m.lastSeen), QStringLiteral("1700000000"));
        QCOMPARE(opt(m.os), QStringLiteral("<none>"));
        const Device other =
            Device::fromJson(parse("{\"name\":\" laptop \",\"ipAddresses\":\"10.0.0.1\",\"online\":\"true\"}"));
        QCOMPARE(other.id, QString());
        QCOMPARE(other.name, QStringLiteral("laptop"));
        // A single address given as plain text is not taken as a list of one; the result is empty.
        // The flag "true" as text likewise leaves the device offline.
        QVERIFY(other.ipAddresses.isEmpty());
        QVERIFY(!other.online);
    }

    // Numbers are lenient and texts strict in the same record: "12" reads as 12 and 2.9 as 2,
    // while a number as name or created_at throws.
    void workspaceReads()
    {
        const Workspace w =
            Workspace::fromJson(parse("{\"id\":\"12\",\"sort_order\":2.9,\"name\":null,\"user_id\":\"u\"}"));
        QCOMPARE(w.id, 12);
        QCOMPARE(w.sortOrder, 2);
        // Null gives an empty name, without a placeholder like the device's. Qt treats null and
        // empty strings as equal, so this does not tell the two apart.
        QCOMPARE(w.name, QString());
        // An id that is no number becomes 0 instead of failing, so 0 can stand for an unreadable
        // id.
        QCOMPARE(Workspace::fromJson(parse("{\"id\":\"x\"}")).id, 0);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, Workspace::fromJson(parse("{\"id\":1,\"name\":5}")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, Workspace::fromJson(parse("{\"id\":1,\"created_at\":5}")));
    }

    // The field readers that records, events and answers share, one row per rule, each reading "a" of `json`.
    // Readers: "optional" (a text or none; another type fails), "present" (any value's text form), "lenient" (a
    // text only), "first" ("a", else "b", as "present" reads them), "exactAt" (a JSON integer only).
    void fieldReaders_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("expected"); // "none" for no value, "fails" for JsonTypeError
        // The test prints a missing value with this same word, so a document whose text is "none"
        // would look like no value at all and should not be used in a row.
        const QString none = QStringLiteral("none");
        const QString fails = QStringLiteral("fails");

        QTest::addRow("optional: text") << QByteArray(R"({"a":"x"})") << "optional"
                                        << "x";
        QTest::addRow("optional: null is none") << QByteArray(R"({"a":null})") << "optional" << none;
        QTest::addRow("optional: a number fails") << QByteArray(R"({"a":5})") << "optional" << fails;
        // The strict reader fails on a document that is no object, while the "present", "lenient"
        // and "exactAt" rows for the same situation expect none. Swapping one reader for another
        // changes whether a bad document is reported or passed over.
        QTest::addRow("optional: a document that is no object fails") << QByteArray("[1]") << "optional" << fails;

        // The blanks survive: this reader does not trim, so callers that need a trimmed text have
        // to do it themselves.
        QTest::addRow("present: text") << QByteArray(R"({"a":" x "})") << "present"
                                       << " x ";
        QTest::addRow("present: a number as written") << QByteArray(R"({"a":5})") << "present"
                                                      << "5";
        QTest::addRow("present: a boolean as written") << QByteArray(R"({"a":false})") << "present"
                                                       << "false";
        // A list or object comes back as compact JSON text, not as its elements, hence [1,"b"]
        // without a blank after the comma.
        QTest::addRow("present: a list as written") << QByteArray(R"({"a":[1,"b"]})") << "present"
                                                    << "[1,\"b\"]";
        QTest::addRow("present: null is none") << QByteArray(R"({"a":null})") << "present" << none;
        QTest::addRow("present: absent is none") << QByteArray(R"({"b":"x"})") << "present" << none;
        QTest::addRow("present: a document that is no object is none") << QByteArray("[1]") << "present" << none;

        QTest::addRow("lenient: text") << QByteArray(R"({"a":"x"})") << "lenient"
                                       << "x";
        QTest::addRow("lenient: empty text") << QByteArray(R"({"a":""})") << "lenient" << QString();
        QTest::addRow("lenient: a number is none") << QByteArray(R"({"a":5})") << "lenient" << none;
        QTest::addRow("lenient: null is none") << QByteArray(R"({"a":null})") << "lenient" << none;
        // The document is itself the text "a", the same as the key's name. It must not be mistaken
        // for the value.
        QTest::addRow("lenient: a document that is no object is none") << QByteArray("\"a\"") << "lenient" << none;

        QTest::addRow("first: the first key") << QByteArray(R"({"a":"x","b":"y"})") << "first"
                                              << "x";
        QTest::addRow("first: null passes to the second") << QByteArray(R"({"a":null,"b":"y"})") << "first"
                                                          << "y";
        // Only null or absence passes on to the next key. An empty text ends the search, so "y" is
        // not used.
        QTest::addRow("first: empty text is a value") << QByteArray(R"({"a":"","b":"y"})") << "first" << QString();
        QTest::addRow("first: neither") << QByteArray(R"({"c":"x"})") << "first" << none;

        QTest::addRow("exactAt: integer") << QByteArray(R"({"a":7})") << "exactAt"
                                          << "7";
        QTest::addRow("exactAt: numeric text is none") << QByteArray(R"({"a":"7"})") << "exactAt" << none;
        QTest::addRow("exactAt: 7.0 is none") << QByteArray(R"({"a":7.0})") << "exactAt" << none;
        QTest::addRow("exactAt: a document that is no object is none") << QByteArray("7") << "exactAt" << none;
    }

    void fieldReaders()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reader);
        const Json document = Json::parse(json.toStdString());
        std::optional<QString> read;
        QString got;
        try {
            // The last branch has no name to compare: whatever is not one of the four names above
            // it runs as "exactAt". A misspelt reader would therefore be tested as that one.
            if (reader == QLatin1String("optional"))
                read = json_fields::optionalText(document, "a");
            else if (reader == QLatin1String("present"))
                read = json_fields::presentText(document, "a");
            else if (reader == QLatin1String("lenient"))
                read = json_fields::lenientText(document, "a");
            else if (reader == QLatin1String("first"))
                read = json_fields::firstPresentText(document, {"a", "b"});
            else if (const std::optional<qint64> n = json_fields::exactIntAt(document, "a"))
                read = QString::number(*n);
            got = read.value_or(QStringLiteral("none"));
        } catch (const JsonTypeError&) {
            // Only the type error becomes an expected outcome. Any other exception leaves the slot
            // and is reported as an unexpected one.
            got = QStringLiteral("fails");
        }
        // QTEST fetches the column named by its second argument and compares it with the first,
        // which is why "expected" is not fetched above.
        QTEST(got, "expected");
    }

    // The whole-number readers of every record, event and setting, one row per rule. Readers: "exact" (a JSON
    // integer only), "decimal" and "hex" (lenient, with decimal or decimal-or-hexadecimal text), "clamped".
    void integerReaders_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("expected"); // "none" for no value
        const QString none = QStringLiteral("none");
        // Taken from the limits instead of written as digits, because the clamped reader returns
        // an int and its bounds are those of the platform's int.
        const QString intMax = QString::number(std::numeric_limits<int>::max());
        const QString intMin = QString::number(std::numeric_limits<int>::min());

        QTest::addRow("exact: integer") << QByteArray("12") << "exact"
                                        << "12";
        QTest::addRow("exact: the largest signed value") << QByteArray("9223372036854775807") << "exact"
                                                         << "9223372036854775807";
        QTest::addRow("exact: the smallest signed value") << QByteArray("-9223372036854775808") << "exact"
                                                          << "-9223372036854775808";
        // 2^64 - 1 fits only an unsigned number. A plain cast to qint64 would give -1, a
        // believable but wrong value, so the reader reports none.
        QTest::addRow("exact: unsigned past the signed range is none, not negative")
            << QByteArray("18446744073709551615") << "exact" << none;
        QTest::addRow("exact: 7.0 is no integer") << QByteArray("7.0") << "exact" << none;
        QTest::addRow("exact: text is no integer") << QByteArray("\"7\"") << "exact" << none;

        QTest::addRow("decimal: integer") << QByteArray("7") << "decimal"
                                          << "7";
        // Toward zero, so -7.9 gives -7; rounding down would give -8.
        QTest::addRow("decimal: fraction truncated toward zero") << QByteArray("-7.9") << "decimal"
                                                                 << "-7";
        QTest::addRow("decimal: text") << QByteArray("\"7\"") << "decimal"
                                       << "7";
        QTest::addRow("decimal: padded text") << QByteArray("\" 7 \"") << "decimal"
                                              << "7";
        QTest::addRow("decimal: text that is no number") << QByteArray("\"seven\"") << "decimal" << none;
        // The whole text has to be a number. Reading as far as the digits go would give 7 here.
        QTest::addRow("decimal: digits then letters") << QByteArray("\"7a\"") << "decimal" << none;
        QTest::addRow("decimal: hexadecimal text") << QByteArray("\"0x10\"") << "decimal" << none;
        QTest::addRow("decimal: boolean") << QByteArray("true") << "decimal" << none;
        QTest::addRow("decimal: null") << QByteArray("null") << "decimal" << none;
        QTest::addRow("decimal: unsigned past the signed range is none, not negative")
            << QByteArray("18446744073709551615") << "decimal" << none;
        // The bounds are not symmetric. 2^63 is one more than the largest qint64, so it is none,
        // while -2^63 is exactly the smallest and is accepted in the next row. Converting an
        // out-of-range double to an integer is undefined in C++, so the test has to come before
        // the conversion.
        QTest::addRow("decimal: fraction at 2^63") << QByteArray("9223372036854775808.0") << "decimal" << none;
        QTest::addRow("decimal: fraction at -2^63") << QByteArray("-9223372036854775808.0") << "decimal"
                                                    << "-9223372036854775808";

        QTest::addRow("hex: integer") << QByteArray("12") << "hex"
                                      << "12";
        QTest::addRow("hex: fraction truncates toward zero") << QByteArray("-2.9") << "hex"
                                                             << "-2";
        QTest::addRow("hex: padded decimal text") << QByteArray("\" 42 \"") << "hex"
                                                  << "42";
        QTest::addRow("hex: signed text") << QByteArray("\"-7\"") << "hex"
                                          << "-7";
        QTest::addRow("hex: plus sign") << QByteArray("\"+3\"") << "hex"
                                        << "3";
        // 1 * 16 + 10 = 26; the capital digit is accepted. The same kind of text gives none under
        // "decimal".
        QTest::addRow("hex: hexadecimal text") << QByteArray("\"0x1A\"") << "hex"
                                               << "26";
        // The sign stands before the prefix and applies to the finished number: 0x10 is 16, so the
        // result is -16.
        QTest::addRow("hex: negative hexadecimal") << QByteArray("\"-0x10\"") << "hex"
                                                   << "-16";
        // After one prefix has been taken off, what is left has to be bare digits. Number parsers
        // in base 16 often accept a prefix themselves, which would let the second one through.
        QTest::addRow("hex: the prefix twice") << QByteArray("\"0x0x10\"") << "hex" << none;
        QTest::addRow("hex: fraction as text") << QByteArray("\"1.5\"") << "hex" << none;
        // Blanks are allowed around the number, as in " 42 ", but not between the sign and the
        // digits.
        QTest::addRow("hex: sign and blank") << QByteArray("\"- 3\"") << "hex" << none;
        QTest::addRow("hex: two signs") << QByteArray("\"--3\"") << "hex" << none;
        QTest::addRow("hex: bare 0x") << QByteArray("\"0x\"") << "hex" << none;
        QTest::addRow("hex: word") << QByteArray("\"x\"") << "hex" << none;
        // Twenty nines exceed the signed 64-bit range. This reader gives none, where the clamped
        // one answers the same kind of text with the largest int.
        QTest::addRow("hex: too large") << QByteArray("\"99999999999999999999\"") << "hex" << none;
        QTest::addRow("hex: huge fraction") << QByteArray("1e300") << "hex" << none;
        QTest::addRow("hex: boolean") << QByteArray("true") << "hex" << none;

        QTest::addRow("clamped: whole number") << QByteArray("7") << "clamped"
                                               << "7";
        QTest::addRow("clamped: text of a number") << QByteArray("\"7\"") << "clamped"
                                                   << "7";
        QTest::addRow("clamped: fraction truncates") << QByteArray("7.9") << "clamped"
                                                     << "7";
        QTest::addRow("clamped: negative fraction truncates toward zero") << QByteArray("-7.9") << "clamped"
                                                                          << "-7";
        // The clamped reader has no way to say "no value": whatever is not a number becomes 0, and
        // its callers cannot tell that from a real 0.
        QTest::addRow("clamped: text that is no number") << QByteArray("\"seven\"") << "clamped"
                                                         << "0";
        // A fraction is cut only when it is a JSON number. As a text, "7.5" is no whole number and
        // gives 0, not 7.
        QTest::addRow("clamped: text of a fraction") << QByteArray("\"7.5\"") << "clamped"
                                                     << "0";
        QTest::addRow("clamped: empty text") << QByteArray("\"\"") << "clamped"
                                             << "0";
        QTest::addRow("clamped: true") << QByteArray("true") << "clamped"
                                       << "0";
        QTest::addRow("clamped: null") << QByteArray("null") << "clamped"
                                       << "0";
        QTest::addRow("clamped: a list") << QByteArray("[7]") << "clamped"
                                         << "0";
        // A number too large stops at the nearest bound instead of becoming 0, so its direction is
        // kept.
        QTest::addRow("clamped: beyond the int range") << QByteArray("1e300") << "clamped" << intMax;
        QTest::addRow("clamped: unsigned past the signed range")
            << QByteArray("18446744073709551615") << "clamped" << intMax;
        // Digits too long even for 64 bits still count as a number: the sign picks the bound, the
        // largest int here and the smallest in the next row. Treating the failed conversion as "no
        // number" would give 0.
        QTest::addRow("clamped: digits beyond 64 bits")
            << QByteArray("\"99999999999999999999999\"") << "clamped" << intMax;
        QTest::addRow("clamped: negative digits beyond 64 bits")
            << QByteArray("\"-99999999999999999999999\"") << "clamped" << intMin;
    }

    void integerReaders()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reader);
        const Json value = Json::parse(json.toStdString());
        using json_fields::IntText;
        QString got;
        // Handled apart because clampedInt returns a plain int, while the other readers return an
        // optional.
        if (reader == QLatin1String("clamped")) {
            got = QString::number(json_fields::clampedInt(value));
        } else {
            // "exact" and "hex" are named; every other reader name ends up as the decimal one, so
            // a new reader needs a branch here before its rows mean anything.
            const std::optional<qint64> n = reader == QLatin1String("exact")
                ? json_fields::exactInt(value)
                : json_fields::lenientInt(value,
                                          reader == QLatin1String("hex") ? IntText::decimalOrHex : IntText::decimal);
            // Tests whether there is a value, not whether it is non-zero, so a number read as 0
            // would print as "0" and not as "none".
            got = n ? QString::number(*n) : QStringLiteral("none");
        }
        QTEST(got, "expected");
    }
};

QTEST_GUILESS_MAIN(TestAccountRecords)
#include "tst_accountrecords.moc"
