/*
 * Keeps texts in an in-memory hash; no method here suspends, so each call has taken effect when it
 * returns, and writing an existing key replaces its value.
 */
#include "services/SecureStore.h"

namespace korvane {

SecureStore::~SecureStore() = default;

QCoro::Task<std::optional<QString>> InMemorySecureStore::read(QString key)
{
    const auto it = _values.constFind(key);
    if (it == _values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> InMemorySecureStore::write(QString key, QString value)
{
    _values.insert(key, value);
    co_return;
}

QCoro::Task<> InMemorySecureStore::remove(QString key)
{
    _values.remove(key);
    co_return;
}

} // namespace korvane
