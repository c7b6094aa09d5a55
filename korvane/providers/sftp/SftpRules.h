#pragma once
// The SFTP browser's pure rules: the two panes' path rules, the row order, the size and date columns, the
// remote start folders and which names a row may act on. No state, no I/O except safeLocalTarget's look at the
// local folder; table-tested in tests/korvane/sftp.

#include "l10n/AppLocale.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace korvane {

// One row of either pane. `nameBytes` is the name as the server sent it (remote rows; local rows carry the
// name's UTF-8); `name` is its display form. A flagged row (`flawed`) is shown but offers no action: its name
// is empty, "." or "..", or holds "/", "\" or NUL, so joined to a folder it would name another place. The ".."
// row of a pane is the navigation row: it is not flagged and offers no action either. A symbolic link (`isLink`)
// is shown as what it points at (a folder opens, a file has that file's size and time); a link that points at
// nothing that can be read is a broken link, which offers delete only.
struct SftpFileEntry {
    QString name;
    QByteArray nameBytes;
    bool isDir = false;
    qint64 size = 0;
    QDateTime modified;
    bool flawed = false;
    bool isLink = false;
    bool brokenLink = false;

    bool isParentRow() const { return !flawed && name == QLatin1String(".."); }
    // A file row that copy, view and drag act on.
    bool isActionableFile() const { return !flawed && !isDir && !brokenLink && !isParentRow(); }
    friend bool operator==(const SftpFileEntry&, const SftpFileEntry&) = default;
};

namespace sftprules {

// A name a row may not act on (see SftpFileEntry::flawed). ".." counts: it is only ever the navigation row.
bool isUnsafeName(const QByteArray& name);

// The row order: ".." first, then folders, then files; names by code units (upper-case ASCII first).
int fileSorter(const SftpFileEntry& a, const SftpFileEntry& b);
void sortEntries(QList<SftpFileEntry>& entries);

bool isRemoteWindowsHost(const std::optional<QString>& remoteOs);
bool isRemoteWindowsRoot(const QString& path);
bool isRemoteWindowsDrive(const QString& path);
// A typed folder path without its "." and ".." parts and doubled "/" (a ".." at the top stays there), so names
// join to it as to a listed folder; a path without such parts is returned as it is. Remote paths keep a
// leading drive ("c:/Users/.." gives "c:/").
QString cleanRemotePath(const QString& path);
QString cleanLocalPath(const QString& path);
// The remote pane's folder joined with a name, or its parent for "..".
QString remoteResolve(const QString& remotePath, const QString& name, bool windowsHost);
// The same for a name given as the server's bytes (a name other than "..").
QByteArray remoteJoinBytes(const QString& remotePath, const QByteArray& nameBytes);
// The local pane's folder joined with a name, or its parent for "..".
QString localResolve(const QString& localPath, const QString& name);
// Where a file of the given name goes in the local folder: the joined path, but only when it is a direct child
// of `folder` (after both are made clean and absolute); none for a name that names any other place.
std::optional<QString> safeLocalTarget(const QString& folder, const QString& name);

// The remote start folders, in the order they are tried.
QStringList initialRemotePaths(const std::optional<QString>& username, bool windowsHost);

QString formatSize(qint64 bytes);
// A modification time in local time: the day in numbers as `locale` writes them, then hours (0 to 23) and
// minutes ("12/31/2023 23:59" in English, "31.12.2023 23:59" in Russian).
QString formatDate(const QDateTime& time, const AppLocale& locale);

} // namespace sftprules
} // namespace korvane
