# Sourced by scripts/test and scripts/run: the one compiler every native target is built with, and the
# configure step that keeps a build folder on it.
#
#   korvane_configure <build folder> [cmake arguments...]
#
# A folder that was configured with another compiler (an older checkout, a g++ build) is configured afresh:
# CMake cannot switch the compiler of an existing folder, and it only reads CC/CXX on the first configure.

KORVANE_CC=clang-16
KORVANE_CXX=clang++-16

korvane_configure() {
    local dir=$1
    shift
    local cc cxx
    cc=$(command -v "$KORVANE_CC") || { echo "$KORVANE_CC not found: run scripts/install-deps.sh" >&2; return 1; }
    cxx=$(command -v "$KORVANE_CXX") || { echo "$KORVANE_CXX not found: run scripts/install-deps.sh" >&2; return 1; }
    local cache="$dir/CMakeCache.txt"
    if [ -f "$cache" ]; then
        local cached
        cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
        if [ -z "$cached" ] || [ "$(readlink -f "$cached")" != "$(readlink -f "$cxx")" ]; then
            echo "$dir was configured with ${cached:-an unknown compiler}; configuring it afresh with $KORVANE_CXX"
            rm -rf "$cache" "$dir/CMakeFiles"
        fi
    fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "$@"
}
