// Key and mouse encoding through the C interface, as the controller drives it: one event and one
// encoder per terminal, synced from the terminal's modes before every encode.
#include "VtTestUtil.h"

#include <cmath>

using vttest::Term;

namespace {

// Bit flags, combined with | in the tables. META stands for the interface's SUPER bit.
constexpr uint32_t SHIFT = GHOSTTY_MODS_SHIFT, CTRL = GHOSTTY_MODS_CTRL, ALT = GHOSTTY_MODS_ALT,
                   META = GHOSTTY_MODS_SUPER;

// Key identities used in the tables: the shared enumeration of the interface.
enum : uint32_t {
  K_DIGIT1 = GHOSTTY_KEY_DIGIT1,
  K_DIGIT2 = GHOSTTY_KEY_DIGIT2,
  K_DIGIT3 = GHOSTTY_KEY_DIGIT3,
  K_DIGIT8 = GHOSTTY_KEY_DIGIT8,
  K_EQUAL = GHOSTTY_KEY_EQUAL,
  K_MINUS = GHOSTTY_KEY_MINUS,
  K_COMMA = GHOSTTY_KEY_COMMA,
  K_A = GHOSTTY_KEY_A,
  K_C = GHOSTTY_KEY_C,
  K_X = GHOSTTY_KEY_X,
  K_SLASH = GHOSTTY_KEY_SLASH,
  K_BRACKET_LEFT = GHOSTTY_KEY_BRACKET_LEFT,
  K_BACKSPACE = GHOSTTY_KEY_BACKSPACE,
  K_SHIFT_LEFT = GHOSTTY_KEY_SHIFT_LEFT,
  K_ENTER = GHOSTTY_KEY_ENTER,
  K_SPACE = GHOSTTY_KEY_SPACE,
  K_TAB = GHOSTTY_KEY_TAB,
  K_DELETE = GHOSTTY_KEY_DELETE,
  K_END = GHOSTTY_KEY_END,
  K_HOME = GHOSTTY_KEY_HOME,
  K_INSERT = GHOSTTY_KEY_INSERT,
  K_PAGE_DOWN = GHOSTTY_KEY_PAGE_DOWN,
  K_PAGE_UP = GHOSTTY_KEY_PAGE_UP,
  K_DOWN = GHOSTTY_KEY_ARROW_DOWN,
  K_LEFT = GHOSTTY_KEY_ARROW_LEFT,
  K_RIGHT = GHOSTTY_KEY_ARROW_RIGHT,
  K_UP = GHOSTTY_KEY_ARROW_UP,
  K_NUMPAD0 = GHOSTTY_KEY_NUMPAD0,
  K_NUMPAD5 = GHOSTTY_KEY_NUMPAD5,
  K_NUMPAD_ADD = GHOSTTY_KEY_NUMPAD_ADD,
  K_NUMPAD_ENTER = GHOSTTY_KEY_NUMPAD_ENTER,
  K_ESCAPE = GHOSTTY_KEY_ESCAPE,
  // The tables reach the other function keys by adding to this value, as in K_F1 + 3 for F4, so
  // they rely on the enumeration numbering the function keys consecutively.
  K_F1 = GHOSTTY_KEY_F1
};

// Owns one key event and one encoder for the length of a test. Both are reused by every call to
// encode(), and the handles are public so that a test can drive the interface directly when
// encode() does not fit.
class KeyFixture {
 public:
  KeyFixture() {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and a
    // constructor cannot be left that way.
    EXPECT_EQ(ghostty_key_event_new(nullptr, &ev), GHOSTTY_SUCCESS);
    EXPECT_EQ(ghostty_key_encoder_new(nullptr, &enc), GHOSTTY_SUCCESS);
  }
  ~KeyFixture() {
    ghostty_key_encoder_free(enc);
    ghostty_key_event_free(ev);
  }
  // Fills in the shared event, syncs the encoder from the terminal and returns the bytes produced.
  // Every property is set on every call, so an action, modifier or composing flag from an earlier
  // call cannot leak into this one. A failed encode is recorded as a test failure and gives an
  // empty string.
  std::string encode(Term& t, uint32_t key, uint32_t mods, const std::string& text, uint32_t unshifted,
                     uint32_t action = GHOSTTY_KEY_ACTION_PRESS, bool composing = false) {
    ghostty_key_event_set_action(ev, action);
    ghostty_key_event_set_key(ev, key);
    ghostty_key_event_set_mods(ev, mods);
    ghostty_key_event_set_consumed_mods(ev, 0);
    ghostty_key_event_set_unshifted_codepoint(ev, unshifted);
    // The event is handed a pointer, not a string. Keeping the bytes in a member leaves that
    // pointer valid after the call returns, when a temporary argument would be gone; the next
    // encode() replaces both together.
    _text = text;
    ghostty_key_event_set_utf8(ev, _text.empty() ? nullptr : _text.data(), _text.size());
    ghostty_key_event_set_composing(ev, composing);
    // Done on each call because the result depends on terminal modes, which a test may change
    // between two encodes.
    ghostty_key_encoder_setopt_from_terminal(enc, t.t);
    char buf[128];
    size_t n = 0;
    GhosttyResult r = ghostty_key_encoder_encode(enc, ev, buf, sizeof buf, &n);
    EXPECT_EQ(r, GHOSTTY_SUCCESS);
    // Built from a length, since the output may itself contain a NUL byte, as for Ctrl+Space.
    // After a failure n must not be used as the length: when the buffer is too small it holds the
    // size needed, which is more than buf contains.
    return std::string(buf, r == GHOSTTY_SUCCESS ? n : 0);
  }
  GhosttyKeyEventImpl* ev = nullptr;
  GhosttyKeyEncoderImpl* enc = nullptr;

 private:
  std::string _text;
};

struct KeyCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  std::string setup;  // bytes written to the terminal first (modes)
  uint32_t key, mods;
  std::string text;
  // The character the key gives without modifiers, or 0 where the table names none.
  uint32_t unshifted;
  // A std::string so that it can hold a NUL; a literal converted from a C string would stop there,
  // which is why the table writes std::string(1, '\0').
  std::string expected;
};
// Found by GoogleTest through the parameter's namespace. It makes a failure show the case name
// instead of a dump of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class VtKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(VtKeys, Encodes) {
  const KeyCase& c = GetParam();
  Term t;
  t.write(c.setup);
  KeyFixture k;
  EXPECT_EQ(k.encode(t, c.key, c.mods, c.text, c.unshifted), c.expected);
}

// In sequences with a modifier parameter, that number is 1 plus shift 1, alt 2, ctrl 4 and meta 8:
// Ctrl+Left gives 1+4=5, Shift+Alt+Right 1+1+2=4 and Meta+Down 1+8=9. Cursor keys mode changes
// only the unmodified form, so Shift+Alt+Right keeps its ESC [ form with the mode on. Ctrl with a
// letter keeps the low five bits: 'a' is 0x61 and gives 0x01. F13 is expected as F1 with shift,
// hence the parameter 2.
INSTANTIATE_TEST_SUITE_P(
    Table, VtKeys,
    ::testing::Values(
        KeyCase{"plain_letter_is_its_text", "", K_A, 0, "a", 'a', "a"},
        KeyCase{"shifted_letter_is_its_text", "", K_A, SHIFT, "A", 'a', "A"},
        KeyCase{"non_ascii_text", "", K_A, 0, "\xc3\xa9", 'a', "\xc3\xa9"},
        KeyCase{"arrow_up", "", K_UP, 0, "", 0, "\x1b[A"},
        KeyCase{"arrow_up_cursor_keys_mode", "\x1b[?1h", K_UP, 0, "", 0, "\x1bOA"},
        KeyCase{"arrow_left_ctrl", "", K_LEFT, CTRL, "", 0, "\x1b[1;5D"},
        KeyCase{"arrow_right_shift_alt", "\x1b[?1h", K_RIGHT, SHIFT | ALT, "", 0, "\x1b[1;4C"},
        KeyCase{"arrow_down_meta", "", K_DOWN, META, "", 0, "\x1b[1;9B"},
        KeyCase{"home_end", "", K_HOME, 0, "", 0, "\x1b[H"},
        KeyCase{"end_cursor_keys_mode", "\x1b[?1h", K_END, 0, "", 0, "\x1bOF"},
        KeyCase{"insert", "", K_INSERT, 0, "", 0, "\x1b[2~"}, KeyCase{"delete", "", K_DELETE, 0, "", 0, "\x1b[3~"},
        KeyCase{"page_up_shift", "", K_PAGE_UP, SHIFT, "", 0, "\x1b[5;2~"},
        KeyCase{"page_down", "", K_PAGE_DOWN, 0, "", 0, "\x1b[6~"}, KeyCase{"f1", "", K_F1, 0, "", 0, "\x1bOP"},
        KeyCase{"f4_ctrl", "", K_F1 + 3, CTRL, "", 0, "\x1b[1;5S"}, KeyCase{"f5", "", K_F1 + 4, 0, "", 0, "\x1b[15~"},
        KeyCase{"f10", "", K_F1 + 9, 0, "", 0, "\x1b[21~"},
        KeyCase{"f12_shift", "", K_F1 + 11, SHIFT, "", 0, "\x1b[24;2~"},
        KeyCase{"f13_is_shifted_f1", "", K_F1 + 12, 0, "", 0, "\x1b[1;2P"},
        KeyCase{"enter", "", K_ENTER, 0, "", 0, "\r"},
        KeyCase{"enter_newline_mode", "\x1b[20h", K_ENTER, 0, "", 0, "\r\n"}, KeyCase{"tab", "", K_TAB, 0, "", 0, "\t"},
        KeyCase{"shift_tab", "", K_TAB, SHIFT, "", 0, "\x1b[Z"},
        KeyCase{"backspace_is_del", "", K_BACKSPACE, 0, "", 0, "\x7f"},
        KeyCase{"backspace_backarrow_mode", "\x1b[?67h", K_BACKSPACE, 0, "", 0, "\x08"},
        KeyCase{"ctrl_backspace", "", K_BACKSPACE, CTRL, "", 0, "\x08"},
        KeyCase{"escape", "", K_ESCAPE, 0, "", 0, "\x1b"}, KeyCase{"ctrl_a", "", K_A, CTRL, "", 'a', "\x01"},
        KeyCase{"ctrl_shift_c", "", K_C, CTRL | SHIFT, "", 'c', "\x03"},
        KeyCase{"ctrl_space", "", K_SPACE, CTRL, "", 0, std::string(1, '\0')},
        KeyCase{"ctrl_2", "", K_DIGIT2, CTRL, "", '2', std::string(1, '\0')},
        KeyCase{"ctrl_bracket", "", K_BRACKET_LEFT, CTRL, "", '[', "\x1b"},
        KeyCase{"ctrl_3", "", K_DIGIT3, CTRL, "", '3', "\x1b"},
        KeyCase{"ctrl_slash", "", K_SLASH, CTRL, "", '/', "\x1f"},
        KeyCase{"ctrl_8", "", K_DIGIT8, CTRL, "", '8', "\x7f"},
        // no control form: nothing is typed, the key is the application's
        KeyCase{"ctrl_equal_with_text", "", K_EQUAL, CTRL, "=", '=', ""},
        KeyCase{"ctrl_minus_is_unit_separator", "", K_MINUS, CTRL, "-", '-', "\x1f"},
        KeyCase{"ctrl_1_with_text", "", K_DIGIT1, CTRL, "1", '1', ""},
        KeyCase{"ctrl_comma", "", K_COMMA, CTRL, ",", ',', ""},
        KeyCase{"alt_ctrl_equal", "\x1b[?1036h", K_EQUAL, ALT | CTRL, "=", '=', ""},
        KeyCase{"alt_x_with_esc_prefix", "\x1b[?1036h", K_X, ALT, "x", 'x', "\x1bx"},
        KeyCase{"alt_x_without_prefix_mode", "\x1b[?1036l", K_X, ALT, "x", 'x', "x"},
        KeyCase{"alt_ctrl_a", "\x1b[?1036h", K_A, ALT | CTRL, "", 'a', "\x1b\x01"},
        KeyCase{"alt_enter", "\x1b[?1036h", K_ENTER, ALT, "", 0, "\x1b\r"},
        KeyCase{"modifier_only", "", K_SHIFT_LEFT, SHIFT, "", 0, ""},
        KeyCase{"keypad_numeric", "", K_NUMPAD5, 0, "5", '5', "5"},
        KeyCase{"keypad_application", "\x1b=", K_NUMPAD5, 0, "5", '5', "\x1bOu"},
        KeyCase{"keypad_application_zero", "\x1b=", K_NUMPAD0, 0, "0", '0', "\x1bOp"},
        KeyCase{"keypad_application_plus", "\x1b=", K_NUMPAD_ADD, 0, "+", '+', "\x1bOk"},
        KeyCase{"keypad_application_enter", "\x1b=", K_NUMPAD_ENTER, 0, "", 0, "\x1bOM"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(VtKeyEvents, ReleaseAndCompositionSendNothing) {
  Term t;
  KeyFixture k;
  EXPECT_EQ(k.encode(t, K_A, 0, "a", 'a', GHOSTTY_KEY_ACTION_RELEASE), "");
  EXPECT_EQ(k.encode(t, K_A, 0, "a", 'a', GHOSTTY_KEY_ACTION_PRESS, true), "");
  // A repeat types like a press. Coming after the composing call on the same event, it also shows
  // that encode() clears the composing flag again.
  EXPECT_EQ(k.encode(t, K_A, 0, "a", 'a', GHOSTTY_KEY_ACTION_REPEAT), "a");
}

// Every key value, and a few beyond the enumeration, through the encoder with no modifier: each
// gives what the interface promises for its kind of key, without text and with the text "x".
enum class KeyKind { Silent, Sequence, Text };

// States the expected kind separately from the encoder, so a new key that is neither listed nor
// inside one of the ranges is expected to behave as a text key.
KeyKind kindOf(uint32_t key) {
  switch (key) {
    case GHOSTTY_KEY_ALT_LEFT:
    case GHOSTTY_KEY_ALT_RIGHT:
    case GHOSTTY_KEY_CAPS_LOCK:
    case GHOSTTY_KEY_CONTROL_LEFT:
    case GHOSTTY_KEY_CONTROL_RIGHT:
    case GHOSTTY_KEY_META_LEFT:
    case GHOSTTY_KEY_META_RIGHT:
    case GHOSTTY_KEY_SHIFT_LEFT:
    case GHOSTTY_KEY_SHIFT_RIGHT:
    case GHOSTTY_KEY_NUM_LOCK:
    case GHOSTTY_KEY_SCROLL_LOCK:
    case GHOSTTY_KEY_FN:
    case GHOSTTY_KEY_FN_LOCK: return KeyKind::Silent;
    case GHOSTTY_KEY_BACKSPACE:
    case GHOSTTY_KEY_ENTER:
    case GHOSTTY_KEY_TAB:
    case GHOSTTY_KEY_DELETE:
    case GHOSTTY_KEY_END:
    case GHOSTTY_KEY_HOME:
    case GHOSTTY_KEY_INSERT:
    case GHOSTTY_KEY_PAGE_DOWN:
    case GHOSTTY_KEY_PAGE_UP:
    case GHOSTTY_KEY_ARROW_DOWN:
    case GHOSTTY_KEY_ARROW_LEFT:
    case GHOSTTY_KEY_ARROW_RIGHT:
    case GHOSTTY_KEY_ARROW_UP:
    case GHOSTTY_KEY_NUMPAD_BACKSPACE:
    case GHOSTTY_KEY_NUMPAD_ENTER:
    case GHOSTTY_KEY_ESCAPE: return KeyKind::Sequence;
    default:
      // Both range tests depend on the order of the enumeration. The upper bounds also keep out
      // the values beyond it: UINT32_MAX passes each lower bound but ends up as Text.
      if (key >= GHOSTTY_KEY_NUMPAD_UP && key <= GHOSTTY_KEY_NUMPAD_PAGE_DOWN) return KeyKind::Sequence;
      if (key >= GHOSTTY_KEY_F1 && key <= GHOSTTY_KEY_F25) return KeyKind::Sequence;
      // Includes space and the unknown values: such a key contributes nothing of its own, apart
      // from space, and passes attached text through.
      return KeyKind::Text;
  }
}

std::vector<uint32_t> everyKey() {
  std::vector<uint32_t> keys;
  for (uint32_t k = 0; k < GHOSTTY_KEY_COUNT; ++k) keys.push_back(k);
  // The first value past the end, one further out and the largest possible. They must differ from
  // each other and from the values above, because each number becomes a test name and GoogleTest
  // rejects duplicates.
  keys.insert(keys.end(), {GHOSTTY_KEY_COUNT, 1000u, UINT32_MAX});
  return keys;
}

class VtKeyTable : public ::testing::TestWithParam<uint32_t> {};

// Encodes the same key without text, with text and as a release, all on one fixture. The unshifted
// codepoint stays 0, so only the key value and the text can decide the result.
TEST_P(VtKeyTable, GivesTheResultOfItsKind) {
  const uint32_t key = GetParam();
  Term t;
  KeyFixture k;
  const std::string bare = k.encode(t, key, 0, "", 0);
  const std::string withText = k.encode(t, key, 0, "x", 0);
  switch (kindOf(key)) {
    case KeyKind::Silent:
      EXPECT_EQ(bare, "");
      EXPECT_EQ(withText, "");
      break;
    case KeyKind::Sequence:
      EXPECT_NE(bare, "");
      EXPECT_EQ(withText, bare);  // the key's own sequence, whatever text the platform attached
      break;
    case KeyKind::Text:
      // Space is the one text key expected to produce its character even when no text is attached.
      EXPECT_EQ(bare, key == GHOSTTY_KEY_SPACE ? " " : "");
      EXPECT_EQ(withText, "x");
      break;
  }
  // Holds for all three kinds: with no special modes set, a release sends nothing.
  EXPECT_EQ(k.encode(t, key, 0, "x", 0, GHOSTTY_KEY_ACTION_RELEASE), "");
}

INSTANTIATE_TEST_SUITE_P(AllKeys, VtKeyTable, ::testing::ValuesIn(everyKey()),
                         [](const auto& i) { return "key_" + std::to_string(i.param); });

// Calls the interface directly because encode() has a fixed 128-byte buffer and expects success.
// The 300 bytes of text must first be refused with the needed size in n, then fit when the same
// event is encoded again into a buffer of that size.
TEST(VtKeyEvents, LongTextNeedsTheRetry) {
  Term t;
  KeyFixture k;
  std::string text(300, 'x');
  ghostty_key_event_set_action(k.ev, GHOSTTY_KEY_ACTION_PRESS);
  ghostty_key_event_set_key(k.ev, K_X);
  ghostty_key_event_set_mods(k.ev, 0);
  ghostty_key_event_set_utf8(k.ev, text.data(), text.size());
  ghostty_key_event_set_composing(k.ev, false);
  ghostty_key_encoder_setopt_from_terminal(k.enc, t.t);
  char small[128];
  size_t n = 0;
  // ASSERT here, since the n it reports sizes the next buffer.
  ASSERT_EQ(ghostty_key_encoder_encode(k.enc, k.ev, small, sizeof small, &n), GHOSTTY_OUT_OF_SPACE);
  ASSERT_EQ(n, 300u);
  // Exactly n bytes, with no spare room: the encoder's count includes no terminating NUL and it
  // must not ask for one.
  std::string out(n, '\0');
  ASSERT_EQ(ghostty_key_encoder_encode(k.enc, k.ev, out.data(), out.size(), &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(out, text);
}

// ---- mouse --------------------------------------------------------------------------------------
class MouseFixture {
 public:
  // Keeps a reference to the terminal, so the Term must be declared before the fixture and outlive
  // it. The default geometry is 80 x 24 cells of 10 x 20 px with no padding, the padding fields
  // being zero from the initialiser.
  explicit MouseFixture(Term& t) : _t(t) {
    EXPECT_EQ(ghostty_mouse_event_new(nullptr, &ev), GHOSTTY_SUCCESS);
    EXPECT_EQ(ghostty_mouse_encoder_new(nullptr, &enc), GHOSTTY_SUCCESS);
    GhosttyMouseEncoderSize sz{};
    sz.size = sizeof sz;
    sz.screen_width = 80 * 10;
    sz.screen_height = 24 * 20;
    sz.cell_width = 10;
    sz.cell_height = 20;
    // Set once here, not on each send. A test that needs another geometry sets the same option
    // again before its first send.
    ghostty_mouse_encoder_setopt(enc, GHOSTTY_MOUSE_ENCODER_OPT_SIZE, &sz);
  }
  ~MouseFixture() {
    ghostty_mouse_encoder_free(enc);
    ghostty_mouse_event_free(ev);
  }
  // Takes a position in pixels, not cells. The result can depend on earlier sends through the same
  // fixture, such as whether a button is held or which cell was last reported, so the order of
  // calls in a test matters.
  std::string send(uint32_t action, uint32_t button, float x, float y, uint32_t mods = 0) {
    ghostty_mouse_event_set_action(ev, action);
    ghostty_mouse_event_set_button(ev, button);
    ghostty_mouse_event_set_mods(ev, mods);
    ghostty_mouse_event_set_position(ev, GhosttyMousePosition{x, y});
    // Syncing on every send lets a test switch the tracking mode or format halfway and see the
    // next report change.
    ghostty_mouse_encoder_setopt_from_terminal(enc, _t.t);
    char buf[128];
    size_t n = 0;
    EXPECT_EQ(ghostty_mouse_encoder_encode(enc, ev, buf, sizeof buf, &n), GHOSTTY_SUCCESS);
    return std::string(buf, n);
  }
  GhosttyMouseEventImpl* ev = nullptr;
  GhosttyMouseEncoderImpl* enc = nullptr;

 private:
  Term& _t;
};

constexpr uint32_t PRESS = GHOSTTY_MOUSE_ACTION_PRESS, RELEASE = GHOSTTY_MOUSE_ACTION_RELEASE,
                   MOTION = GHOSTTY_MOUSE_ACTION_MOTION, LEFT = GHOSTTY_MOUSE_BUTTON_LEFT;

// One gesture (press at cell 3,2; motion to 5,2; motion within that cell; release; wheel up at 0,0)
// under each tracking mode and format.
struct MouseCase {
  const char* name;
  // May hold several sequences, such as a tracking mode followed by a report format.
  std::string modes;
  // Listed in the order they are sent. An empty string means that no report is expected for that
  // step.
  std::string press, motion, sameCell, release, wheel;
};
void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }

class VtMouse : public ::testing::TestWithParam<MouseCase> {};

// With 10 x 20 px cells, 35,45 lies in column 35/10=3 and row 45/20=2, counted from 0. All five
// steps go through one fixture because the motion steps need the button held by the press.
TEST_P(VtMouse, ReportsTheGesture) {
  const MouseCase& c = GetParam();
  Term t;
  t.write(c.modes);
  MouseFixture m(t);
  EXPECT_EQ(m.send(PRESS, LEFT, 35, 45), c.press);
  EXPECT_EQ(m.send(MOTION, LEFT, 55, 45), c.motion);
  // 58/10=5 and 50/20=2, so the cell is unchanged and the cell formats stay silent; only the pixel
  // format sees a new position.
  EXPECT_EQ(m.send(MOTION, LEFT, 58, 50), c.sameCell);
  EXPECT_EQ(m.send(RELEASE, LEFT, 55, 45), c.release);
  EXPECT_EQ(m.send(PRESS, GHOSTTY_MOUSE_BUTTON_FOUR, 0, 0), c.wheel);
}

// The default format adds 32 to each value and counts cells from 1. The press at 3,2 is button
// 0+32 (space), column 4+32=36 ('$') and row 3+32=35 ('#'). Motion adds another 32 to the button,
// giving '@'; release uses button 3, giving '#'; wheel up is 64+32=96, a backquote. SGR writes
// plain decimals, keeps the button on release and marks it with a final m. The urxvt format writes
// decimals but keeps the 32 on the button only.
INSTANTIATE_TEST_SUITE_P(
    Table, VtMouse,
    ::testing::Values(MouseCase{"off", "", "", "", "", "", ""},
                      MouseCase{"x10", "\x1b[?9h", "\x1b[M $#", "", "", "", ""},
                      MouseCase{"normal", "\x1b[?1000h", "\x1b[M $#", "", "", "\x1b[M#&#", "\x1b[M`!!"},
                      MouseCase{"button", "\x1b[?1002h", "\x1b[M $#", "\x1b[M@&#", "", "\x1b[M#&#", "\x1b[M`!!"},
                      MouseCase{"any", "\x1b[?1003h", "\x1b[M $#", "\x1b[M@&#", "", "\x1b[M#&#", "\x1b[M`!!"},
                      MouseCase{"sgr", "\x1b[?1002h\x1b[?1006h", "\x1b[<0;4;3M", "\x1b[<32;6;3M", "", "\x1b[<0;6;3m",
                                "\x1b[<64;1;1M"},
                      MouseCase{"urxvt", "\x1b[?1002h\x1b[?1015h", "\x1b[32;4;3M", "\x1b[64;6;3M", "", "\x1b[35;6;3M",
                                "\x1b[96;1;1M"},
                      MouseCase{"utf8", "\x1b[?1000h\x1b[?1005h", "\x1b[M $#", "", "", "\x1b[M#&#", "\x1b[M`!!"},
                      MouseCase{"sgr_pixels", "\x1b[?1002h\x1b[?1016h", "\x1b[<0;36;46M", "\x1b[<32;56;46M",
                                "\x1b[<32;59;51M", "\x1b[<0;56;46m", "\x1b[<64;1;1M"}),
    [](const auto& i) { return std::string(i.param.name); });

// SGR-Pixels (1016) uses the SGR report of 1006 with pixels for cells, so it numbers pixels from 1
// as 1006 numbers cells from 1: the grid's first pixel (after the padding) is 1;1. Positions beyond
// the grid are held to its last pixel, as cell reports are held to its last cell; so are infinities.
struct PixelCase {
  const char* name;
  // Measured from the corner of the whole surface, padding included.
  float x, y;
  std::string report;
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class VtSgrPixels : public ::testing::TestWithParam<PixelCase> {};

// Replaces the fixture's geometry before the first send, so that the 4 px of padding must be
// subtracted before pixels are counted.
TEST_P(VtSgrPixels, ReportsOneBasedPixelsOfTheGrid) {
  Term t;
  t.write("\x1b[?1000h\x1b[?1016h");
  MouseFixture m(t);
  GhosttyMouseEncoderSize sz{};
  sz.size = sizeof sz;
  sz.screen_width = 4 + 80 * 10 + 4;  // 80 x 24 cells of 10 x 20 px, 4 px of padding around
  sz.screen_height = 4 + 24 * 20 + 4;
  sz.cell_width = 10;
  sz.cell_height = 20;
  sz.padding_top = sz.padding_bottom = sz.padding_left = sz.padding_right = 4;
  ghostty_mouse_encoder_setopt(m.enc, GHOSTTY_MOUSE_ENCODER_OPT_SIZE, &sz);
  const PixelCase& c = GetParam();
  EXPECT_EQ(m.send(PRESS, LEFT, c.x, c.y), c.report);
}

INSTANTIATE_TEST_SUITE_P(Table, VtSgrPixels,
                         ::testing::Values(PixelCase{"first_pixel_is_1_1", 4, 4, "\x1b[<0;1;1M"},
                                           PixelCase{"inside_the_padding_is_the_first_pixel", 1, 2, "\x1b[<0;1;1M"},
                                           PixelCase{"last_pixel_of_the_first_cell", 13.5f, 23.9f, "\x1b[<0;10;20M"},
                                           PixelCase{"first_pixel_of_the_second_cell", 14, 24, "\x1b[<0;11;21M"},
                                           PixelCase{"last_pixel_of_the_grid", 803, 483, "\x1b[<0;800;480M"},
                                           PixelCase{"beyond_the_grid", 5000, 90000, "\x1b[<0;800;480M"},
                                           PixelCase{"infinitely_far", INFINITY, INFINITY, "\x1b[<0;800;480M"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(VtMouseEvents, MotionWithoutAButtonOnlyInAnyMode) {
  Term t;
  t.write("\x1b[?1002h\x1b[?1006h");
  MouseFixture m(t);
  EXPECT_EQ(m.send(MOTION, LEFT, 15, 15), "");  // the program says "left" but nothing is held
  t.write("\x1b[?1003h");
  // The button value is 32 for motion plus 3 for no button. Pixel 15,15 is column 1, row 0,
  // reported as 2;1.
  EXPECT_EQ(m.send(MOTION, LEFT, 15, 15), "\x1b[<35;2;1M");
}

TEST(VtMouseEvents, ModifiersAndFarCoordinates) {
  Term t;
  t.write("\x1b[?1000h");
  MouseFixture m(t);
  GhosttyMouseEncoderSize sz{};
  sz.size = sizeof sz;
  // 300 columns wide, because on the default 80 the position would be held to column 80, which
  // does fit in a byte.
  sz.screen_width = 300 * 10;
  sz.screen_height = 24 * 20;
  sz.cell_width = 10;
  sz.cell_height = 20;
  ghostty_mouse_encoder_setopt(m.enc, GHOSTTY_MOUSE_ENCODER_OPT_SIZE, &sz);
  // Shift adds 4 and ctrl 16 to the button: 0+4+16+32=52, the character '4'.
  EXPECT_EQ(m.send(PRESS, LEFT, 5, 5, SHIFT | CTRL), "\x1b[M4!!");
  EXPECT_EQ(m.send(PRESS, LEFT, 2500, 5), "");  // column 251 does not fit in a byte
  // Changes only the format; tracking mode 1000 stays on. Decimal numbers have no byte limit, so
  // column 251 is now reported, with 8 for alt.
  t.write("\x1b[?1006h");
  EXPECT_EQ(m.send(PRESS, LEFT, 2500, 5, ALT), "\x1b[<8;251;1M");
}

}  // namespace
