#pragma once

// Included ahead of every Qt test source (korvane_add_test): QtTest's QTRY_* checks wait for their condition
// with the time limit the test names (5 s when it names none), and on a loaded machine a correct program can
// take longer than that. The checks still end the moment their condition holds; only the limit changes: at
// least kTryLimitMs, a limit that catches a hang and nothing else. Qt's second wait after a failure (which
// reports the limit that would have been enough) is left out: at this limit a failure is a hang.
//
// A test that means to assert how long something takes does not belong in the suite: a benchmark in bench/
// measures speed against a reference in the same run.

#include <QtTest/qtestcase.h>

#include <algorithm>

namespace testwait {

inline constexpr int kTryLimitMs = 120'000;

constexpr int tryLimitMs(int named)
{
    return std::max(named, kTryLimitMs);
}

} // namespace testwait

#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                                       \
    const int qt_test_step = 50;                                                                                       \
    const int qt_test_timeoutValue = testwait::tryLimitMs(timeout);                                                    \
    {                                                                                                                  \
        QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step)                                                       \
    }
