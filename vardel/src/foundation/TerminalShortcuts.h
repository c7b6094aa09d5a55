#pragma once

// The four shortcuts of a terminal view (copy, paste, select all, clear) on each platform, in one table.
//
// Windows terminals take plain Ctrl+C, V, A and K; Ctrl+C copies only while something is selected and
// otherwise goes to the program as an interrupt. Linux desktop terminals leave every plain Ctrl+letter to
// the program (the shell's start of line and kill line, a multiplexer's prefix, an editor's cut or visual
// block; a clipboard pasted into vim's normal mode would run as commands) and take Ctrl+Shift+C, V, A and K
// for themselves; there a shortcut's key never reaches the program, even when its action has nothing to do
// (Ctrl+Shift+C without a selection sends no interrupt). The view uses the column of the platform it is
// built for: Windows on Windows, Linux's everywhere else.
//
// Every activator is one key press or repeat with exactly the column's modifiers among Control, Shift, Alt
// and Meta; Num Lock and the keypad flag play no part.

#include <QtGlobal>

#include <optional>

namespace vardel {

enum class TerminalShortcut { copy, paste, selectAll, clear };

enum class ShortcutPlatform { windows, linuxDesktop };

struct TerminalShortcutKeys {
    TerminalShortcut action;
    QKeyCombination windows;
    QKeyCombination linuxDesktop;
};

inline constexpr TerminalShortcutKeys kTerminalShortcutTable[] = {
    {TerminalShortcut::copy, Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::SHIFT | Qt::Key_C},
    {TerminalShortcut::paste, Qt::CTRL | Qt::Key_V, Qt::CTRL | Qt::SHIFT | Qt::Key_V},
    {TerminalShortcut::selectAll, Qt::CTRL | Qt::Key_A, Qt::CTRL | Qt::SHIFT | Qt::Key_A},
    {TerminalShortcut::clear, Qt::CTRL | Qt::Key_K, Qt::CTRL | Qt::SHIFT | Qt::Key_K},
};

#ifdef Q_OS_WIN
inline constexpr ShortcutPlatform kBuiltShortcutPlatform = ShortcutPlatform::windows;
#else
inline constexpr ShortcutPlatform kBuiltShortcutPlatform = ShortcutPlatform::linuxDesktop;
#endif

// The shortcut a key press (or repeat) activates on `platform`; none for every other key.
std::optional<TerminalShortcut> terminalShortcutFor(int qtKey, Qt::KeyboardModifiers modifiers,
                                                    ShortcutPlatform platform = kBuiltShortcutPlatform);

// The key of `action` on `platform`.
QKeyCombination terminalShortcutKey(TerminalShortcut action, ShortcutPlatform platform = kBuiltShortcutPlatform);

// Whether a shortcut whose action has nothing to do (copy without a selection, select all where it is
// switched off) types its key for the program: on Windows it does, on Linux the key is the terminal's alone.
constexpr bool idleShortcutTypesItsKey(ShortcutPlatform platform = kBuiltShortcutPlatform)
{
    return platform == ShortcutPlatform::windows;
}

} // namespace vardel
