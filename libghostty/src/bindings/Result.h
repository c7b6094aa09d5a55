#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <vt_abi.h>

namespace libghostty {

// The outcome of an engine entry point.
enum class Result : int32_t {
    success = GHOSTTY_SUCCESS,
    outOfMemory = GHOSTTY_OUT_OF_MEMORY,
    invalidValue = GHOSTTY_INVALID_VALUE,
    outOfSpace = GHOSTTY_OUT_OF_SPACE,
    noValue = GHOSTTY_NO_VALUE,
};

// A number that is not a member of the engine enumeration it was read as: the argument error
// "Unknown value for <Enumeration>: <number>".
class UnknownValueError : public std::invalid_argument {
public:
    UnknownValueError(const char* enumeration, long long value)
        : std::invalid_argument(std::string("Unknown value for ") + enumeration + ": " + std::to_string(value))
    {}
};

// The base of the engine's failures; `message` is the fixed text of the failing code.
class LibGhosttyException : public std::exception {
public:
    explicit LibGhosttyException(const char* message)
        : _message(message)
    {}
    const char* what() const noexcept override { return _message; }
    const char* message() const noexcept { return _message; }

private:
    const char* _message;
};

class OutOfMemoryException final : public LibGhosttyException {
public:
    OutOfMemoryException()
        : LibGhosttyException("Memory allocation failed.")
    {}
};

class InvalidValueException final : public LibGhosttyException {
public:
    InvalidValueException()
        : LibGhosttyException("Invalid value provided.")
    {}
};

class OutOfSpaceException final : public LibGhosttyException {
public:
    OutOfSpaceException()
        : LibGhosttyException("Output buffer too small.")
    {}
};

class NoValueException final : public LibGhosttyException {
public:
    NoValueException()
        : LibGhosttyException("Requested value is not set.")
    {}
};

// Maps an engine code to a Result; any other code throws UnknownValueError("Result", code).
Result resultFromCode(int32_t code);

// The result check: success returns, every failing Result throws its exception.
void check(Result result);

template <typename T>
T check(std::pair<Result, T> outcome)
{
    check(outcome.first);
    return std::move(outcome.second);
}

} // namespace libghostty
