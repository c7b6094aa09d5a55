#pragma once

// Atlases shared per configuration. Views that render with the same font, cell metrics and device pixel
// ratio share one atlas: a holder acquires a lease (TerminalAtlasHandle) and gives it back; the atlas is
// disposed when its last lease is released or when the cache is disposed. A holder that moves to another
// configuration acquires the new lease before releasing the old one, so an equal configuration keeps its
// atlas and glyphs.
//
// A lease outliving its atlas (the cache was disposed, or the atlas was created anew since) is stale:
// releasing it changes nothing. A lease also releases itself when destroyed, and may outlive the cache.
// UI thread only.

#include "atlas/Atlas.h"
#include "atlas/font/TerminalFonts.h"

#include <QHash>

#include <memory>

namespace vardel {

class TerminalRenderCache;

namespace detail {
struct CachedAtlas {
    std::unique_ptr<Atlas> atlas;
    int count = 0;
};
struct RenderCacheState {
    QHash<AtlasConfig, std::shared_ptr<CachedAtlas>> atlases;
};
} // namespace detail

class TerminalAtlasHandle {
public:
    TerminalAtlasHandle() = default;
    TerminalAtlasHandle(TerminalAtlasHandle&& other) noexcept;
    TerminalAtlasHandle& operator=(TerminalAtlasHandle&& other) noexcept;
    TerminalAtlasHandle(const TerminalAtlasHandle&) = delete;
    TerminalAtlasHandle& operator=(const TerminalAtlasHandle&) = delete;
    ~TerminalAtlasHandle();

    const AtlasConfig& config() const { return _config; }
    // The leased atlas; disposed (isDisposed()) once the lease is stale. Null for an empty handle.
    Atlas* atlas() const { return _entry ? _entry->atlas.get() : nullptr; }
    bool isReleased() const { return _released; }

    // Gives the lease back; idempotent.
    void release();

private:
    friend class TerminalRenderCache;
    TerminalAtlasHandle(std::weak_ptr<detail::RenderCacheState> cache, AtlasConfig config,
                        std::shared_ptr<detail::CachedAtlas> entry);

    std::weak_ptr<detail::RenderCacheState> _cache;
    AtlasConfig _config;
    std::shared_ptr<detail::CachedAtlas> _entry;
    bool _released = true;
};

class TerminalRenderCache {
public:
    TerminalRenderCache();
    ~TerminalRenderCache();
    TerminalRenderCache(const TerminalRenderCache&) = delete;
    TerminalRenderCache& operator=(const TerminalRenderCache&) = delete;

    // A lease on the atlas of this configuration, created (configured and preseeded) when none is live.
    [[nodiscard]] TerminalAtlasHandle acquireAtlas(const AtlasConfig& config);

    // Disposes every cached atlas and empties the map; the cache stays usable.
    void dispose();

    int size() const { return int(_state->atlases.size()); }
    // Leases held on the live atlas of this configuration (0 when there is none).
    int leaseCount(const AtlasConfig& config) const;

    // The font files of the views sharing this cache, found once per family.
    FontDataResolver& fontResolver() { return _fonts; }

private:
    std::shared_ptr<detail::RenderCacheState> _state;
    FontDataResolver _fonts;
};

} // namespace vardel
