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

} // namespace korvane
