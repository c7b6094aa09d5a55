#pragma once

#include "models/SshKey.h"
#include "providers/state/StateHolder.h"
#include "utils/Json.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class KeysNotifier;
class SentryReporter;
class VaultItemOpener;

// What the key form holds: its four fields as typed, the saving flag and the three field errors.
struct KeyDialogState {
    QString name;
    QString privateKey;
    QString publicKey;
    QString passphrase;
    bool saving = false;
    std::optional<QString> nameError;
    std::optional<QString> privateKeyError;
    std::optional<QString> publicKeyError;
};

// The request body of a saved key, in this key order: "name" (trimmed), "public_key" (trimmed, null when
// empty), "private_key" null, "passphrase" null, then the sealed triple "encrypted_blob", "nonce",
// "encrypted_key". The private key and passphrase travel only inside the sealed item.
Json keyRequestBody(const QString& name, const QString& publicKey, const SealedItem& sealed);

// The holder behind KeyDialog: adds a key to the account, or edits one of the user's own keys.
//
// save() checks the form (name, then the private key with libssh behind our armour check, off the UI thread,
// then the public key line; the first two are reported together, the public key only once they pass), seals
// {"private_key": trimmed, "passphrase": as typed or null} with the unlocked vault (an edited key that has an
// item key keeps it: only the blob and nonce change), and creates (POST "/keys") or updates (PUT "/keys/<id>")
// the key through the keys store. The saving flag is set from the press of Save until the save ends, the check
// included, so Save reads "Saving..." while an encrypted key is derived; a second save meanwhile is ignored.
// A failure of the save (the vault locked, sealing, the request) is reported ("keys" / "keys.createDialog" or
// "keys.updateDialog", context {"key_id"}) and told through snack(); the form stays as typed. Nothing of the
// private key or passphrase reaches a report, a log or an exception text. Texts come from the localization
// scope above it. UI thread only; every step checks after a wait that the holder still exists.
class KeyDialogNotifier : public StateHolder<KeyDialogState> {
    Q_OBJECT
public:
    // The crash reporter, the vault (sealing with the unlocked pair) and the keys store.
    struct Dependencies {
        SentryReporter& reporter;
        VaultItemOpener& vault;
        KeysNotifier& keys;
    };

    // Without a key the form adds one; with one it edits it, its fields filled from the key (a key that was not
    // opened, while the vault is locked, fills an empty private key).
    KeyDialogNotifier(Dependencies deps, std::optional<SshKey> key, QObject* parent);
    ~KeyDialogNotifier() override;

    const std::optional<SshKey>& editedKey() const { return _key; }

    // Typing in the name, private key or public key field clears that field's error; the passphrase clears none.
    void setName(const QString& text);
    void setPrivateKey(const QString& text);
    void setPublicKey(const QString& text);
    void setPassphrase(const QString& text);
    // The paste actions with the clipboard's plain text: a non-empty text replaces the field. Pasting a
    // private key clears all three errors; pasting a public key clears none.
    void pastePrivateKey(const QString& clipboardText);
    void pastePublicKey(const QString& clipboardText);

    // Shows the errors of the form and answers whether it may be saved.
    QCoro::Task<bool> validateFields();
    QCoro::Task<> save();

signals:
    void closeRequested();
    void snack(QString text);

private:
    void _clearErrors(KeyDialogState& s) const;

    Dependencies _deps;
    std::optional<SshKey> _key;
};

} // namespace korvane
