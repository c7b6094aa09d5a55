#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <stdexcept>

namespace korvane {

// A locale as the text lookup sees it: a language code with an optional script and country. Unlike QLocale
// it keeps a bare language ("zh") apart from a full one ("zh_Hans_CN"), which locale resolution relies on.
struct AppLocale {
    QString languageCode; // "de", "zh"; lower case
    QString scriptCode;   // "Hans", or empty
    QString countryCode;  // "CN", "419", or empty

    friend bool operator==(const AppLocale&, const AppLocale&) = default;

    // "zh", "zh_Hans", "en_US", "zh_Hans_CN".
    QString toString() const;

    // Reads a locale tag as the operating system writes it: "en-US", "zh_Hans_CN", "de_DE.UTF-8",
    // "sr_RS@latin". Empty when the text names no language (empty, "C", "POSIX", "*", malformed).
    static std::optional<AppLocale> fromTag(QStringView tag);
};

// The locale for the setting "application_language", compared exactly ("french", not "French"). None for
// an unknown, empty or absent value: the operating system's preferred languages decide then.
std::optional<AppLocale> localeFromApplicationLanguage(const QString& setting);

// A day in numbers in the locale's order and separators, the year in full: "3/7/2025" in English,
// "07.03.2025" in Russian, "2025/3/7" in Chinese.
QString numericDate(const QDate& day, const AppLocale& locale);

// The toolkit's standard resolution of a list of preferred locales against the supported ones; the first
// supported locale is the fallback. `supported` must not be empty.
AppLocale resolveLocale(const QList<AppLocale>& preferred, const QList<AppLocale>& supported);

// The operating system's preferred interface languages, in its order (from QLocale::system()).
QList<AppLocale> systemPreferredLocales();

// The interface locale of the application: the chosen locale alone when there is one, else the system's
// preferred languages, resolved against AppLocalizations::supportedLocales(); English when none of them
// matches (a system locale of "C" or "POSIX" names no language).
AppLocale resolveInterfaceLocale(const std::optional<AppLocale>& chosen, const QList<AppLocale>& systemPreferred);

// Thrown by lookupAppLocalizations for a language that this build does not carry.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const AppLocale& locale);
    const AppLocale& locale() const noexcept { return _locale; }

private:
    AppLocale _locale;
};

} // namespace korvane
