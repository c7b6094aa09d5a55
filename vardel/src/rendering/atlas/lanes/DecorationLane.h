#pragma once

#include "AtlasLane.h"
#include "foundation/SgrUnderline.h"

#include <utility>
#include <vector>

namespace vardel {

// Underline styles, one entry per style: a whole cell plus a quarter cell below it, so an underline may
// lie below the cell's bottom edge. Painted in opaque white.
class DecorationLane final : public AtlasLane {
public:
    DecorationLane()
        : AtlasLane(AtlasEntryLane::decoration)
    {}

    void configure(const AtlasConfig& config) override;
    AtlasEntry rasterizeDecoration(SgrUnderline style);
    bool hasPending() const override { return !_pending.empty(); }

    double pixelCellWidth() const { return _cellWidthPx; }
    double pixelCellHeight() const { return _cellHeightPx; }
    double underlinePosition() const { return _underlinePx; }
    double lineThickness() const { return _thickness; }
    double extraHeight() const { return _extraHeight; }

protected:
    void paintPending(QPainter& canvas) override;
    void clearPending() override { _pending.clear(); }

private:
    void _paintDecoration(QPainter& canvas, SgrUnderline style, const AtlasEntry& entry) const;

    double _cellWidthPx = 0;
    double _cellHeightPx = 0;
    double _underlinePx = 0;
    double _thickness = 1;
    double _extraHeight = 0;
    std::vector<std::pair<SgrUnderline, AtlasEntry>> _pending;
};

} // namespace vardel
