#include "StoreFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

QCoro::Task<std::optional<QString>> AlwaysFailingSecureStore::read(QString key)
{
    throw SecureStoreUnavailable("no secret service: " + key.toStdString());
    co_return std::nullopt;
}

QCoro::Task<> AlwaysFailingSecureStore::write(QString key, QString)
{
    throw SecureStoreUnavailable("no secret service: " + key.toStdString());
    co_return;
}

QCoro::Task<> AlwaysFailingSecureStore::remove(QString key)
{
    throw SecureStoreUnavailable("no secret service: " + key.toStdString());
    co_return;
}

QCoro::Task<std::optional<QString>> BrokenSecureStore::read(QString)
{
    throw std::logic_error("injected fault: secure store read");
    co_return std::nullopt;
}

QCoro::Task<> BrokenSecureStore::write(QString, QString)
{
    throw std::logic_error("injected fault: secure store write");
    co_return;
}

QCoro::Task<> BrokenSecureStore::remove(QString)
{
    throw std::logic_error("injected fault: secure store remove");
    co_return;
}

namespace prefsfixture {

QString unwritablePath(const QTemporaryDir& dir)
{
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the preferences blocker");
    file.write("x");
    return blocker + QStringLiteral("/preferences.ini");
}

void writeMalformed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the malformed preferences fixture");
    file.write("[section-without-end\nkqt-theme=light\n");
}

} // namespace prefsfixture
