// The record readers of the core: the runtime configuration document (with its fallbacks and the maintenance
// notice), the user record, the host-access grant with its sudo level, and the team and team member records.
// Pure: no service, no holder.

#include "models/Grant.h"
#include "models/RuntimeConfig.h"
#include "models/Team.h"
#include "models/User.h"

#include <QtTest>

#include <string>

using namespace korvane;

namespace {

using J = Json;

// Stands for the configuration in force before a document arrives. Tests use it both as the values
// to fall back on and as the expected result, so a change here moves both sides of comparisons
// such as the one on messagesUrl.
RuntimeConfig current()
{
    return RuntimeConfig::defaultsFor(QStringLiteral("https://api.korvane.test/api"),
                                      QStringLiteral("https://app.korvane.test"),
                                      QStringLiteral("https://korvane.test/download"));
}

// The API address is handed over separately, because the live-channel address is derived from it
// when the document gives none. Keep it equal to the one in current(), or the expected wss address
// no longer fits both.
RuntimeConfig read(const J& document)
{
    return RuntimeConfig::fromDocument(document, current(), QStringLiteral("https://api.korvane.test/api"));
}

// A brace list whose elements are pairs starting with a text becomes a JSON object, so
// app({{"wsPingIntervalSeconds", 40}}) yields {"app":{"wsPingIntervalSeconds":40}}. Callers with
// no fields pass J::object(), which is an object and not null.
J app(J fields)
{
    return J{{"app", std::move(fields)}};
}

} // namespace

// The defaults describe a record that reads and has no vault, so a row names only what differs
// from that.
struct UserRow {
    std::string json;
    // When false, User::fromJson must throw JsonTypeError and vaultSetup is not looked at.
    bool reads = true;
    bool vaultSetup = false;
};

// A grant record and the grant it must read as.
struct GrantRow {
    // Kept as raw text and parsed in the test, so that spellings such as "12", 9.5 and null reach
    // the reader just as a server could send them.
    std::string json;
    // Rows start from a default Grant and set only the fields that the JSON should change; the
    // rest must stay at their defaults.
    Grant expected;
};

// A team or member record and what it must read as.
struct TeamRow {
    std::string json;
    Team expected;
};

// Works like TeamRow: the JSON text goes through teamMemberOf and the result must equal expected
// in full, including the fields a row leaves out.
struct MemberRow {
    std::string json;
    TeamMember expected;
};

// QTest stores column values through Qt's metatype system, which needs these types declared. The
// declarations belong at global scope, ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(TeamRow)
Q_DECLARE_METATYPE(MemberRow)
Q_DECLARE_METATYPE(UserRow)
Q_DECLARE_METATYPE(GrantRow)
Q_DECLARE_METATYPE(std::optional<SudoLevel>)

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once for
    // each row.
    void fallbackWsUrl_data()
    {
        // The name and type given here must match the QFETCH in the test slot; a mismatch shows up
        // only at run time.
        QTest::addColumn<QString>("apiUrl");
        QTest::addColumn<QString>("expected");
        // https turns into wss, and the path /api gives way to a bare slash.
        QTest::addRow("https, no port, path /api") << "https://api.korvane.test/api"
                                                   << "wss://api.korvane.test/";
        QTest::addRow("http, port 8080") << "http://10.0.0.5:8080/api"
                                         << "ws://10.0.0.5:8080/";
        // 443 is the default port of wss as well as https, so it is dropped, while 8443 further
        // down has to stay.
        QTest::addRow("https with explicit 443") << "https://api.korvane.test:443/api"
                                                 << "wss://api.korvane.test/";
        // The same rule for the plain scheme: 80 is the default of ws and disappears, while 8080
        // above is kept.
        QTest::addRow("http with explicit 80") << "http://api.korvane.test:80/api"
                                               << "ws://api.korvane.test/";
        QTest::addRow("https on another port keeps it") << "https://h.test:8443/api"
                                                        << "wss://h.test:8443/";
        QTest::addRow("query is not carried over") << "http://127.0.0.1:8787/api?x=1"
                                                   << "ws://127.0.0.1:8787/";
    }

    void fallbackWsUrl()
    {
        QFETCH(QString, apiUrl);
        QFETCH(QString, expected);
        QCOMPARE(RuntimeConfig::fallbackWsUrl(apiUrl), expected);
    }

    // Pins the values that the other configuration tests rely on as their fallbacks.
    void defaults()
    {
        const RuntimeConfig d = current();
        QCOMPARE(d.googleEnabled, false);
        QCOMPARE(d.desktopClientId, std::optional<QString>());
        // Derived from the API address by the same rule as the first row of fallbackWsUrl_data.
        QCOMPARE(d.wsUrl, QStringLiteral("wss://api.korvane.test/"));
        QCOMPARE(d.downloadUrl, QStringLiteral("https://korvane.test/download"));
        // The page addresses are the second argument of defaultsFor plus a fixed path; the one for
        // expertsUrl ends in /activated, unlike its field name.
        QCOMPARE(d.settingsUrl, QStringLiteral("https://app.korvane.test/settings"));
        QCOMPARE(d.invitationsUrl, QStringLiteral("https://app.korvane.test/invitations"));
        QCOMPARE(d.expertsUrl, QStringLiteral("https://app.korvane.test/activated"));
        QCOMPARE(d.messagesUrl, QStringLiteral("https://app.korvane.test/messages"));
        // This is the 25 that the rejected values in pingInterval_data must lead back to.
        QCOMPARE(d.wsPingIntervalSeconds, 25);
        QVERIFY(!d.maintenanceNotice);
    }

    void pingInterval_data()
    {
        QTest::addColumn<Json>("document");
        QTest::addColumn<int>("expected");
        QTest::addRow("number 40") << app({{"wsPingIntervalSeconds", 40}}) << 40;
        // A whole number written as text counts the same as the number itself.
        QTest::addRow("text 40") << app({{"wsPingIntervalSeconds", "40"}}) << 40;
        // Zero and negative values are not clamped to a minimum; they are discarded and the
        // current 25 stays.
        QTest::addRow("number 0") << app({{"wsPingIntervalSeconds", 0}}) << 25;
        QTest::addRow("number -5") << app({{"wsPingIntervalSeconds", -5}}) << 25;
        QTest::addRow("text that is no number") << app({{"wsPingIntervalSeconds", "soon"}}) << 25;
        // Not cut down to 40. This is stricter than the grant reader, which takes a host_id of 9.5
        // as 9.
        QTest::addRow("number with a fraction") << app({{"wsPingIntervalSeconds", 40.5}}) << 25;
        QTest::addRow("absent") << app(J::object()) << 25;
        QTest::addRow("null") << app({{"wsPingIntervalSeconds", nullptr}}) << 25;
        // The value does not fit a 32-bit int, whose largest value is 2147483647. Merely cutting
        // it to 32 bits would leave 1215752191, a positive number that a check for greater than
        // zero would let through, so the range has to be checked before narrowing.
        QTest::addRow("larger than an int") << app({{"wsPingIntervalSeconds", 99999999999LL}}) << 25;
    }

    void pingInterval()
    {
        QFETCH(Json, document);
        QFETCH(int, expected);
        QCOMPARE(read(document).wsPingIntervalSeconds, expected);
    }

    void documentFields()
    {
        // Blanks-only live-channel address falls back to the derived one; page addresses missing from the
        // document keep the current ones; the text "true" does not enable Google sign-in.
        RuntimeConfig c =
            read(J{{"google", {{"enabled", "true"}, {"desktopClientId", "  cid.apps  "}}},
                   {"app", {{"wsUrl", "   "}, {"settingsUrl", " https://x.test/s "}, {"downloadUrl", 5}}}});
        // Only the JSON literal true switches this on; the text "true" leaves it off.
        QCOMPARE(c.googleEnabled, false);
        // The blanks around "  cid.apps  " are trimmed before the value is stored.
        QCOMPARE(c.desktopClientId, std::optional<QString>(QStringLiteral("cid.apps")));
        QCOMPARE(c.wsUrl, QStringLiteral("wss://api.korvane.test/"));
        QCOMPARE(c.settingsUrl, QStringLiteral("https://x.test/s"));
        // A value that is present but of another type is turned into text, so the number 5 becomes
        // "5" and does not bring back the current address.
        QCOMPARE(c.downloadUrl, QStringLiteral("5"));
        QCOMPARE(c.messagesUrl, current().messagesUrl);

        // The second document covers the opposite cases: a literal true, an empty client id that
        // reads as none, and an "app" that is no object and is treated as if it held no fields.
        c = read(J{{"google", {{"enabled", true}, {"desktopClientId", ""}}}, {"app", "not an object"}});
        QCOMPARE(c.googleEnabled, true);
        QCOMPARE(c.desktopClientId, std::optional<QString>());
        QCOMPARE(c.settingsUrl, current().settingsUrl);
        // A notice must be an object; a bare text yields no notice at all, not a notice with that
        // text as its message.
        QVERIFY(!read(app({{"maintenanceNotice", "down tonight"}})).maintenanceNotice);
    }

    void maintenanceNotice_data()
    {
        QTest::addColumn<Json>("object");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("startAt"); // "<none>" for none
        QTest::addColumn<QString>("severity");
        QTest::addColumn<bool>("targets");
        // An absent list of surfaces means everywhere, so targets is true although the notice
        // itself is off. The two answers are independent of each other.
        QTest::addRow("empty object: defaults, targets every surface") << J::object() << false << ""
                                                                       << "<none>"
                                                                       << "warning" << true;
        // The reverse case: the notice is enabled, yet it does not target this surface because the
        // list is not empty and lacks "desktop".
        QTest::addRow("surfaces naming only others do not target this one")
            << J{{"enabled", true}, {"surfaces", {"web", "mobile"}}} << true << ""
            << "<none>"
            << "warning" << false;
        QTest::addRow("surfaces naming desktop target it") << J{{"surfaces", {"web", "desktop"}}} << false << ""
                                                           << "<none>"
                                                           << "warning" << true;
        // The text "web" is not taken as a list of one. It reads as an empty list, and an empty
        // list targets every surface, this one included.
        QTest::addRow("surfaces not a list: empty, targets") << J{{"surfaces", "web"}} << false << ""
                                                             << "<none>"
                                                             << "warning" << true;
        QTest::addRow("enabled as text is off") << J{{"enabled", "true"}} << false << ""
                                                << "<none>"
                                                << "warning" << true;
        // The message keeps its blanks, unlike the times in the next row, and the severity 3
        // becomes the text "3" without being checked against known words.
        QTest::addRow("message untrimmed, numbers as text")
            << J{{"message", "  back soon "}, {"severity", 3}} << false << "  back soon "
            << "<none>"
            << "3" << true;
        QTest::addRow("startAt trimmed; blanks are none")
            << J{{"startAt", " 2026-01-01T10:00Z "}, {"endAt", "   "}} << false << ""
            << "2026-01-01T10:00Z"
            << "warning" << true;
    }

    void maintenanceNotice()
    {
        QFETCH(Json, object);
        QFETCH(bool, enabled);
        QFETCH(QString, message);
        QFETCH(QString, startAt);
        QFETCH(QString, severity);
        QFETCH(bool, targets);
        // The notice is read directly here, without a surrounding document, so no current
        // configuration plays a part in the result.
        const MaintenanceNotice n = MaintenanceNotice::fromJson(object);
        QCOMPARE(n.enabled, enabled);
        QCOMPARE(n.message, message);
        QCOMPARE(n.startAt.value_or(QStringLiteral("<none>")), startAt);
        // No column is needed: the rows either leave endAt out or give only blanks, and both read
        // as none. A row with a real end time would need a column of its own.
        QCOMPARE(n.endAt, std::optional<QString>());
        QCOMPARE(n.severity, severity);
        QCOMPARE(n.targets(), targets);
    }

    // The user reader is strict where the grant and team readers are lenient: a field it checks
    // throws on a wrong type and does not fall back.
    void userRecord_data()
    {
        QTest::addColumn<UserRow>("row");
        QTest::addRow("without vault_setup: no vault") << UserRow{.json = R"({"id":1,"email":"a@b"})"};
        QTest::addRow("vault_setup true")
            << UserRow{.json = R"({"id":1,"email":"a@b","vault_setup":true})", .vaultSetup = true};
        // A wrong type is tolerated for this flag: the text "true" neither throws nor counts as
        // true.
        QTest::addRow("vault_setup as the text true: no vault")
            << UserRow{.json = R"({"id":1,"email":"a@b","vault_setup":"true"})"};
        QTest::addRow("email null fails") << UserRow{.json = R"({"id":1,"email":null})", .reads = false};
        // JSON parsing makes 1.0 a floating-point number, so it is refused even though its value
        // is whole. The type decides, not the value.
        QTest::addRow("id as a fraction fails") << UserRow{.json = R"({"id":1.0,"email":"a@b"})", .reads = false};
        // The rows above have no role and still read, so the field may be missing, but when
        // present it must have the right type.
        QTest::addRow("role of the wrong type fails")
            << UserRow{.json = R"({"id":1,"email":"a@b","role":3})", .reads = false};
        QTest::addRow("two_factor_enabled is not type-checked")
            << UserRow{.json = R"({"id":1,"email":"a@b","two_factor_enabled":"yes"})"};
    }

    void userRecord()
    {
        QFETCH(UserRow, row);
        // Parsed ahead of the throw check, so a typing mistake in a row's JSON cannot pass for the
        // expected JsonTypeError from the reader.
        const auto parsed = Json::parse(row.json);
        if (!row.reads) {
            QVERIFY_THROWS_EXCEPTION(JsonTypeError, User::fromJson(parsed));
            return;
        }
        QCOMPARE(User::fromJson(parsed).vaultSetup, row.vaultSetup);
    }

    void grantRecord_data()
    {
        QTest::addColumn<GrantRow>("row");
        // The object inside the list is not picked up: its id 1 must not appear in the result.
        // Reading lists is the job of grantsOf.
        QTest::addRow("not an object: a grant without keys") << GrantRow{.json = R"([{"id":1}])", .expected = {}};
        QTest::addRow("empty object: every fallback") << GrantRow{.json = "{}", .expected = {}};
        // The text "12" gives 12 and 9.5 is cut to 9, while hostIdText keeps "9.5", so the form
        // that was sent is not lost by the conversion.
        QTest::addRow("ids as decimal text and a fraction; the host id written as given")
            << GrantRow{.json = R"({"id":"12","host_id":9.5})",
                        .expected = {.id = 12, .hostId = 9, .hostIdText = QStringLiteral("9.5")}};
        // Null is written out as the text "null" here, whereas a missing host_id leaves hostIdText
        // at its default. The team readers differ: a null id has no text there.
        QTest::addRow("ids that are no whole numbers: none; a null host id written as null")
            << GrantRow{.json = R"({"id":"x","host_id":null})", .expected = {.hostIdText = QStringLiteral("null")}};
        // The list ["a"] becomes its JSON text with brackets and quotes. The null role and
        // remote_os are absent from the expected grant because null counts as missing for these
        // texts. The adjacent raw strings join into one JSON text.
        QTest::addRow("texts of other types read as their JSON form, null as missing")
            << GrantRow{.json = R"({"status":5,"host_label":true,"hostname":["a"],"role":null,"port":"2222",)"
                                R"("remote_os":null,"public_key":7})",
                        .expected = {.status = StoredGrantStatus::fromWord(QStringLiteral("5")),
                                     .hostLabel = QStringLiteral("true"),
                                     .hostname = QStringLiteral(R"(["a"])"),
                                     .port = QStringLiteral("2222"),
                                     .publicKey = QStringLiteral("7")}};
        QTest::addRow("a known sudo level") << GrantRow{.json = R"({"sudo_level":"limited_passwordless_sudo"})",
                                                        .expected = {.sudoLevel = SudoLevel::limitedPasswordless}};
        QTest::addRow("a null sudo level reads none")
            << GrantRow{.json = R"({"sudo_level":null})", .expected = {.sudoLevel = SudoLevel::none}};
        // An unknown level is kept as its word and not mapped to none, so a level this program
        // does not know stays distinguishable from no sudo.
        QTest::addRow("an unknown sudo level keeps its word")
            << GrantRow{.json = R"({"sudo_level":"root_always"})",
                        .expected = {.sudoLevel = StoredSudoLevel::fromWord(QStringLiteral("root_always"))}};
        // Matching is case sensitive: "Passwordless_Sudo" differs from passwordless_sudo and is
        // kept as an unknown word with its capitals.
        QTest::addRow("a sudo level in another case is unknown")
            << GrantRow{.json = R"({"sudo_level":"Passwordless_Sudo"})",
                        .expected = {.sudoLevel = StoredSudoLevel::fromWord(QStringLiteral("Passwordless_Sudo"))}};
        QTest::addRow("a sudo level of another type: unknown, its JSON form") << GrantRow{
            .json = R"({"sudo_level":3})", .expected = {.sudoLevel = StoredSudoLevel::fromWord(QStringLiteral("3"))}};
        // The text "true" and the number 1 do not count, so of the three flags only
        // created_remote_user is set.
        QTest::addRow("flags only for the literal true")
            << GrantRow{.json = R"({"passwordless_sudo":"true","command_policy_enabled":1,"created_remote_user":true})",
                        .expected = {.createdRemoteUser = true}};
        // Traced for sudo_commands: "  /usr/bin/id  " is trimmed, "" is dropped, 5 becomes "5" and
        // null becomes "null", leaving three entries. The inner list ["rm"] is kept as one text. A
        // single address given as text is not turned into a list of one.
        QTest::addRow("lists: trimmed texts, empty ones dropped; anything but a list none") << GrantRow{
            .json = R"({"sudo_commands":["  /usr/bin/id  ","",5,null],"allowed_ips":"10.0.0.1",)"
                    R"("blocked_command_keys":null,"custom_blocked_commands":[["rm"]]})",
            .expected = {.sudoCommands = {QStringLiteral("/usr/bin/id"), QStringLiteral("5"), QStringLiteral("null")},
                         .customBlockedCommands = {QStringLiteral(R"(["rm"])")}}};
        QTest::addRow("resource limits that are no map: none")
            << GrantRow{.json = R"({"resource_limits":[1]})", .expected = {}};
        QTest::addRow("resource limits as a map, kept in order")
            << GrantRow{.json = R"({"resource_limits":{"nproc":5,"cpu":"x"}})",
                        .expected = {.resourceLimits = Json::parse(R"({"nproc":5,"cpu":"x"})")}};
        // Other values leave a capability at its default: null for allow_sftp and the text "false"
        // for allow_snippets do not switch them off, and 1 for allow_shell_change does not switch
        // it on.
        QTest::addRow("flags off only for the literal false, on only for the literal true")
            << GrantRow{.json = R"({"allow_terminal":false,"allow_sftp":null,"allow_snippets":"false",)"
                                R"("allow_file_upload":true,"allow_shell_change":1})",
                        .expected = {.capabilities = {.allowTerminal = false, .allowFileUpload = true}}};
        // localForwardStated records that the key was sent, so an explicit false can be told from
        // a missing key. The broader allow_port_forwarding does not set it, and null, as the next
        // row shows, counts as missing.
        QTest::addRow("local forwarding stated by its own key, false too")
            << GrantRow{.json = R"({"allow_port_forwarding":true,"allow_port_forward_local":false})",
                        .expected = {.capabilities = {.allowPortForwarding = true}, .localForwardStated = true}};
        QTest::addRow("a null local forwarding key is not stated")
            << GrantRow{.json = R"({"allow_port_forward_local":null})", .expected = {}};
    }

    // The single comparisons come first because they print the differing values; the closing
    // comparison of whole grants covers the remaining fields but reports only that something
    // differs.
    void grantRecord()
    {
        QFETCH(GrantRow, row);
        const Grant read = grantOf(Json::parse(row.json));
        QCOMPARE(read.id, row.expected.id);
        QCOMPARE(read.hostIdText, row.expected.hostIdText);
        QCOMPARE(read.sudoLevel.level(), row.expected.sudoLevel.level());
        // Needed beside the level: unknown words have no level, so "root_always" and "3" can be
        // told apart only by their word.
        QCOMPARE(read.sudoLevel.word(), row.expected.sudoLevel.word());
        QCOMPARE(read.sudoCommands, row.expected.sudoCommands);
        QVERIFY(read == row.expected);
    }

    void grantList()
    {
        // The 7 in the middle is not skipped. It becomes a default grant, so three elements give
        // three grants and positions in the result match positions in the list.
        const QList<Grant> grants = grantsOf(Json::parse(R"([{"id":1},7,{"id":"3"}])"));
        QCOMPARE(grants.size(), 3);
        QCOMPARE(grants[0].id, std::optional<qint64>(1));
        QVERIFY(grants[1] == Grant{});
        QCOMPARE(grants[2].id, std::optional<qint64>(3));
        // A single record outside a list is not wrapped into one; the result is empty.
        QVERIFY(grantsOf(Json::parse(R"({"id":1})")).isEmpty());
    }

    void teamRecord_data()
    {
        QTest::addColumn<TeamRow>("row");
        QTest::addRow("not an object: a team without keys") << TeamRow{.json = R"([{"id":1}])", .expected = {}};
        QTest::addRow("empty object: every fallback") << TeamRow{.json = "{}", .expected = {}};
        // my_role wins over role, so the team reads as owner although role says member.
        QTest::addRow("all keys") << TeamRow{
            .json = R"({"id":4,"name":"Ops","my_role":"owner","role":"member","member_count":3})",
            .expected = {.id = 4,
                         .idText = QStringLiteral("4"),
                         .name = QStringLiteral("Ops"),
                         .role = TeamRole::owner,
                         .memberCount = 3}};
        // The number is taken from the trimmed text, while idText keeps the blanks around 12
        // exactly as sent. The count 2.7 is cut to 2, not rounded to 3.
        QTest::addRow("ids and counts as text, a fraction truncated; the id kept as sent")
            << TeamRow{.json = R"({"id":" 12 ","member_count":2.7})",
                       .expected = {.id = 12, .idText = QStringLiteral(" 12 "), .memberCount = 2}};
        QTest::addRow("no whole number: none, count 0; the id kept as sent")
            << TeamRow{.json = R"({"id":"x","member_count":[1]})", .expected = {.idText = QStringLiteral("x")}};
        // This is 2^64 - 1, which fits an unsigned 64-bit integer but not the signed qint64 of the
        // id. It must not wrap to -1; only the digits survive, in idText.
        QTest::addRow("an id past 64 bits: no number, its digits as sent") << TeamRow{
            .json = R"({"id":18446744073709551615})", .expected = {.idText = QStringLiteral("18446744073709551615")}};
        QTest::addRow("null id and name: none") << TeamRow{.json = R"({"id":null,"name":null})", .expected = {}};
        // The name is optional, so an empty name and no name are different results. QString()
        // compares equal to an empty text, so it serves as the expected value.
        QTest::addRow("an empty name is a name") << TeamRow{.json = R"({"name":""})", .expected = {.name = QString()}};
        QTest::addRow("my_role null: role")
            << TeamRow{.json = R"({"my_role":null,"role":"admin"})", .expected = {.role = TeamRole::admin}};
        // Only a missing or null my_role gives way to role. The empty text is used as it is and
        // becomes an unknown role, not admin.
        QTest::addRow("an empty my_role is a role") << TeamRow{
            .json = R"({"my_role":"","role":"admin"})", .expected = {.role = StoredTeamRole::fromWord(QString())}};
        QTest::addRow("other types: their JSON form; an id with a fraction truncated, kept as sent")
            << TeamRow{.json = R"({"id":2.5,"name":5,"role":true})",
                       .expected = {.id = 2,
                                    .idText = QStringLiteral("2.5"),
                                    .name = QStringLiteral("5"),
                                    .role = StoredTeamRole::fromWord(QStringLiteral("true"))}};
    }

    void teamRecord()
    {
        QFETCH(TeamRow, row);
        const Team read = teamOf(Json::parse(row.json));
        QCOMPARE(read.id, row.expected.id);
        QCOMPARE(read.idText, row.expected.idText);
        QCOMPARE(read.name, row.expected.name);
        QCOMPARE(read.role, row.expected.role);
        QCOMPARE(read.memberCount, row.expected.memberCount);
        QVERIFY(read == row.expected);
    }

    void memberRecord_data()
    {
        QTest::addColumn<MemberRow>("row");
        QTest::addRow("not an object: a member without keys") << MemberRow{.json = "7", .expected = {}};
        QTest::addRow("empty object: every fallback") << MemberRow{.json = "{}", .expected = {}};
        // One source feeds several fields: user_name fills both userName and displayName, and
        // user_email fills both userEmail and email. The user_id sent as text gives the number 9
        // and keeps its text.
        QTest::addRow("a registered member")
            << MemberRow{.json = R"({"id":3,"user_id":"9","role":"admin","user_name":"Ann","user_email":"a@x.io",)"
                                 R"("user_status":"active","user_vault_setup":true,"user_public_key":"AAAA",)"
                                 R"("sharing_status":"shared"})",
                         .expected = {.id = 3,
                                      .idText = QStringLiteral("3"),
                                      .userId = 9,
                                      .userIdText = QStringLiteral("9"),
                                      .role = TeamRole::admin,
                                      .userName = QStringLiteral("Ann"),
                                      .userEmail = QStringLiteral("a@x.io"),
                                      .displayName = QStringLiteral("Ann"),
                                      .email = QStringLiteral("a@x.io"),
                                      .userStatus = UserStatus::active,
                                      .vaultSetup = true,
                                      .publicKey = QStringLiteral("AAAA"),
                                      .publicKeyIsText = true,
                                      .hostsShared = true}};
        // Null lets the next source through, so displayName and email come from the invitation,
        // while userName and userEmail stay unset because there is no account behind them.
        QTest::addRow("an invitation: the invited name and address")
            << MemberRow{.json = R"({"user_name":null,"invited_name":"Bo","email":null,"invited_email":"b@x.io"})",
                         .expected = {.displayName = QStringLiteral("Bo"), .email = QStringLiteral("b@x.io")}};
        QTest::addRow("name before the invited name")
            << MemberRow{.json = R"({"name":"Cy","invited_name":"Bo","email":"c@x.io"})",
                         .expected = {.displayName = QStringLiteral("Cy"), .email = QStringLiteral("c@x.io")}};
        QTest::addRow("an id that is no whole number: kept as sent")
            << MemberRow{.json = R"({"id":"m-1","user_id":"u"})",
                         .expected = {.idText = QStringLiteral("m-1"), .userIdText = QStringLiteral("u")}};
        // The user id is 2^63, one more than the largest qint64, 9223372036854775807, so this row
        // checks the limit exactly as well as a value far past it.
        QTest::addRow("ids past 64 bits: no numbers, their digits as sent")
            << MemberRow{.json = R"({"id":18446744073709551615,"user_id":9223372036854775808})",
                         .expected = {.idText = QStringLiteral("18446744073709551615"),
                                      .userIdText = QStringLiteral("9223372036854775808")}};
        QTest::addRow("null id and user id: none")
            << MemberRow{.json = R"({"id":null,"user_id":null})", .expected = {}};
        // The key 12 is still readable as the text "12", but publicKeyIsText stays at its default,
        // which lets a caller tell it from a key that was sent as text.
        QTest::addRow("flags only for literal true, a key only as text")
            << MemberRow{.json = R"({"user_vault_setup":"true","user_public_key":12})",
                         .expected = {.publicKey = QStringLiteral("12")}};
        QTest::addRow("an empty key text is no key") << MemberRow{.json = R"({"user_public_key":""})", .expected = {}};
        // The sharing status becomes the text ["shared"], brackets and quotes included, which is
        // not the word shared, so hostsShared stays unset. A search within the text would get this
        // wrong.
        QTest::addRow("other types: their JSON form, a list holding \"shared\" not shared")
            << MemberRow{.json = R"({"role":1,"user_status":false,"sharing_status":["shared"]})",
                         .expected = {.role = StoredTeamRole::fromWord(QStringLiteral("1")),
                                      .userStatus = StoredUserStatus::fromWord(QStringLiteral("false"))}};
    }

    void memberRecord()
    {
        QFETCH(MemberRow, row);
        const TeamMember read = teamMemberOf(Json::parse(row.json));
        QCOMPARE(read.id, row.expected.id);
        QCOMPARE(read.idText, row.expected.idText);
        QCOMPARE(read.userId, row.expected.userId);
        QCOMPARE(read.userIdText, row.expected.userIdText);
        QCOMPARE(read.displayName, row.expected.displayName);
        QCOMPARE(read.email, row.expected.email);
        QCOMPARE(read.publicKey, row.expected.publicKey);
        QCOMPARE(read.hostsShared, row.expected.hostsShared);
        QVERIFY(read == row.expected);
    }

    void teamLists()
    {
        const QList<Team> teams = teamsOf(Json::parse(R"([{"id":1},"x",{"id":"3"}])"));
        QCOMPARE(teams.size(), 3);
        QCOMPARE(teams[0].id, std::optional<qint64>(1));
        QVERIFY(teams[1] == Team{});
        QCOMPARE(teams[2].id, std::optional<qint64>(3));
        QVERIFY(teamsOf(Json::parse(R"({"id":1})")).isEmpty());
        // A null element is kept as a default member, like the "x" among the teams, whereas a null
        // in place of the whole list gives an empty list.
        const QList<TeamMember> members = teamMembersOf(Json::parse(R"([null,{"id":2}])"));
        QCOMPARE(members.size(), 2);
        QVERIFY(members[0] == TeamMember{});
        QCOMPARE(members[1].idText, std::optional<QString>(QStringLiteral("2")));
        QVERIFY(teamMembersOf(Json::parse("null")).isEmpty());
    }

    // Matching is exact, with no trimming and no change of case, so " none" is an unknown word and
    // not SudoLevel::none.
    void sudoLevelWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<std::optional<SudoLevel>>("level");
        QTest::addRow("none") << "none" << std::optional(SudoLevel::none);
        QTest::addRow("passwordless") << "passwordless_sudo" << std::optional(SudoLevel::passwordless);
        QTest::addRow("limited") << "limited_passwordless_sudo" << std::optional(SudoLevel::limitedPasswordless);
        QTest::addRow("blanks around a word: unknown") << " none" << std::optional<SudoLevel>();
        QTest::addRow("another case: unknown") << "NONE" << std::optional<SudoLevel>();
        QTest::addRow("empty: unknown") << "" << std::optional<SudoLevel>();
    }

    // Checks the round trip from word to level and back. An unknown word has no level to name, so
    // sudoLevelName is asked only when there is one.
    void sudoLevelWords()
    {
        QFETCH(QString, word);
        QFETCH(std::optional<SudoLevel>, level);
        QCOMPARE(sudoLevelNamed(word), level);
        const StoredSudoLevel stored = StoredSudoLevel::fromWord(word);
        QCOMPARE(stored.level(), level);
        QCOMPARE(stored.word(), word); // a known level's name, an unknown word as it came
        if (level)
            QCOMPARE(sudoLevelName(*level), word);
    }
};

// Runs with a QCoreApplication and no GUI, so the tests need no display. The generated moc source
// is included below because the Q_OBJECT class is defined in this source file itself.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
