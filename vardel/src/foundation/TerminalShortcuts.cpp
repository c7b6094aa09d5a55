/*
 * Searches the shortcut table in both directions, from a pressed key to its action and from an
 * action to its key, with keysOn choosing the platform's column for both.
 */
#include "foundation/TerminalShortcuts.h"

namespace vardel {

namespace {

QKeyCombination keysOn(const TerminalShortcutKeys& row, ShortcutPlatform platform)
{
    return platform == ShortcutPlatform::windows ? row.windows : row.linuxDesktop;
}

} // namespace

std::optional<TerminalShortcut> terminalShortcutFor(int qtKey, Qt::KeyboardModifiers modifiers,
                                                    ShortcutPlatform platform)
{
    // The comparison below is exact, so flags outside these four must be dropped first;
    // Ctrl+Shift+C still does not match the Windows Ctrl+C.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    for (const TerminalShortcutKeys& row : kTerminalShortcutTable) {
        const QKeyCombination keys = keysOn(row, platform);
        if (keys.key() == qtKey && keys.keyboardModifiers() == held)
            return row.action;
    }
    return std::nullopt;
}

QKeyCombination terminalShortcutKey(TerminalShortcut action, ShortcutPlatform platform)
{
    for (const TerminalShortcutKeys& row : kTerminalShortcutTable) {
        if (row.action == action)
            return keysOn(row, platform);
    }
    return {};
}

} // namespace vardel
