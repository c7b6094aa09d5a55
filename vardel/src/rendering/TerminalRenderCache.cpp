/*
 * Hands out counted leases on atlases shared by configuration. acquireAtlas finds or creates the
 * entry and adds one to its count; the handle takes it off again in release, which disposes the
 * atlas at zero. Handles hold the cache state weakly and the entry strongly, so either side can go
 * first.
 */
#include "TerminalRenderCache.h"

namespace vardel {

TerminalAtlasHandle::TerminalAtlasHandle(std::weak_ptr<detail::RenderCacheState> cache, AtlasConfig config,
                                         std::shared_ptr<detail::CachedAtlas> entry)
    : _cache(std::move(cache))
    , _config(std::move(config))
    , _entry(std::move(entry))
    , _released(false)
{}

TerminalAtlasHandle::TerminalAtlasHandle(TerminalAtlasHandle&& other) noexcept
    : _cache(std::move(other._cache))
    , _config(std::move(other._config))
    , _entry(std::move(other._entry))
    , _released(other._released)
{
    // Both objects now describe one lease, so the source must not give it back in its destructor.
    other._released = true;
}

TerminalAtlasHandle& TerminalAtlasHandle::operator=(TerminalAtlasHandle&& other) noexcept
{
    if (this != &other) {
        // Has to come before _entry is overwritten, or the old lease would never be given back.
        release();
        _cache = std::move(other._cache);
        _config = std::move(other._config);
        _entry = std::move(other._entry);
        _released = other._released;
        other._released = true;
    }
    return *this;
}

TerminalAtlasHandle::~TerminalAtlasHandle()
{
    release();
}

void TerminalAtlasHandle::release()
{
    if (_released)
        return;
    _released = true;
    const auto state = _cache.lock();
    if (!state)
        return; // the cache is gone, and its atlases with it
    const auto it = state->atlases.find(_config);
    if (it == state->atlases.end() || it->get() != _entry.get())
        return; // disposed and possibly created anew since: not ours
    if (--(*it)->count <= 0) {
        // This copy keeps the entry alive past the erase, so the atlas can still be disposed.
        const std::shared_ptr<detail::CachedAtlas> entry = *it;
        state->atlases.erase(it);
        entry->atlas->dispose();
    }
}

TerminalRenderCache::TerminalRenderCache()
    : _state(std::make_shared<detail::RenderCacheState>())
{}

TerminalRenderCache::~TerminalRenderCache()
{
    dispose();
}

TerminalAtlasHandle TerminalRenderCache::acquireAtlas(const AtlasConfig& config)
{
    std::shared_ptr<detail::CachedAtlas>& entry = _state->atlases[config];
    if (!entry) {
        auto created = std::make_shared<detail::CachedAtlas>();
        try {
            created->atlas = std::make_unique<Atlas>(config);
        } catch (...) {
            // operator[] has already inserted a null entry; left behind, it would be dereferenced
            // by dispose and leaseCount.
            _state->atlases.remove(config);
            throw;
        }
        entry = std::move(created);
    }
    ++entry->count;
    return TerminalAtlasHandle(_state, config, entry);
}

void TerminalRenderCache::dispose()
{
    // Handles may keep entries alive, so clearing the map alone would not dispose their atlases.
    for (const auto& entry : std::as_const(_state->atlases))
        entry->atlas->dispose();
    _state->atlases.clear();
}

int TerminalRenderCache::leaseCount(const AtlasConfig& config) const
{
    const auto it = _state->atlases.constFind(config);
    return it == _state->atlases.constEnd() ? 0 : (*it)->count;
}

} // namespace vardel
