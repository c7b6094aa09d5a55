#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace korvane {

// The colour choices of hosts, groups and devices. The first, "#6366f1", is the default colour of hosts and
// groups.
const QStringList& colorPalette();

// A colour text that is not hexadecimal.
class ColorFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// "#rrggbb" or "#aarrggbb" (every "#" is removed) to a colour. Exactly six digits get the alpha "FF"; any other
// length is read as a number whose bits 24-31 are alpha, 16-23 red, 8-15 green and 0-7 blue, so three digits
// give a fully transparent colour. Throws ColorFormatError when the rest is not 1 to 16 hexadecimal digits.
QColor hexToColor(const QString& text);

} // namespace korvane
