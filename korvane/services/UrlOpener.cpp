#include "services/UrlOpener.h"

#include <QDesktopServices>

namespace korvane {

bool UrlOpener::isOpenable(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool UrlOpener::open(const QUrl& url)
{
    if (!isOpenable(url))
        return false;
    return _openInBrowser(url);
}

bool DesktopUrlOpener::_openInBrowser(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace korvane
