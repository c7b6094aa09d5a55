/*
 * Keeps the made objects in creation order, found by the address of their provider, beside a stack
 * of the providers being made. The header's read() goes through _find, _enter, the factory, _store
 * and _leave. An object read inside a factory is stored before the one being made, so destroying
 * from the back removes users before what they use.
 */
#include "providers/state/ProviderRegistry.h"

#include <algorithm>
#include <string>

namespace korvane {

ProviderRegistry::ProviderRegistry() = default;

ProviderRegistry::~ProviderRegistry()
{
    // Newest first: an object may refer to everything that existed when it was made.
    while (!_entries.empty()) {
        // Taken off the list before it is destroyed, so a peek() from its destructor no longer
        // finds it.
        Entry last = std::move(_entries.back());
        _entries.pop_back();
        if (last.destroy)
            last.destroy();
    }
}

void* ProviderRegistry::_find(const void* key) const
{
    for (const Entry& e : _entries) {
        if (e.key == key)
            return e.object;
    }
    return nullptr;
}

void ProviderRegistry::_enter(const void* key, const char* name)
{
    const auto again = std::find_if(_making.begin(), _making.end(), [key](const auto& m) { return m.first == key; });
    if (again != _making.end()) {
        // When A reads B and B reads A, the text is "A -> B -> A"; providers entered before A are
        // left out.
        std::string chain;
        for (auto it = again; it != _making.end(); ++it)
            chain += std::string(it->second) + " -> ";
        chain += name;
        throw ProviderError("provider depends on itself: " + chain);
    }
    _making.emplace_back(key, name);
}

void ProviderRegistry::_leave(const void* key)
{
    const auto it = std::find_if(_making.begin(), _making.end(), [key](const auto& m) { return m.first == key; });
    if (it != _making.end())
        _making.erase(it);
}

void ProviderRegistry::_store(const void* key, void* object, std::function<void()> destroy)
{
    _entries.push_back(Entry{key, object, std::move(destroy)});
}

void ProviderRegistry::_checkOverridable(const void* key, const char* name) const
{
    // overrideWith stores its object at once, so a second override of that provider fails here
    // too.
    if (_find(key))
        throw ProviderError(std::string("provider already made, too late to override: ") + name);
}

} // namespace korvane
