// The plain-text selection formatter, driven as the controller copies a selection: grid references
// in screen rows, copied into the selection record, formatted once, the text released with ghostty_free.
#include "VtTestUtil.h"

#include <cstring>

using vttest::Term;

namespace {

// Checks the plain text that a terminal selection turns into. Each table entry supplies a grid
// width, the bytes to write, a selection and the expected string. The parameterized test feeds the
// bytes to a fresh terminal and hands the selection to copy(), which takes a formatter from
// creation to release and returns the result. Two separate tests cover rows that have scrolled off
// the grid and option records that must be refused.
struct Sel {
  uint32_t x0, y0, x1, y1;  // screen rows, both ends inclusive
  // When true, columns x0 to x1 are taken from each row, so {1, 0, 3, 2} over abcde, fghij, klmno
  // gives bcd, ghi, lmn.
  bool rectangle;
  bool unwrap;
};

std::string copy(Term& t, const Sel& s) {
  GhosttySelection sel{};
  sel.size = sizeof sel;
  // The ends go in unsorted, so the reversed case (x 4, then 1) relies on the formatter to order
  // them.
  sel.start = t.ref(s.x0, s.y0, GHOSTTY_POINT_SCREEN);
  sel.end = t.ref(s.x1, s.y1, GHOSTTY_POINT_SCREEN);
  sel.rectangle = s.rectangle;
  GhosttyFormatterOptions o{};
  o.size = sizeof o;
  o.format = GHOSTTY_FORMATTER_FORMAT_PLAIN;
  o.unwrap = s.unwrap;
  o.extra.size = sizeof o.extra;
  o.extra.screen.size = sizeof o.extra.screen;
  o.selection = &sel;
  GhosttyFormatterImpl* f = nullptr;
  EXPECT_EQ(ghostty_formatter_terminal_new(nullptr, &f, t.t, o), GHOSTTY_SUCCESS);
  std::memset(&sel, 0xAB, sizeof sel);  // the record is gone once the call returns
  uint8_t* out = nullptr;
  // Starts nonzero so that the check for 0 on a null result proves the formatter wrote the length.
  size_t len = 99;
  EXPECT_EQ(ghostty_formatter_format_alloc(f, nullptr, &out, &len), GHOSTTY_SUCCESS);
  std::string text(reinterpret_cast<const char*>(out), out ? len : 0);
  if (out) ghostty_free(nullptr, out, len);
  else EXPECT_EQ(len, 0u);
  ghostty_formatter_free(f);
  return text;
}

struct FormatCase {
  const char* name;
  uint16_t cols;
  std::string input;
  Sel sel;
  std::string expected;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class VtFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(VtFormat, CopiesTheSelection) {
  const FormatCase& c = GetParam();
  // Six rows hold every table input without scrolling, so screen row 0 is the first line written.
  Term t(c.cols, 6);
  t.write(c.input);
  EXPECT_EQ(copy(t, c.sel), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VtFormat,
    ::testing::Values(
        FormatCase{
            "soft_wrapped_line_unwrapped", 10, "0123456789abcdef", {0, 0, 9, 1, false, true}, "0123456789abcdef"},
        FormatCase{"soft_wrapped_line_kept_without_unwrap",
                   10,
                   "0123456789abcdef",
                   {0, 0, 9, 1, false, false},
                   "0123456789\nabcdef"},
        FormatCase{"hard_lines", 10, "one\r\ntwo\r\nthree", {0, 0, 9, 2, false, true}, "one\ntwo\nthree"},
        FormatCase{
            "stream_start_and_inclusive_end", 10, "abcdefgh\r\nijklmnop", {2, 0, 3, 1, false, true}, "cdefgh\nijkl"},
        FormatCase{
            "block_three_by_three", 10, "abcde\r\nfghij\r\nklmno\r\npqrst", {1, 0, 3, 2, true, false}, "bcd\nghi\nlmn"},
        FormatCase{"blank_selection_is_empty", 10, "abc\r\n\r\n\r\n", {0, 2, 9, 4, false, true}, ""},
        FormatCase{"inner_blanks_become_spaces", 10, "a\x1b[5Gb", {0, 0, 9, 0, false, true}, "a   b"},
        FormatCase{"trailing_empty_lines_dropped", 10, "a\r\n\r\nb\r\n\r\n", {0, 0, 9, 4, false, true}, "a\n\nb"},
        FormatCase{"wide_characters_once",
                   10,
                   "\xe6\xbc\xa2\xe5\xad\x97!",
                   {0, 0, 9, 0, false, true},
                   "\xe6\xbc\xa2\xe5\xad\x97!"},
        FormatCase{"selection_ending_on_a_spacer", 10, "\xe6\xbc\xa2x", {0, 0, 1, 0, false, true}, "\xe6\xbc\xa2"},
        FormatCase{"cluster_whole", 10, "e\xcc\x81!", {0, 0, 9, 0, false, true}, "e\xcc\x81!"},
        FormatCase{"reversed_ends_are_ordered", 10, "abcdef", {4, 0, 1, 0, false, true}, "bcde"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(VtFormatter, ReachesIntoScrollback) {
  Term t(10, 3, 100);
  // The last newline leaves the cursor on a ninth line, so the grid shows row7, row8 and a blank,
  // and row1 to row6 are scrollback. Screen rows 1 and 2 are therefore row2 and row3.
  for (int i = 1; i <= 8; ++i) t.write("row" + std::to_string(i) + "\r\n");
  EXPECT_EQ(copy(t, {0, 1, 9, 2, false, true}), "row2\nrow3");
}

TEST(VtFormatter, RefusesBadRecords) {
  Term t(10, 3);
  GhosttyFormatterOptions o{};
  // With the size filled in, a short record cannot be the cause of the refusal.
  o.size = sizeof o;
  GhosttyFormatterImpl* f = nullptr;
  EXPECT_EQ(ghostty_formatter_terminal_new(nullptr, &f, t.t, o), GHOSTTY_INVALID_VALUE);  // no selection
  GhosttySelection sel{};
  sel.size = sizeof sel;
  o.selection = &sel;
  EXPECT_EQ(ghostty_formatter_terminal_new(nullptr, &f, t.t, o), GHOSTTY_INVALID_VALUE);  // empty references
  // Neither refusal stored a handle, so there is nothing to free.
  EXPECT_EQ(f, nullptr);
}

}  // namespace
