#pragma once

#include "l10n/AppLocale.h"

#include <QObject>

#include <memory>

namespace korvane {

class AppLocalizations;

// Holds the texts of one resolved locale for every object at or below its owner: AppLocalizations::of()
// finds the nearest scope by walking up the parent chain. The application root installs one on its main
// window; a second scope lower down overrides it for its subtree. UI thread only.
class LocalizationScope : public QObject {
    Q_OBJECT

public:
    // Loads the texts of `resolved` through AppLocalizations::delegate and becomes a child of `owner`, so
    // the owner's lifetime bounds the scope's. Throws UnsupportedLocaleError for a language not carried.
    LocalizationScope(const AppLocale& resolved, QObject* owner);
    ~LocalizationScope() override;

    const AppLocale& locale() const { return _locale; }

    // The current language object; valid until the locale changes.
    const AppLocalizations& localizations() const { return *_texts; }

    // Replaces the texts when the resolved locale differs from the current one, emits localeChanged() and
    // sends QEvent::LanguageChange to the owner when it is a widget (Qt hands it on to every widget and object
    // below), after which views read their texts again. The same locale changes nothing.
    void setLocale(const AppLocale& resolved);

    // The nearest scope installed on `object` or one of its ancestors, or null.
    static LocalizationScope* nearest(const QObject* object);

signals:
    void localeChanged();

private:
    AppLocale _locale;
    std::unique_ptr<const AppLocalizations> _texts;
};

// The texts of the nearest scope above `view`, or the English ones when the view is shown outside one (a view
// made or rendered on its own).
const AppLocalizations& localizationsOrEnglish(const QObject* view);

} // namespace korvane
