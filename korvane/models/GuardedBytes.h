#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>

namespace korvane {

// Wiping a secret held outside guarded memory (a password as typed, the base64 text of a key on its way to the
// secure store). The bytes are overwritten with sodium_memzero, which the compiler may not drop as it may a
// memset before a free, and the value is left empty. Qt's texts are shared on copy: a text this holder shares
// with another is only let go, and the last holder to wipe it overwrites the bytes. Raw data the value does not
// own is only let go.
void secureWipe(QString& text) noexcept;
void secureWipe(QByteArray& bytes) noexcept;
void secureWipe(std::string& text) noexcept;

// A fixed-size block of libsodium guarded memory (sodium_malloc: guard pages, locked, wiped on release) for
// key material. The block is kept without any access between operations; an operation opens it for the
// length of a ReadAccess or WriteAccess scope and it closes again when the last scope ends.
//
// Exactly one owner: movable, not copyable. release() (and the destructor) wipes and frees the block.
// UI thread only, except that a block not yet shared with anyone may be filled on a worker thread.
class GuardedBytes {
public:
    // Allocates `size` bytes (at least 1). Throws std::bad_alloc when no guarded memory can be had.
    explicit GuardedBytes(std::size_t size);
    ~GuardedBytes();
    GuardedBytes(GuardedBytes&& other) noexcept;
    GuardedBytes& operator=(GuardedBytes&& other) noexcept;
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    std::size_t size() const noexcept { return _size; }
    bool isReleased() const noexcept { return _data == nullptr; }
    // Wipes and frees the block. Further calls do nothing.
    void release() noexcept;

    // The block readable for the scope's lifetime. Fails with std::logic_error on a released block.
    class ReadAccess {
    public:
        explicit ReadAccess(const GuardedBytes& bytes);
        ~ReadAccess();
        ReadAccess(const ReadAccess&) = delete;
        ReadAccess& operator=(const ReadAccess&) = delete;
        const unsigned char* data() const noexcept { return _bytes._data; }
        std::size_t size() const noexcept { return _bytes._size; }

    private:
        const GuardedBytes& _bytes;
    };

    // The block readable and writable for the scope's lifetime. Fails with std::logic_error on a released block.
    class WriteAccess {
    public:
        explicit WriteAccess(GuardedBytes& bytes);
        ~WriteAccess();
        WriteAccess(const WriteAccess&) = delete;
        WriteAccess& operator=(const WriteAccess&) = delete;
        unsigned char* data() const noexcept { return _bytes._data; }
        std::size_t size() const noexcept { return _bytes._size; }

    private:
        GuardedBytes& _bytes;
    };

private:
    void _open(bool write) const;
    void _close(bool write) const;

    unsigned char* _data = nullptr;
    std::size_t _size = 0;
    mutable int _readers = 0;
    mutable int _writers = 0;
};

} // namespace korvane
