// Inline images (kitty graphics protocol). Only direct transmission (t=d) is accepted: file, temporary
// file and shared-memory transmissions would let a remote program read or delete local files.
// Images are stored decoded (RGB or RGBA); every size is bounded by the storage limit.
// Answers follow the protocol: only a command that names an image (i or I) is answered; transmission,
// query and placement are answered OK or with an error, deletion only with an error (both i and I, an
// unknown selector, malformed keys), never acknowledged. q=1 keeps the errors only, q=2 silences all.
#include "kitty.h"

#include "encoders.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace vt {

namespace {

// With both sides held to this, width * height * 4 peaks at 400,000,000, so the size arithmetic in
// transmit cannot overflow.
constexpr uint32_t kMaxImageSide = 10000;
constexpr size_t kMaxImages = 4096;      // besides the byte limit: tiny images must not pile up
constexpr size_t kMaxPlacements = 4096;  // the oldest placement goes beyond this

// Every character outside the alphabet, line breaks included, fails the whole input. Bits left
// over at the end that do not fill a byte are dropped without an error, so unpadded input is
// accepted.
bool decodeBase64(const std::string& in, std::vector<uint8_t>& out) {
  static int8_t table[256];
  static bool ready = false;
  if (!ready) {
    // Filling with 0xFF makes each int8_t entry read as -1, the mark for a character outside the
    // alphabet.
    std::memset(table, -1, sizeof table);
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[uint8_t(a[i])] = int8_t(i);
    ready = true;
  }
  out.clear();
  out.reserve(in.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    if (ch == '=') {  // the end of one padded piece: chunked senders may pad every chunk on its own
      // The leftover bits must go, or the next piece would be decoded out of step. In "QQ==Qg=="
      // the first piece gives 0x41 and leaves 4 bits; with those cleared the second gives 0x42.
      acc = 0;
      bits = 0;
      continue;
    }
    int8_t v = table[uint8_t(ch)];
    if (v < 0) return false;
    // Bits already written out stay in the upper part of acc and are shifted off in time; the cast
    // to uint8_t below takes just the 8 wanted ones.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return true;
}

// Inflates at most `limit` bytes; more output than that is an error.
bool inflateBounded(const std::vector<uint8_t>& in, size_t limit, std::vector<uint8_t>& out) {
  // Zeroed fields make zlib use its default allocator. After a successful inflateInit, each way
  // out of the function has to call inflateEnd.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  out.clear();
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = uInt(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() >= limit) {
      // room for one more byte only tells whether the stream has ended
      uint8_t probe;
      // Output can be complete while the stream's trailer is still unread. If inflate reports the
      // end and the spare byte stays unused, the data was exactly `limit` bytes long; a byte
      // written here means it was longer.
      zs.next_out = &probe;
      zs.avail_out = 1;
      rc = inflate(&zs, Z_NO_FLUSH);
      inflateEnd(&zs);
      return rc == Z_STREAM_END && zs.avail_out == 1;
    }
    // Growing by at most 1 MiB at a time ties memory use to the real output instead of claiming
    // the whole limit up front.
    size_t chunk = std::min<size_t>(limit - out.size(), 1 << 20);
    size_t old = out.size();
    out.resize(old + chunk);
    zs.next_out = out.data() + old;
    zs.avail_out = uInt(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(old + chunk - zs.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return false;
    }
    // Input is used up, there was room to write, and the end was not reached, so another call
    // could make no progress. If the output was full instead, the loop goes round once more.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return false;  // truncated stream
    }
  }
  inflateEnd(&zs);
  return true;
}

void* pngAlloc(void*, size_t len) { return std::malloc(len); }
void pngFree(void*, void* p, size_t) { std::free(p); }
// transmit hands this to the PNG decoder and again to ghostty_free, so pixels are released through
// the allocator they were requested from.
const GhosttyAllocator kPngAllocator{nullptr, pngAlloc, pngFree};

}  // namespace

// Control keys of one command, with the defaults for keys that are left out. Letter case matters:
// i and I, or x and X, are separate keys. For the numeric ids and sizes 0 doubles as "not given".
struct KittyStore::Command {
  char a = 't', t = 'd', o = 0, d = 'a';
  uint32_t f = 32, s = 0, v = 0, i = 0, I = 0, p = 0, m = 0, q = 0;
  uint32_t x = 0, y = 0, w = 0, h = 0, X = 0, Y = 0, c = 0, r = 0, C = 0, U = 0;
  int32_t z = 0;
  bool valid = true;
};

// Splits the payload at the first ';' into control keys and base64 data; without one, all of it is
// control. Chunks are collected here, and process sees a transmission only once it is complete.
void KittyStore::command(const std::string& payload) {
  size_t semi = payload.find(';');
  std::string control = payload.substr(0, semi);
  std::string data = semi == std::string::npos ? std::string() : payload.substr(semi + 1);

  auto parse = [](const std::string& text) {
    Command c;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t comma = text.find(',', pos);
      std::string kv = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      pos = comma == std::string::npos ? text.size() : comma + 1;
      // The shortest legal pair is three characters, such as "i=1"; "i=" and the empty pair
      // between two commas are malformed. A single trailing comma passes, since the loop ends
      // there.
      if (kv.size() < 3 || kv[1] != '=') {
        c.valid = false;
        continue;
      }
      char k = kv[0];
      std::string val = kv.substr(2);
      if (k == 'a' || k == 't' || k == 'o' || k == 'd') {
        if (val.size() != 1) c.valid = false;
        char ch = val.size() == 1 ? val[0] : 0;
        if (k == 'a') c.a = ch;
        else if (k == 't') c.t = ch;
        else if (k == 'o') c.o = ch;
        else c.d = ch;
        continue;
      }
      char* end = nullptr;
      long long n = std::strtoll(val.c_str(), &end, 10);
      if (!end || *end != '\0' || val.empty()) {
        c.valid = false;
        continue;
      }
      // Out-of-range numbers are clamped, not refused: "i=-5" becomes 0 and then counts as not
      // given, while 5000000000 becomes 4294967295.
      uint32_t u = uint32_t(std::clamp<long long>(n, 0, 0xFFFFFFFFll));
      switch (k) {
        case 'f': c.f = u; break;
        case 's': c.s = u; break;
        case 'v': c.v = u; break;
        case 'i': c.i = u; break;
        case 'I': c.I = u; break;
        case 'p': c.p = u; break;
        case 'm': c.m = u; break;
        case 'q': c.q = u; break;
        case 'x': c.x = u; break;
        case 'y': c.y = u; break;
        case 'w': c.w = u; break;
        case 'h': c.h = u; break;
        case 'X': c.X = u; break;
        case 'Y': c.Y = u; break;
        case 'c': c.c = u; break;
        case 'r': c.r = u; break;
        case 'C': c.C = u; break;
        case 'U': c.U = u; break;
        // z may be negative, so it is clamped from n; u would already have turned -1 into 0.
        case 'z': c.z = int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX)); break;
        default: break;  // S, O and other keys are ignored
      }
    }
    return c;
  };

  // Until the last chunk arrives, every command is taken as a continuation, whatever action it
  // names. One whose m is missing or unreadable parses as m=0 and ends the transmission.
  if (_chunking) {
    // continuation chunks carry only m (and q); the first chunk's keys rule
    Command more = parse(control);
    if (!_chunkOverflow) {
      // _apcMax is compared with the joined base64 text, before decoding.
      if (_chunkData.size() + data.size() > _t._apcMax) {
        // The data is dropped and its memory released, but _chunking stays on. The remaining
        // chunks are swallowed instead of being run as new commands, and a single error follows
        // the last one.
        _chunkOverflow = true;
        std::string().swap(_chunkData);
      } else {
        _chunkData += data;
      }
    }
    if (more.m == 1) return;
    _chunking = false;
    // The saved control text is parsed again, so the action, ids and q of the first chunk decide
    // how the whole is handled and answered.
    Command first = parse(_chunkControl);
    std::string all;
    all.swap(_chunkData);
    if (_chunkOverflow) {
      respond(first, first.i, 0, "EFBIG:transmission too large");
      return;
    }
    process(first, all);
    return;
  }
  Command c = parse(control);
  // Validity is not tested yet: a malformed first chunk still collects its followers, and process
  // refuses the whole at the end. Placements and deletions ignore m and run at once.
  if (c.m == 1 && (c.a == 't' || c.a == 'T' || c.a == 'q')) {
    _chunking = true;
    _chunkControl = control;
    _chunkData = data;
    _chunkOverflow = false;
    return;
  }
  process(c, data);
}

// Runs one complete command and decides its answer. Failures of transmit are answered with the id
// the sender gave, because no id has been settled at that point; success uses the id the image was
// stored under.
void KittyStore::process(const Command& c, const std::string& data) {
  if (!c.valid) {
    respond(c, c.i, 0, "EINVAL:malformed control data");
    return;
  }
  if (c.i && c.I) {  // an error for every action
    respond(c, c.i, 0, "EINVAL:both image id and number given");
    return;
  }
  std::string error;
  uint32_t id = 0, pid = 0;
  switch (c.a) {
    case 't':
    case 'T':
    case 'q':
      if (!transmit(c, data, id, error)) {
        respond(c, c.i, 0, error);
        return;
      }
      if (c.a == 'T' && !place(c, id, pid, error)) {
        respond(c, id, 0, error);
        return;
      }
      respond(c, id, c.a == 'T' ? c.p : 0, "");
      return;
    case 'p':
      id = c.i;
      // Several images may share a number; the highest seq among them is the latest sent. If none
      // matches, id stays 0 and place reports ENOENT.
      if (!id && c.I) {
        const KittyImage* newest = nullptr;
        for (auto& [k, img] : _images)
          if (img->number == c.I && (!newest || img->seq > newest->seq)) newest = img.get();
        if (newest) id = newest->id;
      }
      if (!place(c, id, pid, error)) {
        respond(c, c.i, 0, error);
        return;
      }
      respond(c, id, c.p, "");
      return;
    case 'd':
      // Deletions have no acknowledgement; only a refused one is answered (when it names an image).
      if (!remove(c)) respond(c, c.i, 0, "EINVAL:unsupported delete selector");
      return;
    default: respond(c, c.i, 0, "EINVAL:unsupported action"); return;
  }
}

// Every check comes before the first change to the store, so a failed transmission leaves an
// existing image with the same id and its placements untouched.
bool KittyStore::transmit(const Command& c, const std::string& data, uint32_t& id, std::string& error) {
  if (c.t != 'd') {
    error = "EBADF:only direct transmission is accepted";
    return false;
  }
  if (c.i && c.I) {
    error = "EINVAL:both image id and number given";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!decodeBase64(data, bytes)) {
    error = "EINVAL:bad base64 data";
    return false;
  }
  const uint64_t limit = _t._kittyLimit;
  // Four bytes per pixel are counted even for RGB: 1000x1000 needs a limit of 4,000,000 although
  // 3,000,000 bytes are stored. Whatever passes therefore fits once enough older images are
  // evicted.
  auto sizeOk = [&](uint64_t w, uint64_t h) {
    return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide && w * h * 4 <= limit;
  };
  size_t expected = 0;
  if (c.f == 24 || c.f == 32) {
    if (!sizeOk(c.s, c.v)) {
      error = "EINVAL:bad image size";
      return false;
    }
    expected = size_t(c.s) * c.v * (c.f == 24 ? 3 : 4);
  } else if (c.f != 100) {
    error = "EINVAL:unsupported format";
    return false;
  }
  if (c.o == 'z') {
    std::vector<uint8_t> raw;
    // Raw formats may inflate to exactly the expected size and no further; a shorter result is
    // caught by the size comparison below. A PNG's size is unknown here, so the storage limit
    // bounds it.
    if (!inflateBounded(bytes, c.f == 100 ? size_t(std::min<uint64_t>(limit, SIZE_MAX)) : expected, raw)) {
      error = "EINVAL:bad compressed data";
      return false;
    }
    bytes.swap(raw);
  } else if (c.o != 0) {
    error = "EINVAL:unsupported compression";
    return false;
  }
  auto img = std::make_unique<KittyImage>();
  if (c.f == 100) {
    GhosttyDecodePngFn decode = pngDecoder();
    GhosttySysImage out{};
    if (!decode || !decode(nullptr, &kPngAllocator, bytes.data(), bytes.size(), &out)) {
      // A decoder that fails may already have set pixels, which would leak without this.
      if (out.pixels) ghostty_free(&kPngAllocator, out.pixels, out.len);
      error = "EINVAL:cannot decode PNG";
      return false;
    }
    // The length has to match the reported dimensions before the pixels are copied, since later
    // users rely on width and height to describe data.
    bool ok = out.pixels && sizeOk(out.width, out.height) && out.len == size_t(out.width) * out.height * 4;
    if (ok) img->data.assign(out.pixels, out.pixels + out.len);
    if (out.pixels) ghostty_free(&kPngAllocator, out.pixels, out.len);
    if (!ok) {
      error = "EINVAL:bad decoded image";
      return false;
    }
    img->width = out.width;
    img->height = out.height;
    img->format = GHOSTTY_KITTY_IMAGE_FORMAT_RGBA;
  } else {
    if (bytes.size() != expected) {
      error = "EINVAL:data size does not match the image size";
      return false;
    }
    img->width = c.s;
    img->height = c.v;
    img->format = c.f == 24 ? GHOSTTY_KITTY_IMAGE_FORMAT_RGB : GHOSTTY_KITTY_IMAGE_FORMAT_RGBA;
    img->data.swap(bytes);
  }
  if (c.a == 'q') {
    id = c.i;
    return true;  // a query checks the transmission and stores nothing
  }
  if (c.i) {
    id = c.i;
  } else {
    // Ids already in use are skipped, and so is 0, which means "no image": after 0xFFFFFFFF the
    // counter continues at 0x7F000000.
    do {
      id = _nextId++;
      if (_nextId == 0) _nextId = 0x7F000000;
    } while (_images.count(id));
  }
  img->id = id;
  img->number = c.I;
  img->seq = ++_seq;
  // Erasing first also takes the old image's bytes out of _bytes, so evictFor does not push out
  // other images for space that is about to be free.
  eraseImage(id);  // a new image under an old id replaces it and its placements
  // Room is made before the insertion, so the new image can never be chosen as the victim.
  evictFor(img->data.size());
  _bytes += img->data.size();
  // _bytes, _bySeq, _unplaced and _images must change together; eraseImage undoes all four. A new
  // image starts in _unplaced because nothing shows it yet.
  _bySeq[img->seq] = id;
  _unplaced[img->seq] = id;
  _images[id] = std::move(img);
  return true;
}

// Anchors a placement at the cursor of the active screen and keeps the image's placed count in
// step. An unknown image fails before anything changes.
bool KittyStore::place(const Command& c, uint32_t id, uint32_t& placementId, std::string& error) {
  if (!id || !_images.count(id)) {
    error = "ENOENT:no such image";
    return false;
  }
  KittyPlacement p;
  p.imageId = id;
  p.placementId = c.p;
  p.isVirtual = c.U == 1;
  p.xOffset = c.X;
  p.yOffset = c.Y;
  p.srcX = c.x;
  p.srcY = c.y;
  p.srcW = c.w;
  p.srcH = c.h;
  p.cols = c.c;
  p.rows = c.r;
  p.z = c.z;
  Screen& s = _t.active();
  p.alt = _t.onAlternate();
  // The anchor is the row's id, not its position, so anchorRow can find the row again after it has
  // moved.
  p.rowId = s.meta[s.activePhys(_t._cur.y)].id;
  p.col = _t._cur.x;
  // A nonzero placement id replaces the earlier placement of the same image and id. Placements
  // without an id simply accumulate.
  if (c.p) {
    _placements.erase(std::remove_if(_placements.begin(), _placements.end(),
                                     [&](const KittyPlacement& o) {
                                       bool same = o.imageId == id && o.placementId == c.p;
                                       if (same) unplaced(o);
                                       return same;
                                     }),
                      _placements.end());
  }
  // Tested after the replacement above, so renewing an existing placement in a full list does not
  // cost another one its place.
  if (_placements.size() >= kMaxPlacements) {
    unplaced(_placements.front());
    _placements.erase(_placements.begin());
  }
  _placements.push_back(p);
  KittyImage& shown = *_images[id];
  // The first placement takes the image off the list of preferred eviction victims. This also
  // corrects the entry made when the replacement above briefly brought the count to zero.
  if (shown.placed++ == 0) _unplaced.erase(shown.seq);
  placementId = c.p;
  // the cursor moves past the image: to the column after it, on its last row
  if (!p.isVirtual && c.C != 1) {
    PlacementGeometry g = geometry(p, *_images[id], _t._cwPx, _t._chPx);
    // An image of 3 rows calls index() twice, ending on its last row. The second bound stops huge
    // row counts: on a 24-row screen there are at most 47 calls.
    for (uint32_t i = 1; i < g.gridRows && i < s.rows * 2u; ++i) _t.index();
    _t._cur.x = uint32_t(std::min<uint64_t>(uint64_t(_t._cur.x) + g.gridCols, s.cols - 1));
    _t._cur.pendingWrap = false;
  }
  return true;
}

// Deletes the placements the selector names, on the active screen only (each screen keeps its own
// placements). Virtual placements have no place on the screen: only the selectors by image (i, n, r)
// reach them. Upper case also frees each touched image that no placement shows any more (on either
// screen). Returns false for a selector the protocol does not have.
bool KittyStore::remove(const Command& c) {
  // strchr also finds the terminating zero of its string, so a zero selector would pass the next
  // test if it were not replaced here.
  const char sel = c.d ? c.d : 'a';
  if (!std::strchr("aAiInNcCpPqQxXyYzZrRfF", sel)) return false;
  const bool freeImages = sel >= 'A' && sel <= 'Z';
  // Setting bit 0x20 lowercases an ASCII letter, so 'I' and 'i' share one matching rule and differ
  // only in freeImages.
  const char kind = char(sel | 0x20);
  if (kind == 'f') return true;  // animation frames: images here have none
  // Drops placements whose row no longer exists and renews the row hints, which spares anchorRow a
  // scan for each placement tested below.
  refreshAnchors();
  const Screen& s = _t.active();
  const int64_t top = int64_t(s.count - s.rows);
  // Cells a placement covers, relative to the top of the active area; false when it shows nowhere.
  auto area = [&](const KittyPlacement& p, int64_t& r0, int64_t& c0, int64_t& rows, int64_t& cols) {
    int64_t r = anchorRow(p);
    if (r < 0 || p.isVirtual) return false;
    auto it = _images.find(p.imageId);
    if (it == _images.end()) return false;
    PlacementGeometry g = geometry(p, *it->second, _t._cwPx, _t._chPx);
    // Negative when the anchor is above the active area. With 100 rows stored and 24 active, top
    // is 76; a 3-row image anchored at row 74 starts at -2 and still covers active row 0.
    r0 = r - top;
    c0 = p.col;
    rows = std::max<uint32_t>(g.gridRows, 1);
    cols = std::max<uint32_t>(g.gridCols, 1);
    return r0 + rows > 0;  // some of it in the active area
  };
  // An axis whose flag is false is not compared. With both false, it is enough that some of the
  // placement reaches the active area.
  auto covers = [&](const KittyPlacement& p, int64_t col, int64_t row, bool useCol, bool useRow) {
    int64_t r0, c0, rows, cols;
    if (!area(p, r0, c0, rows, cols)) return false;
    bool inCol = col >= c0 && col < c0 + cols;
    bool inRow = row >= r0 && row < r0 + rows;
    return (!useCol || inCol) && (!useRow || inRow);
  };
  uint32_t newestNumbered = 0;
  if (kind == 'n') {
    uint64_t best = 0;
    for (auto& [k, img] : _images)
      if (c.I && img->number == c.I && img->seq > best) {
        best = img->seq;
        newestNumbered = img->id;
      }
  }
  std::vector<uint32_t> touched;
  auto match = [&](const KittyPlacement& p) {
    if (p.alt != _t.onAlternate()) return false;
    switch (kind) {
      case 'a': return covers(p, 0, 0, false, false);
      case 'i': return p.imageId == c.i && (!c.p || p.placementId == c.p);
      case 'n': return newestNumbered && p.imageId == newestNumbered && (!c.p || p.placementId == c.p);
      case 'c': return covers(p, _t._cur.x, _t._cur.y, true, true);
      // The protocol counts cells from 1 and the grid from 0, so x=1 means column 0.
      case 'p': return covers(p, int64_t(c.x) - 1, int64_t(c.y) - 1, true, true);
      case 'q': return p.z == c.z && covers(p, int64_t(c.x) - 1, int64_t(c.y) - 1, true, true);
      case 'x': return covers(p, int64_t(c.x) - 1, 0, true, false);
      case 'y': return covers(p, 0, int64_t(c.y) - 1, false, true);
      case 'z': return p.z == c.z && !p.isVirtual;
      // Here x and y are the ends of an image id range, both included, not cell positions.
      case 'r': return p.imageId >= c.x && p.imageId <= c.y;
      default: return false;
    }
  };
  std::vector<KittyPlacement> kept;
  for (auto& p : _placements) {
    if (match(p)) {
      touched.push_back(p.imageId);
      unplaced(p);
    } else {
      kept.push_back(p);
    }
  }
  _placements.swap(kept);
  if (!freeImages) return true;
  // An image with no placement matches nothing in the loop above, so the selectors that name
  // images add it here to have it freed too.
  if (kind == 'i') touched.push_back(c.i);
  if (kind == 'n' && newestNumbered) touched.push_back(newestNumbered);
  if (kind == 'r')
    for (auto& [k, img] : _images)
      if (k >= c.x && k <= c.y) touched.push_back(k);
  // Ids were collected first because eraseImage changes _images and _placements, which must not
  // happen while they are being walked. Duplicates do no harm: the second lookup finds nothing.
  for (uint32_t id : touched) {
    auto it = _images.find(id);
    if (it != _images.end() && it->second->placed == 0) eraseImage(id);
  }
  return true;
}

// An empty error means success. If image number 3 was stored under id 7, the answer is ESC
// _Gi=7,I=3;OK ESC \, which tells the sender the id that was assigned.
void KittyStore::respond(const Command& c, uint32_t id, uint32_t placementId, const std::string& error) {
  if (!c.i && !c.I) return;  // only commands that name an image are answered
  if (c.q >= 2 || (c.q == 1 && error.empty())) return;
  std::string out = "\x1b_G";
  char buf[64];
  std::snprintf(buf, sizeof buf, "i=%u", c.i ? c.i : id);
  out += buf;
  if (c.I) {
    std::snprintf(buf, sizeof buf, ",I=%u", c.I);
    out += buf;
  }
  if (placementId) {
    std::snprintf(buf, sizeof buf, ",p=%u", placementId);
    out += buf;
  }
  out += ";" + (error.empty() ? std::string("OK") : error) + "\x1b\\";
  _t.reply(out);
}

// Removes the image from every index and then its placements. These need no unplaced call, as the
// count goes away with the image. An unknown id is harmless.
void KittyStore::eraseImage(uint32_t id) {
  auto it = _images.find(id);
  if (it != _images.end()) {
    _bytes -= it->second->data.size();
    _bySeq.erase(it->second->seq);
    _unplaced.erase(it->second->seq);
    _images.erase(it);
  }
  _placements.erase(
      std::remove_if(_placements.begin(), _placements.end(), [&](const KittyPlacement& p) { return p.imageId == id; }),
      _placements.end());
}

// Frees space for `bytes` more and for one more image. With a limit of 100, 90 stored and 20
// coming, it evicts until at most 80 remain, or until the store is empty.
void KittyStore::evictFor(size_t bytes) {
  const uint64_t limit = _t._kittyLimit;
  while (!_images.empty() && (_bytes + bytes > limit || _images.size() >= kMaxImages)) {
    // the oldest image without placements goes first, then the oldest of all
    eraseImage(!_unplaced.empty() ? _unplaced.begin()->second : _bySeq.begin()->second);
  }
}

// Must be called once for each placement dropped while its image stays. A missed call would leave
// the count too high, so the image would look shown and escape both early eviction and upper-case
// deletion.
void KittyStore::unplaced(const KittyPlacement& p) {
  auto it = _images.find(p.imageId);
  if (it != _images.end() && it->second->placed > 0 && --it->second->placed == 0)
    _unplaced[it->second->seq] = it->second->id;
}

void KittyStore::applyLimit() { evictFor(0); }

// _nextId and _seq keep running, so numbering goes on from where it was. _chunkOverflow needs no
// reset because the next chunked transmission sets it.
void KittyStore::reset() {
  _images.clear();
  _bySeq.clear();
  _unplaced.clear();
  _bytes = 0;
  _placements.clear();
  _chunking = false;
  std::string().swap(_chunkData);
  std::string().swap(_chunkControl);
}

void KittyStore::clearActiveArea() {
  refreshAnchors();
  const Screen& s = _t.active();
  const int64_t top = int64_t(s.count - s.rows);
  _placements.erase(std::remove_if(_placements.begin(), _placements.end(),
                                   [&](const KittyPlacement& p) {
                                     if (p.alt != _t.onAlternate() || p.isVirtual) return false;
                                     // Only the anchor row decides: an image that starts in the
                                     // scrollback and reaches down into the active area is kept.
                                     bool gone = anchorRow(p) >= top;
                                     if (gone) unplaced(p);
                                     return gone;
                                   }),
                    _placements.end());
}

// The store keeps ownership. The pointer is null for an unknown id and stops being valid once the
// image is replaced, evicted or deleted.
KittyImage* KittyStore::image(uint32_t id) {
  auto it = _images.find(id);
  return it == _images.end() ? nullptr : it->second.get();
}

// Gives the row index counted from the oldest stored row of the placement's own screen, or -1 if
// the row is gone. The hint is used only while the row there still has the right id.
int64_t KittyStore::anchorRow(const KittyPlacement& p) const {
  const Screen& s = p.alt ? _t._altScreen : _t._primary;
  if (p.rowHint >= 0 && size_t(p.rowHint) < s.count && s.meta[s.physAt(size_t(p.rowHint))].id == p.rowId)
    return p.rowHint;
  // Scans from the newest row back; testing before the decrement lets the unsigned index reach 0
  // without wrapping.
  for (size_t i = s.count; i-- > 0;)
    if (s.meta[s.physAt(i)].id == p.rowId) return int64_t(i);
  return -1;
}

void KittyStore::refreshAnchors() {
  if (!_placements.empty()) {
    // one pass over the rows of both screens finds every anchor that still exists
    std::unordered_map<uint64_t, size_t> live;
    // The map is keyed by row id alone, across both screens. A hint that does not fit the
    // placement's screen is rejected by the id check in anchorRow, which then scans.
    for (const Screen* s : {&_t._primary, &_t._altScreen})
      for (size_t i = 0; i < s->count; ++i) live.emplace(s->meta[s->physAt(i)].id, i);
    _placements.erase(std::remove_if(_placements.begin(), _placements.end(),
                                     [&](KittyPlacement& p) {
                                       // Virtual placements do not depend on a row, so they
                                       // survive when the row they were created on disappears.
                                       if (p.isVirtual) return false;
                                       auto it = live.find(p.rowId);
                                       if (it == live.end()) {
                                         unplaced(p);
                                         return true;
                                       }
                                       p.rowHint = int64_t(it->second);
                                       return false;
                                     }),
                      _placements.end());
  }
}

// Returns a copy, so the caller's list is unaffected by later changes to the store.
std::vector<KittyPlacement> KittyStore::placements() {
  refreshAnchors();
  return _placements;
}

const Screen& KittyStore::screenOf(const KittyPlacement& p) const { return p.alt ? _t._altScreen : _t._primary; }

PlacementGeometry KittyStore::geometry(const KittyPlacement& p, const KittyImage& img, uint32_t cw, uint32_t ch) const {
  PlacementGeometry g;
  // Clamping the origin first keeps the subtractions below from wrapping. For an image 100 wide
  // with x=30 and w=200, the source width becomes min(200, 70) = 70.
  g.srcX = std::min(p.srcX, img.width);
  g.srcY = std::min(p.srcY, img.height);
  g.srcW = p.srcW ? std::min(p.srcW, img.width - g.srcX) : img.width - g.srcX;
  g.srcH = p.srcH ? std::min(p.srcH, img.height - g.srcY) : img.height - g.srcY;
  uint64_t pw = g.srcW, ph = g.srcH;
  if (p.cols && cw) pw = uint64_t(p.cols) * cw;
  if (p.rows && ch) ph = uint64_t(p.rows) * ch;
  // A 200x100 source over 10 columns of 8 pixels is 80 wide and 80 * 100 / 200 = 40 high. The srcW
  // test prevents a division by zero when the source is clipped to nothing.
  if (p.cols && !p.rows && g.srcW) ph = pw * g.srcH / g.srcW;  // the other side keeps the aspect ratio
  if (p.rows && !p.cols && g.srcH) pw = ph * g.srcW / g.srcH;
  g.pixelW = uint32_t(std::min<uint64_t>(pw, UINT32_MAX));
  g.pixelH = uint32_t(std::min<uint64_t>(ph, UINT32_MAX));
  if (cw && ch) {
    // Rounds up to whole cells, counting the offset inside the first cell: 40 pixels at offset 10
    // with 16-pixel cells give (10 + 40 + 15) / 16 = 4. An explicit cell count is taken as it is.
    g.gridCols = p.cols ? p.cols : uint32_t((uint64_t(p.xOffset) + g.pixelW + cw - 1) / cw);
    g.gridRows = p.rows ? p.rows : uint32_t((uint64_t(p.yOffset) + g.pixelH + ch - 1) / ch);
  } else {
    // Without a cell size, pixels cannot be turned into cells, so a side that was not given counts
    // as one cell.
    g.gridCols = p.cols ? p.cols : 1;
    g.gridRows = p.rows ? p.rows : 1;
  }
  return g;
}

}  // namespace vt
