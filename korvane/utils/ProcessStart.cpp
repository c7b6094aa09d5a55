#include "utils/ProcessStart.h"

#include "utils/SignalWait.h"

namespace korvane {

QCoro::Task<bool> startProcess(QProcess& process, const QString& program, const QStringList& arguments,
                               std::chrono::milliseconds limit)
{
    process.start(program, arguments);
    // Running follows Starting when the program runs, NotRunning when it cannot start; no signal is missed
    // between the check and the wait, both happen before the event loop runs again.
    while (process.state() == QProcess::Starting) {
        if (!co_await waitForSignal(&process, &QProcess::stateChanged, limit))
            break;
    }
    co_return process.state() == QProcess::Running;
}

} // namespace korvane
