#pragma once

#include "l10n/AppLocale.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

// The rules of the keys section as plain functions: what a key's date reads, which public key lines pass, and
// whether a private key text is accepted with a passphrase.

// The creation date under a key: the day in numbers as `locale` writes them ("3/7/2025" in English,
// "07.03.2025" in Russian) of an ISO 8601 date and time
// ("2025-03-07", "2025-03-07T23:30:00Z", "2025-03-07 23:30:00.123+02:00"). The fields are read from the text,
// never from the local time zone: a text without a zone designator, or with "Z", gives its own calendar day;
// a text with an offset gives the day of that instant in UTC. None, an empty text or one that does not parse
// (or names no real day) gives an empty text.
QString formatKeyDate(const std::optional<QString>& createdAt, const AppLocale& locale);

// An OpenSSH public key line: at least two parts separated by white space, the first "ssh-rsa" or
// "ssh-ed25519" or beginning with "ecdsa-sha2-", "sk-" or "rsa-sha2-" (case matters), the second base64 in the
// standard or URL-safe alphabet with the padding its length calls for. Further parts (a comment) are not read.
bool isValidSshPublicKey(const QString& text);

// The private-key check of the key dialog. The text must be one armoured block of the kind "OPENSSH PRIVATE
// KEY", "RSA PRIVATE KEY" or "EC PRIVATE KEY" (any other kind is refused) that libssh can decode:
//   - an encrypted key needs its passphrase (none or a wrong one is refused); an encrypted "EC PRIVATE KEY" is
//     refused whatever the passphrase;
//   - a passphrase given for an unencrypted "OPENSSH PRIVATE KEY" or "EC PRIVATE KEY" is refused; for an
//     unencrypted "RSA PRIVATE KEY" it is ignored.
// An empty passphrase counts as none. The parsed key is not kept; the copies of the text and passphrase made
// for libssh are wiped. Never throws; any thread.
enum class PrivateKeyCheck {
    accepted,
    malformed,          // not one armoured block of a known kind, or a body that does not decode
    passphraseNeeded,   // an encrypted key and no passphrase
    passphraseWrong,    // an encrypted key that the passphrase does not open
    passphraseNotAsked, // a passphrase for a key that has none
};
PrivateKeyCheck checkPrivateKeyText(const QString& privateKey, const std::optional<QString>& passphrase);

// checkPrivateKeyText on a worker thread (an encrypted OpenSSH key derives its key for a noticeable time), the
// answer delivered on the caller's event loop.
QCoro::Task<PrivateKeyCheck> checkPrivateKey(QString privateKey, std::optional<QString> passphrase);

} // namespace korvane
