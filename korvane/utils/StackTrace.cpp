#include "StackTrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace korvane {

namespace stacktrace {

QStringList current(int skipFrames, int maxFrames)
{
    // One slot more than the two counts together, for this function's own frame. With skipFrames 1
    // and maxFrames 64 there are 66 slots, and indexes 2 to 65 give at most 64 frames.
    std::vector<void*> addresses(size_t(maxFrames + skipFrames + 1));
    const int count = ::backtrace(addresses.data(), int(addresses.size()));
    QStringList frames;
    for (int i = skipFrames + 1; i < count; ++i) { // +1: this function itself
        void* address = addresses[size_t(i)];
        Dl_info info{};
        QString frame;
        if (::dladdr(address, &info) && info.dli_sname) {
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> demangled(
                abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
            frame = status == 0 && demangled ? QString::fromUtf8(demangled.get()) : QString::fromUtf8(info.dli_sname);
            frame += QStringLiteral("+0x%1").arg(quintptr(address) - quintptr(info.dli_saddr), 0, 16);
        } else {
            frame = QStringLiteral("??");
        }
        if (info.dli_fname)
            frame += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(info.dli_fname));
        frame += QStringLiteral(" [0x%1]").arg(quintptr(address), 0, 16);
        frames << frame;
    }
    return frames;
}

} // namespace stacktrace

} // namespace korvane
