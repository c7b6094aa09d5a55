#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

namespace korvane {

// Starts `program` in `process` and returns once it runs (true) or could not start (false; the process's
// errorString() says why, for example a program that does not exist). `limit` only catches a start that never
// ends either way. QCoro's own start() waits for QProcess::started alone, so a program that cannot start kept
// its caller waiting out the whole limit before the failure was seen.
[[nodiscard]] QCoro::Task<bool> startProcess(QProcess& process, const QString& program, const QStringList& arguments,
                                             std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace korvane
