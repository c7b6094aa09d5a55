// The rules of the keys section as plain functions: the date under a key (this program runs twice, under
// TZ=Pacific/Kiritimati, UTC+14, and TZ=Pacific/Pago_Pago, UTC-11, so a date taken from the local time shows
// on a wrong day in one of them), the public key line rule, and the armour check in front of libssh for texts
// that ssh-keygen does not make.

#include "KeyFiles.h"

#include "providers/keys/KeyRules.h"

#include <QDateTime>
#include <QtTest>

using namespace korvane;

class TestKeyRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void formatDate_data();
    void formatDate();
    void publicKeyRule_data();
    void publicKeyRule();
    void armour_data();
    void armour();
};

void TestKeyRules::initTestCase()
{
    // The rows mean something only far from UTC: the run's TZ must be in force.
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    QVERIFY2(qAbs(offset) >= 10 * 3600,
             qPrintable(QStringLiteral("TZ=%1 gives offset %2 s; run through ctest (tzdata installed?)")
                            .arg(qEnvironmentVariable("TZ"))
                            .arg(offset)));
}

void TestKeyRules::formatDate_data()
{
    QTest::addColumn<QString>("createdAt"); // a null QString stands for none
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    const QString en = QStringLiteral("en");
    QTest::addRow("late evening UTC keeps its UTC day") << "2025-03-07T23:30:00Z" << en << "3/7/2025";
    QTest::addRow("early morning UTC keeps its UTC day") << "2025-03-07T00:30:00.000Z" << en << "3/7/2025";
    QTest::addRow("date only") << "2025-12-01" << en << "12/1/2025";
    QTest::addRow("no zone: the fields as written") << "2025-12-01T23:59:59" << en << "12/1/2025";
    QTest::addRow("offset: the day of that instant in UTC") << "2025-03-07T23:30:00-05:00" << en << "3/8/2025";
    QTest::addRow("positive offset crossing back a day") << "2025-03-08T01:00:00+02:00" << en << "3/7/2025";
    QTest::addRow("microseconds and a blank before the time") << "2024-02-29 10:00:00.123456Z" << en << "2/29/2024";
    // The day as the chosen language writes it, the year in full.
    QTest::addRow("Russian: day.month.year") << "2025-03-07T23:30:00Z"
                                             << "ru"
                                             << "07.03.2025";
    QTest::addRow("German: day.month.year") << "2025-12-01"
                                            << "de"
                                            << "01.12.2025";
    QTest::addRow("Chinese: year/month/day") << "2025-12-01"
                                             << "zh"
                                             << "2025/12/1";
    QTest::addRow("none") << QString() << en << "";
    QTest::addRow("empty") << "" << en << "";
    QTest::addRow("malformed") << "yesterday" << en << "";
    QTest::addRow("no real day") << "2025-02-30T10:00:00Z" << en << "";
    QTest::addRow("trailing text") << "2025-03-07T23:30:00Z tomorrow" << en << "";
}

void TestKeyRules::formatDate()
{
    QFETCH(QString, createdAt);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    const std::optional<QString> value = createdAt.isNull() ? std::nullopt : std::optional(createdAt);
    QCOMPARE(formatKeyDate(value, AppLocale{language, {}, {}}), shown);
}

void TestKeyRules::publicKeyRule_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("accepted");
    const QString b64 = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl");
    QTest::addRow("ed25519 with a comment") << "ssh-ed25519 " + b64 + " me@host" << true;
    QTest::addRow("type alone") << "ssh-ed25519" << false;
    QTest::addRow("type and blanks") << "  ssh-ed25519   " << false;
    QTest::addRow("DSA") << "ssh-dss " + b64 << false;
    QTest::addRow("type in capitals") << "SSH-RSA " + b64 << false;
    QTest::addRow("ecdsa-sha2- prefix with a comment") << "ecdsa-sha2-nistp256 " + b64 + " laptop" << true;
    QTest::addRow("rsa-sha2-512 with a comment") << "rsa-sha2-512 " + b64 + " ci" << true;
    QTest::addRow("any sk- type") << "sk-anything@openssh.com " + b64 << true;
    QTest::addRow("ssh-rsa followed by text that is not base64") << "ssh-rsa not*base64!" << false;
    QTest::addRow("tabs and newlines between the parts") << "\tssh-rsa\t\t" + b64 + "\n" << true;
    QTest::addRow("padding its length calls for") << "ssh-rsa QUJD" << true;
    QTest::addRow("closing = present") << "ssh-rsa QUI=" << true;
    QTest::addRow("closing = missing") << "ssh-rsa QUI" << false;
    QTest::addRow("too much padding") << "ssh-rsa Q===" << false;
    QTest::addRow("data after the padding") << "ssh-rsa QQ==QUJD" << false;
    QTest::addRow("URL-safe alphabet") << "ssh-ed25519 -_-_" << true;
    QTest::addRow("empty") << "" << false;
}

void TestKeyRules::publicKeyRule()
{
    QFETCH(QString, line);
    QFETCH(bool, accepted);
    QCOMPARE(isValidSshPublicKey(line), accepted);
}

// Texts around a real key that only the armour check decides (the kinds ssh-keygen makes are the dialog's
// acceptance table).
void TestKeyRules::armour_data()
{
    keyfiles::KeyFiles keys;
    QString why;
    QVERIFY2(keys.make(&why), qPrintable(why));
    const QString ed = keys.privateKey("ed25519").trimmed();
    const QString rsa = keys.privateKey("rsa-pem").trimmed();
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("the key itself") << ed << "" << true;
    QTest::addRow("Windows line ends") << QString(ed).replace("\n", "\r\n") << "" << true;
    QTest::addRow("two blocks") << ed + "\n" + ed << "" << false;
    QTest::addRow("END of another kind") << QString(ed).replace("END OPENSSH", "END RSA") << "" << false;
    QTest::addRow("text before the block") << "key:\n" + ed << "" << false;
    QTest::addRow("no END line") << ed.left(ed.lastIndexOf('\n')) << "" << false;
    QTest::addRow("body cut short") << ed.left(120) + "\n-----END OPENSSH PRIVATE KEY-----"
                                    << "" << false;
    QTest::addRow("a header line in an OpenSSH block")
        << QString(ed).replace("KEY-----\n", "KEY-----\nProc-Type: 4,ENCRYPTED\n") << "" << false;
    QTest::addRow("DSA kind") << QString(rsa).replace("RSA PRIVATE", "DSA PRIVATE") << "" << false;
    QTest::addRow("BEGIN and END only") << "-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----"
                                        << "" << false;
    QTest::addRow("public key pasted") << keys.publicKey("ed25519") << "" << false;
    QTest::addRow("empty") << ""
                           << "" << false;
}

void TestKeyRules::armour()
{
    QFETCH(QString, text);
    QFETCH(QString, passphrase);
    QFETCH(bool, accepted);
    const PrivateKeyCheck check =
        checkPrivateKeyText(text, passphrase.isEmpty() ? std::nullopt : std::optional(passphrase));
    QCOMPARE(check == PrivateKeyCheck::accepted, accepted);
    if (!accepted)
        QCOMPARE(check, PrivateKeyCheck::malformed);
}

QTEST_GUILESS_MAIN(TestKeyRules)
#include "tst_keyrules.moc"
