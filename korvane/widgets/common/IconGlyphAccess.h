#pragma once

#include <QString>

namespace korvane {

// Icons are characters of the icon font, in the private-use range: a screen reader that reads such a label
// spells out a meaningless code. Once installed (any number of calls, the first one counts), a label that
// shows an icon is read by the name its view gave it (`setAccessibleName`: the icon's meaning) or, without one,
// by its text without the icon characters, which is nothing for an icon alone.
void installIconGlyphAccess();

// `text` without the icon font's characters.
QString withoutIconGlyphs(const QString& text);

} // namespace korvane
