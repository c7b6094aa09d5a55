/*
 * Loads the engine library on the first symbol() call, keeps its handle for later lookups, and
 * reports a failed open or a missing function as EngineLoadError.
 */
#include "ffi/EngineLibrary.h"

#include <dlfcn.h>

namespace libghostty::ffi {

EngineLibrary::EngineLibrary(std::string fileName)
    : _fileName(std::move(fileName))
{}

EngineLibrary::~EngineLibrary()
{
    if (_handle)
        dlclose(_handle);
}

void* EngineLibrary::symbol(const char* name)
{
    if (!_handle) {
        // RTLD_NOW binds the library's undefined symbols here, so a missing dependency fails at
        // load and not in the middle of a later call.
        _handle = dlopen(_fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!_handle) {
            // Reading dlerror() also clears it, so the text is fetched once.
            const char* why = dlerror();
            throw EngineLoadError("The terminal engine " + _fileName +
                                  " could not be loaded: " + (why ? why : "unknown error"));
        }
    }
    dlerror();
    void* address = dlsym(_handle, name);
    if (!address) {
        throw EngineLoadError("The terminal engine " + _fileName + " has no entry point " + name + ".");
    }
    return address;
}

EngineLibrary& engineLibrary()
{
    // Lives until the process ends: engine callbacks may still be registered at exit.
    static EngineLibrary* library = new EngineLibrary(kEngineLibraryName);
    return *library;
}

} // namespace libghostty::ffi
