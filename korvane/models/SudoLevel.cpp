/*
 * Turns sudo levels into words and back. The reverse lookup compares against sudoLevelName, so its
 * switch is the one place here that spells the words; StoredSudoLevel builds on both directions.
 */
#include "models/SudoLevel.h"

namespace korvane {

QString sudoLevelName(SudoLevel level)
{
    switch (level) {
    case SudoLevel::none:
        return QStringLiteral("none");
    case SudoLevel::passwordless:
        return QStringLiteral("passwordless_sudo");
    case SudoLevel::limitedPasswordless:
        return QStringLiteral("limited_passwordless_sudo");
    }
    return QString(); // not reached: every level returns above
}

std::optional<SudoLevel> sudoLevelNamed(const QString& word)
{
    // Listed by hand: a level added to the enum but not here would have a word and still read back
    // as unknown.
    for (const SudoLevel level : {SudoLevel::none, SudoLevel::passwordless, SudoLevel::limitedPasswordless})
        if (word == sudoLevelName(level))
            return level;
    return std::nullopt;
}

StoredSudoLevel::StoredSudoLevel(SudoLevel level)
    : _level(level)
{}

StoredSudoLevel StoredSudoLevel::fromWord(const QString& word)
{
    // Starts as SudoLevel::none, but the next assignment replaces that even when nothing matched,
    // so an unknown word does not pass for "none".
    StoredSudoLevel stored;
    stored._level = sudoLevelNamed(word);
    if (!stored._level)
        stored._unknownWord = word;
    return stored;
}

QString StoredSudoLevel::word() const
{
    return _level ? sudoLevelName(*_level) : _unknownWord;
}

} // namespace korvane
