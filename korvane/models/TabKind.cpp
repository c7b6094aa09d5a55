/*
 * Maps tab kinds to their stored text and back, and tells which kinds show a terminal. Reading
 * compares against the writer's own text, so the two directions agree.
 */
#include "models/TabKind.h"

namespace korvane {

QString tabKindToJson(TabKind kind)
{
    switch (kind) {
    case TabKind::ssh:
        return QStringLiteral("ssh");
    case TabKind::sftp:
        return QStringLiteral("sftp");
    case TabKind::shell:
        // Differs from the enumerator's name: tabs already saved depend on this spelling, and a
        // stored "shell" reads back as none.
        return QStringLiteral("localTerminal");
    case TabKind::browser:
        return QStringLiteral("browser");
    }
    return QString(); // not reached: every kind returns above
}

std::optional<TabKind> tabKindFromJson(QStringView text)
{
    // A kind missing from this list could be saved but not restored.
    for (const TabKind kind : {TabKind::ssh, TabKind::sftp, TabKind::shell, TabKind::browser})
        if (text == tabKindToJson(kind))
            return kind;
    return std::nullopt;
}

bool showsTerminal(TabKind kind)
{
    switch (kind) {
    case TabKind::ssh:
    case TabKind::shell:
        return true;
    case TabKind::sftp:
    case TabKind::browser:
        return false;
    }
    return false; // not reached: every kind returns above
}

} // namespace korvane
