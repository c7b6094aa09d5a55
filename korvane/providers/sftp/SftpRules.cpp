/*
 * Holds the path, name, ordering and display rules of the two panes as functions without shared
 * state. Remote paths are treated as text with "/" between the parts, whatever system runs the
 * browser, and a drive such as "c:" counts as a root that nothing lies above. Folder paths are
 * handled as QString, while a listed remote name can be joined as raw bytes. Going up and joining
 * a name are done by the same resolve functions, one for each side, with ".." as the name that
 * means up.
 */
#include "providers/sftp/SftpRules.h"

#include "models/HostOs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace korvane::sftprules {

// Refuses names that would not stay one entry inside a folder. An empty name or "." would mean the
// folder itself, ".." its parent, and the backslash is refused on every system because Windows
// reads it as a separator.
bool isUnsafeName(const QByteArray& name)
{
    return name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\') ||
        name.contains('\0');
}

int fileSorter(const SftpFileEntry& a, const SftpFileEntry& b)
{
    const bool aUp = a.isParentRow();
    const bool bUp = b.isParentRow();
    if (aUp != bUp)
        return aUp ? -1 : 1;
    if (a.isDir != b.isDir)
        return a.isDir ? -1 : 1;
    // Compares by character code, so "Zoo" comes before "apple".
    return a.name.compare(b.name, Qt::CaseSensitive);
}

void sortEntries(QList<SftpFileEntry>& entries)
{
    // The stable sort leaves entries that compare equal in the order they came in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SftpFileEntry& a, const SftpFileEntry& b) { return fileSorter(a, b) < 0; });
}

bool isRemoteWindowsHost(const std::optional<QString>& remoteOs)
{
    return hostOsOf(remoteOs) == HostOs::windows;
}

bool isRemoteWindowsRoot(const QString& path)
{
    static const QRegularExpression drive(QStringLiteral("^[a-z]:[/\\\\]?$"));
    // Lowercasing first lets the pattern take "C:", "c:/" and "C:\" alike.
    const QString p = path.trimmed().toLower();
    return p == QLatin1String("/") || drive.match(p).hasMatch();
}

// Matches the bare drive only: "c:" does, "c:/" does not. Callers use it to decide where a "/" has
// to be added.
bool isRemoteWindowsDrive(const QString& path)
{
    static const QRegularExpression drive(QStringLiteral("^[a-zA-Z]:$"));
    return drive.match(path.trimmed()).hasMatch();
}

namespace {

QString remoteBase(const QString& remotePath)
{
    const QString base = remotePath.trimmed();
    return base.isEmpty() ? QStringLiteral("/") : base;
}

} // namespace

// Resolves "." and ".." by text alone, without asking the server: "/a/./b/../c" becomes "/a/c". A
// path that needs no cleaning comes back exactly as given, so "/a/" keeps its last "/", while
// "/a//" becomes "/a".
QString cleanRemotePath(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    const bool absolute = path.startsWith(QLatin1Char('/'));
    // Only "." and ".." and empty parts inside the path are cleaned; a trailing "/" on its own is no reason.
    bool needed = false;
    // An absolute path splits into an empty first part, which is skipped here so that it does not
    // count as a doubled "/".
    for (qsizetype i = absolute ? 1 : 0; i < parts.size() && !needed; ++i)
        needed = parts[i] == QLatin1String(".") || parts[i] == QLatin1String("..") ||
            (parts[i].isEmpty() && i + 1 < parts.size());
    if (!needed)
        return path;
    // "c:/..." (and "c:" alone) is a drive: nothing is above it.
    const bool drive = !absolute && isRemoteWindowsDrive(parts.first());
    QStringList kept;
    for (qsizetype i = drive ? 1 : 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // A ".." removes the folder before it. With none left it is dropped below "/" or a
            // drive, so "c:/x/../.." gives "c:/", but kept in a relative path, so "a/../../b"
            // gives "../b".
            if (!kept.isEmpty() && kept.last() != QLatin1String(".."))
                kept.removeLast();
            else if (!absolute && !drive)
                kept.append(part); // a relative path's ".." above its start stays
            continue;
        }
        kept.append(part);
    }
    if (drive)
        return parts.first() + QLatin1Char('/') + kept.join(QLatin1Char('/'));
    if (absolute)
        return QLatin1Char('/') + kept.join(QLatin1Char('/'));
    return kept.isEmpty() ? QStringLiteral(".") : kept.join(QLatin1Char('/'));
}

QString cleanLocalPath(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

QString remoteResolve(const QString& remotePath, const QString& name, bool windowsHost)
{
    QString base = remoteBase(remotePath);
    if (name == QLatin1String("..")) {
        if (isRemoteWindowsRoot(base) || base == QLatin1String("/"))
            return base;
        if (base.endsWith(QLatin1Char('/')) && base.size() > 1)
            base.chop(1);
        const qsizetype i = base.lastIndexOf(QLatin1Char('/'));
        // Nothing but the root is left above: "/home" has its only "/" at 0, and a path without
        // "/" gives -1.
        if (i <= 0)
            return windowsHost ? QStringLiteral("c:/") : QStringLiteral("/");
        const QString parent = base.left(i);
        // The parent of "c:/Users" is cut to "c:", which gets its "/" back to name the drive's
        // root.
        return isRemoteWindowsDrive(parent) ? parent + QLatin1Char('/') : parent;
    }
    if (base == QLatin1String("/"))
        return QLatin1Char('/') + name;
    if (base.endsWith(QLatin1Char('/')))
        return base + name;
    return base + QLatin1Char('/') + name;
}

// Only the folder is encoded. The name keeps the server's bytes, since a name that is not valid
// UTF-8 would change when decoded and encoded again.
QByteArray remoteJoinBytes(const QString& remotePath, const QByteArray& nameBytes)
{
    const QByteArray base = remoteBase(remotePath).toUtf8();
    if (base.endsWith('/'))
        return base + nameBytes;
    return base + '/' + nameBytes;
}

QString localResolve(const QString& localPath, const QString& name)
{
    if (name == QLatin1String("..")) {
        const qsizetype i = localPath.lastIndexOf(QLatin1Char('/'));
        const QString parent = i < 0 ? QString() : localPath.left(i);
        // A typed path without any "/" has no parent: it stays where it is.
        if (i < 0)
            return localPath;
        // For "/home" the text before the last "/" is empty, which stands for the root.
        return parent.isEmpty() ? QStringLiteral("/") : parent;
    }
    QString joined = localPath + QLatin1Char('/') + name;
    // One pass can leave a pair behind, as "///" becomes "//", so it repeats until none remains.
    while (joined.contains(QLatin1String("//")))
        joined.replace(QLatin1String("//"), QLatin1String("/"));
    return joined;
}

// Gives the path only when the name passes as a single entry, the joined path's parent is the
// folder, and its last part is still the whole name. Both folders are made absolute and cleaned
// first, so "/d/" and "/d" compare equal.
std::optional<QString> safeLocalTarget(const QString& folder, const QString& name)
{
    if (isUnsafeName(name.toUtf8()))
        return std::nullopt;
    const QString joined = localResolve(folder, name);
    const QString parent = QDir::cleanPath(QFileInfo(joined).absolutePath());
    if (parent != QDir::cleanPath(QDir(folder).absolutePath()))
        return std::nullopt;
    if (QFileInfo(joined).fileName() != name)
        return std::nullopt;
    return joined;
}

// The paths are in the order to try them. An absent or blank user name becomes "root", so the
// first path never ends at "/home/".
QStringList initialRemotePaths(const std::optional<QString>& username, bool windowsHost)
{
    if (windowsHost)
        return {QStringLiteral("c:/"), QStringLiteral("C:/"), QStringLiteral("/")};
    QString user = username.value_or(QStringLiteral("root")).trimmed();
    if (user.isEmpty())
        user = QStringLiteral("root");
    return {QStringLiteral("/home/") + user, QStringLiteral("/")};
}

QString formatSize(qint64 bytes)
{
    const double n = double(bytes);
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(n / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return QString::number(n / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(n / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

QString formatDate(const QDateTime& time, const AppLocale& locale)
{
    const QDateTime t = time.toLocalTime();
    // Hour and minute are padded to two digits, so five past nine reads "09:05".
    return QStringLiteral("%1 %2:%3")
        .arg(numericDate(t.date(), locale))
        .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
        .arg(t.time().minute(), 2, 10, QLatin1Char('0'));
}

} // namespace korvane::sftprules
