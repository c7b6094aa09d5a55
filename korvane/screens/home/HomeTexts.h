#pragma once

#include "l10n/generated/AppLocalizations.h"

class QObject;

namespace korvane {

// The texts of the home screen's views: those of the nearest localization scope, or the English ones when the
// view is shown outside one (a view rendered on its own).
const AppLocalizations& homeTexts(const QObject* view);

// The text of a catalogue key that the home screen's rules name (section titles and add labels); "" for "".
QString homeText(const AppLocalizations& texts, const QString& key);

} // namespace korvane
