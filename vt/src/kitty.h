// Inline images (kitty graphics protocol): transmission, storage and placements of one terminal.
#pragma once

#include "engine.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vt {

struct KittyImage {
  uint32_t id = 0, number = 0;
  uint32_t width = 0, height = 0;
  uint32_t format = GHOSTTY_KITTY_IMAGE_FORMAT_RGBA;  // stored decoded: rgb or rgba
  std::vector<uint8_t> data;
  uint64_t seq = 0;     // age, for eviction
  uint32_t placed = 0;  // placements showing it
};

struct KittyPlacement {
  uint32_t imageId = 0, placementId = 0;
  bool isVirtual = false;
  uint32_t xOffset = 0, yOffset = 0;
  uint32_t srcX = 0, srcY = 0, srcW = 0, srcH = 0;
  uint32_t cols = 0, rows = 0;  // requested cells (0 = from the image size)
  int32_t z = 0;
  // anchor: a row of one screen (followed by its identity as it scrolls) and a column
  bool alt = false;
  uint64_t rowId = 0;
  uint32_t col = 0;
  int64_t rowHint = -1;  // where the anchor row was last seen (a screen row), checked before a search
};

// Where a placement shows, computed against the current viewport and cell size.
struct PlacementGeometry {
  uint32_t pixelW = 0, pixelH = 0, gridCols = 0, gridRows = 0;
  uint32_t srcX = 0, srcY = 0, srcW = 0, srcH = 0;
};

class KittyStore {
 public:
  explicit KittyStore(Terminal& t) : _t(t) {}

  void command(const std::string& payload);  // the APC string after its 'G'
  void reset();                              // RIS: everything goes
  void clearActiveArea();                    // ED 2: placements anchored in the active area go
  void applyLimit();                         // after the storage limit changed

  KittyImage* image(uint32_t id);
  // The placements of both screens, each screen's in the order they were made; placements whose rows
  // have left their screen are dropped first.
  std::vector<KittyPlacement> placements();
  // The screen a placement belongs to.
  const Screen& screenOf(const KittyPlacement& p) const;
  // Screen row (logical index of the active screen) of a placement's anchor, or -1 when its row is gone.
  int64_t anchorRow(const KittyPlacement& p) const;
  PlacementGeometry geometry(const KittyPlacement& p, const KittyImage& img, uint32_t cw, uint32_t ch) const;
  Terminal& term() { return _t; }

 private:
  struct Command;
  void process(const Command& c, const std::string& data);
  bool transmit(const Command& c, const std::string& data, uint32_t& id, std::string& error);
  bool place(const Command& c, uint32_t id, uint32_t& placementId, std::string& error);
  bool remove(const Command& c);
  void respond(const Command& c, uint32_t id, uint32_t placementId, const std::string& error);
  void evictFor(size_t bytes);
  void eraseImage(uint32_t id);
  void refreshAnchors();
  void unplaced(
      const KittyPlacement&
          p);  // a placement went: its image's count drops  // drops placements whose rows are gone, notes where the others are

  Terminal& _t;
  std::map<uint32_t, std::unique_ptr<KittyImage>> _images;
  std::vector<KittyPlacement> _placements;
  uint64_t _seq = 0;
  size_t _bytes = 0;                       // pixel bytes stored
  std::map<uint64_t, uint32_t> _bySeq;     // age -> image id, oldest first
  std::map<uint64_t, uint32_t> _unplaced;  // the same for images without placements
  uint32_t _nextId = 0x7F000000;           // ids the terminal picks for images sent with a number only
  // a chunked transmission in progress
  bool _chunking = false;
  std::string _chunkControl;
  std::string _chunkData;
  bool _chunkOverflow = false;
};

}  // namespace vt
