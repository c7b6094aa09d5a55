/*
 * Finds the folders and the Python interpreter the tests use; an environment variable that is
 * unset or empty gives way to the path compiled in.
 */
#include "TestPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace testpaths {

static QString fromEnv(const char* name, const char* fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromUtf8(fallback) : v;
}

QString sourceDir()
{
    return fromEnv("KORVANE_SOURCE_DIR", KORVANE_SOURCE_DIR_DEFAULT);
}

QString binaryDir()
{
    return fromEnv("KORVANE_BINARY_DIR", KORVANE_BINARY_DIR_DEFAULT);
}

QString artifactsDir()
{
    const QString dir = binaryDir() + QStringLiteral("/test-artifacts");
    // mkpath also succeeds when the folder exists, so repeated calls do no harm.
    QDir().mkpath(dir);
    return dir;
}

QString debianPython()
{
    const QString debian = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return debian.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : debian;
}

} // namespace testpaths
