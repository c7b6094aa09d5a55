// Port-forwarding rules as the user meets them: the dialog's checks (ports, the 1024 rule per type, spaces, bind
// addresses and their exposure), the panel's summaries, the rules store against the fake account service with a
// real vault (targets opened, locked, sealed to another key), the dialog's save (a fresh sealed target that the
// vault opens to the typed values, exactly seven keys), the panel's flows over a recording forwarding service
// (duplicate keeps the sealed triple, delete stops before the DELETE, a plain save of a running rule needs a
// restart), and PNGs of the panel and dialog in both themes, rows and cards, every status, under
// <build>/test-artifacts/forwarding.
#include "../hosts/HostsFixture.h"
#include "InterfaceTexts.h"
#include "TestPaths.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/forwarding/ForwardingProviders.h"
#include "providers/forwarding/PortForwardControl.h"
#include "providers/forwarding/PortForwardDialogNotifier.h"
#include "providers/forwarding/PortForwardRules.h"
#include "providers/forwarding/PortForwardingActions.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/hosts/HostsProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/vault/VaultProviders.h"
#include "screens/forwarding/PortForwardDialog.h"
#include "screens/forwarding/PortForwardingPanel.h"
#include "services/VaultItemOpener.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/LabelledField.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebSocket>

using namespace korvane;
using testwait::await;

namespace {

// Lets records be written with single quotes, which all become double quotes before parsing; a
// value here can therefore hold no apostrophe. Malformed text gives an empty object rather than an
// error, so a typo shows up only as missing fields.
QJsonObject jo(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// The colour the theme sheet paints in the middle of a shown widget (a status dot's fill).
QString paintedColour(QWidget* widget)
{
    // grab() paints the widget with its style sheet applied, and name() writes the pixel as
    // lower-case #rrggbb, the form in which the tests give their colours.
    return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() / 2).name();
}

// The type a rule listed with this "type" text has.
ForwardType typeNamed(const QString& text)
{
    // Goes through forwardTypeOf() like a listed record, so a name it does not know, such as
    // "tunnel", keeps its text instead of turning into one of the three kinds.
    return forwardTypeOf(Json{{"type", text.toStdString()}});
}

// The forwarding service as the panel sees it, with statuses set by the test; records every start and stop,
// and what the account service had been asked when a stop came.
class RecordingForwards final : public PortForwardControl {
public:
    // A rule without an entry counts as stopped.
    QHash<qint64, ForwardStatus> statuses;
    QStringList log;
    // init() points this at the list of requests sent to the account service; stop() calls it to
    // learn what had gone out by then.
    std::function<QStringList()> requestsSoFar;
    QStringList requestsAtStop;
    // When not empty, start() throws it after logging, and the rule's status stays as it was.
    QString failStartWith;

    // Changes a status without writing to the log, so a test can set up a running rule and still
    // expect an empty log. The signal tells a panel that is showing.
    void set(qint64 id, ForwardStatus s)
    {
        statuses[id] = s;
        emit changed();
    }
    ForwardStatus status(qint64 id) const override { return statuses.value(id, ForwardStatus::stopped); }
    // Judges by the same bindAddressExposed() that the validation tests use. A rule without a bind
    // address is judged as empty text, which means loopback, so nothing is returned for it.
    std::optional<QString> exposedBindAddress(const PortForwardingRule& rule) const override
    {
        if (bindAddressExposed(rule.type.kind, rule.bindAddress.value_or(QString())))
            return rule.bindAddress;
        return std::nullopt;
    }
    QCoro::Task<> start(PortForwardingRule rule, QObject*, bool exposureConfirmed) override
    {
        log << QStringLiteral("start %1%2 %3:%4")
                   .arg(rule.id)
                   .arg(exposureConfirmed ? QStringLiteral(" confirmed") : QString())
                   .arg(rule.remoteHost.value_or(QString()))
                   .arg(rule.remotePort.value_or(0));
        if (!failStartWith.isEmpty())
            throw std::runtime_error(failStartWith.toStdString());
        set(rule.id, ForwardStatus::running);
        // With no co_await in the body, this statement is what makes the function a coroutine.
        co_return;
    }
    QCoro::Task<> stop(qint64 id) override
    {
        log << QStringLiteral("stop %1").arg(id);
        // Taken while the stop is under way: a DELETE already in this list would mean that the
        // rule was deleted while its forward still ran.
        if (requestsSoFar)
            requestsAtStop = requestsSoFar();
        set(id, ForwardStatus::stopped);
        co_return;
    }
};

// The dialog's and the panel's questions answered by the test.
class ScriptedView final : public PortForwardingPanelView {
public:
    // Given to every question; a test switches it between two attempts to see both outcomes.
    bool answer = true;
    QStringList questions;
    QStringList snacks;
    // What openDialog() returns without showing anything. The tests put {"restart": true} or
    // {"restart": false} here, as the real dialog does when it saves.
    std::optional<Json> dialogResult;
    // One entry per opening, with the running flag the caller passed.
    QList<bool> dialogWasRunning;
    bool isShown() const override { return true; }
    QCoro::Task<bool> ask(Question question) override
    {
        questions << question.message;
        co_return answer;
    }
    QCoro::Task<std::optional<Json>> openDialog(std::optional<PortForwardingRule>, bool wasRunning) override
    {
        dialogWasRunning << wasRunning;
        co_return dialogResult;
    }
    void notify(QString text, int) override { snacks << text; }
};

// Joins the errors as "field: text" in a fixed order, so one string comparison covers the whole
// form: an unexpected error in another field fails a row as surely as a missing one. No error
// gives an empty string.
QString errorsText(const PortForwardErrors& e)
{
    QStringList out;
    const auto add = [&out](const char* name, const std::optional<QString>& text) {
        if (text)
            out << QString::fromLatin1(name) + QStringLiteral(": ") + *text;
    };
    add("label", e.label);
    add("host", e.host);
    add("type", e.type);
    add("localPort", e.localPort);
    add("remoteHost", e.remoteHost);
    add("remotePort", e.remotePort);
    add("bindAddress", e.bindAddress);
    return out.join(QStringLiteral(" | "));
}

// Reads a record the way the store reads a listing. Unlike jo(), it throws on malformed text.
PortForwardingRule listedRule(const char* json)
{
    return PortForwardingRule::fromJson(Json::parse(QByteArray(json).replace('\'', '"').toStdString()));
}

} // namespace

// One fake account service serves all tests, while each test gets its own HostsCore with the
// stores, the vault and the registry. Most tests call seedRules(), act through a dialog, the
// actions or the panel, and then compare three records: the requests sent, the log of the
// forwarding service and the rules held by the store.
class TestForwarding : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    std::unique_ptr<HostsCore> _core;
    // Borrowed: init()'s override hands the ownership to the registry, so the pointer must not be
    // used after cleanup().
    RecordingForwards* _forwards = nullptr;
    // Only an anchor: initTestCase() attaches the English texts to it, and t() finds them through
    // it.
    QObject _texts;

    const AppLocalizations& t() const { return AppLocalizations::of(&_texts); }
    PortForwardingNotifier& rules() { return _core->registry->read(portForwardingProvider); }
    // Encrypts the target for the given public key and adds the three sealed fields to the record,
    // as a client would have stored it. The remote host, port and bind address are thus not
    // readable in what the fake holds.
    QJsonObject sealedRule(const QJsonObject& rule, const Json& target, const QString& publicKey)
    {
        const SealedItem s = _core->crypto.encryptVaultItem(target, publicKey);
        QJsonObject out = rule;
        out.insert("encrypted_blob", *s.blob);
        out.insert("nonce", *s.nonce);
        out.insert("encrypted_port_forward_key", *s.key);
        return out;
    }
    // The real stores of the registry, so a dialog built with them sends real requests to the
    // fake.
    PortForwardDialogNotifier::Dependencies dialogDependencies()
    {
        return {.rules = rules(),
                .reporter = *_core->reporter,
                .vault = _core->registry->read(vaultItemOpenerProvider),
                .hosts = _core->registry->read(hostsProvider)};
    }
    // Dereferences the key without a check, so the vault must have one when this is called.
    QString ownKey() { return *_core->registry->read(vaultProvider).state().publicKey(); }
    // The rules of the panel tests: a local rule, a remote one, a SOCKS one and one sealed to another vault.
    void seedRules()
    {
        // Rule 8 is sealed to this pair's public key. The vault under test lacks the matching
        // secret key and cannot open the rule.
        const std::shared_ptr<VaultKeyPair> other = _core->crypto.randomBoxKeyPair();
        // The tests refer to these rules by id, 5 to 8. Rule 7 has no remote port and listens on
        // all interfaces; rule 8 names no type and so counts as local.
        QVERIFY(_fake.seed(QJsonObject{
            {"hosts",
             QJsonArray{jo("{'id':1,'label':'web','hostname':'10.0.0.1'}"),
                        jo("{'id':2,'label':'shared','hostname':'10.0.0.2','is_team_host':true,"
                           "'allow_port_forward_dynamic':false}")}},
            {"port_forwarding",
             QJsonArray{
                 sealedRule(jo("{'id':5,'label':'Postgres','type':'local','host_id':1,'local_port':8080}"),
                            Json{{"remote_host", "10.0.0.5"}, {"remote_port", 5432}, {"bind_address", "127.0.0.1"}},
                            ownKey()),
                 sealedRule(jo("{'id':6,'label':'Webhook','type':'remote','host_id':1,'local_port':3000}"),
                            Json{{"remote_host", "127.0.0.1"}, {"remote_port", 9000}, {"bind_address", "127.0.0.1"}},
                            ownKey()),
                 sealedRule(jo("{'id':7,'label':'Proxy','type':'dynamic','host_id':1,'local_port':1080}"),
                            Json{{"remote_host", "127.0.0.1"}, {"remote_port", nullptr}, {"bind_address", "0.0.0.0"}},
                            ownKey()),
                 sealedRule(jo("{'id':8,'label':'Old vault','host_id':1,'local_port':9090}"),
                            Json{{"remote_host", "db"}, {"remote_port", 1}, {"bind_address", "127.0.0.1"}},
                            other->publicKeyBase64())}}}));
        await(_core->registry->read(hostsProvider).fetch());
        await(rules().fetch());
        // Drops the requests of the seeding, so a test can compare the complete list of those it
        // causes.
        QVERIFY(_fake.clearRequests());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString() + QStringLiteral(" (run scripts/install-deps.sh)")));
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &_texts);
    }
    // Order matters: the fake is emptied before the core is built on it, and the override is in
    // place before a test reads the forwarding service from the registry.
    void init()
    {
        QVERIFY(_fake.reset());
        _core = std::make_unique<HostsCore>(_fake);
        _forwards = new RecordingForwards;
        _forwards->requestsSoFar = [this] { return _core->requestLines(); };
        // The factory wraps the same raw pointer on each call, so it may run only once per
        // registry.
        _core->registry->override(portForwardControlProvider,
                                  [this](ProviderRegistry&) { return std::unique_ptr<PortForwardControl>(_forwards); });
    }
    // Destroys the stores, and the recording service with them, before the next init() resets the
    // fake they talk to.
    void cleanup() { _core.reset(); }

    void forwardType_data();
    void forwardType();
    void validation_data();
    void validation();
    void typeChangeEmptiesHiddenFields();
    void exposure_data();
    void exposure();
    void summary_data();
    void summary();
    void storeOpensEveryRule();
    void dialogSealsFreshTarget_data();
    void dialogSealsFreshTarget();
    void exposedBindAddressNeedsAYes();
    void lockedVaultSendsNothing();
    void fakeChecksRules();
    void duplicateKeepsTheTriple();
    void deleteStopsBeforeTheDelete();
    void plainSaveOfRunningRuleNeedsRestart();
    void startAsksBeforeExposing();
    void panelRenders_data();
    void panelRenders();
    void rebuildKeepsTheFocus();
    void dialogRenders_data();
    void dialogRenders();
};

void TestForwarding::forwardType_data()
{
    // A listed rule's "type", the kind read from it, and the "type" a body written from it sends.
    QTest::addColumn<QString>("record");
    QTest::addColumn<ForwardKind>("kind");
    QTest::addColumn<QString>("sent");
    QTest::addRow("absent is local") << "{}" << ForwardKind::local << "local";
    QTest::addRow("null is local") << "{'type':null}" << ForwardKind::local << "local";
    QTest::addRow("local") << "{'type':'local'}" << ForwardKind::local << "local";
    QTest::addRow("remote") << "{'type':'remote'}" << ForwardKind::remote << "remote";
    QTest::addRow("dynamic") << "{'type':'dynamic'}" << ForwardKind::dynamic << "dynamic";
    QTest::addRow("unknown text is sent back as it came") << "{'type':'tunnel'}" << ForwardKind::unknown << "tunnel";
    QTest::addRow("names are exact: Remote is unknown") << "{'type':'Remote'}" << ForwardKind::unknown << "Remote";
    // Only an absent or null type falls back to local; an empty text is a value of its own and is
    // sent back empty.
    QTest::addRow("empty text is unknown") << "{'type':''}" << ForwardKind::unknown << "";
    // The text in angle brackets is a marker: it stands for the exception and is compared only
    // where that is caught.
    QTest::addRow("a number is refused") << "{'type':5}" << ForwardKind::unknown << "<JsonTypeError>";
}

void TestForwarding::forwardType()
{
    QFETCH(QString, record);
    QFETCH(ForwardKind, kind);
    QFETCH(QString, sent);
    // Works on a copy, since QString::replace() changes the string in place.
    const Json listed = Json::parse(QString(record).replace(QLatin1Char('\''), QLatin1Char('"')).toStdString());
    ForwardType type;
    try {
        type = forwardTypeOf(listed);
    } catch (const JsonTypeError&) {
        // A row that throws without expecting it fails here too, because its "sent" text is not
        // the marker.
        QCOMPARE(QStringLiteral("<JsonTypeError>"), sent);
        return;
    }
    QCOMPARE(type.kind, kind);
    // Closes the circle: the type read from a record is written into a request. An unknown type
    // has to come out as it went in, or saving such a rule would change it into another kind.
    const Json body = PortForwardingRule::requestBody(QStringLiteral("x"), type, 1, 8080, SealedItem{});
    QCOMPARE(QString::fromStdString(body["type"].get<std::string>()), sent);
}

// The last column is the complete text errorsText() gives for the form; rows that end in the empty
// "ok" expect no error at all.
void TestForwarding::validation_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<qint64>("hostId");
    QTest::addColumn<QString>("localPort");
    QTest::addColumn<QString>("remoteHost");
    QTest::addColumn<QString>("remotePort");
    QTest::addColumn<QString>("bind");
    QTest::addColumn<QString>("errors");
    const QString ok;
    QTest::addRow("local on 8080 is fine") << "local" << 1ll << "8080"
                                           << "db"
                                           << "5432"
                                           << "127.0.0.1" << ok;
    QTest::addRow("local below 1024") << "local" << 1ll << "80"
                                      << "db"
                                      << "5432"
                                      << ""
                                      << "localPort: Local Port must be 1024 or higher.";
    QTest::addRow("SOCKS below 1024") << "dynamic" << 1ll << "80"
                                      << ""
                                      << ""
                                      << ""
                                      << "localPort: SOCKS Port must be 1024 or higher.";
    // The limit of 1024 is for ports opened on this machine. A remote rule's first port is not
    // opened here, so 80 passes.
    QTest::addRow("remote may use 80") << "remote" << 1ll << "80"
                                       << ""
                                       << "8080"
                                       << "" << ok;
    // 0 and, in the next row, 65536 lie just outside the range on either side. Both use a remote
    // rule, in which the 1024 rule cannot answer first.
    QTest::addRow("port 0") << "remote" << 1ll << "0"
                            << ""
                            << "8080"
                            << ""
                            << "localPort: Port must be between 1 and 65535";
    QTest::addRow("port 65536") << "remote" << 1ll << "65536"
                                << ""
                                << "8080"
                                << ""
                                << "localPort: Port must be between 1 and 65535";
    QTest::addRow("port abc") << "dynamic" << 1ll << "abc"
                              << ""
                              << ""
                              << ""
                              << "localPort: Port must be a valid number";
    // Two blanks are trimmed to nothing, so the port counts as missing and not as a bad number.
    QTest::addRow("blank port") << "dynamic" << 1ll << "  "
                                << ""
                                << ""
                                << ""
                                << "localPort: Local Port is required";
    // 0x1F90 is 8080 in hexadecimal; a parser that guesses the base would let it through.
    QTest::addRow("a port is decimal: hex is no number") << "dynamic" << 1ll << "0x1F90"
                                                         << ""
                                                         << ""
                                                         << ""
                                                         << "localPort: Port must be a valid number";
    // A plus sign is refused as no number, while the minus sign of "-5" further down is read and
    // fails on the range, which is why the two messages differ.
    QTest::addRow("a port takes no sign") << "local" << 1ll << "8080"
                                          << "db"
                                          << "+5432"
                                          << ""
                                          << "remotePort: Port must be a valid number";
    QTest::addRow("blanks around a port are trimmed") << "local" << 1ll << " 8080 "
                                                      << "db"
                                                      << "5432 "
                                                      << "" << ok;
    QTest::addRow("negative port") << "remote" << 1ll << "-5"
                                   << ""
                                   << "1"
                                   << ""
                                   << "localPort: Port must be between 1 and 65535";
    // Blanks are trimmed only at the ends: "db server" is refused, and "  db  " in the next row
    // passes as "db".
    QTest::addRow("blank inside the remote host") << "local" << 1ll << "8080"
                                                  << "db server"
                                                  << "5432"
                                                  << ""
                                                  << "remoteHost: Remote host cannot contain spaces.";
    QTest::addRow("blanks around the remote host are trimmed") << "local" << 1ll << "8080"
                                                               << "  db  "
                                                               << "5432"
                                                               << "" << ok;
    QTest::addRow("local needs the remote port") << "local" << 1ll << "8080"
                                                 << "db"
                                                 << ""
                                                 << ""
                                                 << "remotePort: Remote Port is required";
    QTest::addRow("remote port not a number") << "remote" << 1ll << "8080"
                                              << ""
                                              << "x1"
                                              << ""
                                              << "remotePort: Port must be a valid number";
    QTest::addRow("bind address with a blank") << "dynamic" << 1ll << "1080"
                                               << ""
                                               << ""
                                               << "0.0.0 .0"
                                               << "bindAddress: Bind address cannot contain spaces.";
    QTest::addRow("bind address must be an IP literal")
        << "local" << 1ll << "8080"
        << "db"
        << "1"
        << "example.com"
        << "bindAddress: Bind address must be an IP address or localhost.";
    // Some address parsers complete a short form such as 1.2.3 to four parts; here it has to be
    // refused.
    QTest::addRow("bind address 1.2.3 is no IP") << "dynamic" << 1ll << "1080"
                                                 << ""
                                                 << ""
                                                 << "1.2.3"
                                                 << "bindAddress: Bind address must be an IP address or localhost.";
    // The name is compared without regard to case.
    QTest::addRow("bind localhost") << "dynamic" << 1ll << "1080"
                                    << ""
                                    << ""
                                    << "LocalHost" << ok;
    QTest::addRow("bind IPv6 loopback") << "local" << 1ll << "8080"
                                        << "db"
                                        << "1"
                                        << "::1" << ok;
    // Validation checks only the form of the address. Whether others may reach it is a question to
    // the user when saving.
    QTest::addRow("bind all addresses is valid (asked at save)") << "dynamic" << 1ll << "1080"
                                                                 << ""
                                                                 << ""
                                                                 << "0.0.0.0" << ok;
    QTest::addRow("bind address checked for remote rules too") << "remote" << 1ll << "8080"
                                                               << ""
                                                               << "1"
                                                               << "lan box"
                                                               << "bindAddress: Bind address cannot contain spaces.";
    // Host 2 is the shared one that validation() builds with dynamic forwarding switched off. The
    // error belongs to the type, not to the host.
    QTest::addRow("shared host without SOCKS") << "dynamic" << 2ll << "1080"
                                               << ""
                                               << ""
                                               << ""
                                               << "type: Dynamic (SOCKS) is not allowed for this shared host.";
    // The empty remote host and port bring no error, yet port 80 is refused: an unknown type is
    // taken to listen on this machine.
    QTest::addRow("unknown type: no target checked, listens here") << "tunnel" << 1ll << "80"
                                                                   << ""
                                                                   << ""
                                                                   << ""
                                                                   << "localPort: Local Port must be 1024 or higher.";
    // The sharing rule needs the host's record. Id 99 is not in the list passed in, so there is
    // nothing to apply.
    QTest::addRow("unlisted host is not checked") << "dynamic" << 99ll << "1080"
                                                  << ""
                                                  << ""
                                                  << "" << ok;
    // Checking does not stop at the first fault: six fields report at once. Host id 0 stands for
    // no host chosen.
    QTest::addRow("every fault at once") << "local" << 0ll << ""
                                         << ""
                                         << ""
                                         << "a b"
                                         << "label: Label is required | host: Host is required | localPort: Local Port "
                                            "is required | remoteHost: Remote Host is required | remotePort: Remote "
                                            "Port is required | bindAddress: Bind address cannot contain spaces.";
}

// Calls the validator directly with hosts made in memory, so these rows need neither the account
// service nor the vault.
void TestForwarding::validation()
{
    QFETCH(QString, type);
    QFETCH(qint64, hostId);
    QFETCH(QString, localPort);
    QFETCH(QString, remoteHost);
    QFETCH(QString, remotePort);
    QFETCH(QString, bind);
    QFETCH(QString, errors);
    Host shared;
    shared.id = 2;
    shared.isTeamHost = true;
    shared.allowPortForwardDynamic = false;
    Host web;
    web.id = 1;
    PortForwardForm form;
    // There is no label column: the label is left empty only when the expected text begins with a
    // label error, and is "Tunnel" otherwise.
    form.label = errors.startsWith(QLatin1String("label")) ? QString() : QStringLiteral("Tunnel");
    form.type = typeNamed(type);
    // Turns the 0 of the data table into "no host".
    form.hostId = hostId ? std::optional(hostId) : std::nullopt;
    form.localPort = localPort;
    form.remoteHost = remoteHost;
    form.remotePort = remotePort;
    form.bindAddress = bind;
    QCOMPARE(errorsText(validatePortForward(form, {web, shared}, t())), errors);
}

// Values in fields that the new kind does not show must go, or the user would save text that is no
// longer visible.
void TestForwarding::typeChangeEmptiesHiddenFields()
{
    PortForwardForm form;
    form.remoteHost = QStringLiteral("db");
    form.remotePort = QStringLiteral("5432");
    form.bindAddress = QStringLiteral("10.1.1.1");
    // withKind() returns a changed copy, so the switch to remote below starts from the same filled
    // form and not from the emptied one.
    const PortForwardForm socks = withKind(form, ForwardKind::dynamic);
    QCOMPARE(socks.remoteHost, QString());
    QCOMPARE(socks.remotePort, QString());
    QCOMPARE(socks.bindAddress, QStringLiteral("10.1.1.1")); // shown for every type: kept
    const PortForwardForm remote = withKind(form, ForwardKind::remote);
    // The dialog shows the remote host only for local rules, hence it is emptied here, while the
    // remote port is still in use and stays.
    QCOMPARE(remote.remoteHost, QString());
    QCOMPARE(remote.remotePort, QStringLiteral("5432"));
    // What a switched rule seals: the defaults, never what the other kind had typed.
    QCOMPARE(QString::fromStdString(sealedTargetOf(socks).dump()),
             QStringLiteral("{\"remote_host\":\"127.0.0.1\",\"remote_port\":null,\"bind_address\":\"10.1.1.1\"}"));
    QCOMPARE(PortForwardForm().bindAddress, QStringLiteral("127.0.0.1"));
}

void TestForwarding::exposure_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("bind");
    QTest::addColumn<bool>("exposed");
    QTest::addRow("local on loopback") << "local"
                                       << "127.0.0.1" << false;
    QTest::addRow("local on 127.0.0.2") << "local"
                                        << "127.0.0.2" << false;
    QTest::addRow("local on ::1") << "local"
                                  << "::1" << false;
    QTest::addRow("local on localhost") << "local"
                                        << "localhost" << false;
    QTest::addRow("empty means loopback") << "dynamic"
                                          << "" << false;
    QTest::addRow("local on all addresses") << "local"
                                            << "0.0.0.0" << true;
    QTest::addRow("SOCKS on a LAN address") << "dynamic"
                                            << "192.168.1.20" << true;
    QTest::addRow("SOCKS on all IPv6 addresses") << "dynamic"
                                                 << "::" << true;
    // For a type it does not know, the check takes the cautious side and assumes that the port
    // opens on this machine.
    QTest::addRow("unknown type listens here too") << "other"
                                                   << "0.0.0.0" << true;
    QTest::addRow("remote listens on the server") << "remote"
                                                  << "0.0.0.0" << false;
}

void TestForwarding::exposure()
{
    QFETCH(QString, type);
    QFETCH(QString, bind);
    QFETCH(bool, exposed);
    QCOMPARE(bindAddressExposed(typeNamed(type).kind, bind), exposed);
}

void TestForwarding::summary_data()
{
    // The listed record, then the opened target: remote host | remote port | bind address.
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("summary");
    QTest::addRow("local") << "{'id':1,'type':'local','local_port':8080}|10.0.0.5|5432|127.0.0.1"
                           << "localhost:8080 \u2192 10.0.0.5:5432";
    // Three bars with nothing between them leave the three target fields unset. The summary then
    // falls back to "localhost" and shows no port after the colon.
    QTest::addRow("local without an opened target") << "{'id':1,'local_port':8080}|||"
                                                    << "localhost:8080 \u2192 localhost:";
    QTest::addRow("local on every interface names it")
        << "{'id':1,'type':'local','local_port':8080}|10.0.0.5|5432|0.0.0.0"
        << "0.0.0.0:8080 \u2192 10.0.0.5:5432";
    QTest::addRow("local on a LAN address names it")
        << "{'id':1,'type':'local','local_port':8080}|10.0.0.5|5432|192.168.1.20"
        << "192.168.1.20:8080 \u2192 10.0.0.5:5432";
    // Loopback addresses are all shown as "localhost"; an address is named only when it reaches
    // further.
    QTest::addRow("local on another loopback address")
        << "{'id':1,'type':'local','local_port':8080}|10.0.0.5|5432|127.0.0.2"
        << "localhost:8080 \u2192 10.0.0.5:5432";
    QTest::addRow("local on localhost") << "{'id':1,'type':'local','local_port':8080}|10.0.0.5|5432|LocalHost"
                                        << "localhost:8080 \u2192 10.0.0.5:5432";
    // A remote rule reads the other way round: the server's listening side comes first, then the
    // port on this machine that receives the traffic.
    QTest::addRow("remote") << "{'id':1,'type':'remote','local_port':3000}|127.0.0.1|9000|127.0.0.1"
                            << "127.0.0.1:9000 \u2192 localhost:3000";
    QTest::addRow("remote on every interface of the server names it")
        << "{'id':1,'type':'remote','local_port':3000}|127.0.0.1|9000|0.0.0.0"
        << "0.0.0.0:9000 \u2192 localhost:3000";
    QTest::addRow("dynamic") << "{'id':1,'type':'dynamic','local_port':1080}|||127.0.0.1"
                             << "SOCKS :1080";
    QTest::addRow("dynamic on IPv6 loopback") << "{'id':1,'type':'dynamic','local_port':1080}|||::1"
                                              << "SOCKS :1080";
    QTest::addRow("dynamic on every interface names it") << "{'id':1,'type':'dynamic','local_port':1080}|||0.0.0.0"
                                                         << "SOCKS 0.0.0.0:1080";
    // The brackets keep the colons of the address apart from the one before the port: [::]:1080.
    QTest::addRow("dynamic on every IPv6 interface names it in brackets")
        << "{'id':1,'type':'dynamic','local_port':1080}|||::"
        << "SOCKS [::]:1080";
    // Without a known kind there is no direction to describe, so only the two ports are shown, 1
    // and 7.
    QTest::addRow("other type") << "{'id':1,'type':'tunnel','local_port':1}||7|"
                                << "1 \u2192 7";
    QTest::addRow("other type on every interface names it") << "{'id':1,'type':'tunnel','local_port':1}||7|0.0.0.0"
                                                            << "0.0.0.0:1 \u2192 7";
    // A rule whose target did not open shows the reason in place of its ports.
    QTest::addRow("vault locked") << "{'id':1,'decrypt_error':'vault_locked'}|||"
                                  << "Vault locked";
    // Any failure other than "vault_locked" means that unlocking will not help, so the text asks
    // to recreate the rule. The error named here is one example of such a failure.
    QTest::addRow("another vault") << "{'id':1,'decrypt_error':'std::invalid_argument'}|||"
                                   << "Recreate required";
}

void TestForwarding::summary()
{
    QFETCH(QString, record);
    QFETCH(QString, summary);
    const QStringList parts = record.split(QLatin1Char('|'));
    PortForwardingRule rule = listedRule(parts[0].toUtf8().constData());
    // A separate copy, because replace() below changes the string in place.
    QString listedText = parts[0];
    const Json listed = Json::parse(listedText.replace(QLatin1Char('\''), QLatin1Char('"')).toStdString());
    // Set by hand, as the store does for a rule it could not open.
    if (listed.contains("decrypt_error"))
        rule.decryptError = QString::fromStdString(listed["decrypt_error"].get<std::string>());
    // An empty part leaves the field without a value, which differs from an empty text:
    // formatRule() is to see the rule as one whose target is unknown.
    if (!parts[1].isEmpty())
        rule.remoteHost = parts[1];
    if (!parts[2].isEmpty())
        rule.remotePort = parts[2].toLongLong();
    if (!parts[3].isEmpty())
        rule.bindAddress = parts[3];
    QCOMPARE(formatRule(rule, t()), summary);
}

// Goes through the store's four situations in turn: targets that open, one sealed to another
// vault, a locked vault, and a listing that fails.
void TestForwarding::storeOpensEveryRule()
{
    seedRules();
    // A QVERIFY that fails in seedRules() returns only from that helper; without this check the
    // test would go on and index into a list that is too short.
    QVERIFY(!QTest::currentTestFailed());
    QStringList held;
    for (const PortForwardingRule& r : rules().state())
        held << QString::fromStdString(r.toJson().dump());
    QCOMPARE(held.size(), 4);
    // Compares a piece of the dumped text, so the opened target must hold these values and also
    // list them in this order.
    QVERIFY2(held[0].contains("\"remote_host\":\"10.0.0.5\",\"remote_port\":5432,\"bind_address\":\"127.0.0.1\""),
             qPrintable(held[0]));
    QVERIFY2(held[0].contains("\"host_label\":\"web\",\"host_hostname\":\"10.0.0.1\""), qPrintable(held[0]));
    // Index 2 is rule 7, the SOCKS rule on all interfaces.
    QCOMPARE(rules().state()[2].bindAddress, QStringLiteral("0.0.0.0"));
    // Sealed to another vault: held with the failure's kind, reported once, no target.
    const PortForwardingRule old = rules().state()[3];
    // A key that does not fit must not be reported as a locked vault, since the user would then be
    // told to unlock instead of to recreate the rule.
    QVERIFY(old.decryptError && *old.decryptError != QLatin1String("vault_locked"));
    QVERIFY(!old.remoteHost);
    QCOMPARE(_core->reportsOf(QStringLiteral("portForwarding.decryptRule")).size(), 1);
    QVERIFY(!held[3].contains("remote_host"));

    // Locked: every sealed rule says so and holds no target; a rule without its triple is held as listed.
    QVERIFY(_fake.seed(
        QJsonObject{{"port_forwarding", QJsonArray{jo("{'id':9,'label':'Bare','host_id':1,'local_port':2000}")}}}));
    // The rules are still sealed on the server, so the fetch after the lock lists them again but
    // can open none.
    _core->registry->read(vaultProvider).lock();
    await(rules().fetch());
    // The seed above added rule 9 to the four that were there.
    QCOMPARE(rules().state().size(), 5);
    for (const PortForwardingRule& r : rules().state()) {
        if (r.id == 9) {
            // Rule 9 has no sealed fields: nothing had to be opened, so the lock is no error for
            // it.
            QVERIFY(!r.decryptError);
            QCOMPARE(r.toJson().contains("remote_host"), false);
        } else {
            QCOMPARE(r.decryptError.value_or(QString()), QStringLiteral("vault_locked"));
            // The targets opened by the earlier fetch must be gone as well, not merely marked.
            QVERIFY(!r.remoteHost && !r.remotePort && !r.bindAddress);
        }
    }
    // A failed listing keeps the list.
    _fake.override(QJsonObject{{"path", "/api/port-forwarding"}, {"method", "GET"}, {"status", 500}});
    // await() passes the coroutine's exception on, so a failed listing reaches the caller of
    // fetch().
    QVERIFY_THROWS_EXCEPTION(std::exception, await(rules().fetch()));
    QCOMPARE(rules().state().size(), 5);
}

void TestForwarding::dialogSealsFreshTarget_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("remoteHost");
    QTest::addColumn<QString>("bind");
    QTest::addColumn<QString>("target");
    // The blanks around the host are typed on purpose: the sealed target has to hold the trimmed
    // name.
    QTest::addRow("local") << "local"
                           << " db.internal "
                           << ""
                           << "{\"remote_host\":\"db.internal\",\"remote_port\":5432,\"bind_address\":\"127.0.0.1\"}";
    QTest::addRow("remote with an empty bind address")
        << "remote"
        << ""
        << "  "
        << "{\"remote_host\":\"127.0.0.1\",\"remote_port\":5432,\"bind_address\":\"127.0.0.1\"}";
    // "localhost" is kept as typed and not turned into an address. A SOCKS rule has no fixed
    // target, hence the null port.
    QTest::addRow("SOCKS on localhost")
        << "dynamic"
        << ""
        << "localhost"
        << "{\"remote_host\":\"127.0.0.1\",\"remote_port\":null,\"bind_address\":\"localhost\"}";
}

// Edits rule 5 through the dialog's notifier without a window, then follows the save all the way:
// the two requests, the body with its seven keys, and the sealed target opened again with the
// vault's own key pair.
void TestForwarding::dialogSealsFreshTarget()
{
    QFETCH(QString, type);
    QFETCH(QString, remoteHost);
    QFETCH(QString, bind);
    QFETCH(QString, target);
    seedRules();
    QObject owner;
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &owner);
    ScriptedView view;
    const PortForwardingRule edited = *rules().ruleById(5);
    // The "true" says that the rule is running, which is what makes the dialog offer a restart.
    PortForwardDialogNotifier dialog(dialogDependencies(), edited, true, view, &owner);
    QVERIFY(dialog.offersRestart());
    QCOMPARE(dialog.state().form.remoteHost, QStringLiteral("10.0.0.5"));
    std::optional<Json> result;
    connect(&dialog, &PortForwardDialogNotifier::closeRequested, &owner, [&result](const Json& r) { result = r; });
    // The kind comes before the fields: a switch empties the ones the new kind hides, and would
    // take away values set earlier.
    dialog.setKind(typeNamed(type).kind);
    dialog.setLabel(QStringLiteral("  Tunnel  "));
    dialog.setLocalPort(QStringLiteral("8081"));
    dialog.setRemoteHost(remoteHost);
    dialog.setRemotePort(type == QLatin1String("dynamic") ? QString() : QStringLiteral("5432"));
    dialog.setBindAddress(bind);
    // Asks for a save with restart; the flag comes back in the dialog's result, checked at the
    // end.
    await(dialog.save(true));
    // The dialog asks to close only after a successful save. If it did not, the validation errors
    // are printed as the likely reason.
    QVERIFY2(result, qPrintable(errorsText(dialog.state().errors)));
    // Saved through the rules store, which rereads the list.
    QCOMPARE(_core->requestLines(), (QStringList{"PUT /port-forwarding/5", "GET /port-forwarding"}));
    const Json sent = Json::parse(_core->lastBody(QStringLiteral("PUT")).toStdString());
    QStringList keys;
    for (auto it = sent.begin(); it != sent.end(); ++it)
        keys << QString::fromStdString(it.key());
    // Exactly these keys in this order. The remote host, remote port and bind address must not
    // appear, since the server is to see them only inside the sealed blob.
    QCOMPARE(keys,
             (QStringList{"label", "type", "host_id", "local_port", "encrypted_blob", "nonce",
                          "encrypted_port_forward_key"}));
    QCOMPARE(QString::fromStdString(sent["label"].get<std::string>()), QStringLiteral("Tunnel"));
    QCOMPARE(sent["local_port"].get<qint64>(), 8081);
    // A new item on every save, which this vault opens to what was typed.
    QVERIFY(QString::fromStdString(sent["encrypted_port_forward_key"].get<std::string>()) != *edited.sealed.key);
    // Opens what was sent with the vault's own pair, which proves both that it was sealed to the
    // right key and that it holds the typed values.
    const Json opened =
        _core->crypto.decryptVaultItem(QString::fromStdString(sent["encrypted_blob"].get<std::string>()),
                                       QString::fromStdString(sent["encrypted_port_forward_key"].get<std::string>()),
                                       QString::fromStdString(sent["nonce"].get<std::string>()), *_core->pair);
    QCOMPARE(QString::fromStdString(opened.dump()), target);
    QCOMPARE((*result)["restart"].get<bool>(), true);
    // All three rows bind to loopback, so the exposure question must not come up.
    QVERIFY(view.questions.isEmpty());
}

// A valid form that would open the proxy to the network is sent only after a yes. The same dialog
// is saved twice, first with a no and then with a yes.
void TestForwarding::exposedBindAddressNeedsAYes()
{
    seedRules();
    QObject owner;
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &owner);
    ScriptedView view;
    view.answer = false;
    PortForwardDialogNotifier dialog(dialogDependencies(), std::nullopt, false, view, &owner);
    QVERIFY(!dialog.offersRestart());
    int closed = 0;
    connect(&dialog, &PortForwardDialogNotifier::closeRequested, &owner, [&closed] { ++closed; });
    dialog.setLabel(QStringLiteral("Proxy"));
    dialog.setKind(ForwardKind::dynamic);
    dialog.setHostId(1);
    dialog.setLocalPort(QStringLiteral("1080"));
    dialog.setBindAddress(QStringLiteral("0.0.0.0"));
    await(dialog.save());
    QCOMPARE(view.questions.size(), 1);
    // The question has to name the address and port, say what would be reachable, and say that no
    // sign-in protects it; without these the user could not judge the answer.
    QVERIFY2(view.questions[0].contains(QStringLiteral("0.0.0.0:1080")) &&
                 view.questions[0].contains(QStringLiteral("SOCKS proxy")) &&
                 view.questions[0].contains(QStringLiteral("without signing in")),
             qPrintable(view.questions[0]));
    QCOMPARE(closed, 0);
    // The no came before the first request, so nothing had to be undone.
    QCOMPARE(_core->requestLines(), QStringList());
    view.answer = true;
    // The second attempt uses the form as it was left, so a refusal must neither lose the input
    // nor leave the dialog stuck in its saving state.
    await(dialog.save());
    QCOMPARE(closed, 1);
    QCOMPARE(_core->requestLines(), (QStringList{"POST /port-forwarding", "GET /port-forwarding"}));
    // Looks in the store and not in the request: the new rule came back with the listing that
    // follows the POST.
    QVERIFY(std::any_of(rules().state().begin(), rules().state().end(),
                        [](const PortForwardingRule& r) { return r.label == QLatin1String("Proxy"); }));
}

// Without an open vault the target cannot be sealed, and the rule must not go out in readable form
// instead. The dialog tells the user and sends no request.
void TestForwarding::lockedVaultSendsNothing()
{
    seedRules();
    QObject owner;
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &owner);
    ScriptedView view;
    PortForwardDialogNotifier dialog(dialogDependencies(), std::nullopt, false, view, &owner);
    dialog.setLabel(QStringLiteral("Web"));
    dialog.setHostId(1);
    dialog.setLocalPort(QStringLiteral("8080"));
    dialog.setRemoteHost(QStringLiteral("localhost"));
    dialog.setRemotePort(QStringLiteral("3000"));
    // Locked only after the form is filled, as when the vault locks while the dialog is open.
    _core->registry->read(vaultProvider).lock();
    await(dialog.save());
    QCOMPARE(view.snacks, QStringList{QStringLiteral("Unlock your vault before saving port forwarding rules.")});
    QCOMPARE(_core->requestLines(), QStringList());
    QCOMPARE(_core->reportsOf(QStringLiteral("portForwarding.createDialog")).size(), 1);
    // The flag must be cleared on this path too, or the user could not save again after unlocking.
    QVERIFY(!dialog.state().saving);
}

// Tests the fake itself: the other tests rely on it to refuse what a rule may not be, and to
// announce rules that vanish with their host.
void TestForwarding::fakeChecksRules()
{
    seedRules();
    // Signs in under its own device id, which the web socket below uses again. The removal event
    // then has to reach the very device that deletes the host.
    const QString token = _fake.signedInToken(FakeAccountService::demoEmail(), FakeAccountService::demoPassword(),
                                              QStringLiteral("dev-forwarding"));
    const auto post = [this, &token](const char* body) {
        return _fake
            .call("POST", QStringLiteral("/api/port-forwarding"),
                  QJsonDocument::fromJson(QByteArray(body).replace('\'', '"')).object(), token)
            .status;
    };
    // Each of these five bodies breaks one rule: an unknown type, a blank label, a host that does
    // not exist, no host, and port 0.
    QCOMPARE(post("{'label':'x','type':'tunnel','host_id':1,'local_port':1}"), 400);
    QCOMPARE(post("{'label':' ','type':'local','host_id':1,'local_port':1}"), 400);
    QCOMPARE(post("{'label':'x','type':'local','host_id':77,'local_port':1}"), 400);
    QCOMPARE(post("{'label':'x','type':'local','local_port':1}"), 400);
    QCOMPARE(post("{'label':'x','type':'local','host_id':1,'local_port':0}"), 400);
    // No type at all is accepted, in line with the client, which reads an absent type as local.
    QCOMPARE(post("{'label':'x','host_id':1,'local_port':2222}"), 201);
    const QJsonArray listed = _fake.call("GET", QStringLiteral("/api/port-forwarding"), {}, token).json().toArray();
    // The four seeded rules and the one accepted above; the five refused bodies have left nothing
    // behind.
    QCOMPARE(listed.size(), 5);
    // The host's name and address were not in the posted body; the service adds them to the
    // listing.
    QCOMPARE(listed.last().toObject().value("host_label").toString(), QStringLiteral("web"));
    QCOMPARE(listed.last().toObject().value("host_hostname").toString(), QStringLiteral("10.0.0.1"));

    // Deleting the host takes its rules and says so to every device, the deleting one too.
    const QString channelToken = _fake.call("POST", QStringLiteral("/api/auth/websocket-token"), QJsonObject{}, token)
                                     .json()
                                     .toObject()
                                     .value("token")
                                     .toString();
    QUrl url(_fake.wsUrl());
    url.setQuery(QStringLiteral("token=%1&deviceId=dev-forwarding").arg(channelToken));
    QWebSocket socket;
    // Both spies exist before open(), so no early signal is missed.
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QSignalSpy messages(&socket, &QWebSocket::textMessageReceived);
    socket.open(url);
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(_fake.call("DELETE", QStringLiteral("/api/hosts/1"), {}, token).status, 204);
    // Other messages may arrive on the channel as well, so the macro runs the lambda again and
    // again, searching all those received, until the wanted one is there or 5 seconds have passed.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&messages] {
            for (const QList<QVariant>& m : messages)
                if (m[0].toString().contains("port-forwarding-rules-removed"))
                    return true;
            return false;
        }(),
        5000);
    QString removed;
    for (const QList<QVariant>& m : messages)
        if (m[0].toString().contains("port-forwarding-rules-removed"))
            removed = m[0].toString();
    const QJsonObject event = QJsonDocument::fromJson(removed.toUtf8()).object();
    QCOMPARE(event.value("hostId").toInt(), 1);
    // All five rules, seeded and posted, belong to host 1.
    QCOMPARE(event.value("count").toInt(), 5);
    QCOMPARE(event.value("hostLabel").toString(), QStringLiteral("web"));
    QCOMPARE(_fake.call("GET", QStringLiteral("/api/port-forwarding"), {}, token).json().toArray().size(), 0);
}

// The copy reuses the sealed fields of the original byte for byte instead of sealing the target
// anew, so the vault that opens one opens the other.
void TestForwarding::duplicateKeepsTheTriple()
{
    seedRules();
    ScriptedView view;
    QObject owner;
    PortForwardingActions actions({rules(), *_forwards, *_core->reporter}, view, &owner);
    const PortForwardingRule web = *rules().ruleById(5);
    // The original runs, to show that its state does not pass to the copy. set() writes no log
    // line, which is why the log can be expected empty at the end.
    _forwards->set(5, ForwardStatus::running);
    await(actions.duplicate(web));
    QCOMPARE(_core->requestLines(), (QStringList{"POST /port-forwarding", "GET /port-forwarding"}));
    const Json sent = Json::parse(_core->lastBody(QStringLiteral("POST")).toStdString());
    // Filled in the order in which the request writes its keys, because the two are compared as
    // dumped text.
    Json expected = Json::object();
    expected["label"] = "Postgres (Copy)";
    expected["type"] = "local";
    expected["host_id"] = 1;
    expected["local_port"] = 8080;
    expected["encrypted_blob"] = web.sealed.blob->toStdString();
    expected["nonce"] = web.sealed.nonce->toStdString();
    expected["encrypted_port_forward_key"] = web.sealed.key->toStdString();
    QCOMPARE(QString::fromStdString(sent.dump()), QString::fromStdString(expected.dump()));
    // The copy opens with the same vault, and is not started.
    const PortForwardingRule copy = rules().state().last();
    QCOMPARE(copy.label, QStringLiteral("Postgres (Copy)"));
    // The copy's target was opened from the reused fields by the refetch, which proves that the
    // triple arrived whole.
    QCOMPARE(copy.remoteHost, web.remoteHost);
    QCOMPARE(_forwards->log, QStringList());
}

// If the DELETE went first, the forward would go on running for a rule that the list no longer
// shows, and the user could not stop it from there.
void TestForwarding::deleteStopsBeforeTheDelete()
{
    seedRules();
    ScriptedView view;
    QObject owner;
    PortForwardingActions actions({rules(), *_forwards, *_core->reporter}, view, &owner);
    _forwards->set(6, ForwardStatus::running);
    await(actions.remove(*rules().ruleById(6)));
    QCOMPARE(_forwards->log, QStringList{QStringLiteral("stop 6")});
    // Empty means that no request had been sent when the stop came. The log line checked before
    // proves that the stop did come, since this list is empty without one too.
    QCOMPARE(_forwards->requestsAtStop, QStringList());
    // Waits, because the shorter list comes with the refetch that follows the DELETE.
    QTRY_COMPARE(rules().state().size(), 3);
    QCOMPARE(_core->requestLines(), (QStringList{"DELETE /port-forwarding/6", "GET /port-forwarding"}));
}

// Takes rule 5 through plain save, stop, start, and save with restart. The rule object passed in
// stays the same throughout; the row status comes from the forwarding service and from the mark
// the actions keep.
void TestForwarding::plainSaveOfRunningRuleNeedsRestart()
{
    seedRules();
    ScriptedView view;
    QObject owner;
    PortForwardingActions actions({rules(), *_forwards, *_core->reporter}, view, &owner);
    _forwards->set(5, ForwardStatus::running);
    const PortForwardingRule rule = *rules().ruleById(5);
    QCOMPARE(actions.rowStatus(rule), RuleRowStatus::running);

    // A plain save: the forward keeps its old settings, and the row says it needs a restart.
    view.dialogResult = Json{{"restart", false}};
    await(actions.edit(rule));
    // The actions pass on that the rule is running, on which the dialog's offer of a restart
    // depends.
    QCOMPARE(view.dialogWasRunning, QList<bool>{true});
    QCOMPARE(_forwards->log, QStringList());
    // The forwarding service still says "running"; only the mark tells the user that the saved
    // settings are not yet in use.
    QCOMPARE(actions.rowStatus(rule), RuleRowStatus::restartNeeded);
    // Stopping clears the mark.
    await(actions.toggle(rule));
    QCOMPARE(actions.rowStatus(rule), RuleRowStatus::stopped);

    // Save & Restart: stopped, then the refetched rule started.
    await(actions.toggle(rule));
    view.dialogResult = Json{{"restart", true}};
    await(actions.edit(rule));
    // The first two entries come from the two toggles, the last two from the save with restart, in
    // which the old forward has to give up its port before the new one can take it.
    QCOMPARE(_forwards->log, (QStringList{"stop 5", "start 5 10.0.0.5:5432", "stop 5", "start 5 10.0.0.5:5432"}));
    QCOMPARE(actions.rowStatus(rule), RuleRowStatus::running);

    // A rule whose target did not open cannot start, and says why; a failing start shows its text.
    const PortForwardingRule old = *rules().ruleById(8);
    // Rule 8 is sealed to another vault. Its row shows the error though nothing was ever started.
    QCOMPARE(actions.rowStatus(old), RuleRowStatus::error);
    await(actions.toggle(old));
    _forwards->failStartWith = QStringLiteral("Address already in use");
    await(actions.toggle(*rules().ruleById(6)));
    // The first message is for rule 8, whose start was refused before it reached the service; the
    // second is the text of the exception thrown for rule 6.
    QCOMPARE(view.snacks,
             (QStringList{"Port forwarding access key is not valid for your vault. Recreate this rule.",
                          "Address already in use"}));
    // A failed start falls back to stopped, so the user can try again.
    QCOMPARE(actions.rowStatus(*rules().ruleById(6)), RuleRowStatus::stopped);
}

// A rule may have been saved on another device, where someone else agreed to the exposure, so the
// start asks here again.
void TestForwarding::startAsksBeforeExposing()
{
    seedRules();
    ScriptedView view;
    QObject owner;
    PortForwardingActions actions({rules(), *_forwards, *_core->reporter}, view, &owner);
    const PortForwardingRule proxy = *rules().ruleById(7); // SOCKS on 0.0.0.0, saved elsewhere
    view.answer = false;
    await(actions.toggle(proxy));
    QCOMPARE(view.questions.size(), 1);
    QVERIFY2(view.questions[0].contains(QStringLiteral("0.0.0.0:1080")), qPrintable(view.questions[0]));
    QCOMPARE(_forwards->log, QStringList());
    view.answer = true;
    await(actions.toggle(proxy));
    // "confirmed" shows that the yes was handed on to the service. The port is 0 because a SOCKS
    // rule has none.
    QCOMPARE(_forwards->log, QStringList{QStringLiteral("start 7 confirmed 127.0.0.1:0")});
}

// "form" is the shape each tile reports for itself; a card width of 0 means that there is none to
// check.
void TestForwarding::panelRenders_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("cardWidth");
    QTest::addRow("rows wide light") << "list" << 900 << false << "wide" << 0;
    QTest::addRow("rows wide dark") << "list" << 900 << true << "wide" << 0;
    // 767 pixels must already give the compact rows, while the 900 of the rows above gives the
    // wide ones.
    QTest::addRow("rows at 767 are compact") << "list" << 767 << false << "compact" << 0;
    QTest::addRow("rows compact dark") << "list" << 600 << true << "compact" << 0;
    QTest::addRow("cards light") << "grid" << 900 << false << "card" << 200;
    QTest::addRow("cards dark") << "grid" << 900 << true << "card" << 200;
    // In a window this narrow a card takes the whole width less 20 pixels: 499 - 20 = 479.
    QTest::addRow("cards at 499 fill the width") << "grid" << 499 << false << "card" << 479;
}

// Shows the real panel with five rules in five different states, changes one through the real
// dialog, checks each tile, and saves a picture in English and one in Russian.
void TestForwarding::panelRenders()
{
    QFETCH(QString, layout);
    QFETCH(int, width);
    QFETCH(bool, dark);
    QFETCH(QString, form);
    QFETCH(int, cardWidth);
    seedRules();
    // One of each status: running, restart needed, starting, stopped, and one that cannot start.
    QVERIFY(_fake.seed(QJsonObject{
        {"port_forwarding",
         QJsonArray{
             sealedRule(jo("{'id':10,'label':'Grafana','host_id':1,'local_port':3001}"),
                        Json{{"remote_host", "grafana.internal"}, {"remote_port", 3000}, {"bind_address", "127.0.0.1"}},
                        ownKey())}}}));
    // Chosen before the panel is built, so its first rendering already has the layout under test.
    _core->registry->read(viewLayoutProvider).set(layout);
    QWidget window;
    window.setAutoFillBackground(true);
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
    // The texts and the theme are attached to the window, where the panel and the dialog below it
    // find them.
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), &window);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* panel = new PortForwardingPanel(*_core->registry, &window);
    column->addWidget(panel);
    window.resize(width, 520);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(rules().state().size(), 5); // the panel's own first fetch
    _forwards->set(5, ForwardStatus::running);
    _forwards->set(10, ForwardStatus::running);
    _forwards->set(6, ForwardStatus::starting);
    // A plain save of the running Grafana rule through the real dialog: its row then needs a restart.
    auto editing = panel->actions().edit(*rules().ruleById(10));
    PortForwardDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = panel->findChild<PortForwardDialog*>()));
    // Rule 10 runs, so the dialog must offer the restart that this test then leaves unused.
    QVERIFY(dialog->findChild<QPushButton*>("forward-save-restart")->isVisibleTo(dialog));
    dialog->findChild<QLineEdit*>("forward-remote-port")->setText(QStringLiteral("3002"));
    dialog->findChild<QPushButton*>("forward-save")->click();
    // The dialog has been saved by now; this waits until the edit has finished and the store holds
    // the new port.
    await(std::move(editing));
    QCOMPARE(rules().ruleById(10)->remotePort, 3002);
    QCOMPARE(panel->actions().rowStatus(*rules().ruleById(10)), RuleRowStatus::restartNeeded);
    // Neither the statuses set above nor the plain save started or stopped a forward.
    QCOMPARE(_forwards->log, QStringList());
    // Draws the pending changes at once, so the tiles found next belong to the final state.
    panel->renderNow();
    const QList<RuleTile*> tiles = panel->findChildren<RuleTile*>();
    QCOMPARE(tiles.size(), 5);
    QHash<qint64, RuleTile*> byId;
    for (RuleTile* tile : tiles) {
        byId.insert(tile->rule().id, tile);
        // A dynamic property that names the shape; checking it on each tile catches a panel that
        // mixes two shapes.
        QCOMPARE(tile->property("form").toString(), form);
        if (cardWidth)
            QCOMPARE(tile->width(), cardWidth);
        else if (form == QLatin1String("wide"))
            QCOMPARE(tile->height(), 32);
        // Every control takes the keyboard and has a name.
        QCOMPARE(tile->focusPolicy(), Qt::StrongFocus);
        QVERIFY(!tile->accessibleName().isEmpty());
        QVERIFY(!tile->menuButton()->accessibleName().isEmpty());
        // A tile need not have a toggle button, so its name is checked only where there is one.
        if (tile->toggleButton())
            QVERIFY(!tile->toggleButton()->accessibleName().isEmpty());
    }
    if (cardWidth == 479)
        QCOMPARE(byId[5]->height(), 150);
    // Green for running, grey for stopped, amber for starting. A rule that needs a restart is
    // green as well, since its forward still runs; only its text tells the difference.
    QCOMPARE(paintedColour(byId[5]->findChild<QLabel*>("rule-dot")), QStringLiteral("#51cf66"));
    QCOMPARE(paintedColour(byId[7]->findChild<QLabel*>("rule-dot")), QStringLiteral("#6b7280"));
    QCOMPARE(byId[6]->findChild<QLabel*>("rule-status")->text(), QStringLiteral("Starting\u2026"));
    QCOMPARE(byId[10]->findChild<QLabel*>("rule-status")->text(), QStringLiteral("Restart needed"));
    QCOMPARE(paintedColour(byId[10]->findChild<QLabel*>("rule-dot")), QStringLiteral("#51cf66"));
    QCOMPARE(paintedColour(byId[6]->findChild<QLabel*>("rule-dot")), QStringLiteral("#f59e0b"));
    QCOMPARE(byId[8]->status(), RuleRowStatus::error);
    QCOMPARE(byId[7]->findChild<QLabel*>("rule-type")->text(), QStringLiteral("SOCKS"));
    if (form != QLatin1String("card")) {
        // A rule whose target could not be opened must not offer a start that is bound to fail.
        QVERIFY(!byId[8]->toggleButton()->isEnabled());
        // The accessible name changes with the state, so a screen reader says what the button will
        // do now.
        QVERIFY(byId[5]->toggleButton()->accessibleName().startsWith(QStringLiteral("Stop ")));
        QVERIFY(byId[7]->toggleButton()->accessibleName().startsWith(QStringLiteral("Start ")));
    }
    const QString summaryOf5 = static_cast<QLabel*>(byId[5]->findChild<QLabel*>("rule-summary"))->text();
    QVERIFY2(summaryOf5.contains(QStringLiteral("localhost:8080 \u2192 10.0.0.5:5432")), qPrintable(summaryOf5));
    // The proxy listening on every interface says so in its row.
    const QString summaryOf7 = byId[7]->findChild<QLabel*>("rule-summary")->text();
    QVERIFY2(summaryOf7.contains(QStringLiteral("SOCKS 0.0.0.0:1080")), qPrintable(summaryOf7));
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/forwarding");
    QDir().mkpath(dir);
    // The row name becomes part of the file name: "rows wide light" is saved as
    // panel-rows-wide-light.png.
    QString slug = QString::fromUtf8(QTest::currentDataTag()).toLower();
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    QVERIFY(window.grab().save(dir + QStringLiteral("/panel-") + slug + QStringLiteral(".png")));

    // Another language chosen while the panel shows: the rows with their badges and states, and a rule's menu,
    // read in it; what is left in Latin letters is what the rules hold (labels, hosts, addresses) and SOCKS.
    window.findChild<LocalizationScope*>()->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
    // Searches the tiles anew on each call, because a change of language may replace them. Tiles
    // no longer visible are passed over, so one on its way out does not answer with its old text.
    const auto typeOf = [panel](qint64 id) {
        for (RuleTile* tile : panel->findChildren<RuleTile*>())
            if (tile->rule().id == id && tile->isVisibleTo(panel))
                return tile->findChild<QLabel*>("rule-type")->text();
        return QString();
    };
    // Only this check waits. Once the first row reads in the new language, the others are compared
    // at once.
    QTRY_COMPARE(typeOf(5), QStringLiteral("Локальный"));
    QCOMPARE(typeOf(6), QStringLiteral("Удалённый"));
    // The summaries are left out by name: they consist of hosts, addresses and ports, which no
    // translation changes.
    QStringList texts = interfacetexts::of(panel, {QStringLiteral("rule-summary")});
    panel->showRuleMenu(window.mapToGlobal(QPoint(40, 40)), *rules().ruleById(5));
    QTRY_VERIFY(ContextMenu::current());
    for (QAction* action : ContextMenu::current()->actions())
        texts << action->text();
    ContextMenu::current()->close();
    QTRY_VERIFY(!ContextMenu::current());
    static const QRegularExpression kept(
        QStringLiteral("\\b(Postgres|Webhook|Proxy|Old vault|Grafana|web|SOCKS|localhost|grafana\\.internal|db)\\b"));
    const QStringList left = interfacetexts::latinLeft(texts, kept);
    // Saved before the check that follows, so a picture exists to look at when English text is
    // left.
    QVERIFY(window.grab().save(dir + QStringLiteral("/panel-") + slug + QStringLiteral("-ru.png")));
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left: ") + left.join(QStringLiteral(" | "))));
}

// A re-render gives the keyboard focus back to the same control of the same rule; a focused control of no rule
// (the empty list's add button) hands it to the list rather than losing it.
void TestForwarding::rebuildKeepsTheFocus()
{
    // The window is put together as in panelRenders(), but without rules at first, since the empty
    // list with its add button is the first case.
    _core->registry->read(viewLayoutProvider).set(QStringLiteral("list"));
    QWidget window;
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
    new ThemeScope(buildLightTheme(), &window);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* panel = new PortForwardingPanel(*_core->registry, &window);
    column->addWidget(panel);
    window.resize(900, 520);
    window.show();
    // Active and not just exposed: QApplication::focusWidget() names a widget only while its
    // window has the focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* list = panel->findChild<QScrollArea*>(QStringLiteral("rules-scroll"));
    QVERIFY(list);

    panel->renderNow();
    auto* add = panel->findChild<QPushButton*>(QStringLiteral("rules-add"));
    QVERIFY(add);
    // The plus is the button's image: an icon's code point in its text would show as a missing glyph, since the
    // button's text is in the interface font.
    QCOMPARE(add->text(), QStringLiteral("Add Rule"));
    QVERIFY(!add->icon().isNull());
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/forwarding");
    QDir().mkpath(dir);
    QVERIFY(window.grab().save(dir + QStringLiteral("/panel-empty-light.png")));
    add->setFocus();
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(add));
    panel->renderNow();
    // The button belonged to no rule and so has no counterpart to return to; the scroll area takes
    // the focus, and keyboard users stay inside the panel.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));

    seedRules();
    panel->renderNow();
    // Looks the button up by rule id each time, because a rendering builds new tiles.
    const auto menuOf = [panel](qint64 id) -> QWidget* {
        for (RuleTile* tile : panel->findChildren<RuleTile*>())
            if (tile->rule().id == id)
                return tile->menuButton();
        return nullptr;
    };
    QWidget* before = menuOf(6);
    QVERIFY(before);
    before->setFocus();
    QCOMPARE(QApplication::focusWidget(), before);
    panel->renderNow();
    // The second half matters: the button has to be a new object, otherwise the focus check below
    // would pass without anything having been restored.
    QVERIFY(menuOf(6) && menuOf(6) != before);
    QCOMPARE(QApplication::focusWidget(), menuOf(6));
}

// Rule id 0 opens the dialog for a new rule; any other id opens it for that rule, marked as
// running.
void TestForwarding::dialogRenders_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<qint64>("ruleId");
    QTest::addColumn<QString>("type");
    QTest::addRow("new light") << false << 0ll << "local";
    QTest::addRow("edit running dark") << true << 5ll << "local";
    QTest::addRow("socks errors light") << false << 0ll << "dynamic";
    QTest::addRow("remote dark") << true << 6ll << "remote";
}

// Builds the dialog itself and not just its notifier, to check what is visible for each type, how
// it is reached by keyboard, and how it looks.
void TestForwarding::dialogRenders()
{
    QFETCH(bool, dark);
    QFETCH(qint64, ruleId);
    QFETCH(QString, type);
    seedRules();
    if (ruleId)
        _forwards->set(ruleId, ForwardStatus::running);
    QWidget window;
    window.setAutoFillBackground(true);
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), &window);
    window.resize(900, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* dialog =
        new PortForwardDialog(*_core->registry, ruleId ? rules().ruleById(ruleId) : std::nullopt, ruleId != 0, &window);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto* typeBox = dialog->findChild<QComboBox*>("forward-type");
    // Setting the index from code does not emit activated(), which Qt keeps for a choice by the
    // user; hence the signal is sent by hand in the next line.
    typeBox->setCurrentIndex(typeBox->findData(int(typeNamed(type).kind)));
    emit typeBox->activated(typeBox->currentIndex());
    QCOMPARE(dialog->width(), 460);
    auto* bind = dialog->findChild<QLineEdit*>("forward-bind-address");
    QVERIFY(bind->isVisibleTo(dialog)); // every type shows where it listens
    QCOMPARE(bind->placeholderText(), QStringLiteral("127.0.0.1"));
    // A remote or SOCKS rule has no remote host to ask for, so its field must be hidden and not
    // merely empty.
    QCOMPARE(dialog->findChild<QLineEdit*>("forward-remote-host")->isVisibleTo(dialog), type == QLatin1String("local"));
    // Restarting makes sense only for a rule that runs, which here means the rows with an id.
    QCOMPARE(dialog->findChild<QPushButton*>("forward-save-restart")->isVisibleTo(dialog), ruleId != 0);
    if (QTest::currentDataTag() == QByteArray("socks errors light")) {
        // Port 80 is below the limit for SOCKS and "my host" contains a blank, so the picture
        // shows errors at both fields.
        dialog->findChild<QLineEdit*>("forward-local-port")->setText(QStringLiteral("80"));
        bind->setText(QStringLiteral("my host"));
        dialog->findChild<QPushButton*>("forward-save")->click();
        // Errors appear once the save has been tried, which runs as a coroutine, hence the wait.
        QTRY_VERIFY(dialog->notifier().state().errors.any());
        // The failed save must leave the chosen type as it is.
        QCOMPARE(dialog->findChild<QComboBox*>("forward-type")->currentText(), QStringLiteral("Dynamic (SOCKS)"));
    }
    // Every control takes the keyboard and has a name.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // Only visible inputs, choices and buttons count; labels and containers need no focus of
        // their own.
        if (!w->isVisibleTo(dialog) ||
            !(qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w)))
            continue;
        // Tests the Tab bit alone, so a control that also takes clicks or the wheel passes too.
        QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName()));
        QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/forwarding");
    QDir().mkpath(dir);
    QString slug = QString::fromUtf8(QTest::currentDataTag()).toLower();
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    QVERIFY(dialog->grab().save(dir + QStringLiteral("/dialog-") + slug + QStringLiteral(".png")));
    // Deleted while the window and the registry it was built on still exist.
    delete dialog;
}

// A full application object is needed, since the tests show widgets, move the focus and take
// pictures.
QTEST_MAIN(TestForwarding)
#include "tst_forwarding.moc"
