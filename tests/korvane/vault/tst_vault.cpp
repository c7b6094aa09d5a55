// The vault's cryptography: item sealing and opening, the vault setup payload, remembered pairs, and the
// format checked against an independent implementation (PyNaCl, nacl_peer.py).
#include "AwaitTask.h"
#include "TestPaths.h"

#include "services/SodiumCryptoService.h"

#include <QProcess>
#include <QtTest>

#include <sodium.h>

#include <functional>

using namespace korvane;

namespace {

// fromBase64 skips characters outside the alphabet instead of failing, so this helper suits
// measuring and altering texts the service made, not checking whether a text is valid base64.
QByteArray b64d(const QString& text)
{
    return QByteArray::fromBase64(text.toLatin1());
}

QString b64e(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The bytes can be read only through a ReadAccess, which stays alive here until the text is built.
// The result is an ordinary string outside the guarded memory, needed as input for
// restoreVaultKeyPair and for the Python peer.
QString secretKeyBase64(const VaultKeyPair& pair)
{
    GuardedBytes::ReadAccess r(pair.secretKey());
    return b64e(QByteArray(reinterpret_cast<const char*>(r.data()), static_cast<qsizetype>(r.size())));
}

// Starts from an object, so the result is one even without fields; a nullptr value becomes JSON
// null, and a name given twice keeps the last value.
Json item(std::initializer_list<std::pair<const char*, Json>> fields)
{
    Json j = Json::object();
    for (const auto& [k, v] : fields)
        j[k] = v;
    return j;
}

// A sealed item whose plaintext is exactly `plaintext`, made with libsodium directly (to reach inputs our own
// sealing never produces).
SealedItem sealRaw(const QByteArray& plaintext, const QByteArray& recipient)
{
    // Each call draws its own item key, used for this one text and then sealed to the recipient,
    // which is the same layout the service opens.
    unsigned char key[crypto_secretbox_KEYBYTES];
    crypto_secretbox_keygen(key);
    QByteArray nonce(crypto_secretbox_NONCEBYTES, Qt::Uninitialized);
    randombytes_buf(nonce.data(), nonce.size());
    // The blob is the plaintext plus a 16-byte authentication tag, so "[1,2]" with its 5 bytes
    // gives 21.
    QByteArray blob(plaintext.size() + crypto_secretbox_MACBYTES, Qt::Uninitialized);
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(blob.data()),
                          reinterpret_cast<const unsigned char*>(plaintext.constData()), plaintext.size(),
                          reinterpret_cast<const unsigned char*>(nonce.constData()), key);
    // The sealed key takes 32 bytes of key and 48 of sealed-box overhead, 80 together. The
    // recipient must be a raw 32-byte public key, not its base64 text, since libsodium reads that
    // many bytes without a length.
    QByteArray sealed(crypto_secretbox_KEYBYTES + crypto_box_SEALBYTES, Qt::Uninitialized);
    crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()), key, sizeof key,
                    reinterpret_cast<const unsigned char*>(recipient.constData()));
    return SealedItem{b64e(blob), b64e(nonce), b64e(sealed)};
}

// Runs the independent implementation on one request.
Json peer(const Json& request)
{
    // The path of the script comes from the environment, so the variable must be set for the tests
    // that call this function.
    const QString script = qEnvironmentVariable("KORVANE_NACL_PEER");
    const QString python = testpaths::debianPython();
    QProcess p;
    p.start(python, {script});
    if (!p.waitForStarted(120000))
        throw std::runtime_error("python3 did not start: run scripts/install-deps.sh");
    p.write(QByteArray::fromStdString(request.dump()));
    // Closing the input marks the end of the request; a script that reads to the end of its input
    // would otherwise keep waiting.
    p.closeWriteChannel();
    p.waitForFinished(300000); // the moderate derivation on a loaded machine: minutes, not a hang
    // Exit code 3 stands for the missing module here. It has to be looked at before the general
    // check below, which would also catch it but give a less helpful message.
    if (p.exitCode() == 3)
        throw std::runtime_error("python3-nacl is missing: run scripts/install-deps.sh");
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("nacl_peer.py failed: " + p.readAllStandardError().toStdString());
    return Json::parse(p.readAllStandardOutput().toStdString());
}

// Throws when the name is absent or its value is not a string, so an unexpected answer ends the
// test instead of comparing as an empty text.
QString text(const Json& j, const char* key)
{
    return QString::fromStdString(j.at(key).get<std::string>());
}

// What a failing call must throw: the exception kind and a part of its text.
enum class Fails { Library, Format, Argument, Logic };

// Runs the call and compares what it throws with the expected kind and text. The first matching
// clause wins, so the general std::logic_error stands last, and an exception of a type not listed
// leaves this function. A failed check returns only from here, not from the test that called it.
void expectFailure(const std::function<void()>& call, Fails kind, const QString& textPart)
{
    try {
        call();
    } catch (const SodiumException& e) {
        QCOMPARE(kind, Fails::Library);
        QVERIFY2(QString::fromUtf8(e.what()).contains(textPart), e.what());
        // Library failures must carry the fixed text of the exception class as well as the name of
        // the libsodium function that failed.
        QVERIFY(QString::fromUtf8(e.what()).contains(QLatin1String(SodiumException::kLibraryFailureText)));
        return;
    } catch (const VaultFormatException& e) {
        QCOMPARE(kind, Fails::Format);
        QVERIFY2(QString::fromUtf8(e.what()).contains(textPart), e.what());
        return;
    } catch (const VaultArgumentException& e) {
        QCOMPARE(kind, Fails::Argument);
        QVERIFY2(QString::fromUtf8(e.what()).contains(textPart), e.what());
        return;
    } catch (const std::logic_error& e) {
        QCOMPARE(kind, Fails::Logic);
        QVERIFY2(QString::fromUtf8(e.what()).contains(textPart), e.what());
        return;
    }
    // Reached only when the call returned normally, as each clause above returns.
    QFAIL("the call did not fail");
}

} // namespace

// Both types appear as columns in the data tables below, which Qt Test allows only for declared
// metatypes.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(Fails)

class TestVault : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others, and the data slots depend on that:
    // openFailures_data and restorePair_data already read the key pairs.
    void initTestCase();

    void itemRoundTrip_data();
    void itemRoundTrip();
    void resealWithExistingKey();
    void openFailures_data();
    void openFailures();
    void bytesRoundTrip();

    void createAndUnlockVault();
    void saltOfAnotherLengthIsRefused();
    void restorePair_data();
    void restorePair();

    void independentImplementationOpensOurs();
    void oursOpensIndependentImplementation();

    void guardedMemoryIsGoneAfterRelease();

private:
    // Shared by all tests and filled in initTestCase. A test must not release _pair or _otherPair,
    // because later tests still use them; one that needs a released pair makes its own.
    std::optional<SodiumCryptoService> _crypto;
    std::shared_ptr<VaultKeyPair> _pair;
    std::shared_ptr<VaultKeyPair> _otherPair;
};

void TestVault::initTestCase()
{
    _crypto.emplace();
    _pair = _crypto->randomBoxKeyPair();
    _otherPair = _crypto->randomBoxKeyPair();
    // The byte counts written out in the later tests rest on these three lengths, so a change here
    // explains failures further down.
    QCOMPARE(_crypto->pwhashSaltBytes(), 16u);
    QCOMPARE(_crypto->secretKeyBytes(), 32u);
    QCOMPARE(_crypto->secretBoxNonceBytes(), 24u);
}

void TestVault::itemRoundTrip_data()
{
    QTest::addColumn<Json>("map");
    QTest::addColumn<bool>("hostCredentials");
    QTest::addRow("snippet texts") << item({{"command", "ls -la"}, {"description", "list"}}) << false;
    QTest::addRow("absent value seals as null and opens as null")
        << item({{"private_key", "-----BEGIN-----"}, {"passphrase", nullptr}}) << false;
    QTest::addRow("non-ASCII text") << item({{"content", "Grüße, 你好 ✓"}}) << false;
    QTest::addRow("empty map") << Json::object() << false;
    QTest::addRow("host credentials") << item({{"password", "pw"}, {"privateKey", nullptr}, {"passphrase", ""}})
                                      << true;
}

void TestVault::itemRoundTrip()
{
    QFETCH(Json, map);
    QFETCH(bool, hostCredentials);
    const QString pub = _pair->publicKeyBase64();
    // Seals the same map anew on each call, through the function that the row asks for.
    auto sealOnce = [&]() {
        if (!hostCredentials)
            return _crypto->encryptVaultItem(map, pub);
        return _crypto->encryptHostCredentials(map, pub);
    };
    const SealedItem a = sealOnce();
    const SealedItem b = sealOnce();

    // The plaintext is the compact dump of the map, and the tag adds 16 bytes: the empty map is
    // "{}", 2 bytes, and gives a blob of 18.
    const int plaintextBytes = static_cast<int>(map.dump().size());
    QCOMPARE(b64d(*a.blob).size(), plaintextBytes + 16);
    QCOMPARE(b64d(*a.nonce).size(), 24);
    // 32 bytes of item key plus 48 of sealed-box overhead, whatever the size of the item.
    QCOMPARE(b64d(*a.key).size(), 80);
    // Two sealings of one map must differ in all three parts, which shows that neither the nonce
    // nor the item key is reused.
    QVERIFY(*a.nonce != *b.nonce);
    QVERIFY(*a.blob != *b.blob);
    QVERIFY(*a.key != *b.key);

    for (const SealedItem& sealed : {a, b}) {
        const Json opened = hostCredentials
            ? _crypto->decryptHostCredentials(*sealed.blob, *sealed.key, *sealed.nonce, *_pair)
            : _crypto->decryptVaultItem(*sealed.blob, *sealed.key, *sealed.nonce, *_pair);
        // Compared as values first and then as text, because equal values alone need not prove the
        // same order of keys.
        QCOMPARE(opened, map);
        QCOMPARE(opened.dump(), map.dump()); // key order kept
    }
}

void TestVault::resealWithExistingKey()
{
    const SealedItem first = _crypto->encryptVaultItem(item({{"command", "old"}}), _pair->publicKeyBase64());
    const Json edited = item({{"command", "new"}, {"description", nullptr}});
    // The existing sealed key is opened with the pair and used again for the edited text, which is
    // why this call needs the whole pair where encryptVaultItem needs just the public key.
    const SealedItem second = _crypto->encryptVaultItemWithExistingKey(edited, *first.key, *_pair);
    QCOMPARE(*second.key, *first.key);
    // The item key stays the same, so the nonce must be new: the same key and nonce together would
    // encrypt two texts with one keystream.
    QVERIFY(*second.nonce != *first.nonce);
    QCOMPARE(_crypto->decryptVaultItem(*second.blob, *second.key, *second.nonce, *_pair), edited);
    // Only the holder of the pair can re-seal.
    expectFailure([&] { _crypto->encryptVaultItemWithExistingKey(edited, *first.key, *_otherPair); }, Fails::Library,
                  "crypto_box_seal_open");
}

void TestVault::openFailures_data()
{
    // Each row carries a function that takes a properly sealed item and returns the damaged one,
    // so openFailures can treat every row alike.
    QTest::addColumn<std::function<SealedItem(const SealedItem&)>>("spoil");
    QTest::addColumn<bool>("forOtherAccount");
    QTest::addColumn<Fails>("kind");
    QTest::addColumn<QString>("textPart");
    using Spoil = std::function<SealedItem(const SealedItem&)>;
    const Spoil same = [](const SealedItem& s) { return s; };
    // The item itself stays intact; it fails because openFailures seals it to the other pair and
    // still opens it with _pair.
    QTest::addRow("sealed to another account") << same << true << Fails::Library << "crypto_box_seal_open";
    QTest::addRow("one ciphertext bit flipped") << Spoil([](SealedItem s) {
        QByteArray blob = b64d(*s.blob);
        // libsodium puts the 16-byte tag first, so byte 3 belongs to the tag. A changed bit in the
        // text behind it would fail the same check.
        blob[3] = static_cast<char>(blob[3] ^ 1);
        s.blob = b64e(blob);
        return s;
    }) << false << Fails::Library << "crypto_secretbox_open_easy";
    QTest::addRow("ciphertext shorter than the tag") << Spoil([](SealedItem s) {
        // One byte less than the tag, so the length check has to refuse it as a format error
        // before libsodium is asked.
        s.blob = b64e(b64d(*s.blob).left(15));
        return s;
    }) << false << Fails::Format << "shorter than its authentication tag";
    QTest::addRow("another item's nonce") << Spoil([](SealedItem s) {
        // This nonce has the right length and the wrong value, so it passes the format check and
        // fails only at authentication.
        s.nonce = b64e(QByteArray(24, 'n'));
        return s;
    }) << false << Fails::Library << "crypto_secretbox_open_easy";
    QTest::addRow("nonce of 23 bytes") << Spoil([](SealedItem s) {
        s.nonce = b64e(b64d(*s.nonce).left(23));
        return s;
    }) << false << Fails::Format << "nonce must be 24 bytes";
    QTest::addRow("sealed key is not base64") << Spoil([](SealedItem s) {
        // The space and the exclamation mark are outside the base64 alphabet. The service must
        // refuse them, where the b64d helper above would skip them.
        s.key = QStringLiteral("not base64!");
        return s;
    }) << false << Fails::Format << "invalid base64";
    QTest::addRow("sealed key cut short") << Spoil([](SealedItem s) {
        s.key = b64e(b64d(*s.key).left(79));
        return s;
    }) << false << Fails::Format << "sealed item key must be 80 bytes";
    // Taken as raw bytes and captured by value below, because the functions stay in the table and
    // run after this slot has returned.
    const QByteArray recipient = _pair->publicKey();
    // These rows ignore the item they are given and seal their own plaintext correctly, so
    // decryption succeeds and the failure can come only from reading the JSON.
    const auto plaintext = [recipient](QByteArray bytes) {
        return Spoil([recipient, bytes](const SealedItem&) { return sealRaw(bytes, recipient); });
    };
    // The text is valid JSON, but an item must have an object at the top.
    QTest::addRow("plaintext is a JSON array") << plaintext("[1,2]") << false << Fails::Format << "not a JSON object";
    QTest::addRow("plaintext is cut-off JSON") << plaintext("{\"a\":") << false << Fails::Format << "not UTF-8 JSON";
    // The byte 0xc3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xbf after it;
    // 0x28 is an ordinary bracket.
    QTest::addRow("plaintext is not UTF-8")
        << plaintext("{\"a\":\"\xc3\x28\"}") << false << Fails::Format << "not UTF-8 JSON";
}

void TestVault::openFailures()
{
    QFETCH(std::function<SealedItem(const SealedItem&)>, spoil);
    QFETCH(bool, forOtherAccount);
    QFETCH(Fails, kind);
    QFETCH(QString, textPart);
    // This picks only whom the item is sealed to; it is opened with _pair in each case.
    const VaultKeyPair& recipient = forOtherAccount ? *_otherPair : *_pair;
    const SealedItem sealed =
        spoil(_crypto->encryptVaultItem(item({{"password", "hunter2"}}), recipient.publicKeyBase64()));
    expectFailure([&] { _crypto->decryptVaultItem(*sealed.blob, *sealed.key, *sealed.nonce, *_pair); }, kind, textPart);
}

void TestVault::bytesRoundTrip()
{
    const GuardedBytes key = _crypto->randomSecretKey();
    // The explicit length keeps the leading zero byte, at which a plain C string would end. The
    // twelfth byte is the literal's own closing zero, so zeros are tested at both ends.
    const QByteArray bytes("\x00\x01 binary \xff", 12);
    const SodiumCipherText sealed = _crypto->encryptBytes(key, bytes);
    QCOMPARE(b64d(sealed.cipherText).size(), bytes.size() + 16);
    QCOMPARE(_crypto->decryptBytes(sealed.cipherText, key, sealed.nonce), bytes);
    // Compared as exact text, which fixes the names of the two fields and their order.
    QCOMPARE(sealed.toJson().dump(),
             "{\"cipherText\":\"" + sealed.cipherText.toStdString() + "\",\"nonce\":\"" + sealed.nonce.toStdString() +
                 "\"}");
    const GuardedBytes otherKey = _crypto->randomSecretKey();
    expectFailure([&] { _crypto->decryptBytes(sealed.cipherText, otherKey, sealed.nonce); }, Fails::Library,
                  "crypto_secretbox_open_easy");
}

void TestVault::createAndUnlockVault()
{
    const QString password = QStringLiteral("correct horse ✓");
    const VaultSetupPayload payload = testwait::await(_crypto->createVault(password));
    QCOMPARE(b64d(payload.publicKey).size(), 32);
    // The 32-byte private key is stored encrypted under the master key, and the tag makes it 48
    // bytes.
    QCOMPARE(b64d(payload.encryptedPrivateKey).size(), 48);
    QCOMPARE(b64d(payload.privateKeySalt).size(), 16);
    QCOMPARE(b64d(payload.privateKeyNonce).size(), 24);
    const Json json = payload.toJson();
    // The expected text goes through parse and dump too, so both sides get the same spacing and
    // escaping and only the fields can differ.
    QCOMPARE(json.dump(),
             Json::parse(R"({"public_key":")" + payload.publicKey.toStdString() + R"(","encrypted_private_key":")" +
                         payload.encryptedPrivateKey.toStdString() + R"(","private_key_salt":")" +
                         payload.privateKeySalt.toStdString() + R"(","private_key_nonce":")" +
                         payload.privateKeyNonce.toStdString() + R"("})")
                 .dump());

    // The independent implementation derives the same master key and finds the same pair.
    const Json peerAnswer = peer({{"op", "unlock"}, {"payload", json}, {"password", password.toStdString()}});
    QCOMPARE(text(peerAnswer, "public_key"), payload.publicKey);

    // All arguments but the password are texts from the payload, and the nonce comes before the
    // salt; the compiler would not notice if they were swapped.
    const std::shared_ptr<VaultKeyPair> pair = testwait::await(_crypto->unlockVault(
        payload.encryptedPrivateKey, password, payload.privateKeyNonce, payload.privateKeySalt, payload.publicKey));
    QCOMPARE(pair->publicKeyBase64(), payload.publicKey);
    // Sealing needs only the public key of the payload, so opening the item shows that the
    // unlocked secret key belongs to it.
    const SealedItem sealed = _crypto->encryptVaultItem(item({{"k", "v"}}), payload.publicKey);
    QCOMPARE(_crypto->decryptVaultItem(*sealed.blob, *sealed.key, *sealed.nonce, *pair), item({{"k", "v"}}));

    // The password lacks just its last two characters. It still gives a master key, but a
    // different one, so the error appears when the private key is decrypted and not during the
    // derivation.
    expectFailure(
        [&] {
            testwait::await(_crypto->unlockVault(payload.encryptedPrivateKey, QStringLiteral("correct horse"),
                                                 payload.privateKeyNonce, payload.privateKeySalt, payload.publicKey));
        },
        Fails::Library, "crypto_secretbox_open_easy");
    // Another vault's public key: the pair check cannot open its probe.
    expectFailure(
        [&] {
            testwait::await(_crypto->unlockVault(payload.encryptedPrivateKey, password, payload.privateKeyNonce,
                                                 payload.privateKeySalt, _otherPair->publicKeyBase64()));
        },
        Fails::Library, "crypto_box_seal_open");
}

void TestVault::saltOfAnotherLengthIsRefused()
{
    try {
        // One byte short of the 16 required. The test has its own try block because expectFailure
        // does not look at the argument name.
        testwait::await(_crypto->deriveMasterKey(QStringLiteral("pw"), QByteArray(15, 's')));
        QFAIL("a 15-byte salt was hashed");
    } catch (const VaultArgumentException& e) {
        QCOMPARE(e.argumentName(), QStringLiteral("salt"));
        QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("must be exactly 16 bytes")), e.what());
    }
}

void TestVault::restorePair_data()
{
    QTest::addColumn<QString>("publicKey");
    QTest::addColumn<QString>("secretKey");
    // An empty value means that the row must succeed; otherwise it holds the expected kind of
    // failure.
    QTest::addColumn<std::optional<Fails>>("kind");
    QTest::addColumn<QString>("textPart");
    QTest::addRow("the remembered pair") << _pair->publicKeyBase64() << secretKeyBase64(*_pair)
                                         << std::optional<Fails>() << QString();
    // Both keys are well formed, so length checks cannot find the mismatch; it shows only when
    // something sealed to the public key is opened with the secret one.
    QTest::addRow("secret key of another pair") << _pair->publicKeyBase64() << secretKeyBase64(*_otherPair)
                                                << std::optional<Fails>(Fails::Library) << "crypto_box_seal_open";
    QTest::addRow("secret key not base64") << _pair->publicKeyBase64() << QStringLiteral("%%%%")
                                           << std::optional<Fails>(Fails::Format) << "invalid base64 in secret key";
    // One byte too few here and one too many in the next row, so the length has to match exactly.
    QTest::addRow("secret key of 31 bytes") << _pair->publicKeyBase64() << b64e(QByteArray(31, 's'))
                                            << std::optional<Fails>(Fails::Format) << "secret key must be 32 bytes";
    QTest::addRow("public key of 33 bytes") << b64e(QByteArray(33, 'p')) << secretKeyBase64(*_pair)
                                            << std::optional<Fails>(Fails::Format) << "public key must be 32 bytes";
}

void TestVault::restorePair()
{
    QFETCH(QString, publicKey);
    QFETCH(QString, secretKey);
    QFETCH(std::optional<Fails>, kind);
    QFETCH(QString, textPart);
    if (!kind) {
        const auto pair = testwait::await(_crypto->restoreVaultKeyPair(publicKey, secretKey));
        QCOMPARE(pair->publicKeyBase64(), publicKey);
        // The comparison with _pair holds because the one row that succeeds restores exactly that
        // pair; another such row would need its own expected key.
        QCOMPARE(secretKeyBase64(*pair), secretKeyBase64(*_pair));
        return;
    }
    expectFailure([&] { testwait::await(_crypto->restoreVaultKeyPair(publicKey, secretKey)); }, *kind, textPart);
}

void TestVault::independentImplementationOpensOurs()
{
    // A text, a number and a null, so the types of the values have to survive the way through the
    // other implementation as well.
    const Json map = item({{"remote_host", "10.0.0.5"}, {"remote_port", 5432}, {"bind_address", nullptr}});
    const SealedItem sealed = _crypto->encryptVaultItem(map, _pair->publicKeyBase64());
    const Json answer = peer({{"op", "open"},
                              {"encrypted_blob", sealed.blob->toStdString()},
                              {"nonce", sealed.nonce->toStdString()},
                              {"encrypted_key", sealed.key->toStdString()},
                              {"public_key", _pair->publicKeyBase64().toStdString()},
                              {"secret_key", secretKeyBase64(*_pair).toStdString()}});
    QCOMPARE(answer.at("item"), map);
}

void TestVault::oursOpensIndependentImplementation()
{
    // The non-ASCII letter checks that both sides treat the text as UTF-8. The peer gets only the
    // public key, which is enough for sealing.
    const Json map = item({{"api_key", "sk-ü"}, {"endpoint_url", nullptr}, {"model", "m"}});
    const Json sealed = peer({{"op", "seal"}, {"item", map}, {"recipient", _pair->publicKeyBase64().toStdString()}});
    QCOMPARE(_crypto->decryptVaultItem(text(sealed, "encrypted_blob"), text(sealed, "encrypted_key"),
                                       text(sealed, "nonce"), *_pair),
             map);
}

void TestVault::guardedMemoryIsGoneAfterRelease()
{
    // A pair of its own, because the release cannot be undone and _pair is shared.
    auto pair = _crypto->randomBoxKeyPair();
    const QString pub = pair->publicKeyBase64();
    const SealedItem sealed = _crypto->encryptVaultItem(item({{"k", "v"}}), pub);
    pair->release();
    QVERIFY(pair->isReleased());
    // The item is intact and was sealed to this very pair, so the release is the only cause left.
    // It is reported as a logic error, not as a failed decryption.
    expectFailure([&] { _crypto->decryptVaultItem(*sealed.blob, *sealed.key, *sealed.nonce, *pair); }, Fails::Logic,
                  "released");
    pair->release(); // a second release does nothing

    GuardedBytes key = _crypto->randomSecretKey();
    GuardedBytes moved = std::move(key);
    // Reading key after the move is intended: a moved-from GuardedBytes must count as released, so
    // that only one object owns the memory.
    QVERIFY(key.isReleased());
    QVERIFY(!moved.isReleased());
    // Creating the access must already throw, before there is a pointer through which the memory
    // could be read.
    expectFailure([&] { GuardedBytes::ReadAccess r(key); }, Fails::Logic, "after release");
}

// Without a GUI application the tests need no display; the core application is enough for QProcess
// and the event loop.
QTEST_GUILESS_MAIN(TestVault)
#include "tst_vault.moc"
