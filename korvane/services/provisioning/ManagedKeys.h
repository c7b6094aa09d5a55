#pragma once
// The managed key of a grant: generated with OpenSSH's ssh-keygen on this computer in a private temporary
// folder, its private half sealed for the member's vault key, and the payload the grant stores.

#include "models/SealedItem.h"
#include "utils/Json.h"

#include <QString>

#include <QCoroTask>

#include <chrono>

namespace korvane {

class SentryReporter;
class SodiumCryptoService;

struct GeneratedSshKeyPair {
    QString privateKey;  // the OpenSSH private key file's text
    QString publicKey;   // the public key line, trimmed
    QString fingerprint; // ssh-keygen -lf's line, trimmed, or empty
    ~GeneratedSshKeyPair();
};

// Runs "ssh-keygen -t ed25519 -N '' -C comment -f <tmp>/managed_ed25519" in a fresh 0700 folder
// "korvane-key-..." under the system's temporary folder, reads both halves, computes the fingerprint, and
// removes the folder on every way out (a failure to remove is reported and ignored). `program` is the key
// tool to run ("ssh-keygen"; tests point it elsewhere). A tool that cannot start raises
// "OpenSSH ssh-keygen is required on this computer: <reason>"; a failing one "ssh-keygen failed: <stderr>".
QCoro::Task<GeneratedSshKeyPair> generateManagedKeyPair(QString comment, SentryReporter& reporter,
                                                        QString program = QStringLiteral("ssh-keygen"),
                                                        std::chrono::milliseconds limit = std::chrono::seconds(20));

// "SHA256:" and the unpadded base64 of the SHA-256 of a public key line's key blob, as ssh-keygen -lf prints it;
// empty for a text that holds no key blob. The host's grant mark records the managed key by it.
QString managedKeyFingerprint(const QString& publicKey);

// Seals {"password": null, "privateKey": key, "passphrase": null} for the member's vault public key.
SealedItem encryptManagedCredential(const SodiumCryptoService& crypto, const QString& memberPublicKey,
                                    const QString& privateKey);

// {"key_algorithm": "ed25519", "public_key", "fingerprint", "encrypted_private_key", "nonce", "encrypted_key"}
// in this order.
Json managedKeyPayload(const GeneratedSshKeyPair& pair, const SealedItem& sealed);

} // namespace korvane
