/*
 * Turns the KORVANE_BUILD_*_VALUE macros into cleaned settings, computed anew on each call. Base
 * addresses go through trimBaseUrl() and the connection type through isTmuxConnection(), while the
 * download address and the crash-report key lose only their outer blanks.
 */
#include "AppConfig.h"

#include "korvane/BuildConfig.h"

namespace korvane {

QString AppConfig::trimBaseUrl(const QString& url)
{
    QString trimmed = url.trimmed();
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed;
}

bool AppConfig::isTmuxConnection(const QString& connectionType)
{
    // Nothing is trimmed here, so " tmux" does not count as tmux.
    return connectionType.toLower() == u"tmux";
}

QString AppConfig::apiUrl()
{
    return trimBaseUrl(QStringLiteral(KORVANE_BUILD_API_URL_VALUE));
}

QString AppConfig::webAppUrl()
{
    return trimBaseUrl(QStringLiteral(KORVANE_BUILD_WEB_APP_URL_VALUE));
}

QString AppConfig::downloadUrl()
{
    return QStringLiteral(KORVANE_BUILD_DOWNLOAD_URL_VALUE).trimmed();
}

bool AppConfig::useTmuxConnection()
{
    return isTmuxConnection(QStringLiteral(KORVANE_BUILD_CONNECTION_TYPE_VALUE));
}

QString AppConfig::sentryDsn()
{
    return QStringLiteral(KORVANE_BUILD_SENTRY_DSN_VALUE).trimmed();
}

QString AppConfig::geminiUrl()
{
    return trimBaseUrl(QStringLiteral(KORVANE_BUILD_GEMINI_URL_VALUE));
}

QString AppConfig::openAiUrl()
{
    return trimBaseUrl(QStringLiteral(KORVANE_BUILD_OPENAI_URL_VALUE));
}

} // namespace korvane
