/*
 * Builds icon labels, icon images, icon buttons, pills and tinted buttons from explicit colours.
 * Every function writes the colour it is given into the widget's own style sheet or into the
 * image, so a piece keeps that colour until it is restyled or built again. The tinted button draws
 * its icon with glyphIcon; the pill relies on ElidedLabel for shortening its text.
 */
#include "widgets/common/IconParts.h"

#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

namespace korvane {

QLabel* iconLabel(char16_t icon, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(QString(QChar(icon)), parent);
    label->setTextFormat(Qt::PlainText);
    // name() yields "#rrggbb" without alpha, so a translucent colour is painted opaque here.
    label->setStyleSheet(iconFontLook(size) + QStringLiteral(" color:%1;").arg(color.name()));
    return label;
}

QIcon glyphIcon(char16_t icon, const QColor& color)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this they would show around the glyph.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(iconFont(26));
    painter.setPen(color);
    painter.drawText(image.rect(), Qt::AlignCenter, QString(QChar(icon)));
    // The painter must let go of the image before it is converted.
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QToolButton* iconButton(char16_t icon, int size, const QColor& color, const QString& tip, const QString& name,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(QString(QChar(icon)));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setStyleSheet(
        QStringLiteral("QToolButton { color:%1; border:none; padding:3px; %2 }").arg(color.name(), iconFontLook(size)));
    return button;
}

QLabel* pill(const QString& text, const QColor& color, const QString& name, int alphaPercent, bool bold,
             QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setFullText(text);
    label->setObjectName(name);
    label->setMinimumWidth(20);
    // Only this copy turns translucent; the text keeps `color` itself.
    QColor fill = color;
    // `alphaPercent` runs from 0 to 100. The default 15 becomes 0.15, which fill.alpha() returns
    // as 38 of 255 for the rgba() below.
    fill.setAlphaF(alphaPercent / 100.0);
    label->setStyleSheet(QStringLiteral("color:%1; background:rgba(%2,%3,%4,%5); border-radius:8px; padding:2px 8px;"
                                        "font-size:11px; font-weight:%6;")
                             .arg(color.name())
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alpha())
                             .arg(bold ? 700 : 500));
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

QPushButton* tintedButton(char16_t icon, const QString& label, const QColor& color, const QString& name,
                          QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(glyphIcon(icon, color));
    button->setIconSize(QSize(14, 14));
    // The fixed alpha 38 is 15 % of 255, the same wash as a pill's default. The QPushButton
    // selector keeps these rules off the button's tooltip.
    button->setStyleSheet(QStringLiteral("QPushButton { color:%1; background:rgba(%2,%3,%4,38); border:none;"
                                         " border-radius:6px; padding:5px 10px; font-size:12px; }")
                              .arg(color.name())
                              .arg(color.red())
                              .arg(color.green())
                              .arg(color.blue()));
    return button;
}

} // namespace korvane
