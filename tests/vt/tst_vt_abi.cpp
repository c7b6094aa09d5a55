// The library's surface: exactly the 72 entry points, every one resolvable by name, and no result code
// outside the five the binding knows.
#include "VtTestUtil.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Names are compared as plain strings, so a new or removed entry point needs a change here and in
// the count checked below.
const std::set<std::string> kEntryPoints = {"ghostty_terminal_new",
                                            "ghostty_terminal_free",
                                            "ghostty_terminal_vt_write",
                                            "ghostty_terminal_resize",
                                            "ghostty_terminal_set",
                                            "ghostty_terminal_get",
                                            "ghostty_terminal_mode_get",
                                            "ghostty_terminal_mode_set",
                                            "ghostty_terminal_scroll_viewport",
                                            "ghostty_terminal_grid_ref",
                                            "ghostty_grid_ref_cell",
                                            "ghostty_grid_ref_row",
                                            "ghostty_grid_ref_style",
                                            "ghostty_grid_ref_graphemes",
                                            "ghostty_cell_get",
                                            "ghostty_row_get",
                                            "ghostty_render_state_new",
                                            "ghostty_render_state_free",
                                            "ghostty_render_state_update",
                                            "ghostty_render_state_get",
                                            "ghostty_render_state_set",
                                            "ghostty_render_state_colors_get",
                                            "ghostty_render_state_row_iterator_new",
                                            "ghostty_render_state_row_iterator_free",
                                            "ghostty_render_state_row_iterator_next",
                                            "ghostty_render_state_row_get",
                                            "ghostty_render_state_row_set",
                                            "ghostty_render_state_row_cells_new",
                                            "ghostty_render_state_row_cells_free",
                                            "ghostty_render_state_row_cells_next",
                                            "ghostty_render_state_row_cells_get",
                                            "ghostty_key_event_new",
                                            "ghostty_key_event_free",
                                            "ghostty_key_event_set_action",
                                            "ghostty_key_event_set_key",
                                            "ghostty_key_event_set_mods",
                                            "ghostty_key_event_set_consumed_mods",
                                            "ghostty_key_event_set_unshifted_codepoint",
                                            "ghostty_key_event_set_utf8",
                                            "ghostty_key_event_set_composing",
                                            "ghostty_key_encoder_new",
                                            "ghostty_key_encoder_free",
                                            "ghostty_key_encoder_setopt_from_terminal",
                                            "ghostty_key_encoder_encode",
                                            "ghostty_mouse_event_new",
                                            "ghostty_mouse_event_free",
                                            "ghostty_mouse_event_set_action",
                                            "ghostty_mouse_event_set_button",
                                            "ghostty_mouse_event_set_mods",
                                            "ghostty_mouse_event_set_position",
                                            "ghostty_mouse_encoder_new",
                                            "ghostty_mouse_encoder_free",
                                            "ghostty_mouse_encoder_setopt",
                                            "ghostty_mouse_encoder_setopt_from_terminal",
                                            "ghostty_mouse_encoder_encode",
                                            "ghostty_focus_encode",
                                            "ghostty_paste_encode",
                                            "ghostty_size_report_encode",
                                            "ghostty_formatter_terminal_new",
                                            "ghostty_formatter_format_alloc",
                                            "ghostty_formatter_free",
                                            "ghostty_free",
                                            "ghostty_alloc",
                                            "ghostty_kitty_graphics_get",
                                            "ghostty_kitty_graphics_image",
                                            "ghostty_kitty_graphics_image_get",
                                            "ghostty_kitty_graphics_placement_iterator_new",
                                            "ghostty_kitty_graphics_placement_iterator_free",
                                            "ghostty_kitty_graphics_placement_next",
                                            "ghostty_kitty_graphics_placement_get",
                                            "ghostty_kitty_graphics_placement_render_info",
                                            "ghostty_sys_set"};

std::string libraryPath() {
  // The variable may be unset, and building a std::string from a null pointer is undefined, so
  // that case becomes an empty string.
  const char* p = std::getenv("KORVANE_VT_LIBRARY");
  return p ? p : "";
}

// Accepts the five values 0 to -4. A positive result or -5 fails.
bool knownCode(GhosttyResult r) { return r <= 0 && r >= -4; }

}  // namespace

TEST(VtAbi, ExportsExactlyTheEntryPoints) {
  // A set silently merges duplicates, so a name listed twice would show up here as a count below
  // 72.
  ASSERT_EQ(kEntryPoints.size(), 72u);
  std::string lib = libraryPath();
  ASSERT_FALSE(lib.empty()) << "KORVANE_VT_LIBRARY is not set";
  // -D reads the dynamic symbol table, which is what a loader sees, and --defined-only leaves out
  // symbols the library merely imports, such as those from libc. The quotes keep a path with
  // spaces in one piece.
  std::string cmd = "nm -D --defined-only '" + lib + "'";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr) << "nm missing: run scripts/install-deps.sh";
  std::set<std::string> found;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // A line of nm output holds an address, a type letter and the name, as in "0000000000001230 T
    // ghostty_free", so the name is what follows the last space. A line without a space is taken
    // whole.
    size_t sp = s.rfind(' ');
    found.insert(sp == std::string::npos ? s : s.substr(sp + 1));
  }
  // pclose gives the command's exit status. Checking it before the comparison reports a failed nm
  // as such and not as a long list of missing names.
  ASSERT_EQ(pclose(f), 0) << "nm failed: run scripts/install-deps.sh";
  // The sets must be equal, so a helper exported by accident fails the test just as a missing
  // entry point does.
  EXPECT_EQ(found, kEntryPoints);
}

TEST(VtAbi, EveryEntryPointResolvesByName) {
  // RTLD_NOW resolves the library's own undefined symbols during the load, so a missing dependency
  // fails here and not at a later call. RTLD_LOCAL keeps its symbols from serving other libraries'
  // lookups.
  void* h = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  // EXPECT lets the loop go on, so one run names every symbol that is missing.
  for (const auto& name : kEntryPoints) EXPECT_NE(dlsym(h, name.c_str()), nullptr) << name;
  dlclose(h);
}

TEST(VtAbi, TerminalCreationRefusesEmptyGrids) {
  GhosttyTerminalImpl* t = nullptr;
  GhosttyTerminalOptions o{};
  // Each dimension is zero in turn while the other is valid, so each check has to work alone.
  o.cols = 0;
  o.rows = 24;
  EXPECT_EQ(ghostty_terminal_new(nullptr, &t, o), GHOSTTY_INVALID_VALUE);
  o.cols = 80;
  o.rows = 0;
  EXPECT_EQ(ghostty_terminal_new(nullptr, &t, o), GHOSTTY_INVALID_VALUE);
  o.rows = 24;
  o.max_scrollback = UINT64_MAX;  // absurd limits are clamped, not refused
  ASSERT_EQ(ghostty_terminal_new(nullptr, &t, o), GHOSTTY_SUCCESS);
  // The resize applies the same rule to an existing terminal, which stays usable for the calls
  // after it.
  EXPECT_EQ(ghostty_terminal_resize(t, 0, 24, 0, 0), GHOSTTY_INVALID_VALUE);
  // 65536 is one past the largest 16-bit value, and cut to 16 bits it would be 0.
  EXPECT_EQ(ghostty_terminal_resize(t, 80, 65536, 0, 0), GHOSTTY_INVALID_VALUE);
  // An option or data id that the call does not take is reported, not ignored, so a caller with a
  // wrong constant learns of it.
  EXPECT_EQ(ghostty_terminal_set(t, 4, nullptr), GHOSTTY_INVALID_VALUE);
  int32_t v = 0;
  EXPECT_EQ(ghostty_terminal_get(t, 7, &v), GHOSTTY_INVALID_VALUE);
  ghostty_terminal_free(t);
  // Freeing null has to be harmless, so cleanup code can call it without a check.
  ghostty_terminal_free(nullptr);
}

// The inline-image store is not built yet: it holds no images, and its entry points answer known codes.
TEST(VtAbi, InlineImageStoreIsEmpty) {
  vttest::Term term;
  GhosttyKittyGraphicsImpl* kg = nullptr;
  ASSERT_EQ(ghostty_terminal_get(term.t, GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS, &kg), GHOSTTY_SUCCESS);
  // The store's handle exists even with nothing in it. Callers can go on to ask for placements
  // without treating an empty store as a special case.
  ASSERT_NE(kg, nullptr);
  GhosttyKittyPlacementIteratorImpl* it = nullptr;
  ASSERT_EQ(ghostty_kitty_graphics_placement_iterator_new(nullptr, &it), GHOSTTY_SUCCESS);
  // The call binds an iterator that the caller has already created. It creates none itself, which
  // is why the null one further down is refused.
  EXPECT_EQ(ghostty_kitty_graphics_get(kg, 1, &it), GHOSTTY_SUCCESS);
  // With no placements the very first step reports the end.
  EXPECT_FALSE(ghostty_kitty_graphics_placement_next(it));
  EXPECT_EQ(ghostty_kitty_graphics_image(kg, 1), nullptr);
  GhosttyKittyPlacementIteratorImpl* none = nullptr;
  EXPECT_EQ(ghostty_kitty_graphics_get(kg, 1, &none), GHOSTTY_INVALID_VALUE);
  GhosttyPlacementRenderInfo info{};
  info.size = sizeof info;
  // No placement is selected, so the test does not fix which code comes back, only that it is one
  // the binding can map.
  EXPECT_TRUE(knownCode(ghostty_kitty_graphics_placement_render_info(it, nullptr, term.t, &info)));
  uint32_t v = 0;
  EXPECT_TRUE(knownCode(ghostty_kitty_graphics_placement_get(it, 1, &v)));
  ghostty_kitty_graphics_placement_iterator_free(it);

  // Selector 1 takes a null value, while 2 is refused as unknown.
  EXPECT_EQ(ghostty_sys_set(1, nullptr), GHOSTTY_SUCCESS);
  EXPECT_EQ(ghostty_sys_set(2, nullptr), GHOSTTY_INVALID_VALUE);
  void* p = ghostty_alloc(nullptr, 16);
  ASSERT_NE(p, nullptr);
  // The free call is given the same allocator argument and the same length as the allocation.
  ghostty_free(nullptr, p, 16);
}

TEST(VtAbi, PasteSizeQueryThenBytes) {
  char text[] = "ls\x1b[201~\n";
  size_t n = 0;
  // A null buffer of size 0 asks for the size: the call reports too little space and puts the
  // needed length in n. The nine input bytes lose the ESC and gain two markers of six bytes each,
  // so n is 20. The -1 leaves out the literal's closing NUL.
  ASSERT_EQ(ghostty_paste_encode(text, sizeof text - 1, true, nullptr, 0, &n), GHOSTTY_OUT_OF_SPACE);
  std::string out(n, '\0');
  ASSERT_EQ(ghostty_paste_encode(text, sizeof text - 1, true, out.data(), out.size(), &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(out, "\x1b[200~ls[201~\n\x1b[201~");  // the embedded ESC cannot close the bracket

  // Without brackets the program reads the paste as typing, where Enter is a CR. Both CR LF and a
  // lone LF become one CR, so six bytes shrink to five. The bracketed paste above keeps its LF.
  char lines[] = "a\r\nb\nc";
  ASSERT_EQ(ghostty_paste_encode(lines, sizeof lines - 1, false, nullptr, 0, &n), GHOSTTY_OUT_OF_SPACE);
  std::string plain(n, '\0');
  ASSERT_EQ(ghostty_paste_encode(lines, sizeof lines - 1, false, plain.data(), plain.size(), &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(plain, "a\rb\rc");

  // An empty paste sends nothing, not even the two markers, so a null buffer is enough and the
  // call succeeds at once.
  EXPECT_EQ(ghostty_paste_encode(lines, 0, true, nullptr, 0, &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(n, 0u);
}

TEST(VtAbi, FocusAndSizeReports) {
  char buf[64];
  size_t n = 0;
  // The reports are compared by the length in n, since nothing here relies on a closing NUL in the
  // buffer.
  ASSERT_EQ(ghostty_focus_encode(GHOSTTY_FOCUS_GAINED, buf, 8, &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "\x1b[I");
  ASSERT_EQ(ghostty_focus_encode(GHOSTTY_FOCUS_LOST, buf, 8, &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "\x1b[O");
  // The fields are rows, columns, cell width and cell height. The report gives the text area in
  // pixels with height first: 24 * 18 = 432 and 80 * 9 = 720.
  GhosttySizeReportSize sz{24, 80, 9, 18};
  ASSERT_EQ(ghostty_size_report_encode(GHOSTTY_SIZE_REPORT_MODE_2048, sz, buf, sizeof buf, &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "\x1b[48;24;80;432;720t");
  // The report is 19 bytes long, so a capacity of 4 must be refused and not filled with a cut
  // sequence.
  EXPECT_EQ(ghostty_size_report_encode(GHOSTTY_SIZE_REPORT_MODE_2048, sz, buf, 4, &n), GHOSTTY_OUT_OF_SPACE);
}
