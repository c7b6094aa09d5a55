#include "utils/ProcessStart.h"

#include "utils/SignalWait.h"

#include <memory>

namespace korvane {

QCoro::Task<bool> startProcess(QProcess& process, const QString& program, const QStringList& arguments,
                               std::chrono::milliseconds limit)
{
    // The wait resumes on a later turn of the event loop: a short program may have run and ended by then, so
    // whether it started is taken from QProcess::started, not from the state found afterwards.
    const auto ran = std::make_shared<bool>(false);
    const QMetaObject::Connection watch = QObject::connect(&process, &QProcess::started, [ran] { *ran = true; });
    process.start(program, arguments);
    // Running follows Starting when the program runs, NotRunning when it cannot start; no signal is missed
    // between the check and the wait, both happen before the event loop runs again.
    while (process.state() == QProcess::Starting) {
        if (!co_await waitForSignal(&process, &QProcess::stateChanged, limit))
            break;
    }
    QObject::disconnect(watch);
    co_return *ran || process.state() == QProcess::Running;
}

} // namespace korvane
