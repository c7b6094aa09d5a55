/*
 * Turns raw engine codes into Result values and, as a separate step, failing Results into
 * exceptions, so a caller can inspect an outcome before anything but an unknown code throws.
 */
#include "bindings/Result.h"

namespace libghostty {

Result resultFromCode(int32_t code)
{
    switch (code) {
    case GHOSTTY_SUCCESS:
        return Result::success;
    case GHOSTTY_OUT_OF_MEMORY:
        return Result::outOfMemory;
    case GHOSTTY_INVALID_VALUE:
        return Result::invalidValue;
    case GHOSTTY_OUT_OF_SPACE:
        return Result::outOfSpace;
    case GHOSTTY_NO_VALUE:
        return Result::noValue;
    default:
        throw UnknownValueError("Result", code);
    }
}

void check(Result result)
{
    // A new enumerator needs its own case here, because a value without one leaves the switch and
    // returns just like success.
    switch (result) {
    case Result::success:
        return;
    case Result::outOfMemory:
        throw OutOfMemoryException();
    case Result::invalidValue:
        throw InvalidValueException();
    case Result::outOfSpace:
        throw OutOfSpaceException();
    case Result::noValue:
        throw NoValueException();
    }
}

} // namespace libghostty
