/*
 * Connects a LocalizationScope to the generated texts: load() passes the locale to
 * lookupAppLocalizations(), and isSupported() compares language codes only, so "de_AT" is
 * supported wherever "de" is. The delegate has no fields.
 */
#include "l10n/AppLocalizationsDelegate.h"

#include "l10n/generated/AppLocalizations.h"

namespace korvane {

const AppLocalizationsDelegate AppLocalizations::delegate{};

bool AppLocalizationsDelegate::isSupported(const AppLocale& locale) const
{
    for (const AppLocale& supported : AppLocalizations::supportedLocales()) {
        if (supported.languageCode == locale.languageCode)
            return true;
    }
    return false;
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const AppLocale& locale) const
{
    return lookupAppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate&) const
{
    return false;
}

} // namespace korvane
