#pragma once
// The vault keys of team members as this device first saw them. Run Setup, Add Host Access and Rotate Key seal a
// new managed private key for the member's vault public key that the account service names; a service that
// named a key of its own would read every managed key. So the first key this device sees for a member is pinned,
// locally, and a later reading that differs stops the flow until the administrator confirms it, which is then
// pinned instead. UI thread only.
//
// A pin is held by what the service cannot rename for a person the administrator knows: the signed-in user's own
// e-mail address and the member's, both trimmed and lower-cased (kept in the preferences under
// "kqt-member-pin.<SHA-256 of the user's address>.<SHA-256 of the member's address>", in hexadecimal; the
// addresses themselves stay out of the file). Ids are the service's to choose: the signed-in user under a new
// account id finds the pins made before, and a member seen under a new member id finds their pin by address.
// The pin also records the member's account id ("user_id"): a known address under another account is asked
// about as a changed key is.
//
// Pins of the older form "kqt-member-key.<account id>.<member id>" were held by the service's ids alone and
// cannot say which person they were made for, so none is trusted: when an address has no pin yet and the older
// form holds one for the same ids, the administrator is asked (the key pinned then beside the one named now),
// and the answer pins by address and removes the older entry. An address without either is seen for the first
// time (its fingerprint is shown in the one-time password dialog).

#include "models/Team.h"

#include <QString>

#include <functional>
#include <optional>

namespace korvane {

class Preferences;

// Why a member's key is asked about rather than sealed for.
enum class MemberKeyDoubt {
    key,      // another key than the pinned one
    account,  // the pinned address under another account id
    olderPin, // only a pin of the older form, held by the service's ids
};

class MemberKeyPins {
public:
    // The signed-in user as the pins need them: the account id (for the older pins only) and the e-mail address.
    struct SignedIn {
        qint64 accountId = 0;
        QString email;
    };
    // `signedIn`: none while signed out (then nothing is pinned or read).
    MemberKeyPins(Preferences& preferences, std::function<std::optional<SignedIn>()> signedIn);

    // Where the pin of `memberEmail` for the signed-in `ownEmail` is kept.
    static QString storageKey(const QString& ownEmail, const QString& memberEmail);
    // Where the older form kept a pin.
    static QString olderStorageKey(qint64 accountId, qint64 memberId);

    struct Reading {
        enum class Kind {
            firstSeen, // no key pinned yet for this address
            same,      // the pinned key, under the account it was pinned for
            changed,   // asked about: see `reason`
        };
        Kind kind = Kind::firstSeen;
        MemberKeyDoubt reason = MemberKeyDoubt::key; // changed only
        QString fingerprint;                         // of the key the member record carries
        std::optional<QString> pinnedFingerprint;    // of the pinned key (changed only)
    };
    // The member's address, account and public key against the pin; none when the member has no e-mail address or
    // no usable key, or nobody with an address is signed in (the engine then refuses to seal anything for it).
    std::optional<Reading> read(const TeamMember& member) const;
    // Pins the member's key and account to their address (its first sight, or a change the administrator
    // confirmed), and drops an older-form pin of the same ids.
    void pin(const TeamMember& member);

private:
    Preferences& _preferences;
    std::function<std::optional<SignedIn>()> _signedIn;
};

} // namespace korvane
