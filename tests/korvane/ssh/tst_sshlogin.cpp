// What a connection logs in with, read from a tab's connection details: the host, the port (one rule: decimal
// 1-65535, 22 when none), the user ("root" when none), and a clear refusal of details nothing can connect to.

#include "services/ssh/SshLogin.h"

#include <QtTest>

using namespace korvane;

// Qt Test pairs the first two slots by name: fromDetails runs once for each row that
// fromDetails_data adds. The third slot runs once with details of its own. No connection is
// opened; only the reading of the details is checked.
class TestSshLogin : public QObject {
    Q_OBJECT
private slots:
    void fromDetails_data();
    void fromDetails();
    void keepsTheLimitsAndTheSecrets();
};

// Each row gives the details as JSON text and what must come out. Refused rows still have to fill
// every column, so they carry port 0 and an empty username, which fromDetails does not compare.
void TestSshLogin::fromDetails_data()
{
    QTest::addColumn<QString>("address"); // the details' address map as JSON text
    QTest::addColumn<QString>("host");    // "port refused" or "host refused" for details that are refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("username");
    QTest::addRow("everything given, the port as a number") << R"({"host":"db1","port":2222,"username":"ann"})"
                                                            << "db1" << 2222 << "ann";
    QTest::addRow("the port as decimal text") << R"({"host":"db1","port":"2222","username":"ann"})"
                                              << "db1" << 2222 << "ann";
    QTest::addRow("no port and no user: 22 as root") << R"({"host":"db1"})"
                                                     << "db1" << 22 << "root";
    QTest::addRow("null port and user: 22 as root") << R"({"host":"db1","port":null,"username":null})"
                                                    << "db1" << 22 << "root";
    QTest::addRow("empty port and user: 22 as root") << R"({"host":"db1","port":"","username":""})"
                                                     << "db1" << 22 << "root";
    // Blanks are dropped before the port is read: " 2222 " must give 2222, not a refusal.
    QTest::addRow("blanks around the fields are dropped") << R"({"host":" db1 ","port":" 2222 ","username":" ann "})"
                                                          << "db1" << 2222 << "ann";
    QTest::addRow("the highest port") << R"({"host":"db1","port":65535})"
                                      << "db1" << 65535 << "root";
    QTest::addRow("no host is refused") << R"({"port":22,"username":"ann"})"
                                        << "host refused" << 0 << "";
    // The host is judged after trimming, so two spaces count as no host at all.
    QTest::addRow("a blank host is refused") << R"({"host":"  "})"
                                             << "host refused" << 0 << "";
    QTest::addRow("port 0 is refused") << R"({"host":"db1","port":0})"
                                       << "port refused" << 0 << "";
    // 65558 - 65536 = 22, so a port narrowed to 16 bits before its range is checked would pass as
    // 22.
    QTest::addRow("65558 does not wrap onto 22") << R"({"host":"db1","port":65558})"
                                                 << "port refused" << 0 << "";
    QTest::addRow("a negative port is refused") << R"({"host":"db1","port":-22})"
                                                << "port refused" << 0 << "";
    // Cutting 22.5 down to an integer would give 22, a valid port, so the fraction has to be
    // noticed before any conversion.
    QTest::addRow("a fractional port is refused") << R"({"host":"db1","port":22.5})"
                                                  << "port refused" << 0 << "";
    // 0x16 is 22; a parser that detects the base from the prefix would accept it.
    QTest::addRow("a hexadecimal port is refused") << R"({"host":"db1","port":"0x16"})"
                                                   << "port refused" << 0 << "";
    QTest::addRow("a signed port text is refused") << R"({"host":"db1","port":"+22"})"
                                                   << "port refused" << 0 << "";
    QTest::addRow("letters are no port") << R"({"host":"db1","port":"ssh"})"
                                         << "port refused" << 0 << "";
}

void TestSshLogin::fromDetails()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, username);
    const ConnectionDetails details(Json::parse(address.toStdString()));
    // The host column doubles as the verdict: a value ending in " refused" selects the branch that
    // expects an exception.
    if (host.endsWith(QLatin1String(" refused"))) {
        try {
            SshLogin::from(details);
            // Reached only when from() returned without throwing.
            QFAIL("the details were taken");
        } catch (const SshError& e) {
            // Both refusals share the kind Connect; only the dynamic type tells them apart. A
            // refused host must therefore not arrive as an SshPortError.
            QCOMPARE(e.kind(), SshError::Kind::Connect);
            // The port's refusal is its own, so that a view can word it.
            QCOMPARE(dynamic_cast<const SshPortError*>(&e) != nullptr, host == QLatin1String("port refused"));
        }
        return;
    }
    const SshLogin login = SshLogin::from(details);
    QCOMPARE(login.options.host, host);
    QCOMPARE(int(login.options.port), port);
    QCOMPARE(login.options.username, username);
}

// Limits passed in survive, while the host comes from the details: "elsewhere" must give way to
// "db1". Only the password is set; key and passphrase stay empty.
void TestSshLogin::keepsTheLimitsAndTheSecrets()
{
    std::optional<QString> password = QStringLiteral("pw");
    std::optional<QString> key;
    std::optional<QString> passphrase;
    const ConnectionDetails details(Json{{"host", "db1"}}, password, key, passphrase);
    SshConnectOptions limits;
    limits.host = QStringLiteral("elsewhere");
    limits.connectTimeout = std::chrono::seconds(3);
    limits.networkTimeout = std::chrono::seconds(7);
    const SshLogin login = SshLogin::from(details, limits);
    QCOMPARE(login.options.host, QStringLiteral("db1"));
    // The limits went in as seconds and are compared in milliseconds: 3 s is 3000 ms.
    QCOMPARE(login.options.connectTimeout, std::chrono::milliseconds(3000));
    QCOMPARE(login.options.networkTimeout, std::chrono::milliseconds(7000));
    QCOMPARE(login.secrets, details.secrets());
    QCOMPARE(login.secrets->openText(HostSecrets::Field::password), std::optional<QString>(QStringLiteral("pw")));
}

QTEST_GUILESS_MAIN(TestSshLogin)
#include "tst_sshlogin.moc"
