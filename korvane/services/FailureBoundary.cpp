/*
 * Gets at the object inside an exception_ptr by rethrowing and catching it, since the pointer
 * itself gives no access to it.
 */
#include "services/FailureBoundary.h"

namespace korvane {

// `failure` must not be null, as std::rethrow_exception requires a held exception.
QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

const std::exception* Caught::exception() const noexcept
{
    if (!failure)
        return nullptr;
    // The object lives as long as `failure` holds it.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return &e;
    } catch (...) {}
    return nullptr;
}

} // namespace korvane
