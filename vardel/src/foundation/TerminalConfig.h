#pragma once

// The configuration of one terminal and the option enums of the terminal view. Plain immutable values
// with value equality; none holds a native resource.

#include "impl/Values.h"

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace vardel {

using libghostty::DeviceAttributesResponse;
using libghostty::RenderStateCursorVisualStyle;

enum class KeyboardState { hidden, showing, disabled };
enum class MouseAutoHide { onInput };
enum class ScrollToBottom { onKeystroke };
enum class GestureModifier { alt };
enum class LineSelectMode { content };
enum class SelectionGesture { drag, word, line, longPress, selectAll };
enum class TerminalSelectionMode { normal, block };

QString toString(ScrollToBottom value);
QString toString(TerminalSelectionMode value);
QString toString(KeyboardState value);

inline size_t qHash(SelectionGesture g, size_t seed = 0) noexcept
{
    return qHashMulti(seed, int(g));
}

// A packed mode: the mode number in the low 15 bits, bit 15 set for an ANSI mode.
constexpr uint32_t ansiMode(uint32_t number)
{
    return number | 0x8000u;
}

struct TerminalConfig {
    int cols = 80;
    int rows = 24;
    int scrollbackLimit = 5000;
    uint64_t kittyImageStorageLimit = 0x4000000;
    uint64_t apcMaxBytes = 0x4100000;
    RenderStateCursorVisualStyle cursorStyle = RenderStateCursorVisualStyle::block;
    // Set in this order after the engine terminal is made, and again on every return to the primary screen.
    std::vector<std::pair<uint32_t, bool>> modes;
    ScrollToBottom scrollToBottom = ScrollToBottom::onKeystroke;
    QString answerback; // empty: ENQ gets no reply
    DeviceAttributesResponse deviceAttributes;

    friend bool operator==(const TerminalConfig&, const TerminalConfig&) = default;
    QString toString() const;
};

size_t qHash(const TerminalConfig& config, size_t seed = 0) noexcept;

// The application's modes: SRM, auto-wrap, blinking cursor, cursor visible, alternate scroll, the Alt and
// NumLock modifiers, ESC on Alt, grapheme clustering.
const std::vector<std::pair<uint32_t, bool>>& applicationModes();

// The scrollback setting read as an integer: absent gives "5000", text that is no integer 5000.
int scrollbackFromSetting(const QString* setting);

// The configuration both terminal views make.
TerminalConfig applicationTerminalConfig(const QString* scrollbackSetting);

struct TerminalGestureSettings {
    QSet<SelectionGesture> gestures;
    LineSelectMode lineSelectMode = LineSelectMode::content;
    GestureModifier blockModifier = GestureModifier::alt;
    TerminalSelectionMode defaultMode = TerminalSelectionMode::normal;
    friend bool operator==(const TerminalGestureSettings&, const TerminalGestureSettings&) = default;
};

// All five gestures, content line selection, Alt for blocks, stream selection by default.
const TerminalGestureSettings& applicationGestureSettings();

} // namespace vardel
