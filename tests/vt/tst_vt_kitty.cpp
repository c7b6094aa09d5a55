// Inline images (kitty graphics protocol) through the C interface: transmission, storage, placements,
// deletion, replies and the render information the renderer reads.
#include "VtTestUtil.h"

#include <zlib.h>

#include <cstring>

using vttest::Snapshot;
using vttest::Term;

namespace {

// Encodes three bytes at a time into four characters and pads what is left over. "abcd" becomes
// "YWJj" for "abc", then 0x64 shifted to 0x640000 gives index 25 and index 0, so "ZA==" follows.
std::string base64(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for inputs shorter than two
  // bytes. Afterwards i is a multiple of three and zero, one or two bytes remain.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte such as 0xFF would otherwise widen
    // to a negative int, fill the upper bits of v and push the unmasked index v >> 18 past the
    // 64-letter table.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string apc(const std::string& control, const std::string& data = "") {
  return "\x1b_G" + control + (data.empty() ? "" : ";" + base64(data)) + "\x1b\\";
}

// Byte i is seed + i, wrapping after 256 values, so lost, shifted or reordered bytes show up when
// the stored data is compared.
std::string pixels(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + i);
  return s;
}

// EXPECT_EQ records a failure without stopping, in which case the handle returned is still null.
// The helpers below fetch it anew on each call instead of keeping it across writes to the
// terminal.
GhosttyKittyGraphicsImpl* store(Term& t) {
  GhosttyKittyGraphicsImpl* kg = nullptr;
  EXPECT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS, &kg), GHOSTTY_SUCCESS);
  return kg;
}

// A copy of what the terminal holds for one image. The defaults remain when the id is unknown, so
// present tells a missing image from an empty one, and 99 shows up in a comparison when a getter
// did not write its field.
struct Image {
  bool present = false;
  uint32_t width = 0, height = 0, format = 99, compression = 99;
  std::string data;
};

Image image(Term& t, uint32_t id) {
  Image out;
  GhosttyKittyImageImpl* img = ghostty_kitty_graphics_image(store(t), id);
  if (!img) return out;
  out.present = true;
  ghostty_kitty_graphics_image_get(img, GHOSTTY_KITTY_IMAGE_DATA_WIDTH, &out.width);
  ghostty_kitty_graphics_image_get(img, GHOSTTY_KITTY_IMAGE_DATA_HEIGHT, &out.height);
  ghostty_kitty_graphics_image_get(img, GHOSTTY_KITTY_IMAGE_DATA_FORMAT, &out.format);
  ghostty_kitty_graphics_image_get(img, GHOSTTY_KITTY_IMAGE_DATA_COMPRESSION, &out.compression);
  const uint8_t* ptr = nullptr;
  size_t len = 0;
  ghostty_kitty_graphics_image_get(img, GHOSTTY_KITTY_IMAGE_DATA_DATA_PTR, &ptr);
  ghostty_kitty_graphics_image_get(img, GHOSTTY_KITTY_IMAGE_DATA_DATA_LEN, &len);
  // Copies the bytes out, so a test may go on writing to the terminal, and even evict the image,
  // while it still holds the result.
  out.data.assign(reinterpret_cast<const char*>(ptr), len);
  return out;
}

// One entry of the placement iteration. infoResult is kept rather than asserted because a failed
// render info is an expected outcome in one test; info is meaningful after GHOSTTY_SUCCESS.
struct Placed {
  uint32_t imageId, placementId;
  int32_t z;
  GhosttyPlacementRenderInfo info;
  GhosttyResult infoResult;
};

// Takes a snapshot of the placements in iteration order. The iterator is created first, then bound
// to the store by passing its address to the getter, and it must be advanced once before the first
// entry is read. It is freed here, so the result holds plain values.
std::vector<Placed> placements(Term& t) {
  std::vector<Placed> out;
  GhosttyKittyPlacementIteratorImpl* it = nullptr;
  EXPECT_EQ(ghostty_kitty_graphics_placement_iterator_new(nullptr, &it), GHOSTTY_SUCCESS);
  EXPECT_EQ(ghostty_kitty_graphics_get(store(t), GHOSTTY_KITTY_GRAPHICS_DATA_PLACEMENT_ITERATOR, &it), GHOSTTY_SUCCESS);
  while (ghostty_kitty_graphics_placement_next(it)) {
    Placed p{};
    ghostty_kitty_graphics_placement_get(it, GHOSTTY_KITTY_PLACEMENT_DATA_IMAGE_ID, &p.imageId);
    ghostty_kitty_graphics_placement_get(it, GHOSTTY_KITTY_PLACEMENT_DATA_PLACEMENT_ID, &p.placementId);
    ghostty_kitty_graphics_placement_get(it, GHOSTTY_KITTY_PLACEMENT_DATA_Z, &p.z);
    // The struct announces its own size to the C interface, so this must be set before the call
    // below.
    p.info.size = sizeof p.info;
    // The render info needs the image as well as the placement, so the image is looked up again by
    // the id just read.
    p.infoResult = ghostty_kitty_graphics_placement_render_info(it, ghostty_kitty_graphics_image(store(t), p.imageId),
                                                                t.t, &p.info);
    out.push_back(p);
  }
  ghostty_kitty_graphics_placement_iterator_free(it);
  return out;
}

// Stands in for a real PNG decoder. "FAKE\x03\x02" yields 3 x 2 pixels, which is 24 bytes of RGBA
// counting up from 0. Input of another length or prefix is refused before anything is allocated or
// written to out.
bool fakePng(void*, const GhosttyAllocator* alloc, const uint8_t* png, size_t len, GhosttySysImage* out) {
  // "PNG" bytes of this test: "FAKE" + width + height, decoded to a gradient
  if (len != 6 || std::memcmp(png, "FAKE", 4) != 0) return false;
  out->width = png[4];
  out->height = png[5];
  out->len = size_t(out->width) * out->height * 4;
  // The buffer comes from the allocator handed in and is not freed here: it passes to the caller
  // together with out.
  out->pixels = static_cast<uint8_t*>(ghostty_alloc(alloc, out->len));
  for (size_t i = 0; i < out->len; ++i) out->pixels[i] = uint8_t(i);
  return true;
}

// Installs the fake decoder around each test. The setting is not tied to a terminal, so TearDown
// has to clear it or it would stay in force for later tests in the same process.
class VtKitty : public ::testing::Test {
 protected:
  void SetUp() override { ghostty_sys_set(GHOSTTY_SYS_OPT_DECODE_PNG, reinterpret_cast<const void*>(&fakePng)); }
  void TearDown() override { ghostty_sys_set(GHOSTTY_SYS_OPT_DECODE_PNG, nullptr); }
};

}  // namespace

TEST_F(VtKitty, FormatsAreStoredDecoded) {
  Term t;
  t.resize(80, 24);
  // The payload sizes must match the announced dimensions: 2 x 3 pixels of 3 bytes are 18 bytes, 2
  // x 2 pixels of 4 bytes are 16.
  std::string rgb = pixels(2 * 3 * 3, 1), rgba = pixels(2 * 2 * 4, 7);
  // The PNG command carries no s or v, since its dimensions come from the decoder.
  t.write(apc("a=t,f=24,s=2,v=3,i=1", rgb) + apc("a=t,f=32,s=2,v=2,i=2", rgba) + apc("a=t,f=100,i=3", "FAKE\x03\x02"));
  EXPECT_EQ(t.takeReplies(), "\x1b_Gi=1;OK\x1b\\\x1b_Gi=2;OK\x1b\\\x1b_Gi=3;OK\x1b\\");
  Image a = image(t, 1), b = image(t, 2), c = image(t, 3);
  EXPECT_EQ(a.format, uint32_t(GHOSTTY_KITTY_IMAGE_FORMAT_RGB));
  EXPECT_EQ(a.data, rgb);
  EXPECT_EQ(b.format, uint32_t(GHOSTTY_KITTY_IMAGE_FORMAT_RGBA));
  EXPECT_EQ(b.data, rgba);
  EXPECT_EQ(c.format, uint32_t(GHOSTTY_KITTY_IMAGE_FORMAT_RGBA));
  EXPECT_EQ(c.width, 3u);
  EXPECT_EQ(c.height, 2u);
  EXPECT_EQ(c.data.size(), 24u);
  for (auto* img : {&a, &b, &c}) EXPECT_EQ(img->compression, uint32_t(GHOSTTY_KITTY_IMAGE_COMPRESSION_NONE));
  EXPECT_TRUE(placements(t).empty());  // transmission alone places nothing
}

TEST_F(VtKitty, CompressedDataIsInflated) {
  Term t;
  std::string raw = pixels(4 * 4 * 4, 3);
  // compress() reads len as the room available and overwrites it with the bytes produced, so the
  // buffer starts at the upper bound and is cut to the real length afterwards.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
            Z_OK);
  z.resize(len);
  t.write(apc("a=t,f=32,o=z,s=4,v=4,i=9", z));
  EXPECT_EQ(t.takeReplies(), "\x1b_Gi=9;OK\x1b\\");
  EXPECT_EQ(image(t, 9).data, raw);
  // more output than the image size is refused
  t.write(apc("a=t,f=32,o=z,s=2,v=2,i=10", z));
  EXPECT_EQ(t.takeReplies().substr(0, 14), "\x1b_Gi=10;EINVAL");
  EXPECT_FALSE(image(t, 10).present);
}

TEST_F(VtKitty, ChunkedTransmission) {
  Term t;
  // The payload is encoded as a whole and then cut: 36 bytes give 48 characters, sent as 16 + 16 +
  // 16. Cuts at multiples of four keep each chunk decodable by itself.
  std::string data = base64(pixels(3 * 3 * 4, 5));
  t.write("\x1b_Ga=t,f=32,s=3,v=3,i=4,m=1;" + data.substr(0, 16) + "\x1b\\");
  EXPECT_EQ(t.takeReplies(), "");
  // Later chunks carry just the m key; format, size and id are remembered from the first. The
  // answer comes once, after the chunk with m=0.
  t.write("\x1b_Gm=1;" + data.substr(16, 16) + "\x1b\\");
  t.write("\x1b_Gm=0;" + data.substr(32) + "\x1b\\");
  EXPECT_EQ(t.takeReplies(), "\x1b_Gi=4;OK\x1b\\");
  EXPECT_EQ(image(t, 4).data, pixels(36, 5));
}

// A command that must fail. The reply is compared up to the length of replyPrefix, so the rows fix
// the error code and leave the message text free.
struct Refusal {
  const char* name;
  std::string seq;
  std::string replyPrefix;
};
// GoogleTest finds this overload by argument type and prints the name instead of dumping the bytes
// of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Deriving from VtKitty keeps the fake decoder installed, which the undecodable PNG row needs in
// order to be refused by the decoder.
class VtKittyRefusals : public VtKitty, public ::testing::WithParamInterface<Refusal> {};

TEST_P(VtKittyRefusals, AnswersWithAnError) {
  Term t;
  t.write(GetParam().seq);
  std::string r = t.takeReplies();
  EXPECT_EQ(r.substr(0, GetParam().replyPrefix.size()), GetParam().replyPrefix) << r;
  // The id is fixed, so each row of the table has to use i=5 for this check to mean anything.
  EXPECT_FALSE(image(t, 5).present);
}

// The size mismatch row announces 2 x 2 x 3 = 12 bytes and sends 3. The bad base64 row is spelled
// out by hand because apc() would turn its payload into valid base64.
INSTANTIATE_TEST_SUITE_P(
    Table, VtKittyRefusals,
    ::testing::Values(Refusal{"file_transmission", apc("a=t,t=f,f=100,i=5", "/etc/passwd"), "\x1b_Gi=5;EBADF"},
                      Refusal{"temp_file_transmission", apc("a=t,t=t,f=100,i=5", "/tmp/x"), "\x1b_Gi=5;EBADF"},
                      Refusal{"shared_memory", apc("a=t,t=s,f=100,i=5", "name"), "\x1b_Gi=5;EBADF"},
                      Refusal{"size_mismatch", apc("a=t,f=24,s=2,v=2,i=5", "abc"), "\x1b_Gi=5;EINVAL"},
                      Refusal{"too_large", apc("a=t,f=32,s=10001,v=1,i=5", "abcd"), "\x1b_Gi=5;EINVAL"},
                      Refusal{"undecodable_png", apc("a=t,f=100,i=5", "not a png"), "\x1b_Gi=5;EINVAL"},
                      Refusal{"bad_base64", "\x1b_Ga=t,f=32,s=1,v=1,i=5;!!!!\x1b\\", "\x1b_Gi=5;EINVAL"},
                      Refusal{"animation", apc("a=f,i=5"), "\x1b_Gi=5;EINVAL"},
                      Refusal{"placing_a_missing_image", apc("a=p,i=5"), "\x1b_Gi=5;ENOENT"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(VtKitty, QueryAnswersOkAndStoresNothing) {
  Term t;
  // "abcd" is exactly one RGBA pixel, so the query describes a valid image and gets the same OK as
  // a real transmission.
  t.write(apc("a=q,f=32,s=1,v=1,i=31", "abcd"));
  EXPECT_EQ(t.takeReplies(), "\x1b_Gi=31;OK\x1b\\");
  EXPECT_FALSE(image(t, 31).present);
}

TEST_F(VtKitty, QuietModesAndUnnamedImages) {
  Term t;
  // The first command succeeds under q=1 and stays silent, so the reply buffer has to begin with
  // the error for image 2.
  t.write(apc("a=t,f=32,s=1,v=1,i=1,q=1", "abcd") + apc("a=t,t=f,i=2,q=1", "x"));
  EXPECT_EQ(t.takeReplies().substr(0, 12), "\x1b_Gi=2;EBADF");  // q=1 keeps errors
  t.write(apc("a=t,t=f,i=3,q=2", "x") + apc("a=t,f=32,s=1,v=1", "abcd"));
  EXPECT_EQ(t.takeReplies(), "");  // q=2 silences all; without i or I nothing is answered
  t.write(apc("a=t,f=32,s=1,v=1,I=77", "abcd"));
  std::string r = t.takeReplies();
  // The number follows another key in the reply, so the test searches for the tail rather than
  // fixing the whole string.
  EXPECT_NE(r.find(",I=77;OK"), std::string::npos) << r;
}

TEST_F(VtKitty, PlacementMovesTheCursorAndScrollsWithTheText) {
  Term t(20, 5, 100);
  t.resize(20, 5);  // cells of 8 x 16 px
  // The cursor goes to row 2, column 3 counted from 1, which the render info reports as row 1,
  // column 2 counted from 0. With cells of 8 x 16 px the 16 x 32 px image covers 2 x 2 cells.
  t.write("\x1b[2;3H" + apc("a=T,f=32,s=16,v=32,i=1,p=7", pixels(16 * 32 * 4, 0)));
  EXPECT_EQ(t.takeReplies(), "\x1b_Gi=1,p=7;OK\x1b\\");
  auto ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].placementId, 7u);
  ASSERT_EQ(ps[0].infoResult, GHOSTTY_SUCCESS);
  EXPECT_EQ(ps[0].info.pixel_width, 16u);
  EXPECT_EQ(ps[0].info.pixel_height, 32u);
  EXPECT_EQ(ps[0].info.grid_cols, 2u);
  EXPECT_EQ(ps[0].info.grid_rows, 2u);
  EXPECT_EQ(ps[0].info.viewport_col, 2);
  EXPECT_EQ(ps[0].info.viewport_row, 1);
  EXPECT_TRUE(ps[0].info.visible);
  Snapshot s;
  s.update(t.t);
  // Column 2 plus two image columns is 4; row 1 plus two image rows less one is 2.
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X), 4);  // past the image, on its last row
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y), 2);
  // the text scrolls up: the image goes with it, into the scrollback
  t.write("\r\n\r\n\r\n\r\n");
  ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].info.viewport_row, -1);
  EXPECT_TRUE(ps[0].info.visible);  // its second row still shows
  t.write("\r\n");
  ps = placements(t);
  EXPECT_EQ(ps[0].info.viewport_row, -2);
  EXPECT_FALSE(ps[0].info.visible);
}

TEST_F(VtKitty, ExplicitCellsKeepTheAspectRatioAndCursorPolicy) {
  Term t(20, 5);
  t.resize(20, 5);
  // Four columns of 8 px make the width 32 px. No row count is given, so the height follows the
  // image's ratio: 32 * 32 / 16 = 64 px.
  t.write(apc("a=T,f=32,s=16,v=32,i=1,c=4,C=1,q=2", pixels(16 * 32 * 4, 0)));
  auto ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].info.pixel_width, 32u);
  EXPECT_EQ(ps[0].info.pixel_height, 64u);
  Snapshot s;
  s.update(t.t);
  EXPECT_EQ(s.get16(GHOSTTY_RENDER_STATE_DATA_CURSOR_VIEWPORT_X), 0);  // C=1: the cursor stays
}

TEST_F(VtKitty, RenderInfoNeedsACellSize) {
  Term t(20, 5);  // no resize yet: the cell size is unknown
  t.write(apc("a=T,f=32,s=1,v=1,i=1,q=2", "abcd"));
  auto ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  // The placement is still stored and listed without a cell size; it is the conversion to pixels
  // and cells that fails.
  EXPECT_EQ(ps[0].infoResult, GHOSTTY_INVALID_VALUE);
}

TEST_F(VtKitty, DeleteSelectors) {
  Term t(20, 5);
  t.resize(20, 5);
  std::string px = pixels(4, 0);
  t.write(apc("a=t,f=32,s=1,v=1,i=1,q=2", px) + apc("a=t,f=32,s=1,v=1,i=2,q=2", px));
  // Sets up three targets: image 1 at column 1 with z=3, image 1 again at column 5 of the same
  // row, and image 2 on row 3. Each deletion below has to remove exactly one of them.
  t.write("\x1b[1;1H" + apc("a=p,i=1,p=1,z=3,q=2") + "\x1b[1;5H" + apc("a=p,i=1,p=2,q=2") + "\x1b[3;1H" +
          apc("a=p,i=2,q=2"));
  ASSERT_EQ(placements(t).size(), 3u);
  t.write(apc("a=d,d=z,z=3"));
  EXPECT_EQ(placements(t).size(), 2u);
  // x and y count from 1 like the cursor sequences, so this hits the placement made at ESC[1;5H.
  t.write(apc("a=d,d=p,x=5,y=1"));
  ASSERT_EQ(placements(t).size(), 1u);
  EXPECT_TRUE(image(t, 1).present);  // lowercase keeps the image data
  t.write(apc("a=d,d=I,i=2"));
  EXPECT_TRUE(placements(t).empty());
  EXPECT_FALSE(image(t, 2).present);  // uppercase frees it
  // Image 1 has had no placement since the deletion by position, yet its data survived, so it can
  // be placed again without a new transmission.
  t.write(apc("a=p,i=1,q=2") + apc("a=d,d=A"));
  EXPECT_TRUE(placements(t).empty());
  EXPECT_FALSE(image(t, 1).present);
}

TEST_F(VtKitty, StorageLimitEvictsUnplacedImagesFirst) {
  Term t(20, 5);
  uint64_t limit = 100;
  ASSERT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT, &limit), GHOSTTY_SUCCESS);
  std::string px = pixels(40, 0);  // 10 x 1 RGBA: 40 bytes
  t.write(apc("a=T,f=32,s=10,v=1,i=1,q=2", px) + apc("a=t,f=32,s=10,v=1,i=2,q=2", px));
  t.write(apc("a=t,f=32,s=10,v=1,i=3,q=2", px));  // 120 > 100: image 2 (unplaced) goes, not the older 1
  EXPECT_TRUE(image(t, 1).present);
  EXPECT_FALSE(image(t, 2).present);
  EXPECT_TRUE(image(t, 3).present);
  // Images 1 and 3 hold 80 bytes and this one adds 80. Dropping image 3 still leaves 120, above
  // the limit of 100, so the placed image 1 goes too and takes its placement with it.
  t.write(apc("a=t,f=32,s=20,v=1,i=4", pixels(80, 0)));  // needs more than the unplaced image 3 frees
  EXPECT_FALSE(image(t, 1).present);
  EXPECT_TRUE(placements(t).empty());
  EXPECT_TRUE(image(t, 4).present);
  t.write(apc("a=t,f=32,s=26,v=1,i=5", pixels(104, 0)));  // larger than the whole store
  // Searched for rather than compared whole, because image 4 was sent without q and its answer
  // comes first in the same buffer.
  EXPECT_NE(t.takeReplies().find("i=5;EINVAL"), std::string::npos);
}

TEST_F(VtKitty, ResetAndClearRemovePlacements) {
  Term t(20, 5);
  t.write(apc("a=T,f=32,s=1,v=1,i=1,q=2", "abcd"));
  // Erasing the display removes the placement but keeps the image data; the full reset further
  // down drops both.
  t.write("\x1b[2J");
  EXPECT_TRUE(placements(t).empty());
  EXPECT_TRUE(image(t, 1).present);
  // The escape and the letter are separate literals because a hex escape takes in as many hex
  // digits as follow: "\x1bc" would be read as one character.
  t.write(apc("a=p,i=1,q=2") +
          "\x1b"
          "c");
  EXPECT_TRUE(placements(t).empty());
  EXPECT_FALSE(image(t, 1).present);
}

// Each screen keeps its own placements and deletions reach only the active screen's; the iteration
// lists both screens, and only the active screen's placements are visible.
TEST_F(VtKitty, PlacementsOfBothScreensAreListed) {
  Term t(20, 5);
  t.resize(20, 5);
  t.write(apc("a=T,f=32,s=1,v=1,i=1,q=2", "abcd") + "\x1b[?1049h");
  auto ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].infoResult, GHOSTTY_SUCCESS);
  EXPECT_FALSE(ps[0].info.visible);  // the primary screen's, hidden while the alternate screen shows
  EXPECT_EQ(ps[0].info.pixel_width, 1u);
  // Image 1 was transmitted on the primary screen and can be placed from the alternate one: the
  // image data is shared, the placements are not.
  t.write(apc("a=p,i=1,p=2,q=2"));
  ps = placements(t);
  ASSERT_EQ(ps.size(), 2u);
  // A placement made without p reports id 0. The checks by index rely on the primary screen being
  // listed first, whichever screen is active.
  EXPECT_EQ(ps[0].placementId, 0u);
  EXPECT_FALSE(ps[0].info.visible);
  EXPECT_EQ(ps[1].placementId, 2u);
  EXPECT_TRUE(ps[1].info.visible);
  t.write(apc("a=d,d=a"));  // only the alternate screen's goes
  ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].placementId, 0u);
  // Placed while the alternate screen is still active; the switch back comes after it in the same
  // write.
  t.write(apc("a=p,i=1,p=3,q=2") + "\x1b[?1049l");
  ps = placements(t);
  ASSERT_EQ(ps.size(), 2u);  // the alternate screen keeps its own, hidden, like its text
  EXPECT_TRUE(ps[0].info.visible);
  EXPECT_EQ(ps[1].placementId, 3u);
  EXPECT_FALSE(ps[1].info.visible);
  t.write("\x1b[?1049h");  // entering it again clears it, images included
  ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].placementId, 0u);
  EXPECT_FALSE(ps[0].info.visible);
}

// Deletions are not acknowledged; the protocol's errors are answered (for a command that names an
// image), subject to the quiet modes.
struct DeleteAnswer {
  const char* name;
  // Control data alone; the test wraps it with apc().
  std::string command;
  // Compared as a whole, message text included, so rewording an error in the engine breaks these
  // rows.
  std::string reply;
};
void PrintTo(const DeleteAnswer& c, std::ostream* os) { *os << c.name; }

class VtKittyDeleteAnswers : public VtKitty, public ::testing::WithParamInterface<DeleteAnswer> {};

TEST_P(VtKittyDeleteAnswers, Answer) {
  Term t(20, 5);
  // Image 1 exists and is placed before each command, so a refusal comes from the command itself
  // and not from a missing image. Id 9 in the table is the one that does not exist.
  t.write(apc("a=T,f=32,s=1,v=1,i=1,q=2", "abcd"));
  t.takeReplies();
  t.write(apc(GetParam().command));
  EXPECT_EQ(t.takeReplies(), GetParam().reply);
}

// The q=1 row expects the same text as the plain one, since q=1 mutes successes and not errors. A
// selector of two letters fails while the control data is parsed, hence a different message from
// an unknown single letter. The last row shows that placing refuses an id together with a number
// just as deleting does.
INSTANTIATE_TEST_SUITE_P(Table, VtKittyDeleteAnswers,
                         ::testing::Values(DeleteAnswer{"by_id_unacknowledged", "a=d,d=i,i=1", ""},
                                           DeleteAnswer{"missing_image_unacknowledged", "a=d,d=I,i=9", ""},
                                           DeleteAnswer{"all_unacknowledged", "a=d", ""},
                                           DeleteAnswer{"id_and_number_refused", "a=d,d=i,i=1,I=2",
                                                        "\x1b_Gi=1,I=2;EINVAL:both image id and number given\x1b\\"},
                                           DeleteAnswer{"id_and_number_refused_q1", "a=d,d=i,i=1,I=2,q=1",
                                                        "\x1b_Gi=1,I=2;EINVAL:both image id and number given\x1b\\"},
                                           DeleteAnswer{"id_and_number_silenced_q2", "a=d,d=i,i=1,I=2,q=2", ""},
                                           DeleteAnswer{"unknown_selector_refused", "a=d,d=w,i=1",
                                                        "\x1b_Gi=1;EINVAL:unsupported delete selector\x1b\\"},
                                           DeleteAnswer{"unknown_selector_without_image_unanswered", "a=d,d=w", ""},
                                           DeleteAnswer{"two_letter_selector_malformed", "a=d,d=ii,i=1",
                                                        "\x1b_Gi=1;EINVAL:malformed control data\x1b\\"},
                                           DeleteAnswer{"placement_with_id_and_number_refused", "a=p,i=1,I=2",
                                                        "\x1b_Gi=1,I=2;EINVAL:both image id and number given\x1b\\"}),
                         [](const auto& i) { return std::string(i.param.name); });

// Virtual placements have no place on the screen: only the selectors by image reach them. A
// placement scrolled out of the active area is not hit by the selectors by position.
TEST_F(VtKitty, DeleteSelectorsByPositionAndVirtualPlacements) {
  Term t(20, 5, 100);
  t.resize(20, 5);
  t.write(apc("a=t,f=32,s=1,v=1,i=1,q=2", "abcd"));
  t.write(apc("a=p,U=1,i=1,p=9,c=2,r=1,q=2") + "\x1b[1;1H" + apc("a=p,i=1,p=1,z=5,C=1,q=2"));
  // The first deletion takes the ordinary placement. The second aims at z=0, the z-index of the
  // virtual placement, which was made without a z key, and must still pass it over.
  t.write(apc("a=d,d=a") + apc("a=d,d=z,z=0"));
  auto ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].placementId, 9u);  // the virtual one stays
  t.write(apc("a=d,d=i,i=1,p=9"));
  EXPECT_TRUE(placements(t).empty());
  // q: cell and z-index together
  t.write("\x1b[2;3H" + apc("a=p,i=1,p=2,z=7,C=1,q=2") + apc("a=d,d=q,x=3,y=2,z=6"));
  EXPECT_EQ(placements(t).size(), 1u);
  t.write(apc("a=d,d=q,x=3,y=2,z=7"));
  EXPECT_TRUE(placements(t).empty());
  // x: a placement scrolled into the scrollback is left alone
  t.write("\x1b[1;1H" + apc("a=p,i=1,p=3,C=1,q=2") + "\x1b[5;1H\n\n");
  t.write(apc("a=d,d=x,x=1"));
  ps = placements(t);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].placementId, 3u);
}

TEST_F(VtKitty, ImageAndPlacementCountsAreBounded) {
  Term t(20, 5);
  std::string seq;
  // C=1 keeps the cursor in place, so thousands of placements do not scroll the screen. Each
  // command brings a new image with its own placement, which puts both counts under pressure at
  // once.
  for (int i = 1; i <= 5000; ++i) seq += apc("a=T,f=32,s=1,v=1,C=1,q=2,i=" + std::to_string(i), "abcd");
  t.write(seq);
  EXPECT_LE(placements(t).size(), 4096u);
  EXPECT_FALSE(image(t, 1).present);  // the oldest went
  EXPECT_TRUE(image(t, 5000).present);
  std::string again;
  // Now a single image is placed over and over without a placement id, so the bound on placements
  // must hold without any images being evicted to help.
  for (int i = 0; i < 5000; ++i) again += apc("a=p,i=5000,C=1,q=2");
  t.write(again);
  EXPECT_LE(placements(t).size(), 4096u);
}

// A chunked transmission that never ends keeps at most the APC limit buffered; its end is refused as
// too large, and the next transmission is stored normally.
TEST_F(VtKitty, ChunksBeyondTheApcLimitAreDroppedAndRefused) {
  Term t(20, 5);
  // This option is passed as a pointer to size_t, whereas the storage limit above takes a
  // uint64_t.
  size_t limit = 4096;
  ASSERT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_APC_MAX_BYTES, &limit), GHOSTTY_SUCCESS);
  // 1000 characters are a multiple of four and valid base64, so the refusal cannot come from
  // decoding. Each chunk is well below 4096 by itself; it is the sum over the chunks that exceeds
  // the limit.
  const std::string chunk(1000, 'A');
  t.write("\x1b_Ga=t,f=32,s=100,v=100,i=7,m=1;" + chunk + "\x1b\\");
  for (int i = 0; i < 200; ++i) t.write("\x1b_Gm=1;" + chunk + "\x1b\\");
  EXPECT_EQ(t.takeReplies(), "");
  t.write("\x1b_Gm=0;" + chunk + "\x1b\\");
  EXPECT_EQ(t.takeReplies().substr(0, 16), "\x1b_Gi=7;EFBIG:tra");
  EXPECT_FALSE(image(t, 7).present);
  // Shows that the refused transmission left no state behind: this command is taken as a new image
  // and not as another chunk of image 7.
  t.write(apc("a=t,f=32,s=1,v=1,i=8", "abcd"));
  EXPECT_EQ(t.takeReplies(), "\x1b_Gi=8;OK\x1b\\");
  EXPECT_EQ(image(t, 8).data, "abcd");
}
