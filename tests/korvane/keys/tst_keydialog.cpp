// The key form's holder against the fake account service (strict: a key body must send "private_key" and
// "passphrase" as null), a real vault key pair and keys made by ssh-keygen: which private keys are accepted,
// the order of the checks, the body and its sealed item, editing, the locked vault, what reaches a report, and
// a saved key logging in to the sshd fixture.

#include "../hosts/HostsFixture.h"
#include "KeyFiles.h"
#include "SshdFixture.h"

#include "providers/keys/KeyDialogNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/keys/KeysProviders.h"
#include "providers/vault/VaultProviders.h"
#include "services/HostTestService.h"
#include "services/VaultItemOpener.h"

#include <QSignalSpy>
#include <QtTest>

using namespace korvane;
using testwait::await;

namespace {

const QString kInvalidFormat = QStringLiteral("Invalid private key format (missing BEGIN/END)");
const QString kBadPublicKey =
    QStringLiteral("Public key must start with ssh-rsa, ssh-ed25519, ecdsa-, sk-, or another SSH public key type.");

QString errorText(const std::optional<QString>& e)
{
    return e.value_or(QString());
}

} // namespace

class TestKeyDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
        QString why;
        QVERIFY2(_keys.make(&why), qPrintable(why));
        _sshd = SshdFixture::start(_dir.path(), &why);
        QVERIFY2(_sshd, qPrintable(QStringLiteral("no sshd (run scripts/install-deps.sh): ") + why));
    }
    void init()
    {
        QVERIFY(_fake.reset());
        _core = std::make_unique<HostsCore>(_fake);
    }
    void cleanup()
    {
        if (_sshd)
            _sshd->printLogIfFailed();
        _core.reset();
    }

    void acceptance_data();
    void acceptance();
    void validationOrder_data();
    void validationOrder();
    void fieldsAndPasteClearTheirErrors();
    void editKeepsTheItemKey_data();
    void editKeepsTheItemKey();
    void lockedVaultSendsNothing();
    void failedSaveKeepsSecretsOutOfTheReport();
    void savedKeyLogsIn();

private:
    KeyDialogNotifier* _notifier(std::optional<SshKey> key = std::nullopt)
    {
        auto* n = new KeyDialogNotifier(
            KeyDialogNotifier::Dependencies{.reporter = *_core->reporter,
                                            .vault = _core->registry->read(vaultItemOpenerProvider),
                                            .keys = _core->registry->read(keysProvider)},
            std::move(key), &_core->texts);
        return n;
    }
    Json _open(const Json& body)
    {
        return _core->crypto.decryptVaultItem(QString::fromStdString(body["encrypted_blob"].get<std::string>()),
                                              QString::fromStdString(body["encrypted_key"].get<std::string>()),
                                              QString::fromStdString(body["nonce"].get<std::string>()), *_core->pair);
    }

    FakeAccountService _fake;
    QTemporaryDir _dir;
    keyfiles::KeyFiles _keys;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<HostsCore> _core;
};

// Keys of every kind ssh-keygen makes, with and without passphrases, typed into the form and saved. An
// accepted key is sent as name, public key, two nulls and the sealed triple, in that order, and the triple opens
// to exactly what was typed; a refused key says why (the format, or a missing, wrong or unasked passphrase) and
// sends nothing.
void TestKeyDialog::acceptance_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    const QString pass = keyfiles::passphrase();
    const QString needed = QStringLiteral("This private key is encrypted: enter its passphrase");
    const QString wrong = QStringLiteral("The passphrase does not unlock this private key");
    const QString none = QStringLiteral("This private key has no passphrase: leave the passphrase empty");
    QTest::addRow("ed25519 plain") << "ed25519"
                                   << "" << QString();
    QTest::addRow("ed25519 encrypted, its passphrase") << "ed25519-encrypted" << pass << QString();
    QTest::addRow("ed25519 encrypted, no passphrase") << "ed25519-encrypted"
                                                      << "" << needed;
    QTest::addRow("ed25519 encrypted, wrong passphrase") << "ed25519-encrypted"
                                                         << "wrong horse" << wrong;
    QTest::addRow("ed25519 encrypted, passphrase with a blank added") << "ed25519-encrypted" << pass + " " << wrong;
    QTest::addRow("RSA PEM plain") << "rsa-pem"
                                   << "" << QString();
    QTest::addRow("RSA PEM encrypted, its passphrase") << "rsa-pem-encrypted" << pass << QString();
    QTest::addRow("RSA PEM encrypted, wrong passphrase") << "rsa-pem-encrypted"
                                                         << "wrong horse" << wrong;
    QTest::addRow("RSA PEM encrypted, no passphrase") << "rsa-pem-encrypted"
                                                      << "" << needed;
    QTest::addRow("EC PEM plain") << "ec-pem"
                                  << "" << QString();
    QTest::addRow("EC PEM encrypted: refused even with its passphrase") << "ec-pem-encrypted" << pass << kInvalidFormat;
    QTest::addRow("passphrase on plain OpenSSH: refused") << "ed25519"
                                                          << "pw" << none;
    QTest::addRow("passphrase on plain EC PEM: refused") << "ec-pem"
                                                         << "pw" << none;
    QTest::addRow("passphrase on plain RSA PEM: ignored, sealed as typed") << "rsa-pem"
                                                                           << " pw " << QString();
    QTest::addRow("PKCS#8 PRIVATE KEY block: refused") << "ec-pkcs8"
                                                       << "" << kInvalidFormat;
    QTest::addRow("PKCS#8 PRIVATE KEY block with a passphrase: the format, not the passphrase")
        << "ec-pkcs8" << pass << kInvalidFormat;
}

void TestKeyDialog::acceptance()
{
    QFETCH(QString, kind);
    QFETCH(QString, passphrase);
    QFETCH(QString, refusal);
    const bool accepted = refusal.isEmpty();
    KeyDialogNotifier* n = _notifier();
    n->setName(QStringLiteral("  laptop  "));
    n->setPrivateKey(QStringLiteral("\n  ") + _keys.privateKey(kind) + QStringLiteral("\n\n"));
    n->setPublicKey(QStringLiteral(" ") + _keys.publicKey(kind) + QStringLiteral(" \n"));
    n->setPassphrase(passphrase);
    QSignalSpy closed(n, &KeyDialogNotifier::closeRequested);
    await(n->save());
    QCOMPARE(n->state().saving, false);
    if (!accepted) {
        QCOMPARE(errorText(n->state().privateKeyError), refusal);
        QCOMPARE(errorText(n->state().nameError), QString());
        QCOMPARE(_core->requestLines(), QStringList());
        QCOMPARE(closed.size(), 0);
        return;
    }
    QCOMPARE(errorText(n->state().privateKeyError), QString());
    QCOMPARE(_core->requestLines(), (QStringList{"POST /keys", "GET /keys"}));
    QCOMPARE(closed.size(), 1);
    const QString raw = _core->lastBody(QStringLiteral("POST"));
    QVERIFY2(!raw.contains(QStringLiteral("PRIVATE KEY")), "the private key travels only sealed");
    const Json body = Json::parse(raw.toStdString());
    std::vector<std::string> order;
    for (auto it = body.begin(); it != body.end(); ++it)
        order.push_back(it.key());
    QCOMPARE(order,
             (std::vector<std::string>{"name", "public_key", "private_key", "passphrase", "encrypted_blob", "nonce",
                                       "encrypted_key"}));
    QCOMPARE(body["name"], Json("laptop"));
    QCOMPARE(body["public_key"], Json(_keys.publicKey(kind).toStdString()));
    QVERIFY(body["private_key"].is_null());
    QVERIFY(body["passphrase"].is_null());
    const Json item = _open(body);
    Json expected = Json::object();
    expected["private_key"] = _keys.privateKey(kind).trimmed().toStdString();
    expected["passphrase"] = passphrase.isEmpty() ? Json(nullptr) : Json(passphrase.toStdString());
    QCOMPARE(item, expected);
}

// The checks in their order: a missing name and a bad private key are shown together, and the public key is
// looked at only once both pass.
void TestKeyDialog::validationOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("privateKey"); // "<ed25519>" stands for a valid key
    QTest::addColumn<QString>("publicKey");
    QTest::addColumn<QStringList>("errors"); // name, private key, public key
    QTest::addColumn<bool>("valid");
    const QString required = QStringLiteral("Private key is required");
    QTest::addRow("name of blanks") << "   "
                                    << "<ed25519>"
                                    << "" << QStringList{"Name is required", "", ""} << false;
    QTest::addRow("private key of blanks: required, not the format message")
        << "k"
        << " \n\t "
        << "" << QStringList{"", required, ""} << false;
    QTest::addRow("missing name and bad key together; a wrong public key not examined")
        << ""
        << "-----BEGIN RSA PRIVATE KEY-----\nxx\n-----END RSA PRIVATE KEY-----"
        << "ssh-dss AAAA" << QStringList{"Name is required", kInvalidFormat, ""} << false;
    QTest::addRow("wrong public key once name and key pass")
        << "k"
        << "<ed25519>"
        << "ssh-dss AAAA" << QStringList{"", "", kBadPublicKey} << false;
    QTest::addRow("empty public key is fine") << "k"
                                              << "<ed25519>"
                                              << "  " << QStringList{"", "", ""} << true;
}

void TestKeyDialog::validationOrder()
{
    QFETCH(QString, name);
    QFETCH(QString, privateKey);
    QFETCH(QString, publicKey);
    QFETCH(QStringList, errors);
    QFETCH(bool, valid);
    KeyDialogNotifier* n = _notifier();
    n->setName(name);
    n->setPrivateKey(privateKey == QStringLiteral("<ed25519>") ? _keys.privateKey("ed25519") : privateKey);
    n->setPublicKey(publicKey);
    QCOMPARE(await(n->validateFields()), valid);
    QCOMPARE((QStringList{errorText(n->state().nameError), errorText(n->state().privateKeyError),
                          errorText(n->state().publicKeyError)}),
             errors);
    if (!valid)
        return;
    await(n->save());
    const Json body = Json::parse(_core->lastBody(QStringLiteral("POST")).toStdString());
    QVERIFY2(body["public_key"].is_null(), "an empty public key is sent as null");
}

// Typing clears the error of its own field only; the passphrase clears none. Pasting a private key clears
// all three; pasting a public key none; an empty clipboard changes nothing.
void TestKeyDialog::fieldsAndPasteClearTheirErrors()
{
    KeyDialogNotifier* n = _notifier();
    n->setPrivateKey(QStringLiteral("garbage"));
    const auto failAll = [&] {
        n->setName(QString());
        QVERIFY(!await(n->validateFields()));
        QVERIFY(n->state().nameError && n->state().privateKeyError);
    };
    failAll();
    n->setPassphrase(QStringLiteral("x"));
    QVERIFY(n->state().nameError && n->state().privateKeyError);
    n->setName(QStringLiteral("k"));
    QVERIFY(!n->state().nameError && n->state().privateKeyError);
    failAll();
    n->pastePrivateKey(QString());
    QCOMPARE(n->state().privateKey, QStringLiteral("garbage"));
    QVERIFY(n->state().nameError && n->state().privateKeyError);
    n->pastePublicKey(QStringLiteral("ssh-ed25519 AAAA"));
    QCOMPARE(n->state().publicKey, QStringLiteral("ssh-ed25519 AAAA"));
    QVERIFY(n->state().nameError && n->state().privateKeyError);
    n->pastePrivateKey(QStringLiteral("pasted"));
    QCOMPARE(n->state().privateKey, QStringLiteral("pasted"));
    QVERIFY(!n->state().nameError && !n->state().privateKeyError && !n->state().publicKeyError);
}

// An edited key is fetched with getById and opened; its save seals the typed secrets again. A key that has an
// item key keeps it ("encrypted_key" unchanged); one stored before it was sealed gets a new one. Both open to
// what the form held.
void TestKeyDialog::editKeepsTheItemKey_data()
{
    QTest::addColumn<bool>("sealed");
    QTest::addRow("sealed key keeps its item key") << true;
    QTest::addRow("key stored in the clear gets a new item key") << false;
}

void TestKeyDialog::editKeepsTheItemKey()
{
    QFETCH(bool, sealed);
    const QString privateKey = _keys.privateKey("ed25519-encrypted").trimmed();
    Json item = Json::object();
    item["private_key"] = privateKey.toStdString();
    item["passphrase"] = keyfiles::passphrase().toStdString();
    QJsonObject row{{"id", 700}, {"name", "old"}, {"public_key", _keys.publicKey("ed25519-encrypted")}};
    QString itemKey;
    if (sealed) {
        const SealedItem s =
            _core->crypto.encryptVaultItem(item, *_core->registry->read(vaultProvider).state().publicKey());
        row.insert("encrypted_blob", *s.blob);
        row.insert("nonce", *s.nonce);
        row.insert("encrypted_key", *s.key);
        itemKey = *s.key;
    } else {
        row.insert("private_key", privateKey);
        row.insert("passphrase", keyfiles::passphrase());
    }
    QVERIFY(_fake.seed(QJsonObject{{"keys", QJsonArray{row}}}));
    const SshKey fetched = await(_core->registry->read(keysProvider).getById(700));
    KeyDialogNotifier* n = _notifier(fetched);
    QCOMPARE(n->state().privateKey, privateKey);
    QCOMPARE(n->state().passphrase, keyfiles::passphrase());
    QVERIFY2(!n->editedKey()->privateKey, "the opened key lives in the form only");
    n->setName(QStringLiteral("renamed"));
    QVERIFY(_fake.clearRequests());
    await(n->save());
    QCOMPARE(_core->requestLines(), (QStringList{"PUT /keys/700", "GET /keys"}));
    const Json body = Json::parse(_core->lastBody(QStringLiteral("PUT")).toStdString());
    QCOMPARE(body["name"], Json("renamed"));
    QVERIFY(body["private_key"].is_null() && body["passphrase"].is_null());
    const QString sentKey = QString::fromStdString(body["encrypted_key"].get<std::string>());
    if (sealed)
        QCOMPARE(sentKey, itemKey);
    else
        QVERIFY(!sentKey.isEmpty());
    QCOMPARE(_open(body), item);
}

// With the vault locked an edited key opens with an empty private key, and a valid form shows the lock text in
// a snack bar, sends nothing and is reported.
void TestKeyDialog::lockedVaultSendsNothing()
{
    const SealedItem s = _core->crypto.encryptVaultItem(
        Json{{"private_key", _keys.privateKey("ed25519").toStdString()}, {"passphrase", nullptr}},
        *_core->registry->read(vaultProvider).state().publicKey());
    QVERIFY(_fake.seed(QJsonObject{{"keys",
                                    QJsonArray{QJsonObject{{"id", 701},
                                                           {"name", "k"},
                                                           {"encrypted_blob", *s.blob},
                                                           {"nonce", *s.nonce},
                                                           {"encrypted_key", *s.key}}}}}));
    _core->registry->read(vaultProvider).lock();
    KeyDialogNotifier* edit = _notifier(await(_core->registry->read(keysProvider).getById(701)));
    QCOMPARE(edit->state().privateKey, QString());

    KeyDialogNotifier* n = _notifier();
    n->setName(QStringLiteral("k"));
    n->setPrivateKey(_keys.privateKey("ed25519"));
    QSignalSpy snack(n, &KeyDialogNotifier::snack);
    QVERIFY(_fake.clearRequests());
    await(n->save());
    QCOMPARE(snack.size(), 1);
    QCOMPARE(snack.at(0).at(0).toString(), QStringLiteral("Exception: Unlock your vault before saving SSH keys."));
    QCOMPARE(_core->requestLines(), QStringList());
    QCOMPARE(n->state().saving, false);
    QCOMPARE(n->state().privateKey, _keys.privateKey("ed25519"));
    QCOMPARE(_core->reportsOf(QStringLiteral("keys.createDialog")).size(), 1);
}

// A failed request shows the service's message; the report names the feature, the operation and the key's id,
// and neither it nor the fake's log of the request holds the private key or the passphrase.
void TestKeyDialog::failedSaveKeepsSecretsOutOfTheReport()
{
    QVERIFY(_fake.seed(QJsonObject{{"keys", QJsonArray{QJsonObject{{"id", 702}, {"name", "k"}}}}}));
    SshKey key;
    key.id = 702;
    key.name = QStringLiteral("k");
    KeyDialogNotifier* n = _notifier(key);
    n->setPrivateKey(_keys.privateKey("rsa-pem-encrypted"));
    n->setPassphrase(keyfiles::passphrase());
    QVERIFY(!_fake
                 .override(QJsonObject{{"method", "PUT"},
                                       {"path", "/api/keys/702"},
                                       {"status", 500},
                                       {"json", QJsonObject{{"message", "Storage is full"}}}})
                 .isEmpty());
    QSignalSpy snack(n, &KeyDialogNotifier::snack);
    await(n->save());
    QCOMPARE(snack.size(), 1);
    QCOMPARE(snack.at(0).at(0).toString(), QStringLiteral("Storage is full"));
    QCOMPARE(_core->reportsOf(QStringLiteral("keys.updateDialog")).size(), 1);
    for (const SentryEvent& e : _core->sink->events) {
        const QString text = QString::fromStdString(e.toJson().dump());
        QVERIFY2(!text.contains(QStringLiteral("PRIVATE KEY")) && !text.contains(keyfiles::passphrase()),
                 "no secret in a report");
        if (e.operation == QStringLiteral("keys.updateDialog"))
            QCOMPARE(e.korvaneContext->value("key_id", Json()), Json(702));
    }
    const QString logged = QString::fromUtf8(QJsonDocument(_fake.requests()).toJson());
    QVERIFY2(!logged.contains(QStringLiteral("PRIVATE KEY")) && !logged.contains(keyfiles::passphrase()),
             "no secret reached the service in the clear");
}

// A key saved through the form and read back with getById logs in to the sshd fixture: the sealed item holds
// the whole key and its passphrase.
void TestKeyDialog::savedKeyLogsIn()
{
    QFile file(_sshd->encryptedKeyPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    KeyDialogNotifier* n = _notifier();
    n->setName(QStringLiteral("fixture"));
    n->setPrivateKey(QString::fromUtf8(file.readAll()));
    n->setPassphrase(_sshd->keyPassphrase());
    await(n->save());
    QCOMPARE(errorText(n->state().privateKeyError), QString());
    const QList<SshKey> listed = _core->registry->read(keysProvider).state();
    QCOMPARE(listed.size(), 1);
    QVERIFY2(!listed.first().privateKey, "the list keeps keys sealed");
    const SshKey key = await(_core->registry->read(keysProvider).getById(listed.first().id));
    QVERIFY(key.privateKey && key.passphrase);
    HostTestService service(*_core->reporter);
    const HostTestResult result = await(service.test(
        HostTestRequest{_sshd->host(), _sshd->port(), _sshd->user(), std::nullopt, key.privateKey, key.passphrase},
        [](SshHostKey) -> QCoro::Task<bool> { co_return true; }));
    QCOMPARE(result.os, QStringLiteral("linux"));
}

QTEST_MAIN(TestKeyDialog)
#include "tst_keydialog.moc"
