#pragma once

#include <stdexcept>
#include <string>

namespace libghostty::ffi {

// The file name of the terminal engine. The program names no directory: the loader finds the library
// through the executable's run path, which points beside the executable ($ORIGIN).
inline constexpr const char* kEngineLibraryName = "libkorvane-vt.so";

// A failure of the native-code loader: the engine library could not be opened, or it lacks a symbol.
// Only the call that needed the missing piece fails; nothing is cached, so a later call tries again.
class EngineLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens one shared library on first use (dlopen) and resolves its C functions by name (dlsym).
// Touched only from the user-interface thread.
class EngineLibrary {
public:
    explicit EngineLibrary(std::string fileName);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // The address of the exported function `name`. Throws EngineLoadError when the library cannot be
    // opened or does not export the symbol.
    void* symbol(const char* name);

    const std::string& fileName() const { return _fileName; }

private:
    std::string _fileName;
    void* _handle = nullptr;
};

// The process-wide engine library (kEngineLibraryName).
EngineLibrary& engineLibrary();

} // namespace libghostty::ffi
