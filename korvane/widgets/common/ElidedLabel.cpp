#include "widgets/common/ElidedLabel.h"

#include "widgets/common/PlainText.h"

#include <QPainter>
#include <QStyle>

namespace korvane {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setToolTip(plainToolTip(text));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ElidedLabel* elidedLabel(const QString& text, int maxWidth, QWidget* parent, const QString& name)
{
    auto* label = new ElidedLabel(text, parent);
    if (!name.isEmpty())
        label->setObjectName(name);
    if (maxWidth > 0)
        label->setMaximumWidth(maxWidth);
    return label;
}

void ElidedLabel::setFullText(const QString& text)
{
    setText(text);
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
}

QString ElidedLabel::shownText() const
{
    // A line break would start a second line that the row has no room for.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, qMax(0, contentsRect().width()));
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Through the style, so that a style sheet's colour and the disabled look apply as to any label.
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

} // namespace korvane
