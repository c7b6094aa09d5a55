/*
 * Holds key material in libsodium memory that is inaccessible except while an access scope is
 * open. ReadAccess and WriteAccess call _open and _close, which count the open scopes and set the
 * page protection to the weakest one still needed. The secureWipe functions serve the clear copies
 * outside such blocks.
 */
#include "models/GuardedBytes.h"

#include <sodium.h>

#include <new>
#include <stdexcept>
#include <utility>

namespace korvane {

void secureWipe(QString& text) noexcept
{
    // isDetached() is false for shared data and for raw data the text does not own.
    if (!text.isEmpty() && text.isDetached())
        sodium_memzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text = QString();
}

void secureWipe(QByteArray& bytes) noexcept
{
    if (!bytes.isEmpty() && bytes.isDetached())
        sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes = QByteArray();
}

void secureWipe(std::string& text) noexcept
{
    // The whole buffer: a short text sits in the object itself, a long one in its allocation.
    if (text.capacity() > 0)
        sodium_memzero(text.data(), text.capacity());
    text.clear();
}

GuardedBytes::GuardedBytes(std::size_t size)
    : _size(size)
{
    if (size == 0)
        throw std::invalid_argument("guarded memory of no bytes");
    // libsodium must be initialised before sodium_malloc; a repeated call returns 1, so only a
    // negative result is a failure.
    if (sodium_init() < 0)
        throw std::bad_alloc();
    _data = static_cast<unsigned char*>(sodium_malloc(size));
    if (!_data)
        throw std::bad_alloc();
    // Zeroed while still writable, so a block read before it is filled gives zeros.
    sodium_memzero(_data, size);
    sodium_mprotect_noaccess(_data);
}

GuardedBytes::~GuardedBytes()
{
    release();
}

GuardedBytes::GuardedBytes(GuardedBytes&& other) noexcept
    : _data(std::exchange(other._data, nullptr))
    , _size(std::exchange(other._size, 0))
{}

GuardedBytes& GuardedBytes::operator=(GuardedBytes&& other) noexcept
{
    if (this != &other) {
        // The old block is freed first, as its pointer is about to be overwritten.
        release();
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
    }
    return *this;
}

void GuardedBytes::release() noexcept
{
    if (!_data)
        return;
    sodium_free(_data); // makes the block writable, wipes it and frees it
    _data = nullptr;
    _readers = 0;
    _writers = 0;
}

void GuardedBytes::_open(bool write) const
{
    if (!_data)
        throw std::logic_error("guarded memory used after release");
    if (write) {
        // A writer makes the block writable even while readers are open.
        ++_writers;
        sodium_mprotect_readwrite(_data);
    } else if (++_readers == 1 && _writers == 0) {
        sodium_mprotect_readonly(_data);
    }
}

void GuardedBytes::_close(bool write) const
{
    // The block may have been released inside the scope; the counts were reset then, so there is
    // nothing to undo.
    if (!_data)
        return;
    if (write)
        --_writers;
    else
        --_readers;
    if (_writers > 0)
        return;
    // With one reader and one writer open, closing the writer leaves _readers at 1 and the block
    // read-only; closing the reader then removes all access.
    if (_readers > 0)
        sodium_mprotect_readonly(_data);
    else
        sodium_mprotect_noaccess(_data);
}

GuardedBytes::ReadAccess::ReadAccess(const GuardedBytes& bytes)
    : _bytes(bytes)
{
    _bytes._open(false);
}

GuardedBytes::ReadAccess::~ReadAccess()
{
    _bytes._close(false);
}

GuardedBytes::WriteAccess::WriteAccess(GuardedBytes& bytes)
    : _bytes(bytes)
{
    _bytes._open(true);
}

GuardedBytes::WriteAccess::~WriteAccess()
{
    _bytes._close(true);
}

} // namespace korvane
