#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

class ProviderRegistry;

// A named provider of one T: how to make it from the registry. Providers are declared once, at namespace
// scope (`extern const Provider<ApiService> apiServiceProvider;`), and identified by their address.
//
// A provider made with a name only has no default: its object must be handed in (override / overrideWith)
// before the first read, and reading it otherwise fails with ProviderError naming it. Platform facilities
// are declared that way, so a test that forgets one fails instead of touching this computer.
template <typename T>
class Provider {
public:
    using Factory = std::function<std::unique_ptr<T>(ProviderRegistry&)>;

    explicit Provider(const char* name)
        : _name(name)
    {}
    Provider(const char* name, Factory create)
        : _name(name)
        , _create(std::move(create))
    {}
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    const char* name() const { return _name; }
    const Factory& factory() const { return _create; }

private:
    const char* _name;
    Factory _create;
};

class ProviderError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The state container: owns every provided object of the program, or of one test.
//
// read() makes a provider's object on first read and returns the same object afterwards. Objects are
// destroyed with the registry in the reverse order of their creation, so an object may keep references to
// whatever it read while it was being made. A test builds a fresh registry and may override providers (before
// their first read) with a factory of its own or with an object it owns. A provider that reads itself while
// being made, directly or through others, fails with ProviderError naming the chain.
//
// UI thread only. There is no global registry: the composition root owns one and hands out references.
class ProviderRegistry {
public:
    ProviderRegistry();
    ~ProviderRegistry();
    ProviderRegistry(const ProviderRegistry&) = delete;
    ProviderRegistry& operator=(const ProviderRegistry&) = delete;

    template <typename T>
    T& read(const Provider<T>& provider)
    {
        if (void* existing = _find(&provider))
            return *static_cast<T*>(existing);
        _enter(&provider, provider.name());
        try {
            std::unique_ptr<T> made;
            if (auto it = _overrides.find(&provider); it != _overrides.end()) {
                made = std::unique_ptr<T>(static_cast<T*>(it->second(*this)));
            } else if (provider.factory()) {
                made = provider.factory()(*this);
            } else {
                throw ProviderError(std::string("nothing was handed in for ") + provider.name() +
                                    " (it has no default; the composition root provides it)");
            }
            if (!made)
                throw ProviderError(std::string("provider made nothing: ") + provider.name());
            T* raw = made.get();
            _store(&provider, raw, [p = made.release()]() { delete p; });
            _leave(&provider);
            return *raw;
        } catch (...) {
            _leave(&provider);
            throw;
        }
    }

    // Like read(), but null instead of ProviderError when the provider has no default and nothing was handed
    // in: for facilities that may be missing from a build.
    template <typename T>
    T* tryRead(const Provider<T>& provider)
    {
        if (!provider.factory() && !_find(&provider) && !_overrides.contains(&provider))
            return nullptr;
        return &read(provider);
    }

    // The object when it has been made, else null. Never makes it.
    template <typename T>
    T* peek(const Provider<T>& provider) const
    {
        return static_cast<T*>(_find(&provider));
    }

    // Replaces how a provider is made. Only before its first read.
    template <typename T>
    void override(const Provider<T>& provider, typename Provider<T>::Factory create)
    {
        _checkOverridable(&provider, provider.name());
        _overrides[&provider] = [create = std::move(create)](ProviderRegistry& r) -> void* {
            return create(r).release();
        };
    }

    // Makes the provider hand out an object the caller owns (and keeps alive longer than the registry's users).
    template <typename T>
    void overrideWith(const Provider<T>& provider, T& object)
    {
        _checkOverridable(&provider, provider.name());
        T* raw = &object;
        _store(&provider, raw, nullptr);
    }

private:
    void* _find(const void* key) const;
    void _enter(const void* key, const char* name);
    void _leave(const void* key);
    void _store(const void* key, void* object, std::function<void()> destroy);
    void _checkOverridable(const void* key, const char* name) const;

    struct Entry {
        const void* key;
        void* object;
        std::function<void()> destroy; // empty for objects the registry does not own
    };
    std::vector<Entry> _entries; // in creation order
    std::unordered_map<const void*, std::function<void*(ProviderRegistry&)>> _overrides;
    std::vector<std::pair<const void*, const char*>> _making; // the chain of providers being made
};

} // namespace korvane
