/*
 * Translates key events into the engine's key names and finds the character a key gives without
 * Shift. A physical key comes from the native scan code when there is one, and from the Qt key
 * otherwise. The unshifted character comes from the Qt key where that can be relied on, and
 * otherwise from a fixed table indexed by the physical key. Both tables are built on first use and
 * only read after that; keys they do not know give GHOSTTY_KEY_UNIDENTIFIED or 0.
 */
#include "foundation/KeyMap.h"

#include <QChar>
#include <QHash>
#include <Qt>

namespace vardel {

namespace {

// X keycodes are the kernel's key codes plus 8.
constexpr quint32 kXKeycodeOffset = 8;

// Indexed by X keycode, not by the kernel codes written in the rows. The static local is built
// once, and C++ makes that initialisation safe when several threads call first.
const QHash<quint32, Key>& scanCodeTable()
{
    // (kernel key code, engine key): 130 keys.
    static const QHash<quint32, Key> table = [] {
        const std::pair<quint32, Key> rows[] = {
            {41, GHOSTTY_KEY_BACKQUOTE},
            {43, GHOSTTY_KEY_BACKSLASH},
            {26, GHOSTTY_KEY_BRACKET_LEFT},
            {27, GHOSTTY_KEY_BRACKET_RIGHT},
            {51, GHOSTTY_KEY_COMMA},
            {13, GHOSTTY_KEY_EQUAL},
            {12, GHOSTTY_KEY_MINUS},
            {52, GHOSTTY_KEY_PERIOD},
            {40, GHOSTTY_KEY_QUOTE},
            {39, GHOSTTY_KEY_SEMICOLON},
            {53, GHOSTTY_KEY_SLASH},
            {86, GHOSTTY_KEY_INTL_BACKSLASH},
            {89, GHOSTTY_KEY_INTL_RO},
            {124, GHOSTTY_KEY_INTL_YEN},
            {11, GHOSTTY_KEY_DIGIT0},
            {2, GHOSTTY_KEY_DIGIT1},
            {3, GHOSTTY_KEY_DIGIT2},
            {4, GHOSTTY_KEY_DIGIT3},
            {5, GHOSTTY_KEY_DIGIT4},
            {6, GHOSTTY_KEY_DIGIT5},
            {7, GHOSTTY_KEY_DIGIT6},
            {8, GHOSTTY_KEY_DIGIT7},
            {9, GHOSTTY_KEY_DIGIT8},
            {10, GHOSTTY_KEY_DIGIT9},
            {30, GHOSTTY_KEY_A},
            {48, GHOSTTY_KEY_B},
            {46, GHOSTTY_KEY_C},
            {32, GHOSTTY_KEY_D},
            {18, GHOSTTY_KEY_E},
            {33, GHOSTTY_KEY_F},
            {34, GHOSTTY_KEY_G},
            {35, GHOSTTY_KEY_H},
            {23, GHOSTTY_KEY_I},
            {36, GHOSTTY_KEY_J},
            {37, GHOSTTY_KEY_K},
            {38, GHOSTTY_KEY_L},
            {50, GHOSTTY_KEY_M},
            {49, GHOSTTY_KEY_N},
            {24, GHOSTTY_KEY_O},
            {25, GHOSTTY_KEY_P},
            {16, GHOSTTY_KEY_Q},
            {19, GHOSTTY_KEY_R},
            {31, GHOSTTY_KEY_S},
            {20, GHOSTTY_KEY_T},
            {22, GHOSTTY_KEY_U},
            {47, GHOSTTY_KEY_V},
            {17, GHOSTTY_KEY_W},
            {45, GHOSTTY_KEY_X},
            {21, GHOSTTY_KEY_Y},
            {44, GHOSTTY_KEY_Z},
            {56, GHOSTTY_KEY_ALT_LEFT},
            {100, GHOSTTY_KEY_ALT_RIGHT},
            {29, GHOSTTY_KEY_CONTROL_LEFT},
            {97, GHOSTTY_KEY_CONTROL_RIGHT},
            {125, GHOSTTY_KEY_META_LEFT},
            {126, GHOSTTY_KEY_META_RIGHT},
            {42, GHOSTTY_KEY_SHIFT_LEFT},
            {54, GHOSTTY_KEY_SHIFT_RIGHT},
            {58, GHOSTTY_KEY_CAPS_LOCK},
            {69, GHOSTTY_KEY_NUM_LOCK},
            {14, GHOSTTY_KEY_BACKSPACE},
            {28, GHOSTTY_KEY_ENTER},
            {57, GHOSTTY_KEY_SPACE},
            {15, GHOSTTY_KEY_TAB},
            {108, GHOSTTY_KEY_ARROW_DOWN},
            {105, GHOSTTY_KEY_ARROW_LEFT},
            {106, GHOSTTY_KEY_ARROW_RIGHT},
            {103, GHOSTTY_KEY_ARROW_UP},
            {111, GHOSTTY_KEY_DELETE},
            {107, GHOSTTY_KEY_END},
            {102, GHOSTTY_KEY_HOME},
            {110, GHOSTTY_KEY_INSERT},
            {109, GHOSTTY_KEY_PAGE_DOWN},
            {104, GHOSTTY_KEY_PAGE_UP},
            {1, GHOSTTY_KEY_ESCAPE},
            {59, GHOSTTY_KEY_F1},
            {60, GHOSTTY_KEY_F2},
            {61, GHOSTTY_KEY_F3},
            {62, GHOSTTY_KEY_F4},
            {63, GHOSTTY_KEY_F5},
            {64, GHOSTTY_KEY_F6},
            {65, GHOSTTY_KEY_F7},
            {66, GHOSTTY_KEY_F8},
            {67, GHOSTTY_KEY_F9},
            {68, GHOSTTY_KEY_F10},
            {87, GHOSTTY_KEY_F11},
            {88, GHOSTTY_KEY_F12},
            {183, GHOSTTY_KEY_F13},
            {184, GHOSTTY_KEY_F14},
            {185, GHOSTTY_KEY_F15},
            {186, GHOSTTY_KEY_F16},
            {187, GHOSTTY_KEY_F17},
            {188, GHOSTTY_KEY_F18},
            {189, GHOSTTY_KEY_F19},
            {190, GHOSTTY_KEY_F20},
            {191, GHOSTTY_KEY_F21},
            {192, GHOSTTY_KEY_F22},
            {193, GHOSTTY_KEY_F23},
            {194, GHOSTTY_KEY_F24},
            {82, GHOSTTY_KEY_NUMPAD0},
            {79, GHOSTTY_KEY_NUMPAD1},
            {80, GHOSTTY_KEY_NUMPAD2},
            {81, GHOSTTY_KEY_NUMPAD3},
            {75, GHOSTTY_KEY_NUMPAD4},
            {76, GHOSTTY_KEY_NUMPAD5},
            {77, GHOSTTY_KEY_NUMPAD6},
            {71, GHOSTTY_KEY_NUMPAD7},
            {72, GHOSTTY_KEY_NUMPAD8},
            {73, GHOSTTY_KEY_NUMPAD9},
            {78, GHOSTTY_KEY_NUMPAD_ADD},
            {83, GHOSTTY_KEY_NUMPAD_DECIMAL},
            {98, GHOSTTY_KEY_NUMPAD_DIVIDE},
            {96, GHOSTTY_KEY_NUMPAD_ENTER},
            {117, GHOSTTY_KEY_NUMPAD_EQUAL},
            {55, GHOSTTY_KEY_NUMPAD_MULTIPLY},
            {74, GHOSTTY_KEY_NUMPAD_SUBTRACT},
            {121, GHOSTTY_KEY_NUMPAD_COMMA},
            {179, GHOSTTY_KEY_NUMPAD_PAREN_LEFT},
            {180, GHOSTTY_KEY_NUMPAD_PAREN_RIGHT},
            {127, GHOSTTY_KEY_CONTEXT_MENU},
            {99, GHOSTTY_KEY_PRINT_SCREEN},
            {70, GHOSTTY_KEY_SCROLL_LOCK},
            {119, GHOSTTY_KEY_PAUSE},
            {464, GHOSTTY_KEY_FN},
            {92, GHOSTTY_KEY_CONVERT},
            {94, GHOSTTY_KEY_NON_CONVERT},
            {93, GHOSTTY_KEY_KANA_MODE},
            {114, GHOSTTY_KEY_AUDIO_VOLUME_DOWN},
            {113, GHOSTTY_KEY_AUDIO_VOLUME_MUTE},
            {115, GHOSTTY_KEY_AUDIO_VOLUME_UP},
        };
        QHash<quint32, Key> t;
        // The offset is added here so that lookups can use the native code directly: the A key is
        // 30 in the rows and is stored under 38.
        for (const auto& [code, key] : rows)
            t.insert(code + kXKeycodeOffset, key);
        return t;
    }();
    return table;
}

// The characters of a US layout without Shift, for the writing keys only. Space, Enter, the keypad
// and the function keys have no entry, so looking them up gives 0.
const QHash<int, uint32_t>& codepointTable()
{
    static const QHash<int, uint32_t> table = [] {
        QHash<int, uint32_t> t{
            {GHOSTTY_KEY_BACKQUOTE, '`'},     {GHOSTTY_KEY_BACKSLASH, '\\'}, {GHOSTTY_KEY_BRACKET_LEFT, '['},
            {GHOSTTY_KEY_BRACKET_RIGHT, ']'}, {GHOSTTY_KEY_COMMA, ','},      {GHOSTTY_KEY_EQUAL, '='},
            {GHOSTTY_KEY_MINUS, '-'},         {GHOSTTY_KEY_PERIOD, '.'},     {GHOSTTY_KEY_QUOTE, '\''},
            {GHOSTTY_KEY_SEMICOLON, ';'},     {GHOSTTY_KEY_SLASH, '/'},
        };
        // Counts on the engine's letter keys being consecutive from A to Z, as the digit loop
        // below does for 0 to 9. A gap in the enum would shift the characters after it.
        for (int i = 0; i < 26; ++i)
            t.insert(GHOSTTY_KEY_A + i, uint32_t('a' + i));
        for (int i = 0; i < 10; ++i)
            t.insert(GHOSTTY_KEY_DIGIT0 + i, uint32_t('0' + i));
        return t;
    }();
    return table;
}

} // namespace

Key keyFromScanCode(quint32 nativeScanCode)
{
    return scanCodeTable().value(nativeScanCode, GHOSTTY_KEY_UNIDENTIFIED);
}

// Derives the key from Qt's layout-dependent key code, for events without a scan code. The result
// is the key that carries the character on a US layout, which may differ from the key pressed.
// Characters not listed, such as a colon, give GHOSTTY_KEY_UNIDENTIFIED.
Key keyFromQtKey(int qtKey, bool keypad)
{
    // The three ranges are mapped by distance from their first key, which needs both enums to be
    // consecutive there. Key_5 is 5 after Key_0, so it becomes NUMPAD0 + 5 on the keypad and
    // DIGIT0 + 5 elsewhere.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return Key((keypad ? GHOSTTY_KEY_NUMPAD0 : GHOSTTY_KEY_DIGIT0) + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return Key(GHOSTTY_KEY_A + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return Key(GHOSTTY_KEY_F1 + (qtKey - Qt::Key_F1));
    // Has to come before the general switch, which would turn a keypad minus, slash, period or
    // Enter into the key of the main block. Keypad keys not listed here, such as Home with Num
    // Lock off, go on to that switch and get the ordinary key.
    if (keypad) {
        switch (qtKey) {
        case Qt::Key_Plus:
            return GHOSTTY_KEY_NUMPAD_ADD;
        case Qt::Key_Minus:
            return GHOSTTY_KEY_NUMPAD_SUBTRACT;
        case Qt::Key_Asterisk:
            return GHOSTTY_KEY_NUMPAD_MULTIPLY;
        case Qt::Key_Slash:
            return GHOSTTY_KEY_NUMPAD_DIVIDE;
        case Qt::Key_Period:
            return GHOSTTY_KEY_NUMPAD_DECIMAL;
        case Qt::Key_Enter:
            return GHOSTTY_KEY_NUMPAD_ENTER;
        default:
            break;
        }
    }
    switch (qtKey) {
    case Qt::Key_QuoteLeft:
        return GHOSTTY_KEY_BACKQUOTE;
    case Qt::Key_Backslash:
        return GHOSTTY_KEY_BACKSLASH;
    case Qt::Key_BracketLeft:
        return GHOSTTY_KEY_BRACKET_LEFT;
    case Qt::Key_BracketRight:
        return GHOSTTY_KEY_BRACKET_RIGHT;
    case Qt::Key_Comma:
        return GHOSTTY_KEY_COMMA;
    case Qt::Key_Equal:
        return GHOSTTY_KEY_EQUAL;
    case Qt::Key_Minus:
        return GHOSTTY_KEY_MINUS;
    case Qt::Key_Period:
        return GHOSTTY_KEY_PERIOD;
    case Qt::Key_Apostrophe:
        return GHOSTTY_KEY_QUOTE;
    case Qt::Key_Semicolon:
        return GHOSTTY_KEY_SEMICOLON;
    case Qt::Key_Slash:
        return GHOSTTY_KEY_SLASH;
    // Qt uses one code for the left and right Alt, Control, Meta and Shift, so the left key stands
    // for both. Only AltGr has a code of its own and gives the right Alt.
    case Qt::Key_Alt:
        return GHOSTTY_KEY_ALT_LEFT;
    case Qt::Key_AltGr:
        return GHOSTTY_KEY_ALT_RIGHT;
    case Qt::Key_Control:
        return GHOSTTY_KEY_CONTROL_LEFT;
    case Qt::Key_Meta:
        return GHOSTTY_KEY_META_LEFT;
    case Qt::Key_Shift:
        return GHOSTTY_KEY_SHIFT_LEFT;
    case Qt::Key_CapsLock:
        return GHOSTTY_KEY_CAPS_LOCK;
    case Qt::Key_NumLock:
        return GHOSTTY_KEY_NUM_LOCK;
    case Qt::Key_Backspace:
        return GHOSTTY_KEY_BACKSPACE;
    // Qt names the main key Return and the keypad key Enter. The second gets here only if the
    // event was not marked as keypad.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return GHOSTTY_KEY_ENTER;
    case Qt::Key_Space:
        return GHOSTTY_KEY_SPACE;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab, though it is the same physical key.
    case Qt::Key_Backtab:
        return GHOSTTY_KEY_TAB;
    case Qt::Key_Down:
        return GHOSTTY_KEY_ARROW_DOWN;
    case Qt::Key_Left:
        return GHOSTTY_KEY_ARROW_LEFT;
    case Qt::Key_Right:
        return GHOSTTY_KEY_ARROW_RIGHT;
    case Qt::Key_Up:
        return GHOSTTY_KEY_ARROW_UP;
    case Qt::Key_Delete:
        return GHOSTTY_KEY_DELETE;
    case Qt::Key_End:
        return GHOSTTY_KEY_END;
    case Qt::Key_Home:
        return GHOSTTY_KEY_HOME;
    case Qt::Key_Insert:
        return GHOSTTY_KEY_INSERT;
    case Qt::Key_PageDown:
        return GHOSTTY_KEY_PAGE_DOWN;
    case Qt::Key_PageUp:
        return GHOSTTY_KEY_PAGE_UP;
    case Qt::Key_Escape:
        return GHOSTTY_KEY_ESCAPE;
    case Qt::Key_Menu:
        return GHOSTTY_KEY_CONTEXT_MENU;
    case Qt::Key_Print:
        return GHOSTTY_KEY_PRINT_SCREEN;
    case Qt::Key_ScrollLock:
        return GHOSTTY_KEY_SCROLL_LOCK;
    case Qt::Key_Pause:
        return GHOSTTY_KEY_PAUSE;
    default:
        return GHOSTTY_KEY_UNIDENTIFIED;
    }
}

// A scan code of 0 means that the event carries none, as with synthetic events. Any other code
// decides alone: if the table does not know it, the result is GHOSTTY_KEY_UNIDENTIFIED and the Qt
// key is not tried.
Key keyFromPhysical(quint32 nativeScanCode, int qtKey, bool keypad)
{
    if (nativeScanCode == 0)
        return keyFromQtKey(qtKey, keypad);
    return keyFromScanCode(nativeScanCode);
}

// Ignores the user's layout and answers for a US one. A result of 0 means that the key has no
// character in the table.
uint32_t unshiftedCodepointForKey(Key key)
{
    return codepointTable().value(int(key), 0);
}

// Prefers the user's layout and falls back to the US table for the physical key. Shift+1 on a US
// layout arrives as an exclamation mark with Shift held, so the physical key DIGIT1 supplies '1'.
uint32_t unshiftedCodepointFor(int qtKey, bool shiftHeld, Key physical)
{
    // Qt keys below 0x01000000 are the character the layout gives (letters in upper case).
    const bool printable = qtKey > 0x20 && qtKey < 0x01000000 && qtKey != 0x7F;
    // Letters come first because lower-casing undoes Shift for them, whether or not it is held:
    // Key_A is 0x41 and gives 0x61. This also covers letters outside ASCII, such as those of a
    // Cyrillic layout.
    if (printable && QChar::isLetter(char32_t(qtKey)))
        return QChar::toLower(char32_t(qtKey));
    // Without Shift, the reported character is already the unshifted one. With Shift held it is
    // the upper symbol of the key, and which symbol lies below it depends on the layout, so the
    // table decides.
    if (printable && !shiftHeld)
        return uint32_t(qtKey);
    // Also reached by Space and by keys without a character, such as Enter or the arrows. Their
    // physical keys are not in the table, so they give 0.
    return unshiftedCodepointForKey(physical);
}

} // namespace vardel
