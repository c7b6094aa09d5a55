#pragma once

#include "l10n/AppLocale.h"

#include <memory>

namespace korvane {

class AppLocalizations;

// Loads the language object of a resolved locale for a LocalizationScope. Stateless; the one instance is
// AppLocalizations::delegate.
class AppLocalizationsDelegate {
public:
    // True when this build carries the locale's language (script and country are ignored).
    bool isSupported(const AppLocale& locale) const;

    // The language object for the locale, made at once; nothing is read from disk or network. Throws
    // UnsupportedLocaleError for a language that isSupported() refuses.
    std::unique_ptr<AppLocalizations> load(const AppLocale& locale) const;

    // A replaced delegate never forces a reload: only a change of the resolved locale loads new texts.
    bool shouldReload(const AppLocalizationsDelegate& old) const;
};

} // namespace korvane
