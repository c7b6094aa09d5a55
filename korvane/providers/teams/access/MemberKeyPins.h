#pragma once
// The vault keys of team members as this device first saw them. Run Setup, Add Host Access and Rotate Key seal a
// new managed private key for the member's vault public key that the account service names; a service that
// named a key of its own would read every managed key. So the first key this device sees for a member is pinned,
// locally, per signed-in account and member id, in the preferences under
// "kqt-member-key.<account id>.<member id>" (a public key: nothing secret); a later key that differs stops the
// flow until the administrator confirms the new one, which is then pinned instead. UI thread only.

#include "models/Team.h"

#include <QString>

#include <functional>
#include <optional>

namespace korvane {

class Preferences;

class MemberKeyPins {
public:
    // `accountId`: the signed-in account's id, none while signed out (then nothing is pinned or read).
    MemberKeyPins(Preferences& preferences, std::function<std::optional<qint64>()> accountId);

    static QString storageKey(qint64 accountId, qint64 memberId);

    struct Reading {
        enum class Kind {
            firstSeen, // no key pinned yet for this member
            same,      // the pinned key
            changed,   // another key than the pinned one
        };
        Kind kind = Kind::firstSeen;
        QString fingerprint;                      // of the key the member record carries
        std::optional<QString> pinnedFingerprint; // of the pinned key (changed only)
    };
    // The member's id and public key against the pin; none when the member has no whole-number id or no usable
    // key, or nobody is signed in (the engine then refuses to seal anything for it).
    std::optional<Reading> read(const TeamMember& member) const;
    // Pins the member's key (its first sight, or a change the administrator confirmed).
    void pin(const TeamMember& member);

private:
    Preferences& _preferences;
    std::function<std::optional<qint64>()> _accountId;
};

} // namespace korvane
