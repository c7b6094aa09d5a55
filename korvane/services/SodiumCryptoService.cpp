/*
 * Seals and opens vault data with libsodium: the master password yields a key that seals the box
 * secret key, and the box pair in turn opens the item keys that seal the items. Texts come in as
 * base64, are decoded and checked for length, and pass through a few shared helpers that the
 * public methods combine. Sealing an item goes from JSON to a secret box, and opening runs the
 * same steps backwards to a JSON object. Bad input throws VaultFormatException or
 * VaultArgumentException, and a libsodium call that returns non-zero throws SodiumException. The
 * service must be constructed first, because its constructor initialises the library.
 */
#include "services/SodiumCryptoService.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThreadPool>

#include <sodium.h>

#include <cstring>
#include <string>

namespace korvane {

namespace {

// Any fixed text of 25 ASCII characters: sealed to the pair's public key and opened with the pair.
constexpr char kPairProbe[] = "korvane vault pair check.";
// sizeof counts the terminating NUL, so the array has 26 bytes and the text 25.
static_assert(sizeof(kPairProbe) - 1 == 25);

QString toBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Decodes a base64 text (standard alphabet, padded). `what` names the field in the error.
QByteArray fromBase64(const QString& text, const char* what)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt's decoder also accepts text with its padding left off: "YWI" would decode to two bytes.
    // The length test refuses it, so "YWI=" is the one accepted spelling. An empty text decodes to
    // an empty array without an error; the length checks of the callers catch it.
    if (!decoded || (text.size() % 4) != 0)
        throw VaultFormatException(std::string("invalid base64 in ") + what);
    return decoded.decoded;
}

void expectLength(const QByteArray& bytes, std::size_t length, const char* what)
{
    if (static_cast<std::size_t>(bytes.size()) != length)
        throw VaultFormatException(std::string(what) + " must be " + std::to_string(length) + " bytes, not " +
                                   std::to_string(bytes.size()));
}

// Decodes a base64 secret straight into guarded memory, so that no plain copy of the secret is made on the
// way; the Latin-1 copy of the text is wiped.
GuardedBytes guardedFromBase64(const QString& text, std::size_t length, const char* what)
{
    QByteArray latin = text.toLatin1();
    // Allocated at its final size before decoding, so the decoder cannot write past it: a text
    // that holds more than `length` bytes makes the call fail and is reported as invalid base64.
    GuardedBytes out(length);
    std::size_t written = 0;
    const char* end = nullptr;
    int rc = -1;
    {
        GuardedBytes::WriteAccess access(out);
        rc = sodium_base642bin(access.data(), length, latin.constData(), static_cast<std::size_t>(latin.size()),
                               nullptr, &written, &end, sodium_base64_VARIANT_ORIGINAL);
    }
    // Because `end` is passed, libsodium stops at the first character it cannot use and leaves it
    // to us to see that the whole text was consumed. The comparison has to come before the wipe,
    // while `latin` still holds its text.
    const bool whole = rc == 0 && end == latin.constData() + latin.size();
    // Wiped before either throw below, so a refused text is cleared as well.
    secureWipe(latin);
    if (!whole)
        throw VaultFormatException(std::string("invalid base64 in ") + what);
    // Longer input has already failed above, so this catches secrets that are too short.
    if (written != length)
        throw VaultFormatException(std::string(what) + " must be " + std::to_string(length) + " bytes");
    return out;
}

// Turns libsodium's return convention (0 for success) into an exception that names the primitive.
void check(int rc, const char* operation)
{
    if (rc != 0)
        throw SodiumException(operation);
}

// libsodium takes unsigned bytes and Qt stores plain char. The pointer is borrowed: it holds while
// the array is alive and unmodified.
const unsigned char* bytesOf(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Seals `plaintext` under `key` with a fresh nonce.
SodiumCipherText seal(const GuardedBytes& key, const unsigned char* plaintext, std::size_t size)
{
    // The primitive takes a bare pointer and reads the full key length from it, so a short or
    // released key has to be refused here.
    if (key.isReleased() || key.size() != crypto_secretbox_keybytes())
        throw VaultFormatException("the secret-box key must be " + std::to_string(crypto_secretbox_keybytes()) +
                                   " bytes");
    QByteArray nonce(static_cast<qsizetype>(crypto_secretbox_noncebytes()), Qt::Uninitialized);
    // The nonce is not secret, but it must not repeat under one key. With 24 random bytes a repeat
    // is negligible, so no counter has to be stored, and an item key can be used again for an
    // edited item.
    randombytes_buf(nonce.data(), static_cast<std::size_t>(nonce.size()));
    // The authentication tag is part of the ciphertext: a 32-byte secret key gives 48 bytes, an
    // empty plaintext 16.
    QByteArray cipher(static_cast<qsizetype>(size + crypto_secretbox_macbytes()), Qt::Uninitialized);
    GuardedBytes::ReadAccess k(key);
    check(crypto_secretbox_easy(reinterpret_cast<unsigned char*>(cipher.data()), plaintext, size, bytesOf(nonce),
                                k.data()),
          "crypto_secretbox_easy");
    return SodiumCipherText{toBase64(cipher), toBase64(nonce)};
}

// Opens a secret box into guarded memory (at least one byte long, `size` says how much is plaintext).
struct OpenedBox {
    GuardedBytes bytes;
    // Use this rather than bytes.size(): for an empty plaintext it is 0 while the buffer has one
    // byte.
    std::size_t size;
};

OpenedBox openBox(const QByteArray& cipher, const QByteArray& nonce, const GuardedBytes& key)
{
    // Also keeps the unsigned subtraction below from wrapping round to a huge size.
    if (static_cast<std::size_t>(cipher.size()) < crypto_secretbox_macbytes())
        throw VaultFormatException("ciphertext is shorter than its authentication tag");
    expectLength(nonce, crypto_secretbox_noncebytes(), "nonce");
    if (key.isReleased() || key.size() != crypto_secretbox_keybytes())
        throw VaultFormatException("the secret-box key must be " + std::to_string(crypto_secretbox_keybytes()) +
                                   " bytes");
    const std::size_t size = static_cast<std::size_t>(cipher.size()) - crypto_secretbox_macbytes();
    // A ciphertext of exactly 16 bytes is a valid seal of nothing: size is 0 and the buffer still
    // gets one byte.
    OpenedBox out{GuardedBytes(size == 0 ? 1 : size), size};
    {
        GuardedBytes::WriteAccess w(out.bytes);
        GuardedBytes::ReadAccess k(key);
        // The tag is verified as part of opening, so a wrong key, a wrong nonce or a changed
        // ciphertext ends in SodiumException and no plaintext is returned.
        check(crypto_secretbox_open_easy(w.data(), bytesOf(cipher), static_cast<unsigned long long>(cipher.size()),
                                         bytesOf(nonce), k.data()),
              "crypto_secretbox_open_easy");
    }
    return out;
}

// Opens a sealed item key with the pair, into guarded memory.
GuardedBytes openSealedKey(const QString& sealedKeyText, const VaultKeyPair& pair)
{
    const QByteArray sealed = fromBase64(sealedKeyText, "sealed item key");
    // A 32-byte key plus 48 bytes of sealing overhead makes 80. The exact length matters because
    // the opened key is written into a buffer of just 32 bytes.
    expectLength(sealed, crypto_secretbox_keybytes() + crypto_box_sealbytes(), "sealed item key");
    if (pair.isReleased())
        throw std::logic_error("the vault key pair was released while in use");
    GuardedBytes key(crypto_secretbox_keybytes());
    {
        GuardedBytes::WriteAccess w(key);
        GuardedBytes::ReadAccess sk(pair.secretKey());
        check(crypto_box_seal_open(w.data(), bytesOf(sealed), static_cast<unsigned long long>(sealed.size()),
                                   bytesOf(pair.publicKey()), sk.data()),
              "crypto_box_seal_open");
    }
    return key;
}

// Needs just the recipient's public key. A sealed box uses a new ephemeral key pair each time, so
// sealing the same key twice gives different bytes.
QByteArray sealTo(const GuardedBytes& key, const QByteArray& recipient)
{
    expectLength(recipient, crypto_box_publickeybytes(), "recipient public key");
    QByteArray sealed(static_cast<qsizetype>(key.size() + crypto_box_sealbytes()), Qt::Uninitialized);
    GuardedBytes::ReadAccess k(key);
    check(crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()), k.data(), key.size(), bytesOf(recipient)),
          "crypto_box_seal");
    return sealed;
}

// Accepts objects alone, which matches what openItem demands of the opened text. The returned
// string is plaintext in ordinary memory, so the caller has to wipe it.
std::string plaintextOf(const Json& item)
{
    if (!item.is_object())
        throw VaultFormatException("a vault item must be a JSON object");
    return item.dump();
}

// The box is made from the item and its key, while `sealedKey` is passed through untouched: empty
// when the caller fills it in later, or the existing text when an item is sealed again.
SealedItem sealItem(const Json& item, const GuardedBytes& itemKey, QString sealedKey)
{
    std::string plaintext = plaintextOf(item);
    try {
        SodiumCipherText box =
            seal(itemKey, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size());
        secureWipe(plaintext);
        return SealedItem{std::move(box.cipherText), std::move(box.nonce), std::move(sealedKey)};
    } catch (...) {
        // The same wipe as on the success path, since seal can throw on a bad key or a failed
        // primitive.
        secureWipe(plaintext);
        throw;
    }
}

// Opens in two stages: the pair opens the sealed item key, and that key opens the ciphertext. Both
// stages are authenticated, so the JSON parser sees text that was sealed under this item key.
Json openItem(const QString& blob, const QString& sealedKey, const QString& nonce, const VaultKeyPair& pair)
{
    const QByteArray cipher = fromBase64(blob, "ciphertext");
    const QByteArray nonceBytes = fromBase64(nonce, "nonce");
    const GuardedBytes itemKey = openSealedKey(sealedKey, pair);
    const OpenedBox opened = openBox(cipher, nonceBytes, itemKey);
    // Declared after `opened`, so the access ends before the buffer it reads is destroyed.
    GuardedBytes::ReadAccess r(opened.bytes);
    std::optional<Json> parsed =
        parseBoundedJson(std::string_view(reinterpret_cast<const char*>(r.data()), opened.size));
    if (!parsed)
        throw VaultFormatException("the opened vault item is not UTF-8 JSON");
    if (!parsed->is_object())
        throw VaultFormatException("the opened vault item is not a JSON object");
    return std::move(*parsed);
}

// The pair check: a probe sealed to the public key must open with the pair to the same text. A secret key of
// another pair makes the opening fail (SodiumException); a different text throws `mismatch`.
void verifyBoxKeyPair(const VaultKeyPair& pair, const char* mismatch)
{
    // Leaves out the terminating NUL: 25 bytes are sealed, which makes a 73-byte box.
    const std::size_t probeSize = sizeof(kPairProbe) - 1;
    QByteArray sealed(static_cast<qsizetype>(probeSize + crypto_box_sealbytes()), Qt::Uninitialized);
    check(crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()),
                          reinterpret_cast<const unsigned char*>(kPairProbe), probeSize, bytesOf(pair.publicKey())),
          "crypto_box_seal");
    // Ordinary memory will do here, because the probe is a fixed text and not a secret.
    QByteArray opened(static_cast<qsizetype>(probeSize), Qt::Uninitialized);
    {
        GuardedBytes::ReadAccess sk(pair.secretKey());
        check(crypto_box_seal_open(reinterpret_cast<unsigned char*>(opened.data()), bytesOf(sealed),
                                   static_cast<unsigned long long>(sealed.size()), bytesOf(pair.publicKey()),
                                   sk.data()),
              "crypto_box_seal_open");
    }
    if (QString::fromUtf8(opened) != QLatin1String(kPairProbe))
        throw VaultFormatException(mismatch);
}

} // namespace

// The full text reads, for example, "A low-level libsodium operation has failed (crypto_pwhash)".
SodiumException::SodiumException(const std::string& operation)
    : std::runtime_error(std::string(kLibraryFailureText) + " (" + operation + ")")
{}

// The base class is initialised before the member, so the name is still intact when the message is
// built and is moved from afterwards.
VaultArgumentException::VaultArgumentException(QString argumentName, const std::string& message)
    : std::invalid_argument("Invalid argument (" + argumentName.toStdString() + "): " + message)
    , _name(std::move(argumentName))
{}

Json VaultSetupPayload::toJson() const
{
    Json j = Json::object();
    j["public_key"] = publicKey.toStdString();
    j["encrypted_private_key"] = encryptedPrivateKey.toStdString();
    j["private_key_salt"] = privateKeySalt.toStdString();
    j["private_key_nonce"] = privateKeyNonce.toStdString();
    return j;
}

// The key names differ in style from those of VaultSetupPayload ("cipherText" here, snake case
// there). They are part of the stored format, so keep both as they are.
Json SodiumCipherText::toJson() const
{
    Json j = Json::object();
    j["cipherText"] = cipherText.toStdString();
    j["nonce"] = nonce.toStdString();
    return j;
}

SodiumCryptoService::SodiumCryptoService(KeyDerivationCost cost)
    : _cost(cost)
{
    // sodium_init returns 0 the first time and 1 when the library is already initialised, so
    // building several services is fine.
    const int rc = sodium_init();
    if (rc != 0 && rc != 1)
        throw SodiumException("sodium_init");
}

std::size_t SodiumCryptoService::pwhashSaltBytes() const
{
    return crypto_pwhash_saltbytes();
}

std::size_t SodiumCryptoService::secretKeyBytes() const
{
    return crypto_secretbox_keybytes();
}

std::size_t SodiumCryptoService::secretBoxNonceBytes() const
{
    return crypto_secretbox_noncebytes();
}

// Moves the password into guarded memory, hashes it on a pool thread and awaits the result code.
// The key itself stays in the shared job and is moved out after the hashing.
QCoro::Task<GuardedBytes> SodiumCryptoService::deriveMasterKey(QString masterPassword, QByteArray salt) const
{
    if (static_cast<std::size_t>(salt.size()) != crypto_pwhash_saltbytes())
        throw VaultArgumentException(QStringLiteral("salt"),
                                     "must be exactly " + std::to_string(crypto_pwhash_saltbytes()) + " bytes");

    // The worker owns everything it touches: the coroutine may be destroyed while it hashes.
    struct Job {
        GuardedBytes password;
        // The real length, since an empty password still occupies a one-byte buffer.
        std::size_t passwordSize;
        QByteArray salt;
        GuardedBytes key;
    };
    QByteArray utf8 = masterPassword.toUtf8();
    secureWipe(masterPassword); // this call's copy; the caller wipes its own
    auto job = std::make_shared<Job>(Job{GuardedBytes(utf8.isEmpty() ? 1 : static_cast<std::size_t>(utf8.size())),
                                         static_cast<std::size_t>(utf8.size()), salt,
                                         GuardedBytes(crypto_secretbox_keybytes())});
    {
        GuardedBytes::WriteAccess w(job->password);
        std::memcpy(w.data(), utf8.constData(), job->passwordSize);
    }
    // From here on the job's guarded buffer holds the password for the worker; both local copies
    // have been wiped.
    secureWipe(utf8);

    // QPromise can be moved but not copied. The shared pointer lets the worker's lambda hold it,
    // and keeps it alive if the coroutine is destroyed first.
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> done = promise->future();
    promise->start();
    // The limits are inputs of the hash: the same password and salt under another cost give
    // another key. The cost is not written into VaultSetupPayload, so opening a vault relies on a
    // service built with the same cost.
    const bool moderate = _cost == KeyDerivationCost::Moderate;
    const unsigned long long opsLimit = moderate ? crypto_pwhash_opslimit_moderate() : crypto_pwhash_opslimit_min();
    const std::size_t memLimit = moderate ? crypto_pwhash_memlimit_moderate() : crypto_pwhash_memlimit_min();
    // Captures by value, so the worker refers to neither the coroutine frame nor the service.
    QThreadPool::globalInstance()->start([job, promise, opsLimit, memLimit]() {
        int rc = -1;
        {
            GuardedBytes::WriteAccess key(job->key);
            GuardedBytes::ReadAccess password(job->password);
            rc = crypto_pwhash(key.data(), job->key.size(), reinterpret_cast<const char*>(password.data()),
                               job->passwordSize, bytesOf(job->salt), opsLimit, memLimit, crypto_pwhash_alg_default());
        }
        // Comes after the block that closes the password access and before the result is
        // announced, so the password is gone by the time the coroutine goes on.
        job->password.release();
        // Just the return code travels through the future; the key does not leave guarded memory.
        promise->addResult(rc);
        promise->finish();
    });
    const int rc = co_await done;
    // Hashing fails mostly when the memory it needs cannot be allocated.
    check(rc, "crypto_pwhash");
    // The worker may still hold its reference to the job for a moment, but it no longer touches
    // the key once it has finished the promise.
    GuardedBytes key = std::move(job->key);
    co_return key;
}

QCoro::Task<VaultSetupPayload> SodiumCryptoService::createVault(QString masterPassword) const
{
    // A fresh salt for each vault, so the same password leads to a different master key in another
    // vault. It is returned in the payload because unlocking needs it again.
    QByteArray salt(static_cast<qsizetype>(crypto_pwhash_saltbytes()), Qt::Uninitialized);
    randombytes_buf(salt.data(), static_cast<std::size_t>(salt.size()));
    const GuardedBytes masterKey = co_await deriveMasterKey(std::move(masterPassword), salt);

    const std::shared_ptr<VaultKeyPair> pair = randomBoxKeyPair();
    SodiumCipherText sealedSecret;
    // The read access lives inside the try block, so it has ended before the pair is released on
    // either path.
    try {
        GuardedBytes::ReadAccess sk(pair->secretKey());
        sealedSecret = seal(masterKey, sk.data(), sk.size());
    } catch (...) {
        pair->release();
        throw;
    }
    pair->release();
    // The four fields are all QString, so the compiler would not notice two of them swapped: the
    // order is public key, sealed secret key, salt, nonce.
    co_return VaultSetupPayload{pair->publicKeyBase64(), sealedSecret.cipherText, toBase64(salt), sealedSecret.nonce};
}

QCoro::Task<std::shared_ptr<VaultKeyPair>> SodiumCryptoService::unlockVault(QString encryptedPrivateKey,
                                                                            QString masterPassword, QString nonce,
                                                                            QString salt, QString publicKey) const
{
    // Decoding and these length checks come before the derivation, so a malformed vault fails
    // without the cost of hashing. The salt length is checked in deriveMasterKey, the nonce length
    // in openBox.
    const QByteArray cipher = fromBase64(encryptedPrivateKey, "encrypted private key");
    const QByteArray nonceBytes = fromBase64(nonce, "private key nonce");
    const QByteArray saltBytes = fromBase64(salt, "private key salt");
    QByteArray publicBytes = fromBase64(publicKey, "public key");
    expectLength(publicBytes, crypto_box_publickeybytes(), "public key");
    // 32 key bytes plus the 16-byte tag, 48 in all. This also guarantees that the opened buffer is
    // exactly as long as a secret key, so its bytes can be moved into the pair without their
    // separate size.
    expectLength(cipher, crypto_box_secretkeybytes() + crypto_secretbox_macbytes(), "encrypted private key");

    const GuardedBytes masterKey = co_await deriveMasterKey(std::move(masterPassword), saltBytes);
    // Opened straight into guarded memory: the plain secret key never sits in ordinary memory.
    OpenedBox secret = openBox(cipher, nonceBytes, masterKey);
    auto pair = std::make_shared<VaultKeyPair>(std::move(publicBytes), std::move(secret.bytes));
    try {
        // A wrong password has already failed in openBox. This check is for the public key, which
        // is stored beside the seal and not covered by it.
        verifyBoxKeyPair(*pair, "Vault private key does not match public key");
    } catch (...) {
        pair->release();
        throw;
    }
    co_return pair;
}

// Takes the secret key as it is, with no password and no derivation, so the probe is what shows
// that the two halves belong together.
QCoro::Task<std::shared_ptr<VaultKeyPair>> SodiumCryptoService::restoreVaultKeyPair(QString publicKey,
                                                                                    QString secretKey) const
{
    QByteArray publicBytes = fromBase64(publicKey, "public key");
    expectLength(publicBytes, crypto_box_publickeybytes(), "public key");
    GuardedBytes secret = guardedFromBase64(secretKey, crypto_box_secretkeybytes(), "secret key");
    // Our copy of the base64 text goes too (the caller's own copy is the caller's to wipe).
    secureWipe(secretKey);
    auto pair = std::make_shared<VaultKeyPair>(std::move(publicBytes), std::move(secret));
    try {
        verifyBoxKeyPair(*pair, "Stored vault private key does not match public key");
    } catch (...) {
        pair->release();
        throw;
    }
    co_return pair;
}

SealedItem SodiumCryptoService::encryptVaultItem(const Json& item, const QString& recipientPublicKey) const
{
    const QByteArray recipient = fromBase64(recipientPublicKey, "recipient public key");
    // Refuses a bad recipient before a key is made and the item is turned into plaintext; sealTo
    // checks the length again.
    expectLength(recipient, crypto_box_publickeybytes(), "recipient public key");
    const GuardedBytes itemKey = randomSecretKey();
    // The sealed key is left empty here and filled in on the next line.
    SealedItem sealed = sealItem(item, itemKey, QString());
    sealed.key = toBase64(sealTo(itemKey, recipient));
    return sealed;
}

SealedItem SodiumCryptoService::encryptVaultItemWithExistingKey(const Json& item, const QString& encryptedKey,
                                                                const VaultKeyPair& keyPair) const
{
    // The item key has to be opened with the pair first, so this works just for the pair the key
    // was sealed to.
    const GuardedBytes itemKey = openSealedKey(encryptedKey, keyPair);
    return sealItem(item, itemKey, encryptedKey);
}

Json SodiumCryptoService::decryptVaultItem(const QString& encryptedBlob, const QString& encryptedKey,
                                           const QString& nonce, const VaultKeyPair& keyPair) const
{
    return openItem(encryptedBlob, encryptedKey, nonce, keyPair);
}

// Host credentials share the vault item format, so what one pair of methods seals the other can
// open.
SealedItem SodiumCryptoService::encryptHostCredentials(const Json& credentials, const QString& recipientPublicKey) const
{
    return encryptVaultItem(credentials, recipientPublicKey);
}

Json SodiumCryptoService::decryptHostCredentials(const QString& encryptedBlob, const QString& encryptedHostKey,
                                                 const QString& nonce, const VaultKeyPair& keyPair) const
{
    return openItem(encryptedBlob, encryptedHostKey, nonce, keyPair);
}

// Takes raw bytes, with no JSON check and no sealed key: the caller keeps the key and must supply
// it again to decryptBytes.
SodiumCipherText SodiumCryptoService::encryptBytes(const GuardedBytes& key, const QByteArray& bytes) const
{
    return seal(key, bytesOf(bytes), static_cast<std::size_t>(bytes.size()));
}

QByteArray SodiumCryptoService::decryptBytes(const QString& cipherText, const GuardedBytes& key,
                                             const QString& nonce) const
{
    const OpenedBox opened = openBox(fromBase64(cipherText, "ciphertext"), fromBase64(nonce, "nonce"), key);
    GuardedBytes::ReadAccess r(opened.bytes);
    // Copies the plaintext out of guarded memory, so wiping the returned array is up to the
    // caller. With opened.size an empty plaintext comes back empty, without the filler byte.
    return QByteArray(reinterpret_cast<const char*>(r.data()), static_cast<qsizetype>(opened.size));
}

GuardedBytes SodiumCryptoService::randomSecretKey() const
{
    GuardedBytes key(crypto_secretbox_keybytes());
    {
        GuardedBytes::WriteAccess w(key);
        // Returns nothing, so there is no result to check.
        crypto_secretbox_keygen(w.data());
    }
    return key;
}

std::shared_ptr<VaultKeyPair> SodiumCryptoService::randomBoxKeyPair() const
{
    QByteArray publicKey(static_cast<qsizetype>(crypto_box_publickeybytes()), Qt::Uninitialized);
    // The secret half is generated straight into guarded memory; the write access closes before
    // the buffer is moved into the pair.
    GuardedBytes secret(crypto_box_secretkeybytes());
    {
        GuardedBytes::WriteAccess w(secret);
        check(crypto_box_keypair(reinterpret_cast<unsigned char*>(publicKey.data()), w.data()), "crypto_box_keypair");
    }
    return std::make_shared<VaultKeyPair>(std::move(publicKey), std::move(secret));
}

} // namespace korvane
