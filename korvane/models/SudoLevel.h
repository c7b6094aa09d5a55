#pragma once

#include <QString>

#include <optional>

namespace korvane {

// How much root a managed account gets on its host. Decided with a `switch` without `default`, so that a new
// level is a compile error wherever it must be handled. The words exist only at the edges: a grant's
// "sudo_level", the edit's PUT body, the engine's audit payload and the grant editor's choices.
enum class SudoLevel {
    none,                // "none": no sudo (Windows: a standard user)
    passwordless,        // "passwordless_sudo": sudo without a password (Windows: a local administrator)
    limitedPasswordless, // "limited_passwordless_sudo": sudo without a password for the listed commands only
};

// The word: "none", "passwordless_sudo" or "limited_passwordless_sudo".
QString sudoLevelName(SudoLevel level);
// The level of exactly one of those words; none for any other text (no trimming, no case folding).
std::optional<SudoLevel> sudoLevelNamed(const QString& word);

// A level as a grant stores it: one the client knows, or the word of one it does not. Such a word is kept so
// that it is shown, sent back unchanged by an edit that leaves it, and refused by name where a host would apply
// it (the provisioning engine's check).
class StoredSudoLevel {
public:
    // A known level; implicit, as every level is a stored one.
    StoredSudoLevel(SudoLevel level = SudoLevel::none);
    // sudoLevelNamed's level, else the word kept as it is.
    static StoredSudoLevel fromWord(const QString& word);

    // None for a word the client does not know.
    std::optional<SudoLevel> level() const { return _level; }
    // The level's word, or the unknown word as read.
    QString word() const;
    bool is(SudoLevel level) const { return _level == level; }

    bool operator==(const StoredSudoLevel&) const = default;

private:
    std::optional<SudoLevel> _level;
    QString _unknownWord;
};

} // namespace korvane
