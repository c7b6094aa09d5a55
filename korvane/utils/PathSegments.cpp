#include "utils/PathSegments.h"

#include <QUrl>

namespace korvane {

QString pathSegment(const QString& id)
{
    // Dots too: an id "." or ".." must not become a dot segment that a server or proxy resolves.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, QByteArray(), QByteArrayLiteral(".")));
}

QString queryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace korvane
