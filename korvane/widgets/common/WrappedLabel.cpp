/*
 * A word-wrapping label that remembers recent height measurements, so that a repeated layout query
 * need not measure the text again.
 */
#include "widgets/common/WrappedLabel.h"

namespace korvane {

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
}

bool WrappedLabel::Measured::sameInput(const Measured& other) const
{
    // An input left out here would let heightForWidth return a stale height after that input
    // changed.
    return width == other.width && wordWrap == other.wordWrap && margin == other.margin && indent == other.indent &&
        margins == other.margins && text == other.text && font == other.font;
}

int WrappedLabel::heightForWidth(int width) const
{
    Measured now{.text = text(),
                 .font = font(),
                 .margins = contentsMargins(),
                 .margin = margin(),
                 .indent = indent(),
                 .wordWrap = wordWrap(),
                 .width = width};
    for (qsizetype i = 0; i < _measured.size(); ++i) {
        if (_measured[i].sameInput(now)) {
            const int height = _measured[i].height;
            // A hit moves to the front, so the entry dropped from a full list is the least
            // recently used; the height is read first because the move changes what sits at i.
            _measured.move(i, 0);
            return height;
        }
    }
    now.height = QLabel::heightForWidth(width);
    _measured.prepend(now);
    if (_measured.size() > kRemembered)
        _measured.removeLast();
    return now.height;
}

} // namespace korvane
