#pragma once

#include <QString>

// Where the tests find the repository's fakes and fixtures, and a scratch area in the build folder.
// The paths come from the environment that korvane_add_test sets (KORVANE_SOURCE_DIR, KORVANE_BINARY_DIR).
namespace testpaths {

QString sourceDir();
QString binaryDir();
// A folder under the build directory for files people may want to look at (screenshots, logs).
QString artifactsDir();
// Debian's Python interpreter, for which scripts/install-deps.sh installs the modules the fakes and walkers import
// (a python3 found earlier on PATH has none of them); any python3 on PATH without it; "" when there is none.
QString debianPython();

} // namespace testpaths
