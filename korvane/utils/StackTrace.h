#pragma once

#include <QStringList>

namespace korvane {

// The calling thread's stack as readable frames, innermost first ("function+0x12 (binary) [0x...]").
// Names come from the dynamic symbol table; frames of static functions show their address only.
namespace stacktrace {

QStringList current(int skipFrames = 0, int maxFrames = 64);

} // namespace stacktrace

} // namespace korvane
