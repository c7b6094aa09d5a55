// Input encoders (keys, mouse, focus, paste, size report), the selection formatter and inline-image
// access.
#include "encoders.h"
#include "kitty.h"
#include "utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace vt;

namespace {

// An iterator over a private copy of the placements, so store changes after binding do not move or
// invalidate the entry being read. It rests in one of three states: before the first entry
// (`started` false), on an entry, or past the end.
struct PlacementIterator {
  // Not owned. Render info compares this address with the store of the terminal it is given, to
  // refuse a placement taken from another one.
  KittyStore* store = nullptr;
  std::vector<KittyPlacement> placements;  // snapshot taken when bound
  size_t index = 0;
  bool started = false;
  // Null before the first step and once past the end, so a caller has to advance the iterator
  // before it can read an entry.
  const KittyPlacement* current() const { return started && index < placements.size() ? &placements[index] : nullptr; }
};

// Creates the object behind an opaque handle. The handle is the object's own address under another
// type, so the matching free function must cast back to the same `Obj` before deleting. On failure
// `*out` is left as it was. The entry points that use this ignore the allocator passed to them:
// the object comes from the ordinary heap.
template <class Obj, class Handle>
GhosttyResult newObject(Handle** out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  Obj* o = new (std::nothrow) Obj();
  if (!o) return GHOSTTY_OUT_OF_MEMORY;
  *out = reinterpret_cast<Handle*>(o);
  return GHOSTTY_SUCCESS;
}

// The casts here undo the one in newObject. They check nothing, so a handle of another kind would
// be read as the wrong type; null stays null, which lets the free functions delete a null handle
// harmlessly.
KeyEvent* KE(GhosttyKeyEventImpl* p) { return reinterpret_cast<KeyEvent*>(p); }
KeyEncoder* KEnc(GhosttyKeyEncoderImpl* p) { return reinterpret_cast<KeyEncoder*>(p); }
MouseEvent* ME(GhosttyMouseEventImpl* p) { return reinterpret_cast<MouseEvent*>(p); }
MouseEncoder* MEnc(GhosttyMouseEncoderImpl* p) { return reinterpret_cast<MouseEncoder*>(p); }
PlacementIterator* KPI(GhosttyKittyPlacementIteratorImpl* p) { return reinterpret_cast<PlacementIterator*>(p); }

// The common ending of the encoders: copies the bytes out without a terminating zero. `*n` is set
// to the full length before the room is checked, so a caller can pass a null buffer, get
// GHOSTTY_OUT_OF_SPACE, and retry with `*n` bytes. Nothing is written in part.
GhosttyResult emit(const std::string& s, char* buf, size_t cap, size_t* n) {
  if (!n) return GHOSTTY_INVALID_VALUE;
  *n = s.size();
  // An event that encodes to nothing succeeds even with no buffer; this has to come before the
  // buffer check.
  if (s.empty()) return GHOSTTY_SUCCESS;
  if (!buf || cap < s.size()) return GHOSTTY_OUT_OF_SPACE;
  std::memcpy(buf, s.data(), s.size());
  return GHOSTTY_SUCCESS;
}

}  // namespace

namespace vt {
// The graphics handle is the address of the terminal's own store, not a copy, so it must not be
// used after the terminal is gone.
GhosttyKittyGraphicsImpl* kittyStore(Terminal& t) { return reinterpret_cast<GhosttyKittyGraphicsImpl*>(&t.kitty()); }
KittyStore* KG(GhosttyKittyGraphicsImpl* p) { return reinterpret_cast<KittyStore*>(p); }
KittyImage* KI(GhosttyKittyImageImpl* p) { return reinterpret_cast<KittyImage*>(p); }
}  // namespace vt

// ---- key input ------------------------------------------------------------------------------------
GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEventImpl** out) {
  return newObject<KeyEvent>(out);
}
void ghostty_key_event_free(GhosttyKeyEventImpl* e) { delete KE(e); }
// The setters of an event ignore a null handle, and a value stays set until it is replaced, so an
// event object reused for another key must have every field that differs set again.
void ghostty_key_event_set_action(GhosttyKeyEventImpl* e, uint32_t a) {
  if (e) KE(e)->action = a;
}
void ghostty_key_event_set_key(GhosttyKeyEventImpl* e, uint32_t k) {
  if (e) KE(e)->key = k;
}
void ghostty_key_event_set_mods(GhosttyKeyEventImpl* e, uint32_t m) {
  if (e) KE(e)->mods = m;
}
void ghostty_key_event_set_consumed_mods(GhosttyKeyEventImpl* e, uint32_t m) {
  if (e) KE(e)->consumedMods = m;
}
void ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEventImpl* e, uint32_t cp) {
  if (e) KE(e)->unshifted = cp;
}
// Keeps the pointer, not the bytes: the caller's text must stay alive and unchanged until the
// event has been encoded. A null pointer forces the length to 0, so the two fields never disagree.
void ghostty_key_event_set_utf8(GhosttyKeyEventImpl* e, const char* s, size_t n) {
  if (!e) return;
  KE(e)->text = s;
  KE(e)->textLen = s ? n : 0;
}
void ghostty_key_event_set_composing(GhosttyKeyEventImpl* e, bool c) {
  if (e) KE(e)->composing = c;
}

GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoderImpl** out) {
  return newObject<KeyEncoder>(out);
}
void ghostty_key_encoder_free(GhosttyKeyEncoderImpl* e) { delete KEnc(e); }
// Copies the modes as they are now and keeps no link to the terminal. A mode the host changes
// later has no effect on the encoder until this is called again.
void ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoderImpl* e, GhosttyTerminalImpl* t) {
  if (!e || !t) return;
  auto& term = *reinterpret_cast<Terminal*>(t);
  KeyEncoder& k = *KEnc(e);
  k.cursorKeys = term.mode(M_DECCKM);
  k.keypad = term.mode(M_DECNKM);
  k.backarrowSendsBs = term.mode(M_DECBKM);
  k.metaSendsEsc = term.mode(M_ALTESC1036);
  k.altSendsEsc = term.mode(M_ALTESC1039);
  k.lineFeed = term.mode(M_LNM);
}
GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoderImpl* e, GhosttyKeyEventImpl* ev, char* buf, size_t cap,
                                         size_t* n) {
  if (!e || !ev || !n) return GHOSTTY_INVALID_VALUE;
  // encodeKey runs inside the guard because building its string can throw. The same holds for the
  // other encoders below.
  return guarded([&] { return emit(encodeKey(*KEnc(e), *KE(ev)), buf, cap, n); });
}

// ---- mouse input ----------------------------------------------------------------------------------
GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEventImpl** out) {
  return newObject<MouseEvent>(out);
}
void ghostty_mouse_event_free(GhosttyMouseEventImpl* e) { delete ME(e); }
void ghostty_mouse_event_set_action(GhosttyMouseEventImpl* e, uint32_t a) {
  if (e) ME(e)->action = a;
}
void ghostty_mouse_event_set_button(GhosttyMouseEventImpl* e, uint32_t b) {
  if (e) ME(e)->button = b;
}
void ghostty_mouse_event_set_mods(GhosttyMouseEventImpl* e, uint32_t m) {
  if (e) ME(e)->mods = m;
}
void ghostty_mouse_event_set_position(GhosttyMouseEventImpl* e, GhosttyMousePosition p) {
  if (e) ME(e)->pos = p;
}

GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoderImpl** out) {
  return newObject<MouseEncoder>(out);
}
void ghostty_mouse_encoder_free(GhosttyMouseEncoderImpl* e) { delete MEnc(e); }
// There is no result to report through, so an unknown option, a null value or a struct that is too
// small is silently ignored.
void ghostty_mouse_encoder_setopt(GhosttyMouseEncoderImpl* e, uint32_t opt, const void* v) {
  if (!e || !v || opt != GHOSTTY_MOUSE_ENCODER_OPT_SIZE) return;
  const auto* sz = static_cast<const GhosttyMouseEncoderSize*>(v);
  // The caller states the size of its struct. A smaller one is refused because the copy below
  // would read past its end; a larger one is accepted and only the part known here is copied.
  if (sz->size < sizeof(GhosttyMouseEncoderSize)) return;
  MEnc(e)->size = *sz;
}
// Replaces the tracking and format modes only. The size, the held buttons and the last reported
// position stay, so calling this between events does not disturb a drag in progress.
void ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoderImpl* e, GhosttyTerminalImpl* t) {
  if (!e || !t) return;
  auto& term = *reinterpret_cast<Terminal*>(t);
  MouseEncoder& m = *MEnc(e);
  m.x10 = term.mode(M_X10MOUSE);
  m.normal = term.mode(M_MOUSE1000);
  m.button = term.mode(M_MOUSE1002);
  m.any = term.mode(M_MOUSE1003);
  m.utf8 = term.mode(M_UTF8MOUSE);
  m.sgr = term.mode(M_SGRMOUSE);
  m.urxvt = term.mode(M_URXVTMOUSE);
  m.sgrPixels = term.mode(M_SGRPIXELS);
}
GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoderImpl* e, GhosttyMouseEventImpl* ev, char* buf, size_t cap,
                                           size_t* n) {
  if (!e || !ev || !n) return GHOSTTY_INVALID_VALUE;
  // The encoder is passed as mutable: it carries the held buttons and the last motion position
  // from one event to the next, so events must be encoded in the order they happened.
  return guarded([&] { return emit(encodeMouse(*MEnc(e), *ME(ev)), buf, cap, n); });
}

// ---- other encoders -------------------------------------------------------------------------------
GhosttyResult ghostty_focus_encode(uint32_t ev, char* buf, size_t cap, size_t* n) {
  // The literal becomes a std::string inside the guard, since that conversion may allocate.
  if (ev == GHOSTTY_FOCUS_GAINED) return guarded([&] { return emit("\x1b[I", buf, cap, n); });
  if (ev == GHOSTTY_FOCUS_LOST) return guarded([&] { return emit("\x1b[O", buf, cap, n); });
  if (n) *n = 0;
  return GHOSTTY_INVALID_VALUE;
}

namespace {
// Turns clipboard text into the bytes to send. Bracketed text is wrapped in markers and filtered
// with its line ends kept; unbracketed text has its line ends turned into CR, as if Enter had been
// pressed, and everything else passes through.
GhosttyResult pasteEncode(const char* text, size_t len, bool bracketed, char* buf, size_t cap, size_t* n) {
  if (!n || (!text && len > 0)) return GHOSTTY_INVALID_VALUE;
  std::string out;
  // An empty paste yields no bytes at all, not an empty pair of brackets.
  if (len == 0) return emit(out, buf, cap, n);
  // Each bracket marker is 6 bytes, hence 12. Neither branch makes the text longer, so this one
  // allocation is enough.
  out.reserve(len + 12);
  if (bracketed) {
    // The pasted text may not end the bracket early or carry controls: ESC and C0 other than
    // tab, CR and LF are removed.
    out += "\x1b[200~";
    for (size_t i = 0; i < len; ++i) {
      // Unsigned, so that UTF-8 bytes of 0x80 and above do not compare as negative and get dropped
      // as controls.
      unsigned char c = static_cast<unsigned char>(text[i]);
      // DEL (0x7F) is removed too.
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) continue;
      out += char(c);
    }
    out += "\x1b[201~";
  } else {
    for (size_t i = 0; i < len; ++i) {
      char c = text[i];
      // CR LF counts as one line end, and skipping the LF keeps it from giving a second CR:
      // "a\r\nb\nc" becomes "a\rb\rc". A CR on its own falls through to the last branch unchanged.
      if (c == '\r' && i + 1 < len && text[i + 1] == '\n') {
        out += '\r';
        ++i;
      } else if (c == '\n') {
        out += '\r';
      } else {
        out += c;
      }
    }
  }
  return emit(out, buf, cap, n);
}

}  // namespace

GhosttyResult ghostty_paste_encode(char* text, size_t len, bool bracketed, char* buf, size_t cap, size_t* n) {
  return guarded([&] { return pasteEncode(text, len, bracketed, buf, cap, n); });
}

// Only the mode 2048 report is supported; another style sets the length to 0 and is refused.
GhosttyResult ghostty_size_report_encode(uint32_t style, GhosttySizeReportSize sz, char* buf, size_t cap, size_t* n) {
  if (style != GHOSTTY_SIZE_REPORT_MODE_2048) {
    if (n) *n = 0;
    return GHOSTTY_INVALID_VALUE;
  }
  char tmp[96];
  // Rows come before columns and height before width. The products are widened before multiplying
  // so that they cannot wrap at 32 bits. With 24 rows of 16 px and 80 columns of 8 px the report
  // is ESC [48;24;80;384;640t. Even the largest values fit in `tmp`.
  std::snprintf(tmp, sizeof tmp, "\x1b[48;%u;%u;%llu;%llut", unsigned(sz.rows), unsigned(sz.cols),
                (unsigned long long)sz.rows * sz.cell_height_px, (unsigned long long)sz.cols * sz.cell_width_px);
  return guarded([&] { return emit(tmp, buf, cap, n); });
}

// ---- formatter --------------------------------------------------------------------------------------
namespace {

// A selection resolved at creation: both ends as (screen row, column) of the active screen.
struct Formatter {
  // Neither pointer is owned: the terminal must outlive the formatter.
  Terminal* term = nullptr;
  Screen* screen = nullptr;
  // Both ends are inclusive, and after creation the start is never after the end in reading order.
  size_t startRow = 0, endRow = 0;
  uint32_t startCol = 0, endCol = 0;
  bool rectangle = false;
  bool unwrap = false;
};

Formatter* F(GhosttyFormatterImpl* p) { return reinterpret_cast<Formatter*>(p); }

// The reverse of physAt: finds which logical row, counted from the oldest, a physical row is now.
// It walks the ring, so its cost grows with the scrollback; it runs twice per formatter and not
// for each row formatted. False when the screen does not hold the row.
bool logicalRow(const Screen& s, uint32_t phys, size_t& out) {
  for (size_t i = 0; i < s.count; ++i) {
    if (s.physAt(i) == phys) {
      out = i;
      return true;
    }
  }
  return false;
}

// Plain text of cells [c0, c1] of one row: blank cells become spaces only between content; spacer
// cells are skipped.
std::string rowText(const Terminal& t, const Screen& s, size_t logical, uint32_t c0, uint32_t c1) {
  std::string out;
  const Cell* row = s.readRow(s.physAt(logical));
  // Blank cells seen since the last content. They are written out only when more content follows,
  // so leading blanks are kept and trailing ones dropped: blank, blank, x, blank gives two spaces
  // and x.
  size_t pending = 0;
  // The bound on `s.cols` matters when the columns were taken from a wider screen than the present
  // one.
  for (uint32_t x = c0; x <= c1 && x < s.cols; ++x) {
    Cell c = row[x];
    uint32_t w = cellWide(c);
    // A spacer only fills out the grid around a wide character, so it must not count as a blank,
    // or a space would appear after each wide character.
    if (w == kSpacerTail || w == kSpacerHead) continue;
    if (cellIsGrapheme(c)) {
      // For a cluster the code-point bits hold an index into the terminal's pool, so it is checked
      // before the look-up.
      if (!t.clusterValid(cellCp(c))) continue;
      out.append(pending, ' ');
      pending = 0;
      for (uint32_t cp : t.cluster(cellCp(c))) appendUtf8(out, cp);
    } else if (cellCp(c) != 0) {
      out.append(pending, ' ');
      pending = 0;
      appendUtf8(out, cellCp(c));
    } else {
      ++pending;
    }
  }
  return out;
}

}  // namespace

// Checks the options and turns the selection's two grid references into row numbers. `*out` is
// cleared before the options are looked at, so it is null after any later failure.
GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatterImpl** out,
                                             GhosttyTerminalImpl* t, GhosttyFormatterOptions o) {
  if (!out || !t) return GHOSTTY_INVALID_VALUE;
  *out = nullptr;
  if (o.size < sizeof(GhosttyFormatterOptions) || o.format != GHOSTTY_FORMATTER_FORMAT_PLAIN || !o.selection)
    return GHOSTTY_INVALID_VALUE;
  const GhosttySelection& sel = *o.selection;
  if (sel.size < sizeof(GhosttySelection)) return GHOSTTY_INVALID_VALUE;
  auto& term = *reinterpret_cast<Terminal*>(t);
  DecodedRef a, b;
  if (!decodeRef(&sel.start, a) || !decodeRef(&sel.end, b)) return GHOSTTY_INVALID_VALUE;
  Screen& screen = term.active();
  // Both ends must lie on the screen now shown: row numbers mean nothing across two screens.
  if (a.screen != &screen || b.screen != &screen) return GHOSTTY_INVALID_VALUE;
  auto* f = new (std::nothrow) Formatter();
  if (!f) return GHOSTTY_OUT_OF_MEMORY;
  f->term = &term;
  f->screen = &screen;
  if (!logicalRow(screen, a.phys, f->startRow) || !logicalRow(screen, b.phys, f->endRow)) {
    delete f;
    return GHOSTTY_INVALID_VALUE;
  }
  f->startCol = a.col;
  f->endCol = b.col;
  // A selection dragged backwards is put in reading order, row and column moving together: from
  // row 5, column 10 to row 3, column 2 becomes row 3, column 2 to row 5, column 10.
  if (f->startRow > f->endRow || (f->startRow == f->endRow && f->startCol > f->endCol)) {
    std::swap(f->startRow, f->endRow);
    std::swap(f->startCol, f->endCol);
  }
  f->rectangle = sel.rectangle;
  f->unwrap = o.unwrap;
  *out = reinterpret_cast<GhosttyFormatterImpl*>(f);
  return GHOSTTY_SUCCESS;
}

// Builds the text afresh from the screen's present cells on each call. The result has no
// terminating zero, comes from the caller's allocator and belongs to the caller. On failure, or
// when there is no text, `*out` is null and `*len` is 0.
GhosttyResult ghostty_formatter_format_alloc(GhosttyFormatterImpl* p, const GhosttyAllocator* alloc, uint8_t** out,
                                             size_t* len) {
  if (!p || !out || !len) return GHOSTTY_INVALID_VALUE;
  *out = nullptr;
  *len = 0;
  const Formatter& f = *F(p);
  const Screen& s = *f.screen;
  if (&f.term->active() != &s) return GHOSTTY_INVALID_VALUE;  // the screen was switched since
  return guarded([&]() -> GhosttyResult {
    // The screen may hold fewer rows now than when the formatter was made.
    size_t endRow = std::min(f.endRow, s.count - 1);
    std::vector<std::pair<std::string, bool>> lines;  // text, joins the next line
    // Ordering the ends by row can leave the columns reversed: a rectangle from row 3, column 10
    // to row 5, column 2 covers columns 2 to 10.
    uint32_t left = std::min(f.startCol, f.endCol), right = std::max(f.startCol, f.endCol);
    for (size_t r = f.startRow; r <= endRow; ++r) {
      uint32_t c0, c1;
      if (f.rectangle) {
        c0 = left;
        c1 = right;
      } else {
        // A selection in reading order is cut only on its first and last rows; the rows between
        // are taken whole.
        c0 = r == f.startRow ? f.startCol : 0;
        c1 = r == f.endRow ? f.endCol : s.cols - 1;
      }
      // A soft-wrapped row joins the next without a line break, so a long line comes back in one
      // piece. In a rectangle each row stays a line of its own.
      bool wrapped = !f.rectangle && f.unwrap && r < endRow && s.meta[s.physAt(r)].wrap;
      lines.emplace_back(rowText(*f.term, s, r, c0, c1), wrapped);
    }
    while (!lines.empty() && lines.back().first.empty()) lines.pop_back();
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i].first;
      // Line breaks go between lines only, so the text does not end in one.
      if (i + 1 < lines.size() && !lines[i].second) text += '\n';
    }
    // A selection of blanks alone is a success with null and 0, without asking the allocator for
    // zero bytes.
    if (text.empty()) return GHOSTTY_SUCCESS;
    void* mem = ghostty_alloc(alloc, text.size());
    if (!mem) return GHOSTTY_OUT_OF_MEMORY;
    std::memcpy(mem, text.data(), text.size());
    *out = static_cast<uint8_t*>(mem);
    *len = text.size();
    return GHOSTTY_SUCCESS;
  });
}

void ghostty_formatter_free(GhosttyFormatterImpl* p) { delete F(p); }

// ---- inline images ----------------------------------------------------------------------------------
GhosttyResult ghostty_kitty_graphics_get(GhosttyKittyGraphicsImpl* kg, uint32_t what, void* out) {
  if (!kg || !out || what != GHOSTTY_KITTY_GRAPHICS_DATA_PLACEMENT_ITERATOR) return GHOSTTY_INVALID_VALUE;
  auto* it = *static_cast<GhosttyKittyPlacementIteratorImpl**>(out);
  if (!it) return GHOSTTY_INVALID_VALUE;
  return guarded([&] {
    PlacementIterator& i = *KPI(it);
    i.store = KG(kg);
    i.placements = KG(kg)->placements();
    i.index = 0;
    i.started = false;
    return GHOSTTY_SUCCESS;
  });
}

GhosttyKittyImageImpl* ghostty_kitty_graphics_image(GhosttyKittyGraphicsImpl* kg, uint32_t id) {
  if (!kg) return nullptr;
  return reinterpret_cast<GhosttyKittyImageImpl*>(KG(kg)->image(id));
}

// `what` decides the type written through `out`: uint32_t for most values, a byte pointer for the
// data and size_t for its length. The caller must provide a matching variable.
GhosttyResult ghostty_kitty_graphics_image_get(GhosttyKittyImageImpl* p, uint32_t what, void* out) {
  if (!p || !out) return GHOSTTY_INVALID_VALUE;
  const KittyImage& img = *KI(p);
  switch (what) {
    case GHOSTTY_KITTY_IMAGE_DATA_ID: *static_cast<uint32_t*>(out) = img.id; return GHOSTTY_SUCCESS;
    case GHOSTTY_KITTY_IMAGE_DATA_WIDTH: *static_cast<uint32_t*>(out) = img.width; return GHOSTTY_SUCCESS;
    case GHOSTTY_KITTY_IMAGE_DATA_HEIGHT: *static_cast<uint32_t*>(out) = img.height; return GHOSTTY_SUCCESS;
    case GHOSTTY_KITTY_IMAGE_DATA_FORMAT: *static_cast<uint32_t*>(out) = img.format; return GHOSTTY_SUCCESS;
    case GHOSTTY_KITTY_IMAGE_DATA_COMPRESSION:
      *static_cast<uint32_t*>(out) = GHOSTTY_KITTY_IMAGE_COMPRESSION_NONE;
      return GHOSTTY_SUCCESS;
    // Lends the image's own bytes without copying; the pointer holds only as long as the image and
    // its data stay as they are.
    case GHOSTTY_KITTY_IMAGE_DATA_DATA_PTR:
      *static_cast<const uint8_t**>(out) = img.data.data();
      return GHOSTTY_SUCCESS;
    case GHOSTTY_KITTY_IMAGE_DATA_DATA_LEN: *static_cast<size_t*>(out) = img.data.size(); return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_kitty_graphics_placement_iterator_new(const GhosttyAllocator*,
                                                            GhosttyKittyPlacementIteratorImpl** out) {
  return newObject<PlacementIterator>(out);
}

void ghostty_kitty_graphics_placement_iterator_free(GhosttyKittyPlacementIteratorImpl* it) { delete KPI(it); }

// The first call moves onto entry 0 and later ones go one further. At the end the index stops
// growing, so two placements give true, true, false, and false from then on.
bool ghostty_kitty_graphics_placement_next(GhosttyKittyPlacementIteratorImpl* p) {
  if (!p) return false;
  PlacementIterator& it = *KPI(p);
  if (!it.started) {
    it.started = true;
    it.index = 0;
  } else if (it.index < it.placements.size()) {
    ++it.index;
  }
  return it.index < it.placements.size();
}

// Reads a field of the entry the iterator is on. Most are uint32_t, but the virtual flag is
// written as a bool and the z order as a signed int32_t.
GhosttyResult ghostty_kitty_graphics_placement_get(GhosttyKittyPlacementIteratorImpl* p, uint32_t what, void* out) {
  if (!p || !out) return GHOSTTY_INVALID_VALUE;
  const KittyPlacement* pl = KPI(p)->current();
  if (!pl) return GHOSTTY_INVALID_VALUE;
  auto u32 = [&](uint32_t v) {
    *static_cast<uint32_t*>(out) = v;
    return GHOSTTY_SUCCESS;
  };
  switch (what) {
    case GHOSTTY_KITTY_PLACEMENT_DATA_IMAGE_ID: return u32(pl->imageId);
    case GHOSTTY_KITTY_PLACEMENT_DATA_PLACEMENT_ID: return u32(pl->placementId);
    case GHOSTTY_KITTY_PLACEMENT_DATA_IS_VIRTUAL: *static_cast<bool*>(out) = pl->isVirtual; return GHOSTTY_SUCCESS;
    case GHOSTTY_KITTY_PLACEMENT_DATA_X_OFFSET: return u32(pl->xOffset);
    case GHOSTTY_KITTY_PLACEMENT_DATA_Y_OFFSET: return u32(pl->yOffset);
    case GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_X: return u32(pl->srcX);
    case GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_Y: return u32(pl->srcY);
    case GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_WIDTH: return u32(pl->srcW);
    case GHOSTTY_KITTY_PLACEMENT_DATA_SOURCE_HEIGHT: return u32(pl->srcH);
    case GHOSTTY_KITTY_PLACEMENT_DATA_COLUMNS: return u32(pl->cols);
    case GHOSTTY_KITTY_PLACEMENT_DATA_ROWS: return u32(pl->rows);
    case GHOSTTY_KITTY_PLACEMENT_DATA_Z: *static_cast<int32_t*>(out) = pl->z; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// Works out where the current placement lies in the viewport and which part of the image it shows.
// The iterator must be on an entry, and the image must be the one that entry names.
GhosttyResult ghostty_kitty_graphics_placement_render_info(GhosttyKittyPlacementIteratorImpl* p,
                                                           GhosttyKittyImageImpl* imgHandle, GhosttyTerminalImpl* t,
                                                           GhosttyPlacementRenderInfo* out) {
  if (!out || out->size < sizeof(GhosttyPlacementRenderInfo)) return GHOSTTY_INVALID_VALUE;
  // Clears the struct from byte 8 on before the other checks, so a refusal after this point leaves
  // zeros and not the values of an earlier call.
  std::memset(reinterpret_cast<uint8_t*>(out) + 8, 0, sizeof *out - 8);
  if (!p || !imgHandle || !t) return GHOSTTY_INVALID_VALUE;
  const PlacementIterator& it = *KPI(p);
  const KittyPlacement* pl = it.current();
  Terminal& term = *reinterpret_cast<Terminal*>(t);
  const uint32_t cw = term.cellWidthPx(), ch = term.cellHeightPx();
  // Virtual placements get no position here, and without a cell size in pixels there is no
  // geometry to compute. The store must be the one the iterator was bound to, because the
  // placement is about to be handed to this terminal's store.
  if (!pl || pl->isVirtual || cw == 0 || ch == 0 || &term.kitty() != it.store) return GHOSTTY_INVALID_VALUE;
  const KittyImage& img = *KI(imgHandle);
  if (img.id != pl->imageId) return GHOSTTY_INVALID_VALUE;
  int64_t row = term.kitty().anchorRow(*pl);
  if (row < 0) return GHOSTTY_INVALID_VALUE;
  // a placement of the screen that is not shown keeps its place there and is not visible
  const Screen& s = term.kitty().screenOf(*pl);
  const bool shown = &s == &term.active();
  PlacementGeometry g = term.kitty().geometry(*pl, img, cw, ch);
  // Negative when the placement starts above the viewport. Signed arithmetic is needed, as the two
  // row numbers would wrap if subtracted unsigned.
  int64_t vr = row - int64_t(s.viewportTop());
  out->pixel_width = g.pixelW;
  out->pixel_height = g.pixelH;
  out->grid_cols = g.gridCols;
  out->grid_rows = g.gridRows;
  out->viewport_col = int32_t(pl->col);
  out->viewport_row = int32_t(std::clamp<int64_t>(vr, INT32_MIN, INT32_MAX));
  // Visible when at least one of its rows falls in the viewport. Starting 2 rows above the top, a
  // placement 3 rows high still shows one (-2 + 3 > 0), while one 2 rows high does not.
  out->visible = shown && vr < int64_t(s.rows) && vr + int64_t(g.gridRows) > 0 && pl->col < s.cols;
  out->source_x = g.srcX;
  out->source_y = g.srcY;
  out->source_width = g.srcW;
  out->source_height = g.srcH;
  return GHOSTTY_SUCCESS;
}
