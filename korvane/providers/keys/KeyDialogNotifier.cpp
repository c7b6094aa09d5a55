/*
 * Runs the form that adds or edits an SSH key, from typed text to the stored record. Setters and
 * paste actions copy the state, change the copy and publish it. save() first awaits
 * validateFields(), which publishes the field errors, then seals the secrets with the vault and
 * passes the body to the keys store. Both coroutines can outlive the holder, so they test a
 * QPointer after a wait before they touch a member again.
 */
#include "providers/keys/KeyDialogNotifier.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/ConnectionDetails.h"
#include "models/GuardedBytes.h"
#include "providers/keys/KeyRules.h"
#include "providers/keys/KeysNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

#include <QMap>
#include <QPointer>

#include <stdexcept>

namespace korvane {

namespace {

// The vault is locked: the text is the one the form shows as it is.
class KeyVaultLockedError : public std::runtime_error {
public:
    explicit KeyVaultLockedError(const QString& text)
        : std::runtime_error(QStringLiteral("Exception: %1").arg(text).toStdString())
    {}
};

// Turns an empty text into JSON null, so an absent value differs from a typed one. It does not
// trim: a passphrase of one space stays a passphrase.
Json textOrNull(const QString& text)
{
    return text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
}

} // namespace

Json keyRequestBody(const QString& name, const QString& publicKey, const SealedItem& sealed)
{
    Json body = Json::object();
    body["name"] = name.trimmed().toStdString();
    body["public_key"] = textOrNull(publicKey.trimmed());
    body["private_key"] = nullptr;
    body["passphrase"] = nullptr;
    // A part that the sealed item lacks is sent as an empty string, not as null.
    body["encrypted_blob"] = sealed.blob.value_or(QString()).toStdString();
    body["nonce"] = sealed.nonce.value_or(QString()).toStdString();
    body["encrypted_key"] = sealed.key.value_or(QString()).toStdString();
    return body;
}

KeyDialogNotifier::KeyDialogNotifier(Dependencies deps, std::optional<SshKey> key, QObject* parent)
    : StateHolder<KeyDialogState>(KeyDialogState{}, parent)
    , _deps(deps)
    , _key(std::move(key))
{
    // When a key is being added, the default state given to the base already fits and nothing is
    // published.
    if (!_key)
        return;
    KeyDialogState s;
    s.name = _key->name;
    s.privateKey = _key->privateKey.value_or(QString());
    s.publicKey = _key->publicKey.value_or(QString());
    s.passphrase = _key->passphrase.value_or(QString());
    // The opened secrets live on in the form only.
    if (_key->privateKey)
        secureWipe(*_key->privateKey);
    if (_key->passphrase)
        secureWipe(*_key->passphrase);
    // From here on editedKey() carries neither secret. Its id and sealed item stay, because save()
    // needs them to choose between create and update and to reuse the item key.
    _key->privateKey.reset();
    _key->passphrase.reset();
    publish(std::move(s));
}

KeyDialogNotifier::~KeyDialogNotifier() = default;

void KeyDialogNotifier::_clearErrors(KeyDialogState& s) const
{
    s.nameError.reset();
    s.privateKeyError.reset();
    s.publicKeyError.reset();
}

void KeyDialogNotifier::setName(const QString& text)
{
    // Setting the text the field already holds publishes nothing and also leaves its error
    // standing.
    if (text == state().name)
        return;
    KeyDialogState next = state();
    next.name = text;
    next.nameError.reset();
    publish(std::move(next));
}

void KeyDialogNotifier::setPrivateKey(const QString& text)
{
    if (text == state().privateKey)
        return;
    KeyDialogState next = state();
    next.privateKey = text;
    next.privateKeyError.reset();
    publish(std::move(next));
}

void KeyDialogNotifier::setPublicKey(const QString& text)
{
    if (text == state().publicKey)
        return;
    KeyDialogState next = state();
    next.publicKey = text;
    next.publicKeyError.reset();
    publish(std::move(next));
}

void KeyDialogNotifier::setPassphrase(const QString& text)
{
    if (text == state().passphrase)
        return;
    KeyDialogState next = state();
    // An error about a wrong or needed passphrase sits on the private key field, so it stays
    // visible here until that key is edited or pasted or the form is validated again.
    next.passphrase = text;
    publish(std::move(next));
}

void KeyDialogNotifier::pastePrivateKey(const QString& clipboardText)
{
    if (clipboardText.isEmpty())
        return;
    KeyDialogState next = state();
    // Stored as pasted, surrounding blanks included; validateFields() and save() trim their own
    // copies. There is no comparison with the old text, so pasting the same key again still clears
    // the errors.
    next.privateKey = clipboardText;
    _clearErrors(next);
    publish(std::move(next));
}

void KeyDialogNotifier::pastePublicKey(const QString& clipboardText)
{
    if (clipboardText.isEmpty())
        return;
    KeyDialogState next = state();
    next.publicKey = clipboardText;
    publish(std::move(next));
}

QCoro::Task<bool> KeyDialogNotifier::validateFields()
{
    const QPointer<KeyDialogNotifier> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    // The texts are copied before the key check is awaited, so nothing has to be looked up through
    // this holder afterwards.
    const QString nameRequired = t.nameRequired();
    const QString privateKeyRequired = t.privateKeyRequired();
    const QMap<PrivateKeyCheck, QString> refusals{
        {PrivateKeyCheck::malformed, t.invalidPrivateKeyFormat()},
        {PrivateKeyCheck::passphraseNeeded, t.privateKeyPassphraseNeeded()},
        {PrivateKeyCheck::passphraseWrong, t.privateKeyPassphraseWrong()},
        {PrivateKeyCheck::passphraseNotAsked, t.privateKeyHasNoPassphrase()},
    };
    {
        // Old errors are taken down before the wait; otherwise they would stay on screen while the
        // key is being checked.
        KeyDialogState next = state();
        _clearErrors(next);
        publish(std::move(next));
    }
    const QString name = state().name.trimmed();
    const QString privateKey = state().privateKey.trimmed();
    const QString publicKey = state().publicKey.trimmed();
    // Taken untrimmed, unlike the other three fields, since blanks can be part of a passphrase.
    const QString passphrase = state().passphrase;

    std::optional<QString> nameError = name.isEmpty() ? std::optional(nameRequired) : std::nullopt;
    std::optional<QString> privateKeyError;
    if (privateKey.isEmpty()) {
        privateKeyError = privateKeyRequired;
    } else {
        const PrivateKeyCheck check = co_await checkPrivateKey(
            privateKey, passphrase.isEmpty() ? std::nullopt : std::optional<QString>(passphrase));
        // The dialog may have closed during the check. The caller gets false, and save() makes the
        // same test before using any member.
        if (!self)
            co_return false;
        if (check != PrivateKeyCheck::accepted)
            privateKeyError = refusals.value(check);
    }
    std::optional<QString> publicKeyError;
    // The public key is optional: an empty one passes. A bad one is reported only once name and
    // private key are in order, so with an empty name and a bad public key just the name error
    // appears.
    if (!nameError && !privateKeyError && !publicKey.isEmpty() && !isValidSshPublicKey(publicKey))
        publicKeyError = QStringLiteral(
            "Public key must start with ssh-rsa, ssh-ed25519, ecdsa-, sk-, or another SSH public key type.");
    // The state is read afresh, not reused from before the wait, so text typed during the check is
    // not overwritten.
    KeyDialogState next = state();
    next.nameError = nameError;
    next.privateKeyError = privateKeyError;
    next.publicKeyError = publicKeyError;
    publish(std::move(next));
    co_return !nameError && !privateKeyError && !publicKeyError;
}

QCoro::Task<> KeyDialogNotifier::save()
{
    if (state().saving)
        co_return;
    const QPointer<KeyDialogNotifier> self(this);
    // Captures the holder itself, so after any wait it may be called only once self has been
    // tested.
    const auto setSaving = [this](bool saving) {
        KeyDialogState next = state();
        next.saving = saving;
        publish(std::move(next));
    };
    // The check of an encrypted key takes a while: Save reads "Saving..." from the press on.
    setSaving(true);
    const bool valid = co_await validateFields();
    if (!self)
        co_return;
    if (!valid) {
        setSaving(false);
        co_return;
    }

    // What the operation needs is copied or bound to locals here. Sealing and the request can then
    // finish after the dialog has closed, provided that the reporter, the vault and the keys store
    // outlive the save.
    const QString lockedText = AppLocalizations::of(this).unlockVaultBeforeSavingSshKeys();
    SentryReporter& reporter = _deps.reporter;
    VaultItemOpener& vault = _deps.vault;
    KeysNotifier& keys = _deps.keys;
    const std::optional<qint64> id = _key ? std::optional(_key->id) : std::nullopt;
    // Stays empty for a new key and for an edited one whose item key is absent or empty; both are
    // then sealed with sealItem() instead of resealItem().
    const std::optional<QString> existingItemKey =
        _key && _key->sealed.key && !_key->sealed.key->isEmpty() ? _key->sealed.key : std::nullopt;
    const KeyDialogState form = state();
    // The lambdas capture locals by reference. This holds because the operation is awaited here,
    // which keeps the coroutine frame alive until it ends.
    co_await runUserOperation(
        {reporter,
         QStringLiteral("keys"),
         id ? QStringLiteral("keys.updateDialog") : QStringLiteral("keys.createDialog"),
         nullptr,
         {{QStringLiteral("key_id"), id ? QVariant(*id) : QVariant()}}},
        [&]() -> QCoro::Task<> {
            // Thrown inside the operation, so that a locked vault takes the same path as any other
            // failure: report, saving flag off, snack.
            if (!vault.isUnlocked())
                throw KeyVaultLockedError(lockedText);
            Json item = Json::object();
            item["private_key"] = form.privateKey.trimmed().toStdString();
            item["passphrase"] = textOrNull(form.passphrase);
            SealedItem sealed;
            try {
                sealed =
                    existingItemKey ? co_await vault.resealItem(item, *existingItemKey) : co_await vault.sealItem(item);
            } catch (const VaultLockedError&) {
                // Locked while the crypto service was awaited.
                secureWipe(item);
                throw KeyVaultLockedError(lockedText);
            }
            secureWipe(item);
            Json body = keyRequestBody(form.name, form.publicKey, sealed);
            if (id)
                co_await keys.update(*id, std::move(body));
            else
                co_await keys.create(std::move(body));
            // The key is stored by now; without the holder there is just no form left to update or
            // close.
            if (!self)
                co_return;
            // The flag is reset before the signal, because a receiver of closeRequested() may
            // destroy this holder. Nothing may touch a member after the emit.
            setSaving(false);
            emit closeRequested();
        },
        [&](const UserFailure& failed) {
            if (!self)
                return;
            setSaving(false);
            emit snack(failed.text);
        });
}

} // namespace korvane
