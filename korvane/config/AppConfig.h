#pragma once

#include <QString>

namespace korvane {

// The values fixed when the application is built (CMake cache variables KORVANE_BUILD_*; the local build
// points at the local account service on 127.0.0.1:8787). Nothing here changes while the program runs.
//
//   KORVANE_BUILD_API_URL          REST base, path "/api"             -> apiUrl()
//   KORVANE_BUILD_WEB_APP_URL      web application, no path           -> webAppUrl()
//   KORVANE_BUILD_DOWNLOAD_URL     download page, path "/download"    -> downloadUrl()
//   KORVANE_BUILD_CONNECTION_TYPE  "openssh" or "tmux"                -> useTmuxConnection()
//   KORVANE_BUILD_SENTRY_DSN       crash-report project key (empty: no crash reports are sent) -> sentryDsn()
//   KORVANE_BUILD_GEMINI_URL       the assistant's Gemini service, no path                     -> geminiUrl()
//   KORVANE_BUILD_OPENAI_URL       the assistant's OpenAI service, no path                     -> openAiUrl()
class AppConfig {
public:
    AppConfig() = delete;

    // The REST base: blanks at both ends and every trailing "/" removed, so base + "/path" never doubles a slash.
    static QString apiUrl();
    // The web-application base, trimmed the same way.
    static QString webAppUrl();
    static QString downloadUrl();
    // True only when the connection type, in lower case, is exactly "tmux".
    static bool useTmuxConnection();
    static QString sentryDsn();
    // The assistant providers' base addresses, trimmed like apiUrl().
    static QString geminiUrl();
    static QString openAiUrl();

    // The rules above, for any value.
    static QString trimBaseUrl(const QString& url);
    static bool isTmuxConnection(const QString& connectionType);
};

} // namespace korvane
