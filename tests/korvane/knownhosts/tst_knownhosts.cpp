// The known-hosts store (stored form, verdicts, unreadable values) and the host-key check of every connection,
// the latter against a real sshd.
#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/ssh/SshConnection.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "SshdFixture.h"
#include "StoreFixtures.h"

using namespace korvane;
using testwait::await;
using Verdict = KnownHostsService::Verdict;

Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(QList<KnownHost>)

namespace {

// One instant for each reading of the service's clock. check() compares the addedAt written while
// connecting with a nowText() taken afterwards; with a running clock the two could differ by
// milliseconds.
const QDateTime fixedNow(QDate(2026, 3, 4), QTime(5, 6, 7, 890));

// A store over its own preferences file, with a recording crash reporter and a fixed clock.
struct Store {
    // The text goes into the preferences after the service is built but before its first call, so
    // the tests rely on the service reading its key on demand and not in its constructor. With
    // nullopt the key stays absent, which is not the same as an empty text.
    explicit Store(const QString& path, std::optional<QString> stored = std::nullopt)
        : prefs(path)
    {
        auto s = std::make_unique<RecordingSentrySink>();
        // Taken before the pointer is moved into the reporter, which owns the sink from then on.
        // The raw pointer is valid as long as the reporter lives.
        sink = s.get();
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(s));
        service = std::make_unique<KnownHostsService>(prefs, *reporter, [] { return fixedNow; });
        if (stored)
            prefs.setText(QString::fromLatin1(KnownHostsService::storageKey), *stored);
    }
    std::optional<QString> stored() const { return prefs.text(QString::fromLatin1(KnownHostsService::storageKey)); }

    // Declaration order matters: members are destroyed in reverse, so the service goes before the
    // reporter and the preferences it was built with.
    Preferences prefs;
    RecordingSentrySink* sink = nullptr;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<KnownHostsService> service;
};

// The default "t" is not a time at all, so an entry seeded by a test can be told from one that the
// host-key check stored with the clock's text.
KnownHost entry(QString host, int port, QString alg, QString fp, QString added = QStringLiteral("t"))
{
    return KnownHost{std::move(host), port, std::move(alg), std::move(fp), std::move(added)};
}

// Sixteen bytes as hex pairs: 16 * 2 digits and 15 colons make 47 characters. fpB differs from fpA
// in the first pair alone, 10 against 0a, so the two are unequal by a single byte.
const QString fpA = QStringLiteral("0a:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd");
const QString fpB = QStringLiteral("10:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd");

} // namespace

class TestKnownHosts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void fingerprintIsLowerHexPairs();
    void verify_data();
    void verify();
    void read_data();
    void read();
    void addReplacesAndMovesToTheEnd();
    void removeDropsOnlyThatHostAndPort();
    void failingWriteFailsAdd();

    void check_data();
    void check();
    void unreadableStoreDoesNotBlockConnections();

private:
    // The name becomes the file name, so two callers with the same name would share one store and
    // see each other's entries. Data-driven tests pass the row tag; a new row needs a tag that no
    // other test here uses.
    QString _prefsPath(const char* name) { return _tmp.filePath(QString::fromLatin1(name) + ".ini"); }
    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    int _files = 0;
};

void TestKnownHosts::initTestCase()
{
    QString why;
    // A null result means the server did not start, with the reason in why. A failure in
    // initTestCase makes QTest skip the test functions, so later code uses _sshd without checking
    // it.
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
    QCOMPARE(fingerprintText(digest).size(), 47);
}

// Host and port identify an entry; algorithm and fingerprint are what is compared. A differing
// host or port therefore gives Unknown, while a difference in the key, even in the algorithm
// alone, gives Changed.
void TestKnownHosts::verify_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<Verdict>("expected");
    // The store holds db1:22 ssh-ed25519 fpA.
    QTest::addRow("same key") << "db1" << 22 << "ssh-ed25519" << fpA << Verdict::Trusted;
    QTest::addRow("other key") << "db1" << 22 << "ssh-ed25519" << fpB << Verdict::Changed;
    QTest::addRow("same fingerprint, other algorithm") << "db1" << 22 << "ssh-rsa" << fpA << Verdict::Changed;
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
    await(store.service->add(entry(QStringLiteral("db1"), 22, QStringLiteral("ssh-ed25519"), fpA)));
    QCOMPARE(await(store.service->verify(host, port, algorithm, fingerprint)), expected);
}

// An absent or null member takes a default, 22 for the port and empty for a text, but a member of
// the wrong type makes the whole store unreadable. Nothing is salvaged: in the row with the number
// 3, the good entry "h" is not returned either.
void TestKnownHosts::read_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<KnownHost>>("expected");
    QTest::addColumn<bool>("unreadable");
    using L = QList<KnownHost>;
    QTest::addRow("full entry") << R"([{"hostname":"h","port":2200,"algorithm":"a","fingerprint":"f","addedAt":"t"}])"
                                << L{entry("h", 2200, "a", "f", "t")} << false;
    QTest::addRow("missing port is 22, missing texts empty")
        << R"([{"hostname":"h"}])" << L{entry("h", 22, "", "", "")} << false;
    QTest::addRow("null members read as absent")
        << R"([{"hostname":null,"port":null,"algorithm":"a","fingerprint":"f","addedAt":null}])"
        << L{entry("", 22, "a", "f", "")} << false;
    QTest::addRow("order kept") << R"([{"hostname":"b"},{"hostname":"a"}])"
                                << L{entry("b", 22, "", "", ""), entry("a", 22, "", "", "")} << false;
    QTest::addRow("port as text") << R"([{"hostname":"h","port":"22"}])" << L{} << true;
    QTest::addRow("fractional port") << R"([{"hostname":"h","port":22.5}])" << L{} << true;
    QTest::addRow("not an array") << R"({"hostname":"h"})" << L{} << true;
    QTest::addRow("an entry that is not an object") << R"([{"hostname":"h"}, 3])" << L{} << true;
    QTest::addRow("not JSON") << "[{\"hostname\":" << L{} << true;
}

void TestKnownHosts::read()
{
    QFETCH(QString, stored);
    QFETCH(QList<KnownHost>, expected);
    QFETCH(bool, unreadable);
    Store store(_prefsPath(QTest::currentDataTag()), stored);
    // An unreadable text does not make getAll() fail; it returns an empty list. The side effects
    // are looked at after this call, because the service moves the text aside while reading.
    QCOMPARE(await(store.service->getAll()), expected);
    const auto backup = store.prefs.text(QString::fromLatin1(KnownHostsService::backupKey));
    if (!unreadable) {
        QVERIFY(store.sink->events.isEmpty());
        QVERIFY(!backup);
        return;
    }
    // Kept aside whole, reported once without the stored text, and the store starts again empty.
    QCOMPARE(backup, std::optional<QString>(stored));
    QCOMPARE(store.stored(), std::nullopt);
    QCOMPARE(store.sink->events.size(), 1);
    QCOMPARE(store.sink->events[0].operation, std::optional<QString>(QStringLiteral("knownHosts.read")));
    QVERIFY(!store.sink->events[0].exceptionValue.contains(stored));
    // Storing works again after the reset, and the event count stays at 1: the later reads find a
    // good store and report nothing more.
    await(store.service->add(entry("h", 22, "a", "f")));
    QCOMPARE(await(store.service->getAll()).size(), 1);
    QCOMPARE(store.sink->events.size(), 1);
}

// The key is host and port, so the second "a":22 replaces the first although algorithm and
// fingerprint differ, and goes to the end: [a, b] becomes [b, a]. The stored text is compared
// literally; a QJsonObject would write its members sorted, addedAt first, and fail here.
void TestKnownHosts::addReplacesAndMovesToTheEnd()
{
    Store store(_prefsPath("add"));
    await(store.service->add(entry("a", 22, "ssh-ed25519", fpA)));
    await(store.service->add(entry("b", 22, "ssh-ed25519", fpA)));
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
    for (const KnownHost& h : {entry("a", 22, "x", "f"), entry("a", 2222, "x", "f"), entry("A", 22, "x", "f")})
        await(store.service->add(h));
    await(store.service->remove(QStringLiteral("a"), 22));
    QCOMPARE(await(store.service->getAll()), (QList{entry("a", 2222, "x", "f"), entry("A", 22, "x", "f")}));
    await(store.service->remove(QStringLiteral("nothing"), 1)); // removing what is absent is fine
    QCOMPARE(await(store.service->getAll()).size(), 2);
}

void TestKnownHosts::failingWriteFailsAdd()
{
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
    // Each element of "connected" is one connect, so this row connects twice with one answer: the
    // first connect asks and stores, the second finds the key and shows no form.
    QTest::addRow("unknown key: asked once, accepted, then silent")
        << "" << QList{true} << QList{true, true} << QList{false} << true;
    QTest::addRow("unknown key refused: nothing stored, asked again next time")
        << "" << QList{false, false} << QList{false, false} << QList{false, false} << false;
    QTest::addRow("trusted key: never asked") << "same" << QList<bool>{} << QList{true} << QList<bool>{} << true;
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
            // Records the key and refuses it, which ends the attempt with the SshError swallowed
            // below. No identity is passed. The captures of a coroutine lambda live in the lambda
            // object and not in the coroutine frame, so that object must outlive the coroutine;
            // awaiting within the same expression keeps it alive.
            await(probe.connectToHost({host, quint16(port), _sshd->user()}, {},
                                      [&serverKey](SshHostKey k) -> QCoro::Task<bool> {
                                          serverKey = k;
                                          co_return false;
                                      },
                                      {}));
        } catch (const SshError&) {}
    }
    const QString serverFp = fingerprintText(serverKey.md5);
    // An empty seed adds nothing. Both seeds use the server's own host, port and algorithm, so
    // "other" differs by fingerprint alone and gives Changed, not Unknown.
    if (seed == QLatin1String("same"))
        await(store.service->add(entry(host, port, serverKey.algorithm, serverFp)));
    else if (seed == QLatin1String("other"))
        await(store.service->add(entry(host, port, serverKey.algorithm, fpA)));
    const QList<KnownHost> before = await(store.service->getAll());

    QList<bool> forms;
    QList<bool> outcomes;
    // Counts across connects, so the answers are used up in order over the whole row and not per
    // connect.
    qsizetype asked = 0;
    for (qsizetype i = 0; i < connected.size(); ++i) {
        SshConnection c;
        HostKeyAsk ask = [&](HostKeyPrompt p) -> QCoro::Task<bool> {
            forms.append(p.changed);
            // QCOMPARE leaves on failure with a plain return, which a coroutine may not contain.
            // The void lambda takes that return; the failure is still recorded, and the coroutine
            // goes on to answer.
            [&] {
                QCOMPARE(p.host, host);
                QCOMPARE(p.port, port);
                QCOMPARE(p.fingerprint, serverFp);
                QCOMPARE(p.algorithm, QStringLiteral("ssh-ed25519"));
            }();
            // A question beyond the end of the list is refused, so one prompt too many shows up as
            // an extra form and not as an index out of range.
            co_return asked < answers.size() ? answers[asked++] : false;
        };
        bool ok = true;
        try {
            await(c.connectToHost(
                {host, quint16(port), _sshd->user()},
                {SshIdentity{[&] {
                                 QFile f(_sshd->privateKeyPath());
                                 f.open(QIODevice::ReadOnly);
                                 return f.readAll();
                             }(),
                             {}}},
                [&](SshHostKey k) { return checkHostKey(*store.service, host, port, k.algorithm, k.md5, ask); }, {}));
        } catch (const SshError& e) {
            ok = false;
            QCOMPARE(e.kind(), SshError::Kind::HostKeyRejected);
        }
        outcomes.append(ok);
    }
    QCOMPARE(outcomes, connected);
    QCOMPARE(forms, changedForms);
    const QList<KnownHost> after = await(store.service->getAll());
    const KnownHost server = entry(host, port, serverKey.algorithm, serverFp, store.service->nowText());
    if (storedAtEnd) {
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0].fingerprint, serverFp);
        // A "same" row is left out: its entry was seeded with the time "t" and is not stored anew.
        if (seed.isEmpty() || seed == QLatin1String("other"))
            QCOMPARE(after[0], server); // stored with the time of acceptance
    } else {
        QCOMPARE(after, before); // refusal stores nothing
    }
}

void TestKnownHosts::unreadableStoreDoesNotBlockConnections()
{
    Store store(_prefsPath("unreadable"), QStringLiteral("{broken"));
    int asked = 0;
    // Agrees only to the form for a new key. If the unreadable store led to the changed form, the
    // answer would be no and connectToHost would throw.
    HostKeyAsk ask = [&asked](HostKeyPrompt p) -> QCoro::Task<bool> {
        ++asked;
        co_return !p.changed;
    };
    SshConnection c;
    QFile key(_sshd->privateKeyPath());
    QVERIFY(key.open(QIODevice::ReadOnly));
    await(c.connectToHost({_sshd->host(), _sshd->port(), _sshd->user()}, {SshIdentity{key.readAll(), {}}},
                          [&](SshHostKey k) {
                              return checkHostKey(*store.service, _sshd->host(), _sshd->port(), k.algorithm, k.md5,
                                                  ask);
                          },
                          {}));
    QVERIFY(c.isConnected());
    QCOMPARE(asked, 1); // confirmed again, as a new key
    QCOMPARE(store.prefs.text(QString::fromLatin1(KnownHostsService::backupKey)), std::optional<QString>("{broken"));
    QCOMPARE(await(store.service->getAll()).size(), 1);
}

QTEST_GUILESS_MAIN(TestKnownHosts)
#include "tst_knownhosts.moc"
