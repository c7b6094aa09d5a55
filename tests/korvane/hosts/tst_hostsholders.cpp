// The holders of the hosts section against the fake account service and a real sshd: the host dialog's
// test-before-save state machine and its saved record with the credential decision, the group and connect
// dialogs, and the host actions' flows with a recording view.
#include "HostsFixture.h"
#include "SshdFixture.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/hosts/ConnectDialogNotifier.h"
#include "providers/hosts/GroupDialogNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsPanelRules.h"

#include <QFile>

using namespace korvane;
using testwait::await;

namespace {

// JSON written with single quotes, for readable fixtures.
QJsonObject jo(const char* text)
{
    // Every single quote is turned into a double one, so a fixture value cannot hold an
    // apostrophe. Text that does not parse gives an empty object and no error, so a typo shows up
    // later as missing members.
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// The top-level keys of a JSON object text, in the order they were written.
QStringList keyOrder(const QString& body, const char* member = nullptr)
{
    // The check relies on Json keeping members as they were written. QJsonObject hands its keys
    // back sorted, which would hide a wrong order in the body.
    Json doc = Json::parse(body.toStdString());
    // The document is a mutable local, so a missing member becomes null here and yields an empty
    // key list. The caller's comparison then fails, with no crash.
    if (member)
        doc = doc["connections"][member];
    QStringList out;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

// Records what the host actions asked of their view; the picker answers with `pickAnswer`.
class RecordingView final : public HostActionsView {
public:
    QStringList log;
    // Borrowed list that other recorders may append to as well, so the order between view, tabs,
    // workspaces and sidebar can be compared. Null leaves only `log`.
    QStringList* events = nullptr;
    bool shown = true;
    void record(const QString& line)
    {
        log << line;
        if (events)
            events->append(line);
    }
    // Empty stands for a picker closed without a choice.
    std::optional<qint64> pickAnswer;
    bool isShown() const override { return shown; }
    QCoro::Task<bool> ask(Question question) override
    {
        // Each question is recorded and answered with no, so a flow that asks goes on as if the
        // user had declined.
        record(QStringLiteral("ask ") + question.message);
        co_return false;
    }
    void notify(QString text, int) override { record(QStringLiteral("notice ") + text); }
    QCoro::Task<std::optional<Workspace>> pickWorkspace(Pick kind, QList<Workspace> list, Workspace pre) override
    {
        // Records the preselected id and the list's size, not its members: two workspaces with the
        // first preselected read "pick ssh preselected 1 of 2".
        record(QStringLiteral("pick %1 preselected %2 of %3")
                   .arg(kind == Pick::Ssh ? "ssh" : "sftp")
                   .arg(pre.id)
                   .arg(list.size()));
        // An empty `pickAnswer` equals no id, so the loop runs out and the picker returns nothing.
        // An id that is not in the list ends the same way, so a row must answer with a workspace
        // it really offers.
        for (const Workspace& w : list)
            if (pickAnswer == w.id)
                co_return w;
        co_return std::nullopt;
    }
    QCoro::Task<> showOffline(Host host) override
    {
        record(QStringLiteral("offline %1").arg(host.id));
        // The co_return is what makes this body a coroutine. The notice counts as dismissed at
        // once, so the caller is not held up.
        co_return;
    }
    void openConnectDialog(Host host, qint64 workspaceId) override
    {
        record(QStringLiteral("connect dialog %1 in %2").arg(host.id).arg(workspaceId));
    }
};

// Stands in for the device list without a service behind it.
class StaticDevices final : public DevicesNotifier {
public:
    void set(QList<Device> list) { publish(std::move(list)); }
    // Does nothing, so a fetch cannot replace the list a test has set.
    QCoro::Task<> fetch() override { co_return; }
};

// Builds a device with a single address, from which its id is derived. An empty `os` leaves the
// member at its default instead of storing an empty text.
Device device(const QString& ip, bool online, const QString& os = QString(), const QString& name = "box")
{
    Device m;
    m.id = QStringLiteral("m-") + ip;
    m.name = name;
    m.ipAddresses = {ip};
    m.online = online;
    if (!os.isEmpty())
        m.os = os;
    return m;
}

} // namespace

// The fake service and the sshd are started once and shared by the whole run, while each test row
// gets a reset fake, a new core and a new device list. State therefore must not be expected to
// carry over from one row to the next, but a change to the sshd would.
class TestHostsHolders : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Declared before `_sshd` because members are destroyed in reverse order: the directory the
    // sshd was started in must still be there when the fixture goes.
    QTemporaryDir _dir;
    std::unique_ptr<SshdFixture> _sshd;
    // Holds the registry, texts, tabs and workspaces the notifiers work on. It is rebuilt in
    // init() and dropped in cleanup().
    std::unique_ptr<HostsCore> _core;
    // Borrowed: the override in init() wraps it in a unique_ptr for the registry. It must not be
    // deleted here, nor used once the core is gone.
    StaticDevices* _devices = nullptr;

    // A host record of the demo user for the sshd, with extra members.
    QJsonObject sshdHost(qint64 id, const QJsonObject& extra = {})
    {
        // The defaults describe an account that can really log in to the sshd. There are no
        // credentials among them; a test that needs stored ones passes the sealed triple in
        // `extra`.
        QJsonObject h{{"id", id},
                      {"label", "local"},
                      {"hostname", _sshd->host()},
                      {"port", int(_sshd->port())},
                      {"username", _sshd->user()}};
        // insert() replaces a member that is already there, so `extra` can override a default as
        // well as add to it. The connect dialog test uses this to store the username "admin" in
        // place of the sshd's user.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            h.insert(it.key(), it.value());
        return h;
    }
    Host storedHost(qint64 id)
    {
        // Reads the store and not the fake, so the host has been through the same parsing as any
        // listed host. The result is a copy and does not follow later rereads.
        for (const Host& h : _core->registry->read(hostsProvider).state())
            if (h.id == id)
                return h;
        // qFatal does not return, so the missing return value is never reached. A wrong id in a
        // test ends the run here instead of passing an empty host on.
        qFatal("host %lld not in the store", id);
    }
    std::unique_ptr<HostDialogNotifier> dialogFor(std::optional<Host> host)
    {
        // An empty optional opens the form for a new host, a filled one opens it for editing that
        // host.
        return std::make_unique<HostDialogNotifier>(hostDialogDependencies(*_core->registry),
                                                    HostDialogNotifier::Options{.host = host}, &_core->texts);
    }
    void fillForSshd(HostDialogNotifier& d, const QString& password)
    {
        // Leaves login type, group, colour and the connection switches at their defaults. Call it
        // before the test: setting a label or port afterwards clears a success.
        d.setLabel(QStringLiteral("local"));
        d.setHostname(_sshd->host());
        d.setPort(QString::number(_sshd->port()));
        d.setUsername(_sshd->user());
        d.setPassword(password);
    }
    Json openSealed(const QString& body)
    {
        // Reads the sealed triple from the top level of a sent record and opens it with the demo
        // user's key pair. A null or missing member makes get() throw, so a body without
        // credentials cannot pass for an empty item.
        const Json doc = Json::parse(body.toStdString());
        return _core->crypto.decryptHostCredentials(
            QString::fromStdString(doc["encrypted_blob"].get<std::string>()),
            QString::fromStdString(doc["encrypted_host_key"].get<std::string>()),
            QString::fromStdString(doc["nonce"].get<std::string>()), *_core->pair);
    }
    // Every request body the fake saw, joined.
    QString allBodies()
    {
        // Joined so that one search covers reads and writes alike, when a test must prove that a
        // secret appears in no request.
        QStringList out;
        for (const QJsonValue& r : _fake.requests())
            out << r.toObject().value("body").toString();
        return out.join('\n');
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
        QString why;
        _sshd = SshdFixture::start(_dir.path(), &why);
        // A failed check in initTestCase() keeps the test functions from running, so a machine
        // without sshd reports this one reason and not a failure for each row.
        QVERIFY2(_sshd, qPrintable(QStringLiteral("no sshd (run scripts/install-deps.sh): ") + why));
    }
    void init()
    {
        // Runs before each data row, not once per function. The fake is reset before the core is
        // built on it, so that the core does not start from the last row's records.
        QVERIFY(_fake.reset());
        _core = std::make_unique<HostsCore>(_fake);
        _devices = new StaticDevices;
        // Registered before a test reads the provider, so that the dialogs and actions see the
        // list set through `_devices`.
        _core->registry->override(devicesProvider,
                                  [this](ProviderRegistry&) { return std::unique_ptr<DevicesNotifier>(_devices); });
    }
    void cleanup()
    {
        if (_sshd)
            _sshd->printLogIfFailed();
        // Dialogs and actions are locals of the test functions and are gone by now, so none of
        // them outlives the registry it was built on.
        _core.reset();
    }

    void newHostSaveFollowsTheTest_data();
    void newHostSaveFollowsTheTest();
    void newHostDefaults();
    void portField_data();
    void portField();
    void editedHostOpenedTested();
    void lockedVaultTestSaysTesting();
    void storedCredentialsAreWhatTheTestProves_data();
    void storedCredentialsAreWhatTheTestProves();
    void savedRecordInKeyOrder();
    void credentialDecision_data();
    void credentialDecision();
    void editKeepsSftpSettingsAndPreviousVersion();
    void mobileDeviceAddressBlocksSave();
    void groupDialog_data();
    void groupDialog();
    void groupDialogFailureKeepsTheForm();
    void connectDialogSavesOnlySealedCredentials();
    void connectDialogWithoutSavingSendsNoHost();
    void connectDialogLockedVaultConnectsNothing();
    void connectDialogFailureReleasesConnect();
    void connectFlows_data();
    void connectFlows();
    void sftpIgnoresOfflineAndCredentials();
    void failedWorkspaceLoadSaysSo_data();
    void failedWorkspaceLoadSaysSo();
    void deleteGroup_data();
    void deleteGroup();
    void recordColoursReadTolerantly_data();
    void recordColoursReadTolerantly();
};

// Steps: "label=", "hostname", "port=", "password=", "sshd-password", "test", "group=", "color=", "ssh=off|on",
// "sftp=off|on". After each step the row lists whether Save is enabled.
void TestHostsHolders::newHostSaveFollowsTheTest_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("enabled"); // one letter per step: y or n
    QTest::addColumn<QString>("status");  // the status line at the end; "" to skip
    // Five steps, none of which may enable Save. That is why the rows built on it start with
    // "nnnnn".
    const QStringList fill{"label=local", "hostname", "port", "user", "sshd-password"};
    // Traced: five n for the filled fields, y for the test, y for the group and y for the colour,
    // since neither is part of what was tested, then n because another port has not been proven.
    QTest::addRow("Save after a successful test, again off when the port changes")
        << fill + QStringList{"test", "group=5", "color=#ef4444", "port=2"} << "nnnnnyyyn"
        << "Test the host before saving. Save is enabled after a successful test.";
    // The label takes no part in the login, yet changing it still clears the success, unlike group
    // and colour.
    QTest::addRow("a changed label clears the success") << fill + QStringList{"test", "label=other"} << "nnnnnyn"
                                                        << "";
    // Only the prefix is compared, because the rest of the line comes from the failed login.
    QTest::addRow("wrong password: failure shown, Save stays off")
        << QStringList{"label=local", "hostname", "port", "user", "password=wrong", "test"} << "nnnnnn"
        << "SSH/SFTP: ";
    // SFTP has no test of its own: with SSH switched off the same login runs and its success
    // enables Save.
    QTest::addRow("SSH off and SFTP on still logs in") << fill + QStringList{"ssh=off", "sftp=on", "test"} << "nnnnnnny"
                                                       << "Test successful: linux";
    QTest::addRow("both off: Test asks for a connection type") << fill + QStringList{"ssh=off", "test"} << "nnnnnnn"
                                                               << "Enable at least one connection type.";
    // Nothing is tried while fields are invalid, so the status line keeps its opening hint; the
    // reasons belong to the fields.
    QTest::addRow("empty fields stop the test")
        << QStringList{"port=0", "test"} << "nn"
        << "Test the host before saving. Save is enabled after a successful test.";
}

void TestHostsHolders::newHostSaveFollowsTheTest()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, enabled);
    QFETCH(QString, status);
    auto d = dialogFor(std::nullopt);
    QString got;
    for (const QString& step : steps) {
        // Everything after the first equals sign. Steps without one get an empty value, which
        // their branches do not use.
        const QString value = step.section('=', 1);
        if (step.startsWith("label="))
            d->setLabel(value);
        else if (step == "hostname")
            d->setHostname(_sshd->host());
        else if (step == "port")
            d->setPort(QString::number(_sshd->port()));
        else if (step.startsWith("port="))
            d->setPort(value);
        else if (step == "user")
            d->setUsername(_sshd->user());
        else if (step == "sshd-password")
            d->setPassword(_sshd->password());
        else if (step.startsWith("password="))
            d->setPassword(value);
        else if (step == "test")
            await(d->testConnection());
        else if (step.startsWith("group="))
            d->setGroup(value.toLongLong());
        else if (step.startsWith("color="))
            d->setColor(value);
        else if (step.startsWith("ssh="))
            d->setSshEnabled(value == "on");
        else if (step.startsWith("sftp="))
            d->setSftpEnabled(value == "on");
        else
            QFAIL(qPrintable("unknown step " + step));
        // Sampled after every step, with the test awaited to its end, so `got` has exactly one
        // letter per step and a mismatch shows at which step Save changed.
        got += d->state().canSave() ? 'y' : 'n';
    }
    QCOMPARE(got, enabled);
    // A prefix match lets a row give just the fixed start of a message.
    if (!status.isEmpty())
        QVERIFY2(hostTestStatus(d->state(), AppLocalizations::of(&_core->texts)).text.startsWith(status),
                 qPrintable(hostTestStatus(d->state(), AppLocalizations::of(&_core->texts)).text));
    // Holds for each outcome, passed, failed or refused by the field check: a flag left on would
    // keep the dialog busy.
    QVERIFY(!d->state().testing);
}

void TestHostsHolders::newHostDefaults()
{
    HostDialogNotifier d(hostDialogDependencies(*_core->registry),
                         {.initialHostname = QStringLiteral("db1"), .initialPort = 2222}, &_core->texts);
    // No label was given: the initial hostname serves as the label too, as for a host opened from
    // an address.
    QCOMPARE(d.state().label, QStringLiteral("db1"));
    QCOMPARE(d.state().hostname, QStringLiteral("db1"));
    QCOMPARE(d.state().port, QStringLiteral("2222"));
    auto plain = dialogFor(std::nullopt);
    const HostDialogState& s = plain->state();
    QCOMPARE(s.port, QStringLiteral("22"));
    QCOMPARE(s.username, QStringLiteral("root"));
    QCOMPARE(s.authType.toText(), QStringLiteral("password"));
    QVERIFY(s.sshEnabled && !s.sftpEnabled && !s.groupId && !s.canSave());
    QCOMPARE(s.color, QStringLiteral("#6366f1"));
    // SFTP is judged by the same `sshTested` flag as SSH, as there is one login for both. The
    // enabled switch comes first, so a disabled connection reads "Disabled" and an enabled,
    // untested one "Needs test".
    QCOMPARE(connectionStatusWord(s.sshEnabled, s.sshTested, AppLocalizations::of(&_core->texts)),
             QStringLiteral("Needs test"));
    QCOMPARE(connectionStatusWord(s.sftpEnabled, s.sshTested, AppLocalizations::of(&_core->texts)),
             QStringLiteral("Disabled"));
    // Run on the untouched form, where label and password are both empty, so two errors are set
    // and the next step can show that typing removes just one.
    plain->validateFields();
    QCOMPARE(plain->state().labelError.value_or(""), QStringLiteral("Server Name is required"));
    QCOMPARE(plain->state().passwordError.value_or(""), QStringLiteral("Password is required"));
    plain->setLabel(QStringLiteral("x"));
    QVERIFY(!plain->state().labelError);
    QVERIFY(plain->state().passwordError); // typing clears only that field's error
}

void TestHostsHolders::portField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("22") << "22" << true;
    // Blanks around the number are tolerated, while the sign, fraction and trailing letter in the
    // rows below are not.
    QTest::addRow("blanks around the digits") << " 2222 " << true;
    QTest::addRow("leading zeros") << "0022" << true;
    QTest::addRow("the lowest port") << "1" << true;
    QTest::addRow("the highest port") << "65535" << true;
    QTest::addRow("65536") << "65536" << false;
    // 65558 - 65536 = 22, so a conversion cut down to 16 bits would take this for a valid port 22.
    // The range must be checked on the wider number.
    QTest::addRow("65558 does not wrap onto 22") << "65558" << false;
    // Too large for a 64-bit integer as well, so the failed conversion itself has to count as
    // invalid.
    QTest::addRow("far past the range") << "99999999999999999999" << false;
    QTest::addRow("0") << "0" << false;
    QTest::addRow("letters") << "abc" << false;
    QTest::addRow("digits then letters") << "22a" << false;
    QTest::addRow("empty") << "" << false;
    // Number parsers commonly take a leading plus, so the digits have to be checked separately
    // from the conversion.
    QTest::addRow("a sign") << "+22" << false;
    QTest::addRow("negative") << "-22" << false;
    QTest::addRow("a fraction") << "22.0" << false;
    // Two Arabic-Indic digits. Unicode-aware digit tests such as QChar::isDigit() accept them, so
    // the form must look for 0 to 9 explicitly.
    QTest::addRow("digits of another script") << QStringLiteral("\u0662\u0662") << false;
}

// The form refuses every port text outside 1-65535 with the field's error, for the test as for the save.
void TestHostsHolders::portField()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    auto d = dialogFor(std::nullopt);
    // All other fields are valid, so the port text alone decides the result.
    fillForSshd(*d, _sshd->password());
    d->setPort(text);
    QCOMPARE(d->validateFields(), accepted);
    QCOMPARE(d->state().portError,
             accepted ? std::nullopt : std::optional(QStringLiteral("Enter a valid port number (1-65535)")));
    // Accepted texts are not tried against the sshd, because it listens on one port and a login to
    // port 1, for example, would fail for a different reason.
    if (accepted)
        return;
    // The test has to run into the same field check as the save, leaving the error in place and
    // Save disabled.
    await(d->testConnection());
    QVERIFY(!d->state().canSave());
    QCOMPARE(d->state().portError, std::optional(QStringLiteral("Enter a valid port number (1-65535)")));
}

void TestHostsHolders::editedHostOpenedTested()
{
    // `last_test_status` with the value "success" is what lets the dialog open as tested.
    // `remote_os` supplies the "linux" of the status line, although no test has run in this
    // dialog.
    QJsonObject tested = jo("{'remote_os':'linux','last_tested_at':'2026-01-02T03:04:05.000Z',"
                            "'connections':{'ssh':{'last_test_status':'success'},'sftp':{'enabled':true}}}");
    const QJsonObject sealed = _core->sealed(Json{{"password", _sshd->password().toStdString()}});
    // The sealed triple sits at the top level of the host record, next to hostname and port, so it
    // is merged in member by member.
    for (auto it = sealed.begin(); it != sealed.end(); ++it)
        tested.insert(it.key(), it.value());
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(41, tested)}}});
    auto d = dialogFor(storedHost(41));
    // Save is available straight after opening, so small changes to a tested host need no new
    // login.
    QVERIFY(d->state().canSave());
    QCOMPARE(connectionStatusWord(d->state().sftpEnabled, d->state().sshTested, AppLocalizations::of(&_core->texts)),
             QStringLiteral("Tested"));
    QCOMPARE(hostTestStatus(d->state(), AppLocalizations::of(&_core->texts)).text,
             QStringLiteral("Test successful: linux"));
    await(d->testConnection()); // already tested: nothing runs, the shown result goes
    QVERIFY(d->state().canSave());
    QVERIFY(!d->state().testResult);
    QVERIFY(!d->state().testMessage);
    // Group and colour say nothing about the login, so they leave the success standing.
    d->setGroup(3);
    d->setColor(QStringLiteral("#22c55e"));
    QVERIFY(d->state().canSave());
    // Comes last because it drops the success: the stored result speaks for the old hostname only.
    d->setHostname(QStringLiteral("elsewhere"));
    QVERIFY(!d->state().canSave());
}

// An edited host with stored credentials and an empty password field: the test logs in with what is stored.
// A test of a host whose stored password needs the vault, with the vault locked: the status line speaks of the
// test, not of saving.
void TestHostsHolders::lockedVaultTestSaysTesting()
{
    const QJsonObject sealed = _core->sealed(Json{{"password", _sshd->password().toStdString()}});
    QJsonObject stored;
    for (auto it = sealed.begin(); it != sealed.end(); ++it)
        stored.insert(it.key(), it.value());
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(43, stored)}}});
    // Locked only after the host has been sealed and seeded: the record is complete, but its
    // password can no longer be opened.
    _core->registry->read(vaultProvider).lock();
    auto d = dialogFor(storedHost(43));
    await(d->testConnection());
    // The save path has its own text, "Unlock your vault before saving hosts.", so this comparison
    // would catch the two being mixed up.
    QCOMPARE(d->state().testMessage.value_or(QString()),
             QStringLiteral("SSH/SFTP: Unlock your vault before testing hosts."));
    QVERIFY(!d->state().testing);
}

void TestHostsHolders::storedCredentialsAreWhatTheTestProves_data()
{
    QTest::addColumn<QString>("storedItem"); // the sealed item; SSHD_PASSWORD is replaced
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("message");
    QTest::addRow("stored password right: the test passes")
        << "{\"password\":\"SSHD_PASSWORD\",\"privateKey\":null,\"passphrase\":null}" << true << "";
    // Field validation can only see that credentials are stored, not whether they are right, so
    // the form is valid here and the login itself has to fail.
    QTest::addRow("stored password wrong: the test fails although the field validates")
        << "{\"password\":\"not-it\",\"privateKey\":null,\"passphrase\":null}" << false << "SSH/SFTP: ";
    // The item opens correctly but holds only a key. A password login must not fall back to it,
    // and so asks for a password instead.
    QTest::addRow("stored key item under password login: a password is asked for")
        << "{\"password\":null,\"privateKey\":\"-----BEGIN KEY-----\",\"passphrase\":null}" << false
        << "SSH/SFTP: Password is required";
}

void TestHostsHolders::storedCredentialsAreWhatTheTestProves()
{
    QFETCH(QString, storedItem);
    QFETCH(bool, passes);
    QFETCH(QString, message);
    // The password is put in as raw text before parsing, so it must not contain a quote or a
    // backslash.
    const Json item = Json::parse(storedItem.replace("SSHD_PASSWORD", _sshd->password()).toStdString());
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(42, _core->sealed(item))}}});
    auto d = dialogFor(storedHost(42));
    // True for each row, the failing ones included: with credentials stored, an empty password
    // field is no error.
    QVERIFY(d->validateFields());
    await(d->testConnection());
    QCOMPARE(d->state().sshTested, passes);
    QCOMPARE(d->state().canSave(), passes);
    if (!message.isEmpty())
        QVERIFY2(d->state().testMessage.value_or("").startsWith(message),
                 qPrintable(d->state().testMessage.value_or("")));
    // A failed test is reported once under this name, a passed one not at all.
    QCOMPARE(_core->reportsOf("hosts.testConnection").size(), passes ? 0 : 1);
}

void TestHostsHolders::savedRecordInKeyOrder()
{
    auto d = dialogFor(std::nullopt);
    fillForSshd(*d, _sshd->password());
    // Set before the test, so that the record has an enabled SFTP section and the success is not
    // put at risk afterwards.
    d->setSftpEnabled(true);
    await(d->testConnection());
    QVERIFY(d->state().canSave());
    // The spy must be connected before save(), since the signal is sent while the save runs.
    QSignalSpy closed(d.get(), &HostDialogNotifier::closeRequested);
    await(d->save());
    QCOMPARE(closed.size(), 1);
    // The saved host is not simply added to the list: after the POST the list is read again, and
    // the last check of this test relies on that.
    QCOMPARE(_core->requestLines().join(';'), QStringLiteral("POST /hosts;GET /hosts"));
    const QString body = _core->lastBody("POST");
    // The order is compared literally, so adding, removing or moving a member of the record must
    // be matched here.
    QCOMPARE(keyOrder(body).join(','),
             QStringLiteral("label,hostname,port,username,auth_type,group_id,color,remote_os,remote_os_version,"
                            "last_tested_at,last_test_error,connections,password,key_id,encrypted_blob,nonce,"
                            "encrypted_host_key"));
    // The SSH section carries its own copy of port, login and sealed triple. A change that updates
    // only the top level would leave the two apart.
    QCOMPARE(keyOrder(body, "ssh").join(','),
             QStringLiteral("enabled,port,username,auth_type,key_id,encrypted_blob,nonce,encrypted_host_key,"
                            "last_tested_at,last_test_status,last_test_message"));
    QCOMPARE(keyOrder(body, "sftp").join(','),
             QStringLiteral("enabled,use_ssh_settings,root_path,allow_upload,allow_download"));
    QVERIFY(!body.contains(_sshd->password()));
    const Json doc = Json::parse(body.toStdString());
    QCOMPARE(doc["remote_os"].get<std::string>(), std::string("linux"));
    QCOMPARE(doc["connections"]["ssh"]["last_test_status"].get<std::string>(), std::string("success"));
    // Both places must hold the same sealed text, not two separate sealings of one password.
    QCOMPARE(doc["connections"]["ssh"]["encrypted_blob"], doc["encrypted_blob"]);
    // UTC with exactly three decimals and a Z, for example 2026-01-02T03:04:05.000Z. Local time or
    // a missing fraction fails.
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                .match(QString::fromStdString(doc["last_tested_at"].get<std::string>()))
                .hasMatch());
    const Json opened = openSealed(body);
    // Comparing the dumped text also fixes the order of the members inside the sealed item, and
    // that unused ones are null, not left out.
    QCOMPARE(
        opened.dump(),
        (Json{{"password", _sshd->password().toStdString()}, {"privateKey", nullptr}, {"passphrase", nullptr}}).dump());
    QCOMPARE(_core->registry->read(hostsProvider).state().size(), 1);
}

// Edited hosts that opened tested, saved after the step: what is sent, or why nothing is.
void TestHostsHolders::credentialDecision_data()
{
    QTest::addColumn<QString>("storedItem");
    QTest::addColumn<bool>("typePassword"); // type the sshd's password and test again
    QTest::addColumn<bool>("lockVault");    // lock the vault before saving
    QTest::addColumn<QString>("expected");  // "reuse", "new", or the failure's text
    QTest::addColumn<QString>("authType");  // the stored host's "auth_type"
    const QString pw = "{\"password\":\"SSHD_PASSWORD\",\"privateKey\":null,\"passphrase\":null}";
    const QString key = "{\"password\":null,\"privateKey\":\"-----BEGIN KEY-----\",\"passphrase\":\"pp\"}";
    // No password is typed and the vault is open, so the stored item can be checked against the
    // login type and then sent as it is.
    QTest::addRow("group change only: the stored triple goes back unchanged") << pw << false << false << "reuse"
                                                                              << "password";
    // The host opens as tested and Save is enabled, yet save() still looks at the stored item. A
    // key under a password login is refused there, before a request is sent.
    QTest::addRow("stored key item is not reused for a password login")
        << key << false << false << "Password is required"
        << "password";
    QTest::addRow("a typed password is sealed anew") << key << true << false << "new"
                                                     << "password";
    // The test passes because the typed password needs no vault. Sealing it does, so the save
    // stops instead of sending the record without credentials.
    QTest::addRow("a typed password with the vault locked sends nothing")
        << pw << true << true << "Unlock your vault before saving hosts."
        << "password";
    // Even unchanged credentials have to be opened once, to see that they fit the login type, so a
    // locked vault stops this save too.
    QTest::addRow("the stored triple cannot be checked with the vault locked")
        << pw << false << true << "Unlock your vault before saving hosts."
        << "password";
    // An unfamiliar login type must survive an edit. Turning it into "password" would change a
    // host the user only meant to regroup.
    QTest::addRow("a kind this build does not know: the stored triple and the kind go back unchanged")
        << pw << false << false << "reuse"
        << "certificate";
}

void TestHostsHolders::credentialDecision()
{
    QFETCH(QString, storedItem);
    QFETCH(bool, typePassword);
    QFETCH(bool, lockVault);
    QFETCH(QString, expected);
    QFETCH(QString, authType);
    const Json item = Json::parse(storedItem.replace("SSHD_PASSWORD", _sshd->password()).toStdString());
    QJsonObject extra = _core->sealed(item);
    // Copied before the login type and connections are added, so it keeps just the sealed members
    // for the comparison with the sent body.
    const QJsonObject triple = extra;
    extra.insert("auth_type", authType);
    extra.insert("connections", jo("{'ssh':{'last_test_status':'success'}}"));
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(43, extra)}}});
    auto d = dialogFor(storedHost(43));
    QVERIFY(d->state().canSave());
    // Stands for a harmless edit: it leaves the success in place, so save() gets as far as the
    // credential decision.
    d->setGroup(std::nullopt);
    if (typePassword) {
        // Typing a password clears the success, so the test has to run again before Save is
        // available.
        d->setPassword(_sshd->password());
        await(d->testConnection());
        QVERIFY(d->state().canSave());
    }
    // Done after the test, so the failure comes from the save and not from the login.
    if (lockVault)
        _core->registry->read(vaultProvider).lock();
    QSignalSpy snacks(d.get(), &HostDialogNotifier::snack);
    await(d->save());
    // Anything but "reuse" and "new" is the expected failure text: no request at all, one snack,
    // the text on the status line, one report, and the form free for another try.
    if (expected != "reuse" && expected != "new") {
        QCOMPARE(_core->requestLines(), QStringList());
        QCOMPARE(snacks.size(), 1);
        QCOMPARE(d->state().testMessage.value_or(""), expected);
        QVERIFY(!d->state().saving);
        QCOMPARE(_core->reportsOf("hosts.updateDialog"), QStringList{expected});
        return;
    }
    QCOMPARE(_core->requestLines(), QStringList({"PUT /hosts/43", "GET /hosts"}));
    const QString body = _core->lastBody("PUT");
    const Json doc = Json::parse(body.toStdString());
    // Sealing again gives a different blob, even for the same password. Equal text therefore means
    // the stored triple was reused, different text that it was sealed anew.
    const bool same =
        QString::fromStdString(doc["encrypted_blob"].get<std::string>()) == triple["encrypted_blob"].toString();
    QCOMPARE(same, expected == "reuse");
    QCOMPARE(QString::fromStdString(doc["auth_type"].get<std::string>()), authType);
    QCOMPARE(QString::fromStdString(doc["connections"]["ssh"]["auth_type"].get<std::string>()), authType);
    // The clear members stay in the record but are null; the password travels only inside the
    // sealed blob.
    QVERIFY(doc["password"].is_null() && doc["key_id"].is_null());
    QVERIFY(!body.contains(_sshd->password()));
    // Holds for reuse and for new alike: whatever was sent must open to the password that logs in
    // to the sshd.
    QCOMPARE(QString::fromStdString(openSealed(body)["password"].get<std::string>()), _sshd->password());
}

void TestHostsHolders::editKeepsSftpSettingsAndPreviousVersion()
{
    QJsonObject extra = _core->sealed(Json{{"password", _sshd->password().toStdString()}});
    extra.insert("remote_os_version", "Old 1.0");
    // The status "not_tested" makes the dialog open without Save, so a login has to run. The old
    // time and version are there to be replaced or kept, and the SFTP values are chosen to differ
    // from one another so that a mix-up shows.
    extra.insert("connections",
                 jo("{'ssh':{'last_test_status':'not_tested','last_tested_at':'2025-05-05T00:00:00.000Z'},"
                    "'sftp':{'enabled':true,'use_ssh_settings':false,'root_path':'/srv/data','allow_upload':true,"
                    "'allow_download':false}}"));
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(44, extra)}}});
    const Host before = storedHost(44);
    auto d = dialogFor(before);
    QVERIFY(!d->state().canSave());
    await(d->testConnection());
    QVERIFY(d->state().canSave());
    await(d->save());
    const Json doc = Json::parse(_core->lastBody("PUT").toStdString());
    // The dialog only switches SFTP on or off. The other settings must come back as stored, or an
    // edit would silently reset the root path and the transfer rights.
    QCOMPARE(QString::fromStdString(doc["connections"]["sftp"].dump()),
             QStringLiteral("{\"enabled\":true,\"use_ssh_settings\":false,\"root_path\":\"/srv/data\","
                            "\"allow_upload\":true,\"allow_download\":false}"));
    // The test found a version here, so it wins; without one the stored text would stay.
    HostDialogState noVersion = d->state();
    // Same state with a result that lacks a version: the record falls back to the stored "Old 1.0"
    // and does not erase it.
    noVersion.testResult = HostTestResult{QStringLiteral("linux"), std::nullopt};
    const Json record = hostDialogRecord(noVersion, before, QDateTime::currentDateTime());
    QCOMPARE(record["remote_os_version"].get<std::string>(), std::string("Old 1.0"));
    // Without a successful test the stored time is kept. Writing the current time would claim a
    // test that did not happen.
    noVersion.sshTested = false;
    QCOMPARE(hostDialogRecord(noVersion, before, QDateTime::currentDateTime())["connections"]["ssh"]["last_tested_at"]
                 .get<std::string>(),
             std::string("2025-05-05T00:00:00.000Z"));
}

void TestHostsHolders::mobileDeviceAddressBlocksSave()
{
    // The device has the sshd's own address, so the login test succeeds and only the check made on
    // saving can stop the host.
    _devices->set({device(_sshd->host(), true, QStringLiteral("iOS"), QStringLiteral("Phone"))});
    auto d = dialogFor(std::nullopt);
    fillForSshd(*d, _sshd->password());
    await(d->testConnection());
    QVERIFY(d->state().canSave());
    QSignalSpy blocked(d.get(), &HostDialogNotifier::mobileBlocked);
    await(d->save());
    // The signal carries the device's name and address for the message, and no request has gone
    // out by then.
    QCOMPARE(blocked.size(), 1);
    QCOMPARE(blocked.first().first().toString(), QStringLiteral("Phone (%1)").arg(_sshd->host()));
    QCOMPARE(_core->requestLines().join(';'), QString());
}

void TestHostsHolders::groupDialog_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("typed");
    // How many save() calls are started before the first one is awaited.
    QTest::addColumn<int>("saves");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("body");
    QTest::addRow("name trimmed") << false << "  Prod  " << 1 << QStringList{"POST /hosts/groups", "GET /hosts/groups"}
                                  << "{\"name\":\"Prod\",\"color\":\"#6366f1\"}";
    // The name is trimmed before it is checked, so blanks count as empty.
    QTest::addRow("only spaces: Name is required, nothing sent") << false << "   " << 1 << QStringList{} << "";
    QTest::addRow("double Enter sends one request")
        << false << "Web" << 2 << QStringList{"POST /hosts/groups", "GET /hosts/groups"}
        << "{\"name\":\"Web\",\"color\":\"#6366f1\"}";
    // `typed` is not used when editing. The form starts from the given group, and both members are
    // sent even though neither changed.
    QTest::addRow("edit without changes sends name and colour unchanged")
        << true << "" << 1 << QStringList{"PUT /hosts/groups/7", "GET /hosts/groups"}
        << "{\"name\":\"Ops\",\"color\":\"#ef4444\"}";
}

void TestHostsHolders::groupDialog()
{
    QFETCH(bool, edit);
    QFETCH(QString, typed);
    QFETCH(int, saves);
    QFETCH(QStringList, requests);
    QFETCH(QString, body);
    QVERIFY(_fake.seed(jo("{'groups':[{'id':7,'name':'Ops','color':'#ef4444'}]}")));
    // Clears what has been logged so far, so that the comparison below sees the dialog's requests
    // alone.
    QVERIFY(_fake.clearRequests());
    std::optional<HostGroup> group;
    if (edit)
        group = HostGroup{7, QStringLiteral("Ops"), QStringLiteral("#ef4444")};
    GroupDialogNotifier d(groupDialogDependencies(*_core->registry), group, &_core->texts);
    if (!edit)
        d.setName(typed);
    QSignalSpy closed(&d, &GroupDialogNotifier::closeRequested);
    std::vector<QCoro::Task<>> running;
    // A QCoro task runs as soon as it is called, up to its first suspension. Collecting the tasks
    // without awaiting them therefore starts the second save while the first is still under way.
    for (int i = 0; i < saves; ++i)
        running.push_back(d.save());
    // Each task has to finish before the checks, or a late request or signal would be missed.
    for (auto& task : running)
        await(std::move(task));
    QCOMPARE(_core->requestLines(), requests);
    if (requests.isEmpty()) {
        QCOMPARE(d.state().nameError.value_or(""), QStringLiteral("Name is required"));
        QCOMPARE(closed.size(), 0);
        return;
    }
    QCOMPARE(_core->lastBody(edit ? "PUT" : "POST"), body);
    // One close even when two saves were started: the second call must neither send nor close
    // again.
    QCOMPARE(closed.size(), 1);
}

void TestHostsHolders::groupDialogFailureKeepsTheForm()
{
    // A non-empty result means the fake accepted the rule; without this check a malformed fixture
    // would let the POST succeed.
    QVERIFY(!_fake
                 .override(jo("{'method':'POST','path':'/api/hosts/groups','status':500,"
                              "'json':{'message':'Group store down'}}"))
                 .isEmpty());
    GroupDialogNotifier d(groupDialogDependencies(*_core->registry), std::nullopt, &_core->texts);
    d.setName(QStringLiteral("Prod"));
    QSignalSpy snacks(&d, &GroupDialogNotifier::snack);
    await(d.save());
    QCOMPARE(snacks.size(), 1);
    // The service's own message reaches the user, not a general one.
    QCOMPARE(snacks.first().first().toString(), QStringLiteral("Group store down"));
    QVERIFY(!d.state().saving);
    QCOMPARE(d.state().name, QStringLiteral("Prod"));
    QCOMPARE(_core->reportsOf("groups.create").size(), 1);
}

void TestHostsHolders::connectDialogSavesOnlySealedCredentials()
{
    // The stored username differs from the sshd's, so the test can tell the typed name from the
    // stored one.
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(50, jo("{'username':'admin','color':'#14b8a6'}"))}}});
    ConnectDialogNotifier d(connectDialogDependencies(*_core->registry), storedHost(50), 9, &_core->texts);
    QCOMPARE(d.state().username, QStringLiteral("admin"));
    d.setUsername(QStringLiteral("  ") + _sshd->user() + QStringLiteral(" "));
    // The username is trimmed but the password is not, as a blank can be part of it. The leading
    // space must come back from the sealed item and from the tab's credentials.
    d.setPassword(QStringLiteral(" ") + _sshd->password());
    d.setSaveCredentials(true);
    QSignalSpy closed(&d, &ConnectDialogNotifier::closeRequested);
    await(d.connect());
    QCOMPARE(closed.size(), 1);
    QCOMPARE(_core->requestLines(), QStringList({"PUT /hosts/50", "GET /hosts"}));
    // Searches all requests and not only the PUT, since the typed password is meant to leave the
    // dialog just twice: sealed to the service and open to the tab.
    QVERIFY2(!allBodies().contains(_sshd->password()), "the password reached the service in the clear");
    const QString body = _core->lastBody("PUT");
    const Json doc = Json::parse(body.toStdString());
    QCOMPARE(QString::fromStdString(doc["username"].get<std::string>()), _sshd->user());
    QCOMPARE(doc["auth_type"].get<std::string>(), std::string("password"));
    QVERIFY(doc["key_id"].is_null());
    QCOMPARE(QString::fromStdString(openSealed(body)["password"].get<std::string>()),
             QStringLiteral(" ") + _sshd->password());
    QCOMPARE(_core->tabs.log, QStringList{"ssh 50 in 9 with credentials"});
    // The tab gets the credentials directly from the form, so connecting does not depend on the
    // saved record being read back.
    const Json& creds = _core->tabs.credentials.first();
    QCOMPARE(QString::fromStdString(creds["username"].get<std::string>()), _sshd->user());
    QCOMPARE(QString::fromStdString(creds["password"].get<std::string>()), QStringLiteral(" ") + _sshd->password());
    QCOMPARE(creds["port"].get<int>(), int(_sshd->port()));
    QCOMPARE(_core->registry->read(sidebarViewProvider).value(), Section::workspaces);
    // The stored host now connects without the dialog.
    QVERIFY(!hostNeedsCredentials(storedHost(50)));
}

void TestHostsHolders::connectDialogWithoutSavingSendsNoHost()
{
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(51)}}});
    ConnectDialogNotifier d(connectDialogDependencies(*_core->registry), storedHost(51), 2, &_core->texts);
    d.setPassword(QStringLiteral("pw"));
    std::vector<QCoro::Task<>> twice;
    twice.push_back(d.connect());
    twice.push_back(d.connect()); // a second Enter while the first runs
    for (auto& t : twice)
        await(std::move(t));
    // With saving switched off the stored host stays as it is: nothing is written and the list is
    // not reread.
    QCOMPARE(_core->requestLines(), QStringList());
    // A single tab in spite of two calls, because the second returns while the first is
    // connecting.
    QCOMPARE(_core->tabs.log, QStringList{"ssh 51 in 2 with credentials"});
    const Host tabHost = ConnectDialogNotifier::tabHost(storedHost(51), QStringLiteral("u"));
    QVERIFY(!tabHost.isTeamHost && tabHost.allowsTerminal());
    QCOMPARE(tabHost.username, QStringLiteral("u"));
}

void TestHostsHolders::connectDialogLockedVaultConnectsNothing()
{
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(52)}}});
    // Saving is switched on below, so the password would have to be sealed. The dialog stops
    // before the tab instead of connecting with the credentials unsaved.
    _core->registry->read(vaultProvider).lock();
    ConnectDialogNotifier d(connectDialogDependencies(*_core->registry), storedHost(52), 2, &_core->texts);
    d.setPassword(QStringLiteral("pw"));
    d.setSaveCredentials(true);
    QSignalSpy snacks(&d, &ConnectDialogNotifier::snack);
    await(d.connect());
    QCOMPARE(snacks.size(), 1);
    QCOMPARE(snacks.first().first().toString(), QStringLiteral("Unlock your vault before saving credentials."));
    QVERIFY(!d.state().connecting);
    QCOMPARE(_core->tabs.log, QStringList());
    QCOMPARE(_core->requestLines(), QStringList());
}

void TestHostsHolders::connectDialogFailureReleasesConnect()
{
    _core->seed(QJsonObject{{"hosts", QJsonArray{sshdHost(53)}}});
    ConnectDialogNotifier d(connectDialogDependencies(*_core->registry), storedHost(53), 2, &_core->texts);
    d.setPassword(QStringLiteral("pw"));
    // Makes opening the tab fail, after the form itself has been accepted.
    _core->tabs.failWith = QStringLiteral("Session service unavailable");
    QSignalSpy closed(&d, &ConnectDialogNotifier::closeRequested);
    await(d.connect());
    // The dialog stays open with the failure in its state and `connecting` off, so the user can
    // try again without typing anew.
    QCOMPARE(closed.size(), 0);
    QVERIFY(!d.state().connecting);
    QCOMPARE(d.state().failure.value_or(""), QStringLiteral("Session service unavailable"));
    QCOMPARE(_core->reportsOf("hosts.connectDialog").size(), 1);
    _core->tabs.failWith.clear();
    // The retry uses the same dialog, which shows that the failed attempt left nothing blocking
    // and that the old failure text is cleared.
    await(d.connect());
    QCOMPARE(closed.size(), 1);
    QVERIFY(!d.state().failure);
}

// The SSH connect of the panel, as the list of what it asked the view and the stores.
void TestHostsHolders::connectFlows_data()
{
    QTest::addColumn<QJsonObject>("host");
    QTest::addColumn<QList<qint64>>("workspaces");   // the list before any reread
    QTest::addColumn<QList<qint64>>("afterRefresh"); // what a reread finds
    QTest::addColumn<QString>("device");             // "online", "offline" or "" (no device for the address)
    QTest::addColumn<std::optional<qint64>>("pick"); // the picker's answer
    QTest::addColumn<QStringList>("expected");
    // The triple holds arbitrary text. Whether a host has credentials is judged by the members
    // being present, without opening them, so the flow needs no real sealing.
    const QJsonObject stored = jo("{'id':60,'hostname':'100.64.1.2','encrypted_blob':'b','nonce':'n',"
                                  "'encrypted_host_key':'k'}");
    const QJsonObject bare = jo("{'id':61,'hostname':'10.1.1.1'}");
    const QJsonObject linked = jo("{'id':62,'hostname':'10.1.1.2','key_id':5}");
    const QJsonObject sshOff = jo("{'id':63,'hostname':'10.1.1.3','connections':{'ssh':{'enabled':false}}}");
    const QJsonObject teamNoTerminal = jo("{'id':64,'hostname':'10.1.1.4','is_team_host':true,'allow_terminal':false}");
    // The order matters: the workspace is selected before the tab is opened in it, and the sidebar
    // changes last. The preselection is the first workspace, while the picked one is the second.
    QTest::addRow("stored credentials: workspace picked, tab opened, workspaces shown")
        << stored << QList<qint64>{1, 2} << QList<qint64>{} << "online" << std::optional<qint64>(2)
        << QStringList{"pick ssh preselected 1 of 2", "select 2", "ssh 60 in 2", "sidebar workspaces"};
    QTest::addRow("a linked key counts as credentials")
        << linked << QList<qint64>{1} << QList<qint64>{} << "" << std::optional<qint64>(1)
        << QStringList{"pick ssh preselected 1 of 1", "select 1", "ssh 62 in 1", "sidebar workspaces"};
    // The sidebar does not change yet, because the dialog may still be closed without connecting;
    // it switches the section itself after a success.
    QTest::addRow("no credentials: workspace selected, connect dialog, sidebar unchanged")
        << bare << QList<qint64>{1} << QList<qint64>{} << "" << std::optional<qint64>(1)
        << QStringList{"pick ssh preselected 1 of 1", "select 1", "connect dialog 61 in 1"};
    // The device check comes before the picker, so the user is not asked for a workspace that
    // cannot be used.
    QTest::addRow("private host whose device is offline: the notice, nothing else")
        << stored << QList<qint64>{1} << QList<qint64>{} << "offline" << std::optional<qint64>(1)
        << QStringList{"offline 60"};
    // Only a device known to be offline stops the flow. An address without a device is no proof,
    // so the host connects as usual.
    QTest::addRow("private host without a matching device connects")
        << stored << QList<qint64>{1} << QList<qint64>{} << "" << std::optional<qint64>(1)
        << QStringList{"pick ssh preselected 1 of 1", "select 1", "ssh 60 in 1", "sidebar workspaces"};
    // An empty list may just not have been loaded, so it is reread once before the user is told to
    // create a workspace.
    QTest::addRow("no workspaces: reread first, then the notice")
        << stored << QList<qint64>{} << QList<qint64>{} << "" << std::optional<qint64>(1)
        << QStringList{"refresh", "notice Create a workspace before connecting."};
    QTest::addRow("empty list reread finds one")
        << bare << QList<qint64>{} << QList<qint64>{4} << "" << std::optional<qint64>(4)
        << QStringList{"refresh", "pick ssh preselected 4 of 1", "select 4", "connect dialog 61 in 4"};
    // Nothing follows the picker: no workspace is selected, no tab opened and the section stays as
    // it was.
    QTest::addRow("picker closed without a choice")
        << stored << QList<qint64>{1} << QList<qint64>{} << "" << std::optional<qint64>()
        << QStringList{"pick ssh preselected 1 of 1"};
    QTest::addRow("SSH disabled: nothing")
        << sshOff << QList<qint64>{1} << QList<qint64>{} << "" << std::optional<qint64>(1) << QStringList{};
    // Neither this row nor the one with SSH disabled expects a notice, only that nothing happens.
    QTest::addRow("team host without terminal grant: nothing")
        << teamNoTerminal << QList<qint64>{1} << QList<qint64>{} << "" << std::optional<qint64>(1) << QStringList{};
}

void TestHostsHolders::connectFlows()
{
    QFETCH(QJsonObject, host);
    QFETCH(QList<qint64>, workspaces);
    QFETCH(QList<qint64>, afterRefresh);
    QFETCH(QString, device);
    QFETCH(std::optional<qint64>, pick);
    QFETCH(QStringList, expected);
    for (qint64 id : workspaces)
        _core->workspaces.list << workspace(id, QStringLiteral("w%1").arg(id));
    for (qint64 id : afterRefresh)
        _core->workspaces.afterRefresh << workspace(id, QStringLiteral("w%1").arg(id));
    // The local `device` text hides the helper of the same name, hence the leading colons. An
    // empty text leaves the device list unset.
    if (!device.isEmpty())
        _devices->set({device == "online" ? ::device(host["hostname"].toString(), true)
                                          : ::device(host["hostname"].toString(), false)});
    host.insert("label", "h");
    _core->seed(QJsonObject{{"hosts", QJsonArray{host}}});
    RecordingView view;
    view.pickAnswer = pick;
    QStringList events;
    view.events = &events;
    // View, tabs, workspaces and sidebar write to one list, so `expected` checks the order across
    // them and not just each one's own calls.
    _core->tabs.events = &events;
    _core->workspaces.events = &events;
    auto& sidebar = _core->registry->read(sidebarViewProvider);
    // Adds a line when the section changes, so rows without a "sidebar" line prove that it was
    // left alone.
    sidebar.watch(&_core->texts, [&events](Section v) { events << "sidebar " + sectionToText(v); });
    HostActions actions(hostActionsDependencies(*_core->registry), view, &_core->texts);
    await(actions.connect(storedHost(host["id"].toInt())));
    QCOMPARE(events, expected);
    // Refusals, a closed picker and a missing workspace are ordinary ends and must not be reported
    // as errors.
    QCOMPARE(_core->reportsOf("hosts.connect"), QStringList());
}

void TestHostsHolders::sftpIgnoresOfflineAndCredentials()
{
    // For connect() an offline device at such an address ends in the notice. Here the picker must
    // open all the same.
    _devices->set({device("100.64.9.9", false)});
    _core->workspaces.list << workspace(3, "w");
    // Has no sealed triple and no key, which would send an SSH connect to the dialog. SFTP opens
    // its tab without looking at that.
    _core->seed(QJsonObject{{"hosts",
                             QJsonArray{jo("{'id':70,'label':'p','hostname':'100.64.9.9','connections':"
                                           "{'sftp':{'enabled':true}}}")}}});
    RecordingView view;
    view.pickAnswer = 3;
    HostActions actions(hostActionsDependencies(*_core->registry), view, &_core->texts);
    await(actions.openSftp(storedHost(70)));
    QCOMPARE(view.log, QStringList{"pick sftp preselected 3 of 1"});
    QCOMPARE(_core->tabs.log, QStringList{"sftp 70 in 3"});
    QCOMPARE(_core->registry->read(sidebarViewProvider).value(), Section::workspaces);
}

// A workspace list that cannot be read ends the action with the one notice, reported under its own name.
void TestHostsHolders::failedWorkspaceLoadSaysSo_data()
{
    QTest::addColumn<bool>("sftp");
    QTest::addRow("SSH connect") << false;
    QTest::addRow("SFTP open") << true;
}

void TestHostsHolders::failedWorkspaceLoadSaysSo()
{
    QFETCH(bool, sftp);
    // The workspace list is left empty, so both actions have to reread it and run into this
    // failure.
    _core->workspaces.refreshFails = QStringLiteral("workspaces unavailable");
    _core->seed(QJsonObject{{"hosts", QJsonArray{jo("{'id':71,'label':'h','hostname':'10.1.1.7'}")}}});
    RecordingView view;
    QStringList events;
    view.events = &events;
    _core->workspaces.events = &events;
    HostActions actions(hostActionsDependencies(*_core->registry), view, &_core->texts);
    if (sftp)
        await(actions.openSftp(storedHost(71)));
    else
        await(actions.connect(storedHost(71)));
    QCOMPARE(events, (QStringList{"refresh", "notice Something went wrong."}));
    QCOMPARE(_core->reportsOf("hosts.selectWorkspace.load"), QStringList{"workspaces unavailable"});
    // The failure has already been reported where the list is loaded. A second report under the
    // action's name would count it twice.
    QCOMPARE(_core->reportsOf(sftp ? "hosts.openSftp" : "hosts.connect"), QStringList());
    QCOMPARE(_core->tabs.log, QStringList());
}

void TestHostsHolders::deleteGroup_data()
{
    QTest::addColumn<bool>("withHosts");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QList<qint64>>("hostsLeft");
    // The hosts go first and one at a time, each followed by a reread; the group is deleted last,
    // so a failure half way would leave the remaining hosts in their group.
    QTest::addRow("with its hosts: each host, then the group")
        << true << QStringList{"DELETE /hosts/81",       "GET /hosts",       "DELETE /hosts/82", "GET /hosts",
                               "DELETE /hosts/groups/8", "GET /hosts/groups"}
        << QList<qint64>{83};
    QTest::addRow("without: the group only, its hosts stay ungrouped")
        << false << QStringList{"DELETE /hosts/groups/8", "GET /hosts/groups"} << QList<qint64>{81, 82, 83};
}

void TestHostsHolders::deleteGroup()
{
    QFETCH(bool, withHosts);
    QFETCH(QStringList, requests);
    QFETCH(QList<qint64>, hostsLeft);
    _core->seed(jo("{'groups':[{'id':8,'name':'G'}],'hosts':[{'id':81,'label':'a','hostname':'a','group_id':8},"
                   "{'id':82,'label':'b','hostname':'b','group_id':8},{'id':83,'label':'c','hostname':'c'}]}"));
    RecordingView view;
    HostActions actions(hostActionsDependencies(*_core->registry), view, &_core->texts);
    const HostGroup group{8, QStringLiteral("G"), QStringLiteral("#6366f1")};
    // Collected before the deletion as copies, because the store's list is replaced by each reread
    // while the members are being worked through.
    QList<Host> members;
    for (const Host& h : _core->registry->read(hostsProvider).state())
        if (h.groupId == 8)
            members << h;
    QVERIFY(await(actions.deleteGroup(group, members, withHosts)));
    QCOMPARE(_core->requestLines(), requests);
    QList<qint64> left;
    for (const Host& h : _core->registry->read(hostsProvider).state())
        left << h.id;
    QCOMPARE(left, hostsLeft);
    // Without its hosts deleted, GET /hosts is not among the requests, yet 81 and 82 must now
    // count as ungrouped. Expected are three ungrouped hosts in that row and one, host 83, in the
    // other.
    const HostSections sections =
        buildHostSections(_core->registry->read(hostsProvider).state(), _core->registry->read(groupsProvider).state());
    QCOMPARE(sections.ungrouped.size(), hostsLeft.size());
}

// A colour the views cannot show never costs the list: the host or group is kept with the default colour and
// the value is reported once however often the list is read again.
void TestHostsHolders::recordColoursReadTolerantly_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QJsonValue>("color");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("reports");
    // Each case runs for both stores, since hosts and groups are read separately but must follow
    // the same rule.
    for (const QString& store : {QStringLiteral("hosts"), QStringLiteral("groups")}) {
        const auto row = [&store](const char* name) -> QTestData& {
            return QTest::addRow("%s: %s", qPrintable(store), name);
        };
        row("a number") << store << QJsonValue(123) << "#6366f1" << 1;
        row("a list") << store << QJsonValue(QJsonArray{"#ef4444"}) << "#6366f1" << 1;
        row("true") << store << QJsonValue(true) << "#6366f1" << 1;
        // QColor itself reads "#abc", "#ff22c55e" and "red" as colours, so asking it whether the
        // text is valid is not enough: accepted is a hash sign with exactly six hex digits.
        row("short hex") << store << QJsonValue("#abc") << "#6366f1" << 1;
        row("eight digits") << store << QJsonValue("#ff22c55e") << "#6366f1" << 1;
        row("six digits without #") << store << QJsonValue("22c55e") << "#6366f1" << 1;
        row("a colour name") << store << QJsonValue("red") << "#6366f1" << 1;
        row("not hex") << store << QJsonValue("#12345g") << "#6366f1" << 1;
        // Null counts as no colour chosen, which is ordinary and so gives the default without a
        // report.
        row("null is the default, no report") << store << QJsonValue() << "#6366f1" << 0;
        // The text is kept as written and not turned into lower case, so reading a record does not
        // alter it.
        row("upper-case hex is kept") << store << QJsonValue("#22C55E") << "#22C55E" << 0;
    }
}

void TestHostsHolders::recordColoursReadTolerantly()
{
    QFETCH(QString, store);
    QFETCH(QJsonValue, color);
    QFETCH(QString, shown);
    QFETCH(int, reports);
    const bool hosts = store == QStringLiteral("hosts");
    QJsonObject odd = hosts ? jo("{'id':1,'label':'odd','hostname':'10.0.0.1'}") : jo("{'id':1,'name':'odd'}");
    odd.insert("color", color);
    // A second, valid record shows that the odd one costs neither its neighbour nor its own place
    // in the list.
    const QJsonObject fine = hosts ? jo("{'id':2,'label':'fine','hostname':'10.0.0.2','color':'#ef4444'}")
                                   : jo("{'id':2,'name':'fine','color':'#ef4444'}");
    QVERIFY(_fake.seed(QJsonObject{{store, QJsonArray{odd, fine}}}));
    QStringList colours;
    // Two reads of the same data: the colours are collected afresh each time, while the reports
    // add up over both, so a value reported on each read would give 2 instead of 1.
    for (int read = 0; read < 2; ++read) {
        colours.clear();
        if (hosts) {
            await(_core->registry->read(hostsProvider).fetch());
            for (const Host& h : _core->registry->read(hostsProvider).state())
                colours << h.color;
        } else {
            await(_core->registry->read(groupsProvider).fetch());
            for (const HostGroup& g : _core->registry->read(groupsProvider).state())
                colours << g.color;
        }
    }
    QCOMPARE(colours, QStringList({shown, "#ef4444"}));
    QCOMPARE(_core->reportsOf(store + QStringLiteral(".readColor")).size(), reports);
    // The text kept in the record must also be one the views can turn into the expected colour.
    QCOMPARE(recordColor(colours.first()), QColor(shown));
}

// Runs with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(TestHostsHolders)
#include "tst_hostsholders.moc"
