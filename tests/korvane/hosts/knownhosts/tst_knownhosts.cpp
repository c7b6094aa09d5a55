// The known-hosts store (stored form, verdicts, unreadable values) and the one host-key check of every
// connection (HostKeyGate), the latter against a real sshd.
#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/ssh/HostKeyGate.h"
#include "services/ssh/SshConnection.h"
#include "utils/Json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "SshdFixture.h"
#include "StoreFixtures.h"

using namespace korvane;
using testwait::await;
using Verdict = KnownHostsService::Verdict;

// Checks how trusted host keys are stored as JSON text in the preferences, and how the gate uses
// that store: it compares a server's key with the entries, asks when the key is not trusted, and
// stores what is accepted. The store tests build a Store over a file of their own, put entries or
// raw text in, and read back both the entries and the stored text. The connection tests share one
// local sshd, started before them in initTestCase. Fingerprints are compared with those of
// ssh-keygen, so the expected values do not come from the code under test.
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(QList<KnownHost>)

namespace {

// A clock that stands still lets check() predict the acceptance time of an entry and compare the
// entry as a whole.
const QDateTime fixedNow(QDate(2026, 3, 4), QTime(5, 6, 7, 890));

// A store over its own preferences file, with a recording crash reporter and a fixed clock.
struct Store {
    // The text goes straight into the preferences and not through add(), so that a test can store
    // forms the service would not write itself. Without it the key stays absent, which reads as an
    // empty store.
    explicit Store(const QString& path, std::optional<QString> stored = std::nullopt)
        : prefs(path)
    {
        auto s = std::make_unique<RecordingSentrySink>();
        // Taken before the move: afterwards the reporter owns the sink, and this pointer is valid
        // only as long as the reporter lives.
        sink = s.get();
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(s));
        service = std::make_unique<KnownHostsService>(prefs, *reporter, [] { return fixedNow; });
        if (stored)
            prefs.setText(QString::fromLatin1(KnownHostsService::storageKey), *stored);
    }
    // The raw text, for checks on the exact stored form; nullopt means that nothing has been
    // written under the key.
    std::optional<QString> stored() const { return prefs.text(QString::fromLatin1(KnownHostsService::storageKey)); }

    // Comes first because the service is built on it: members are destroyed in reverse order, so
    // the service goes first, then the reporter, and the preferences last.
    Preferences prefs;
    RecordingSentrySink* sink = nullptr;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<KnownHostsService> service;
};

// Tests that do not care about the time use the default. It is still a text, which read() relies
// on to tell readable entries from the kept unreadable ones.
KnownHost entry(QString host, int port, QString alg, QString fp, QString added = QStringLiteral("t"))
{
    return KnownHost{std::move(host), port, std::move(alg), std::move(fp), std::move(added)};
}

// The fingerprint `ssh-keygen -l -E <hash> -f <file>` prints for a public key file, empty when it fails.
QString keygenFingerprint(const QString& publicKeyFile, const char* hash)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {"-l", "-E", QString::fromLatin1(hash), "-f", publicKeyFile});
    if (!keygen.waitForFinished(300000) || keygen.exitCode() != 0)
        return {};
    // The output has the form "256 SHA256:... comment (ED25519)", so the field with index 1 is the
    // fingerprint, with the name of its hash in front.
    return QString::fromLatin1(keygen.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
}

// The two differ in the first byte only, 0a against 10. The leading zero of the first also shows
// whether each byte is padded to two digits.
const QString fpA = QStringLiteral("0a:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd");
const QString fpB = QStringLiteral("10:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd");

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase before and
// cleanupTestCase after the others; a slot ending in _data supplies the rows of the slot it is
// named after.
class TestKnownHosts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void fingerprintIsLowerHexPairs();
    void sha256AsSshKeygenPrintsIt_data();
    void sha256AsSshKeygenPrintsIt();
    void verify_data();
    void verify();
    void read_data();
    void read();
    void unreadableEntry_data();
    void unreadableEntry();
    void addReplacesAndMovesToTheEnd();
    void removeDropsOnlyThatHostAndPort();
    void failingWriteFailsAdd();

    void check_data();
    void check();
    void gateAnswersOnlyWhileWanted_data();
    void gateAnswersOnlyWhileWanted();
    void unreadableStoreDoesNotBlockConnections();

private:
    // Rows pass their own name, so each starts without a file. Two tests with the same name would
    // share one, and the second would find the entries of the first.
    QString _prefsPath(const char* name) { return _tmp.filePath(QString::fromLatin1(name) + ".ini"); }
    // Declared before the server that runs in it, so that it is removed after the server has gone.
    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
};

void TestKnownHosts::initTestCase()
{
    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
}

void TestKnownHosts::cleanupTestCase()
{
    _sshd.reset();
}

void TestKnownHosts::fingerprintIsLowerHexPairs()
{
    const QByteArray digest = QByteArray::fromHex("0aff00112233445566778899aabbccdd");
    QCOMPARE(fingerprintText(digest), fpA);
    // 16 bytes give 32 hex digits and 15 colons between them, 47 characters.
    QCOMPARE(fingerprintText(digest).size(), 47);
}

// The fingerprint is a hash over the whole key blob, so the three types, whose blobs differ in
// layout and length, must all come out right by the same path.
void TestKnownHosts::sha256AsSshKeygenPrintsIt_data()
{
    QTest::addColumn<QString>("type");
    QTest::addRow("ed25519") << "ed25519";
    QTest::addRow("rsa") << "rsa";
    QTest::addRow("ecdsa") << "ecdsa";
}

// The SHA-256 text of a freshly generated key's blob is what `ssh-keygen -l -E sha256` prints for it.
void TestKnownHosts::sha256AsSshKeygenPrintsIt()
{
    QFETCH(QString, type);
    // One file per type, because ssh-keygen asks before it overwrites an existing key, and nobody
    // is there to answer.
    const QString key = _tmp.filePath(QStringLiteral("generated-") + type);
    QProcess keygen;
    // The passphrase is passed with -N for the same reason: without it ssh-keygen would stop and
    // ask for one.
    keygen.start(QStringLiteral("ssh-keygen"), {"-q", "-t", type, "-N", "", "-f", key});
    QVERIFY2(keygen.waitForFinished(300000) && keygen.exitCode() == 0,
             "ssh-keygen missing: run scripts/install-deps.sh");
    QFile pub(key + QStringLiteral(".pub"));
    QVERIFY(pub.open(QIODevice::ReadOnly));
    // A public key file reads "type base64 comment", so the part with index 1 is the key blob. A
    // missing part gives an empty array, which the next check catches.
    const QByteArray blob = QByteArray::fromBase64(pub.readAll().split(' ').value(1));
    QVERIFY(!blob.isEmpty());
    const QString expected = keygenFingerprint(pub.fileName(), "sha256");
    QVERIFY(expected.startsWith(QLatin1String("SHA256:")));
    QCOMPARE(sha256FingerprintText(QCryptographicHash::hash(blob, QCryptographicHash::Sha256)), expected);
    // 32 bytes in base64 take 44 characters, the last of them "=". OpenSSH leaves that one out, so
    // 43 follow the prefix.
    QVERIFY(!expected.endsWith(QLatin1Char('=')));
}

void TestKnownHosts::verify_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<Verdict>("expected");
    // The store holds db1:22 ssh-ed25519 fpA.
    QTest::addRow("same key") << "db1" << 22 << "ssh-ed25519" << fpA << Verdict::Trusted;
    // Host and port are found but the key differs, which is Changed and not Unknown; that verdict
    // leads to the stronger warning.
    QTest::addRow("other key") << "db1" << 22 << "ssh-ed25519" << fpB << Verdict::Changed;
    // The algorithm counts as part of the key, so an equal fingerprint alone does not make it
    // trusted.
    QTest::addRow("same fingerprint, other algorithm") << "db1" << 22 << "ssh-rsa" << fpA << Verdict::Changed;
    // Host and port together find the entry, so a known host on another port is a new one, even
    // with the same key.
    QTest::addRow("other port") << "db1" << 2222 << "ssh-ed25519" << fpA << Verdict::Unknown;
    QTest::addRow("letter case makes another host") << "DB1" << 22 << "ssh-ed25519" << fpA << Verdict::Unknown;
}

void TestKnownHosts::verify()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, algorithm);
    QFETCH(QString, fingerprint);
    QFETCH(Verdict, expected);
    Store store(_prefsPath(QTest::currentDataTag()));
    QCOMPARE(await(store.service->verify(host, port, algorithm, fingerprint)), Verdict::Unknown); // empty store
    // The same question is put before and after this add, so the change of verdict comes from this
    // one entry.
    await(store.service->add(entry(QStringLiteral("db1"), 22, QStringLiteral("ssh-ed25519"), fpA)));
    QCOMPARE(await(store.service->verify(host, port, algorithm, fingerprint)), expected);
}

// Each row gives a stored text, the entries it reads as, whether a report is due, and what the
// next write does with the rest. An unreadable element that names its host as a text stays in the
// store; one that names none is moved to the backup key.
void TestKnownHosts::read_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<KnownHost>>("expected");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("keptAtWrite"); // unreadable elements still stored after the next add, as JSON
    QTest::addColumn<QString>("setAside");    // what the next add moves to the backup key; "" for nothing
    using L = QList<KnownHost>;
    QTest::addRow("full entry") << R"([{"hostname":"h","port":2200,"algorithm":"a","fingerprint":"f","addedAt":"t"}])"
                                << L{entry("h", 2200, "a", "f", "t")} << false << ""
                                << "";
    QTest::addRow("missing port is 22, missing texts empty")
        << R"([{"hostname":"h"}])" << L{entry("h", 22, "", "", "")} << false << ""
        << "";
    // A JSON null counts like a missing member: the port becomes 22 and the texts empty, and no
    // report is made.
    QTest::addRow("null members read as absent")
        << R"([{"hostname":null,"port":null,"algorithm":"a","fingerprint":"f","addedAt":null}])"
        << L{entry("", 22, "a", "f", "")} << false << ""
        << "";
    QTest::addRow("order kept") << R"([{"hostname":"b"},{"hostname":"a"}])"
                                << L{entry("b", 22, "", "", ""), entry("a", 22, "", "", "")} << false << ""
                                << "";
    QTest::addRow("port as text: that entry only")
        << R"([{"hostname":"g","port":22},{"hostname":"h","port":"22"}])" << L{entry("g", 22, "", "", "")} << true
        << R"({"hostname":"h","port":"22"})"
        << "";
    // JSON reads 22.0 as a floating-point number, not an integer. The entry is unreadable although
    // its value equals a valid port.
    QTest::addRow("port 22.0: that entry only")
        << R"([{"hostname":"h","port":22.0},{"hostname":"g","port":22}])" << L{entry("g", 22, "", "", "")} << true
        << R"({"hostname":"h","port":22.0})"
        << "";
    // 65558 is 65536 + 22, so cut to 16 bits it would become port 22. It has to be refused and not
    // wrapped.
    QTest::addRow("port out of range") << R"([{"hostname":"h","port":65558}])" << L{} << true
                                       << R"({"hostname":"h","port":65558})"
                                       << "";
    QTest::addRow("a text member of another type")
        << R"([{"hostname":"h","algorithm":5}])" << L{} << true << R"({"hostname":"h","algorithm":5})"
        << "";
    // Only the element without a host moves, wrapped in an array of its own; the readable entry
    // stays where it is.
    QTest::addRow("an entry that is not an object: set aside at the next write")
        << R"([{"hostname":"h"}, 3])" << L{entry("h", 22, "", "", "")} << true << ""
        << "[3]";
    QTest::addRow("a hostname that is not a text: set aside at the next write")
        << R"([{"hostname":7}])" << L{} << true << ""
        << R"([{"hostname":7}])";
    // When the top level is not an array there are no elements to sort, so the whole text is set
    // aside as it was stored.
    QTest::addRow("not an array") << R"({"hostname":"h"})" << L{} << true << ""
                                  << R"({"hostname":"h"})";
    QTest::addRow("not JSON") << "[{\"hostname\":" << L{} << true << ""
                              << "[{\"hostname\":";
}

void TestKnownHosts::read()
{
    QFETCH(QString, stored);
    QFETCH(QList<KnownHost>, expected);
    QFETCH(bool, unreadable);
    QFETCH(QString, keptAtWrite);
    QFETCH(QString, setAside);
    Store store(_prefsPath(QTest::currentDataTag()), stored);
    QCOMPARE(await(store.service->getAll()), expected);
    // Reading changes nothing: what does not read stays where it is.
    QCOMPARE(store.stored(), std::optional<QString>(stored));
    QVERIFY(!store.prefs.text(QString::fromLatin1(KnownHostsService::backupKey)));
    // One report for each run, however many elements do not read.
    QCOMPARE(store.sink->events.size(), unreadable ? 1 : 0);
    if (unreadable) {
        QCOMPARE(store.sink->events[0].operation, std::optional<QString>(QStringLiteral("knownHosts.read")));
        // The report must not carry the stored text, which holds the names of the user's hosts.
        QVERIFY(!store.sink->events[0].exceptionValue.contains(stored));
    }

    // The next write keeps what reads and what still names a host; what names none goes aside.
    await(store.service->add(entry("new", 22, "a", "f")));
    // The new entry comes last, after the readable ones in their old order.
    QCOMPARE(await(store.service->getAll()), expected + QList{entry("new", 22, "a", "f")});
    Json kept = Json::array();
    // Picks out the elements that were kept as unreadable: those in the rows have no addedAt,
    // while an entry written by the service has it as a text. This includes entries that were read
    // without one, since the write fills it in.
    for (const Json& e : Json::parse(store.stored()->toStdString()))
        if (!e.contains("addedAt") || !e["addedAt"].is_string())
            kept.push_back(e);
    const Json keptExpected =
        keptAtWrite.isEmpty() ? Json::array() : Json::array({Json::parse(keptAtWrite.toStdString())});
    QCOMPARE(QString::fromStdString(kept.dump()), QString::fromStdString(keptExpected.dump()));
    QCOMPARE(store.prefs.text(QString::fromLatin1(KnownHostsService::backupKey)),
             setAside.isEmpty() ? std::nullopt : std::optional<QString>(setAside));
    QCOMPARE(store.sink->events.size(), unreadable ? 1 : 0); // reported once per run
}

// One entry that cannot be read spoils nothing else, and the host it names is never met as new.
void TestKnownHosts::unreadableEntry_data()
{
    QTest::addColumn<QString>("badPort"); // the unreadable entry's "port", as stored
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("form"); // the question asked: "none", "unknown" or "changed"
    // Two forms of port that do not read, a floating-point number and a text. Each goes through
    // the same six questions, and the form must make no difference.
    for (const char* bad : {"22.0", "\"22\""}) {
        const QString b = QString::fromLatin1(bad);
        QTest::addRow("port %s: the good entry's own key passes", bad) << b << "good" << 22 << fpA << "none";
        QTest::addRow("port %s: a changed key for the good entry", bad) << b << "good" << 22 << fpB << "changed";
        QTest::addRow("port %s: a changed key for the bad entry", bad) << b << "bad" << 22 << fpB << "changed";
        // Even the very fingerprint in the unreadable entry is not taken as trusted, because the
        // entry as a whole could not be read; the user confirms it as a changed key.
        QTest::addRow("port %s: the bad entry's key, which cannot be read", bad)
            << b << "bad" << 22 << fpA << "changed";
        // The port of the entry is not known, so it stands for its host on every port: 2222 is met
        // as changed, not as unknown.
        QTest::addRow("port %s: the bad entry's host on another port", bad) << b << "bad" << 2222 << fpB << "changed";
        QTest::addRow("port %s: a host no entry names", bad) << b << "other" << 22 << fpB << "unknown";
    }
}

void TestKnownHosts::unreadableEntry()
{
    QFETCH(QString, badPort);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, fingerprint);
    QFETCH(QString, form);
    // Both entries carry fpA, so a question about fpB means a different key for either host.
    const QString stored =
        QStringLiteral(R"([{"hostname":"good","port":22,"algorithm":"ssh-ed25519","fingerprint":"%1","addedAt":"t"},)"
                       R"({"hostname":"bad","port":%2,"algorithm":"ssh-ed25519","fingerprint":"%1","addedAt":"t"}])")
            .arg(fpA, badPort);
    Store store(_prefsPath(QTest::currentDataTag()), stored);
    // Turns the colon text back into the 16 bytes of the MD5 digest, which decide the verdict
    // here; the 32 bytes after it merely fill the place of the SHA-256 digest.
    const SshHostKey key{QStringLiteral("ssh-ed25519"),
                         QByteArray::fromHex(QString(fingerprint).remove(':').toLatin1()), QByteArray(32, '\x01')};
    QStringList asked;
    // Accepts whatever it is asked and notes the form, so the check below passes in every row and
    // the difference shows in the list.
    HostKeyAsk ask = [&asked](HostKeyPrompt p) -> QCoro::Task<bool> {
        asked << (p.changed ? QStringLiteral("changed") : QStringLiteral("unknown"));
        co_return true;
    };
    QVERIFY(await(HostKeyGate(*store.service, ask).check(host, port, key)));
    QCOMPARE(asked, form == QLatin1String("none") ? QStringList() : QStringList{form});

    // Accepted: the good entry is still there, and the accepted key is trusted from now on.
    QList<KnownHost> all = await(store.service->getAll());
    QVERIFY(!all.isEmpty());
    QCOMPARE(all.first().hostname, QStringLiteral("good"));
    // For the good host the accepted fingerprint has replaced the old one, so fpB stands here in
    // the changed row. In the rows about another host it must still be fpA.
    QCOMPARE(all.first().fingerprint, host == QLatin1String("good") ? fingerprint : fpA);
    asked.clear();
    // The same key once more, through a new gate on the same store: silence now can only come from
    // what the first check stored.
    QVERIFY(await(HostKeyGate(*store.service, ask).check(host, port, key)));
    QCOMPARE(asked, QStringList());
    // Accepting a key for the bad entry's host answers for that entry (its port cannot be read): it is gone.
    const bool answered = host == QLatin1String("bad");
    QCOMPARE(store.stored()->contains(QStringLiteral("\"port\":") + badPort), !answered);
}

void TestKnownHosts::addReplacesAndMovesToTheEnd()
{
    Store store(_prefsPath("add"));
    await(store.service->add(entry("a", 22, "ssh-ed25519", fpA)));
    await(store.service->add(entry("b", 22, "ssh-ed25519", fpA)));
    // Host and port match the first entry although algorithm and key differ, so this replaces it.
    // The new entry goes to the end, which leaves b before a.
    await(store.service->add(entry("a", 22, "ssh-rsa", fpB, "later")));
    QCOMPARE(await(store.service->getAll()),
             (QList{entry("b", 22, "ssh-ed25519", fpA), entry("a", 22, "ssh-rsa", fpB, "later")}));
    // The stored form: members in this order, port a number.
    QCOMPARE(*store.stored(),
             QStringLiteral(R"([{"hostname":"b","port":22,"algorithm":"ssh-ed25519","fingerprint":"%1","addedAt":"t"},)"
                            R"({"hostname":"a","port":22,"algorithm":"ssh-rsa","fingerprint":"%2","addedAt":"later"}])")
                 .arg(fpA, fpB));
}

void TestKnownHosts::removeDropsOnlyThatHostAndPort()
{
    Store store(_prefsPath("remove"));
    // Three entries that differ from "a" on port 22 by the port alone or by letter case alone, so
    // a looser match would remove too much.
    for (const KnownHost& h : {entry("a", 22, "x", "f"), entry("a", 2222, "x", "f"), entry("A", 22, "x", "f")})
        await(store.service->add(h));
    await(store.service->remove(QStringLiteral("a"), 22));
    QCOMPARE(await(store.service->getAll()), (QList{entry("a", 2222, "x", "f"), entry("A", 22, "x", "f")}));
    await(store.service->remove(QStringLiteral("nothing"), 1)); // removing what is absent is fine
    QCOMPARE(await(store.service->getAll()).size(), 2);
}

void TestKnownHosts::failingWriteFailsAdd()
{
    // A write that fails has to reach the caller as an exception; otherwise a key would seem to be
    // trusted and be asked about again at the next start.
    Store store(prefsfixture::unwritablePath(_tmp));
    bool failed = false;
    try {
        await(store.service->add(entry("a", 22, "x", "f")));
    } catch (const StorageException&) {
        failed = true;
    }
    QVERIFY(failed);
}

// The host-key check over a real connection, as every view runs it.
void TestKnownHosts::check_data()
{
    QTest::addColumn<QString>("seed");        // "", "same" (the server's key), "other" (another key)
    QTest::addColumn<QList<bool>>("answers"); // what the user says, connect by connect
    QTest::addColumn<QList<bool>>("connected");
    QTest::addColumn<QList<bool>>("changedForms"); // the dialog forms shown, in order
    QTest::addColumn<bool>("storedAtEnd");         // the server's key is in the store at the end
    // One answer for two connects: a second question would find no answer left, count as a
    // refusal, and fail the second connect.
    QTest::addRow("unknown key: asked once, accepted, then silent")
        << "" << QList{true} << QList{true, true} << QList{false} << true;
    QTest::addRow("unknown key refused: nothing stored, asked again next time")
        << "" << QList{false, false} << QList{false, false} << QList{false, false} << false;
    QTest::addRow("trusted key: never asked") << "same" << QList<bool>{} << QList{true} << QList<bool>{} << true;
    // The stored flag is about the server's key, which is absent here; that the old entry is still
    // there is checked against the list from before.
    QTest::addRow("changed key refused: reported as changed, old entry kept")
        << "other" << QList{false} << QList{false} << QList{true} << false;
    QTest::addRow("changed key accepted: replaces the old one")
        << "other" << QList{true} << QList{true, true} << QList{true} << true;
}

void TestKnownHosts::check()
{
    QFETCH(QString, seed);
    QFETCH(QList<bool>, answers);
    QFETCH(QList<bool>, connected);
    QFETCH(QList<bool>, changedForms);
    QFETCH(bool, storedAtEnd);

    Store store(_prefsPath(QTest::currentDataTag()));
    const QString host = _sshd->host();
    const int port = _sshd->port();
    // The server's own fingerprint, learnt with a connection that is refused before any credential.
    SshHostKey serverKey;
    {
        SshConnection probe;
        try {
            await(probe.connectToHost({host, quint16(port), _sshd->user()}, {},
                                      [&serverKey](SshHostKey k) -> QCoro::Task<bool> {
                                          serverKey = k;
                                          // Refusing here ends the attempt before login, so no
                                          // identity is needed; the key has been copied out by
                                          // then, and the error that follows is expected.
                                          co_return false;
                                      },
                                      {}));
        } catch (const SshError&) {}
    }
    const QString serverFp = fingerprintText(serverKey.md5);
    // Computed by ssh-keygen from the server's public key file, so the MD5 text has a source other
    // than the connection.
    const QString serverMd5 = keygenFingerprint(_sshd->folder() + QStringLiteral("/ssh_host_ed25519_key.pub"), "md5");
    QVERIFY(serverMd5.startsWith(QLatin1String("MD5:")));
    QCOMPARE(sha256FingerprintText(serverKey.sha256), _sshd->hostKeyFingerprint());
    if (seed == QLatin1String("same"))
        await(store.service->add(entry(host, port, serverKey.algorithm, serverFp)));
    else if (seed == QLatin1String("other"))
        await(store.service->add(entry(host, port, serverKey.algorithm, fpA)));
    // Kept for the rows that end in a refusal, where the list must be the same afterwards.
    const QList<KnownHost> before = await(store.service->getAll());

    QList<bool> forms;
    QList<bool> outcomes;
    qsizetype asked = 0;
    // Each round is a new connection with a new gate over the same store, so what one round
    // accepts is known to the next.
    for (qsizetype i = 0; i < connected.size(); ++i) {
        SshConnection c;
        HostKeyAsk ask = [&](HostKeyPrompt p) -> QCoro::Task<bool> {
            forms.append(p.changed);
            // QCOMPARE leaves its function with a plain return when it fails, which a coroutine
            // does not allow. The inner lambda gives it an ordinary function to leave.
            [&] {
                QCOMPARE(p.host, host);
                QCOMPARE(p.port, port);
                QCOMPARE(p.fingerprint, serverFp);
                QCOMPARE(p.algorithm, QStringLiteral("ssh-ed25519"));
                // Both fingerprints read as OpenSSH prints them for the same (generated) host key.
                QCOMPARE(p.sha256Fingerprint, _sshd->hostKeyFingerprint());
                QCOMPARE(QStringLiteral("MD5:") + p.fingerprint, serverMd5);
            }();
            // Once the answers are used up the question is refused, so an unexpected one shows
            // both as a failed connect and as an extra form.
            co_return asked < answers.size() ? answers[asked++] : false;
        };
        HostKeyGate gate(*store.service, ask);
        bool ok = true;
        try {
            await(c.connectToHost({host, quint16(port), _sshd->user()},
                                  {SshIdentity{[&] {
                                                   QFile f(_sshd->privateKeyPath());
                                                   f.open(QIODevice::ReadOnly);
                                                   return f.readAll();
                                               }(),
                                               {}}},
                                  gate.checkFor(host, port), {}));
        } catch (const SshError& e) {
            ok = false;
            // A refusal by the gate ends the connect with this kind and this text, not as a failed
            // login.
            QCOMPARE(e.kind(), SshError::Kind::HostKeyRejected);
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Host key verification failed"));
        }
        outcomes.append(ok);
    }
    QCOMPARE(outcomes, connected);
    QCOMPARE(forms, changedForms);
    const QList<KnownHost> after = await(store.service->getAll());
    const KnownHost server = entry(host, port, serverKey.algorithm, serverFp, store.service->nowText());
    if (storedAtEnd) {
        // Exactly one entry: an accepted changed key takes the place of the old one and is not
        // added beside it.
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0].fingerprint, serverFp);
        // The "same" row is left out because its entry was seeded with the time "t" and, never
        // asked about, is not written again.
        if (seed.isEmpty() || seed == QLatin1String("other"))
            QCOMPARE(after[0], server); // stored with the time of acceptance
    } else {
        QCOMPARE(after, before); // refusal stores nothing
    }
}

// The side that connects may go while the gate works (its dialog or tab closed): no question is put to a side
// that is gone, and an answer that comes after it went trusts nothing.
void TestKnownHosts::gateAnswersOnlyWhileWanted_data()
{
    // The gate looks twice, before it asks and after the answer. The number says how many of these
    // looks still find the side there.
    QTest::addColumn<int>("wantedChecks"); // how many of the gate's looks find the side still there
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("trusted");
    QTest::addRow("gone before the question: never asked") << 0 << false << false;
    QTest::addRow("gone while the question was open: refused, nothing stored") << 1 << true << false;
    QTest::addRow("there throughout: accepted and stored") << 2 << true << true;
}

void TestKnownHosts::gateAnswersOnlyWhileWanted()
{
    QFETCH(int, wantedChecks);
    QFETCH(bool, asked);
    QFETCH(bool, trusted);
    Store store(_prefsPath(QTest::currentDataTag()));
    int questions = 0;
    // Accepts every time, so a refusal in a row can only come from the side having gone.
    HostKeyGate gate(*store.service, [&questions](HostKeyPrompt) -> QCoro::Task<bool> {
        ++questions;
        co_return true;
    });
    const SshHostKey key{QStringLiteral("ssh-ed25519"), QByteArray::fromHex(QString(fpA).remove(':').toLatin1()),
                         QByteArray(32, '\x01')};
    int looks = 0;
    // With 1 the first look gives 0 < 1, so the question is put; the second gives 1 < 1, which is
    // false, so the yes is dropped. With 2 both looks pass, and with 0 the first one already
    // fails.
    QCOMPARE(await(gate.check(QStringLiteral("h"), 22, key, [&] { return looks++ < wantedChecks; })), trusted);
    QCOMPARE(questions, asked ? 1 : 0);
    QCOMPARE(await(store.service->getAll()).size(), trusted ? 1 : 0);
}

void TestKnownHosts::unreadableStoreDoesNotBlockConnections()
{
    // Text that is not JSON at all, so no entry and no host name can be won from it.
    Store store(_prefsPath("unreadable"), QStringLiteral("{broken"));
    QList<bool> forms;
    HostKeyAsk ask = [&forms](HostKeyPrompt p) -> QCoro::Task<bool> {
        forms << p.changed;
        co_return true;
    };
    SshConnection c;
    HostKeyGate gate(*store.service, ask);
    QFile key(_sshd->privateKeyPath());
    QVERIFY(key.open(QIODevice::ReadOnly));
    await(c.connectToHost({_sshd->host(), _sshd->port(), _sshd->user()}, {SshIdentity{key.readAll(), {}}},
                          gate.checkFor(_sshd->host(), _sshd->port()), {}));
    // The accepted key is enough to connect: a store that cannot be read costs one question, not
    // the connection.
    QVERIFY(c.isConnected());
    // Confirmed again, as a key the store may hold but cannot read; the unreadable text is then kept aside.
    QCOMPARE(forms, QList{true});
    QCOMPARE(store.prefs.text(QString::fromLatin1(KnownHostsService::backupKey)), std::optional<QString>("{broken"));
    // The store now holds the accepted entry alone, in a readable form, since the broken text has
    // moved to the backup key.
    QCOMPARE(await(store.service->getAll()).size(), 1);
}

QTEST_GUILESS_MAIN(TestKnownHosts)
#include "tst_knownhosts.moc"
