// The hosts section's rules without widgets: sections and their order, the private-network and online tests,
// the badges, the layout widths and the host menu.
#include "providers/hosts/HostsPanelRules.h"

#include <QtTest>

using namespace korvane;

Q_DECLARE_METATYPE(korvane::Host)
Q_DECLARE_METATYPE(korvane::HostGroup)

namespace {

Host own(qint64 id, std::optional<qint64> group = std::nullopt)
{
    Host h(id, QStringLiteral("h%1").arg(id), QStringLiteral("10.0.0.%1").arg(id));
    h.groupId = group;
    return h;
}

Host team(qint64 id, std::optional<qint64> teamId, std::optional<QString> teamName, std::optional<qint64> group = {})
{
    Host h = own(id, group);
    h.isTeamHost = true;
    h.teamId = teamId;
    h.teamName = teamName;
    return h;
}

HostGroup group(qint64 id, const QString& name)
{
    HostGroup g;
    g.id = id;
    g.name = name;
    return g;
}

Device device(const QStringList& ips, bool online)
{
    Device m;
    m.id = QStringLiteral("m");
    m.name = QStringLiteral("box");
    m.ipAddresses = ips;
    m.online = online;
    return m;
}

// "Group(id)[host ids]" per section, then "-[ungrouped ids]".
QString layoutOf(const HostSections& s)
{
    QStringList parts;
    for (const HostSection& section : s.sections) {
        QStringList ids;
        for (const Host& h : section.hosts)
            ids << QString::number(h.id);
        parts << QStringLiteral("%1(%2)[%3]").arg(section.group.name).arg(section.group.id).arg(ids.join(','));
    }
    QStringList ungrouped;
    for (const Host& h : s.ungrouped)
        ungrouped << QString::number(h.id);
    parts << QStringLiteral("-[%1]").arg(ungrouped.join(','));
    return parts.join(' ');
}

} // namespace

class TestHostsRules : public QObject {
    Q_OBJECT
private slots:
    void sections_data();
    void sections();
    void emptyOnlyWithoutHostsAndGroups();
    void teamWithoutIdGetsStableHashId();
    void privateNetwork_data();
    void privateNetwork();
    void online_data();
    void online();
    void osBadge_data();
    void osBadge();
    void widths_data();
    void widths();
    void hostMenu_data();
    void hostMenu();
    void groupBodyReplacesOnlyTheGroup();
    void sentryContextKeysInOrder();
};

void TestHostsRules::sections_data()
{
    QTest::addColumn<QList<Host>>("hosts");
    QTest::addColumn<QList<HostGroup>>("groups");
    QTest::addColumn<QString>("expected");
    const QList<HostGroup> ab{group(1, "A"), group(2, "B")};
    QTest::addRow("team groups first, then own groups in list order, then ungrouped")
        << QList<Host>{own(1, 2), team(2, 7, QStringLiteral("Ops")), own(3), own(4, 1), own(5, 2)} << ab
        << "Ops(-100007)[2] A(1)[4] B(2)[1,5] -[3]";
    QTest::addRow("a host of a deleted group shows as ungrouped")
        << QList<Host>{own(1, 99), own(2, 1)} << ab << "A(1)[2] B(2)[] -[1]";
    QTest::addRow("a team host with a group id stays in its team group")
        << QList<Host>{team(1, 3, QStringLiteral("Dev"), 1)} << ab << "Dev(-100003)[1] A(1)[] B(2)[] -[]";
    QTest::addRow("teams in order of first appearance, hosts in list order")
        << QList<Host>{team(1, 9, QStringLiteral("Z")), team(2, 3, QStringLiteral("Y")),
                       team(3, 9, QStringLiteral("Z"))}
        << QList<HostGroup>{} << "Z(-100009)[1,3] Y(-100003)[2] -[]";
    QTest::addRow("same team id, different names: two groups with one id")
        << QList<Host>{team(1, 4, QStringLiteral("Ops")), team(2, 4, QStringLiteral("Dev"))} << QList<HostGroup>{}
        << "Ops(-100004)[1] Dev(-100004)[2] -[]";
    QTest::addRow("empty team name is named Team Hosts")
        << QList<Host>{team(1, 5, QString())} << QList<HostGroup>{} << "Team Hosts(-100005)[1] -[]";
    QTest::addRow("groups without hosts still show") << QList<Host>{} << ab << "A(1)[] B(2)[] -[]";
}

void TestHostsRules::sections()
{
    QFETCH(QList<Host>, hosts);
    QFETCH(QList<HostGroup>, groups);
    QFETCH(QString, expected);
    const HostSections s = buildHostSections(hosts, groups);
    QVERIFY(!s.empty);
    QCOMPARE(layoutOf(s), expected);
}

void TestHostsRules::emptyOnlyWithoutHostsAndGroups()
{
    QVERIFY(buildHostSections({}, {}).empty);
    QVERIFY(!buildHostSections({own(1)}, {}).empty);
    QCOMPARE(emptyHostsText(), QStringLiteral("No hosts yet. Click \"Add Host\" to create one."));
}

void TestHostsRules::teamWithoutIdGetsStableHashId()
{
    const Host a = team(1, std::nullopt, std::nullopt);
    QCOMPARE(teamGroupKey(a), QStringLiteral("0:Team"));
    QCOMPARE(teamGroupKey(team(2, 12, QStringLiteral("Ops"))), QStringLiteral("12:Ops"));
    QCOMPARE(teamGroupKey(team(3, 12, QString())), QStringLiteral("12:"));
    const qint64 id = teamGroupId(a);
    QVERIFY(id <= -100000);
    QCOMPARE(teamGroupId(team(9, std::nullopt, std::nullopt)), id);
    const HostSections s = buildHostSections({a}, {});
    QCOMPARE(s.sections.first().group.name, QStringLiteral("Team Hosts"));
}

void TestHostsRules::privateNetwork_data()
{
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("network");
    QTest::addColumn<QStringList>("deviceIps");
    QTest::addColumn<bool>("expected");
    QTest::addRow("network private") << "example.com"
                                     << "private" << QStringList{} << true;
    QTest::addRow("100.64.0.1") << "100.64.0.1"
                                << "" << QStringList{} << true;
    QTest::addRow("100.127.9.9 with spaces") << "  100.127.9.9 "
                                             << "" << QStringList{} << true;
    QTest::addRow("third and fourth parts not examined") << "100.64.x.y"
                                                         << "" << QStringList{} << true;
    QTest::addRow("100.63.0.1") << "100.63.0.1"
                                << "" << QStringList{} << false;
    QTest::addRow("100.128.0.1") << "100.128.0.1"
                                 << "" << QStringList{} << false;
    QTest::addRow("three parts") << "100.64.0"
                                 << "" << QStringList{} << false;
    QTest::addRow("leading zero in the first part") << "0100.64.0.1"
                                                    << "" << QStringList{} << false;
    QTest::addRow("a device lists it") << "0100.64.0.1"
                                       << "" << QStringList{"0100.64.0.1"} << true;
    QTest::addRow("a device lists the trimmed name") << " 10.1.1.1 "
                                                     << "" << QStringList{"10.1.1.1"} << true;
    QTest::addRow("network other than private") << "10.1.1.1"
                                                << "Private" << QStringList{} << false;
}

void TestHostsRules::privateNetwork()
{
    QFETCH(QString, hostname);
    QFETCH(QString, network);
    QFETCH(QStringList, deviceIps);
    QFETCH(bool, expected);
    Host h = own(1);
    h.hostname = hostname;
    if (!network.isEmpty())
        h.network = network;
    QCOMPARE(isPrivateNetworkHost(h, {device(deviceIps, true)}), expected);
}

void TestHostsRules::online_data()
{
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QVariant>("expected"); // bool, or invalid for none
    QTest::addRow("first matching device online") << "10.0.0.1" << QVariant(true);
    QTest::addRow("first matching device wins even when offline") << "10.0.0.2" << QVariant(false);
    QTest::addRow("no device matches") << "10.0.0.9" << QVariant();
    QTest::addRow("hostname compared as stored, not trimmed") << " 10.0.0.1" << QVariant();
}

void TestHostsRules::online()
{
    QFETCH(QString, hostname);
    QFETCH(QVariant, expected);
    Host h = own(1);
    h.hostname = hostname;
    const QList<Device> devices{device({"10.0.0.1"}, true), device({"10.0.0.2"}, false), device({"10.0.0.2"}, true)};
    const std::optional<bool> got = isHostOnline(h, devices);
    QCOMPARE(got.has_value(), expected.isValid());
    if (got)
        QCOMPARE(*got, expected.toBool());
}

void TestHostsRules::osBadge_data()
{
    QTest::addColumn<QVariant>("remoteOs"); // invalid for none
    QTest::addColumn<QString>("expected");  // empty for no badge
    QTest::addRow("none") << QVariant() << "";
    QTest::addRow("blank") << QVariant(QStringLiteral("  ")) << "";
    QTest::addRow("unknown in any case") << QVariant(QStringLiteral("Unknown")) << "";
    QTest::addRow("linux") << QVariant(QStringLiteral("linux")) << "Linux";
    QTest::addRow("Darwin with spaces") << QVariant(QStringLiteral(" Darwin ")) << "macOS";
    QTest::addRow("macos") << QVariant(QStringLiteral("macos")) << "macOS";
    QTest::addRow("windows") << QVariant(QStringLiteral("WINDOWS")) << "Windows";
    QTest::addRow("other upper-cased") << QVariant(QStringLiteral("freebsd")) << "FREEBSD";
}

void TestHostsRules::osBadge()
{
    QFETCH(QVariant, remoteOs);
    QFETCH(QString, expected);
    const std::optional<QString> os = remoteOs.isValid() ? std::optional(remoteOs.toString()) : std::nullopt;
    QCOMPARE(hostOsBadge(os).value_or(QString()), expected);
}

void TestHostsRules::widths_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<int>("card");
    QTest::addRow("499") << 499 << true << 479;
    QTest::addRow("500") << 500 << true << 180;
    QTest::addRow("767") << 767 << true << 180;
    QTest::addRow("768") << 768 << false << 180;
}

void TestHostsRules::widths()
{
    QFETCH(int, window);
    QFETCH(bool, compact);
    QFETCH(int, card);
    QCOMPARE(compactHostRows(window), compact);
    QCOMPARE(hostCardWidth(window), card);
}

void TestHostsRules::hostMenu_data()
{
    QTest::addColumn<Host>("host");
    QTest::addColumn<bool>("mobile");
    QTest::addColumn<QString>("expected"); // labels, "--" for a divider, "!" before a danger entry, "~" disabled
    Host plain = own(1);
    plain.connections.sftp.enabled = true;
    QTest::addRow("own host without group")
        << plain << false << "SSH Connect|SFTP Browser|--|Add to Group|--|Edit|--|!Delete";
    Host grouped = own(2, 5);
    grouped.connections.sftp.enabled = false;
    QTest::addRow("own host in a group, SFTP off")
        << grouped << false << "SSH Connect|--|Move to Group|Remove from Group|--|Edit|--|!Delete";
    Host none = own(3);
    none.connections.ssh.enabled = false;
    none.connections.sftp.enabled = false;
    QTest::addRow("own host allowing nothing begins with a divider")
        << none << false << "--|Add to Group|--|Edit|--|!Delete";
    Host teamOnly = team(4, 1, QStringLiteral("T"));
    teamOnly.connections.sftp.enabled = true;
    QTest::addRow("team host: no group items, Edit or Delete") << teamOnly << false << "SSH Connect|SFTP Browser";
    Host teamNothing = team(5, 1, QStringLiteral("T"));
    teamNothing.allowTerminal = false;
    teamNothing.allowSftp = false;
    QTest::addRow("team host without access") << teamNothing << false << "~No access allowed";
    Host teamSftp = team(6, 1, QStringLiteral("T"));
    teamSftp.allowTerminal = false;
    teamSftp.connections.sftp.enabled = true;
    QTest::addRow("mobile, team host with SFTP only") << teamSftp << true << "~No access allowed";
}

void TestHostsRules::hostMenu()
{
    QFETCH(Host, host);
    QFETCH(bool, mobile);
    QFETCH(QString, expected);
    QStringList got;
    for (const HostMenuEntry& e : hostMenuEntries(host, mobile, QStringLiteral("Delete")))
        got << (e.divider ? QStringLiteral("--")
                          : (e.danger ? QStringLiteral("!") : QString()) +
                        (e.enabled ? QString() : QStringLiteral("~")) + e.label);
    QCOMPARE(got.join('|'), expected);
}

void TestHostsRules::groupBodyReplacesOnlyTheGroup()
{
    Host h = own(1, 3);
    h.sealed = SealedItem{QStringLiteral("blob"), QStringLiteral("n"), QStringLiteral("k")};
    Json expected = h.toJson();
    expected["group_id"] = 8;
    QCOMPARE(hostBodyWithGroup(h, 8).dump(), expected.dump());
    expected["group_id"] = nullptr;
    QCOMPARE(hostBodyWithGroup(h, std::nullopt).dump(), expected.dump());
    QCOMPARE(groupChoicesFor(h, {group(3, "Only")}).size(), 0);
}

void TestHostsRules::sentryContextKeysInOrder()
{
    Host h = own(1);
    h.keyId = 4;
    QStringList keys;
    for (const auto& [key, value] : hostSentryContext(h))
        keys << key;
    QCOMPARE(keys.join(','),
             QStringLiteral("host_id,host_label,host_port,host_remote_os,host_is_team,host_is_private,"
                            "host_allows_terminal,host_allows_sftp,host_needs_credentials,"
                            "host_has_group,host_team_id"));
    QCOMPARE(hostSentryContext(h).at(8).second.toBool(), false);
    QVERIFY(hostNeedsCredentials(own(2)));
}

QTEST_GUILESS_MAIN(TestHostsRules)
#include "tst_hostsrules.moc"
