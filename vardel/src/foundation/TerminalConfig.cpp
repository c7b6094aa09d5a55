/*
 * Builds the application's default terminal settings and gives the configuration types their text
 * and hash. applicationTerminalConfig combines the parsed scrollback setting with the mode list
 * and leaves the other fields at their struct defaults. The mode and gesture tables are
 * function-local statics, built on first use and handed out by const reference, so the
 * configuration holds its own copy of the modes.
 */
#include "foundation/TerminalConfig.h"

namespace vardel {

QString toString(ScrollToBottom)
{
    return QStringLiteral("ScrollToBottom.onKeystroke");
}

QString toString(TerminalSelectionMode value)
{
    return value == TerminalSelectionMode::block ? QStringLiteral("TerminalSelectionMode.block")
                                                 : QStringLiteral("TerminalSelectionMode.normal");
}

QString toString(KeyboardState value)
{
    switch (value) {
    case KeyboardState::hidden:
        return QStringLiteral("KeyboardState.hidden");
    case KeyboardState::showing:
        return QStringLiteral("KeyboardState.showing");
    case KeyboardState::disabled:
        return QStringLiteral("KeyboardState.disabled");
    }
    // Reached only for a value outside the enumerators; the result is a null string.
    return {};
}

QString TerminalConfig::toString() const
{
    return QStringLiteral("TerminalConfig(cols: %1, rows: %2, scrollbackLimit: %3, modes: %4 entries)")
        .arg(cols)
        .arg(rows)
        .arg(scrollbackLimit)
        .arg(modes.size());
}

size_t qHash(const TerminalConfig& c, size_t seed) noexcept
{
    size_t modes = 0; // order-free over the entries
    // Adding makes the sum independent of entry order, while operator== compares the vectors in
    // order. Lists that differ only in order share a hash but stay unequal.
    for (const auto& [mode, on] : c.modes)
        modes += qHashMulti(0, mode, on);
    return qHashMulti(seed, c.cols, c.rows, c.scrollbackLimit, c.kittyImageStorageLimit, c.apcMaxBytes,
                      int(c.cursorStyle), modes, int(c.scrollToBottom), c.answerback, c.deviceAttributes);
}

const std::vector<std::pair<uint32_t, bool>>& applicationModes()
{
    // ansiMode(12) is 0x800C, so it and the plain 12 are separate entries.
    static const std::vector<std::pair<uint32_t, bool>> modes{
        {ansiMode(12), true}, {7, true}, {12, true}, {25, true}, {1007, true}, {1035, true}, {1036, true}, {2027, true},
    };
    return modes;
}

int scrollbackFromSetting(const QString* setting)
{
    const QString text = setting ? *setting : QStringLiteral("5000");
    bool ok = false;
    const int value = text.toInt(&ok);
    // Zero is kept: "0" gives 0, while "-1", "abc" and a number too large for int give 5000.
    return ok && value >= 0 ? value : 5000; // a negative count would wrap to a huge limit
}

TerminalConfig applicationTerminalConfig(const QString* scrollbackSetting)
{
    TerminalConfig config;
    config.scrollbackLimit = scrollbackFromSetting(scrollbackSetting);
    config.modes = applicationModes();
    return config;
}

const TerminalGestureSettings& applicationGestureSettings()
{
    static const TerminalGestureSettings settings{
        {SelectionGesture::drag, SelectionGesture::word, SelectionGesture::line, SelectionGesture::longPress,
         SelectionGesture::selectAll},
        LineSelectMode::content,
        GestureModifier::alt,
        TerminalSelectionMode::normal,
    };
    return settings;
}

} // namespace vardel
