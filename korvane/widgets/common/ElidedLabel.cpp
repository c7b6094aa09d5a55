#include "widgets/common/ElidedLabel.h"

namespace korvane {

void ElidedLabel::setFullText(const QString& text)
{
    _full = text;
    setToolTip(text);
    setAccessibleName(text);
    _elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {20, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::_elide()
{
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, qMax(0, width())));
}

} // namespace korvane
