/*
 * Builds the small themed widgets: icon labels, icon images, icon buttons, pills and tinted
 * buttons. Colour reaches them by two routes: a tone, role or variant is left for the
 * application's style sheet to paint, while a QColor is written into the widget or drawn into the
 * image at once. Each widget belongs to the parent passed in, or to the caller when there is none.
 */
#include "widgets/common/IconKit.h"

#include "widgets/common/ElidedLabel.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

namespace korvane {

QLabel* iconLabel(char16_t icon, int size, Tone tone, QWidget* parent)
{
    auto* label = new QLabel(QString(QChar(icon)), parent);
    label->setTextFormat(Qt::PlainText);
    setTone(label, tone);
    label->setStyleSheet(iconFontLook(size));
    return label;
}

QLabel* iconLabel(char16_t icon, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(QString(QChar(icon)), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(iconFont(size));
    // A style sheet of its own would drop the font set above, so the family goes into it too.
    setTextColor(label, color, iconFontLook(size));
    // The width is fixed whatever the glyph's own width, so texts after icons line up: an 18-pixel
    // icon takes 20.
    label->setFixedWidth(size + 2);
    return label;
}

QLabel* iconLabel(char16_t icon, int size, const char* role, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(QString(QChar(icon)), parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", role);
    label->setFont(iconFont(size));
    label->setAlignment(alignment);
    return label;
}

QIcon glyphIcon(char16_t icon, const QColor& color, int size, int fontSize, qreal ratio)
{
    // The image holds device pixels: size 32 at ratio 2 is 64 by 64. With the ratio set before the
    // painter opens, drawing still uses coordinates 0 to 32, which is why the rectangle below is
    // built from `size` and not from the image.
    QImage image(QSize(size, size) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so it must be cleared before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(iconFont(fontSize));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(QChar(icon)));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QToolButton* iconButton(char16_t icon, int size, Tone tone, const QString& tip, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(QString(QChar(icon)));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    setTone(button, tone);
    // The QToolButton selector keeps border and padding off the button's tooltip, which would
    // inherit bare declarations.
    button->setStyleSheet(QStringLiteral("QToolButton { border:none; padding:3px; %1 }").arg(iconFontLook(size)));
    return button;
}

QToolButton* iconButton(char16_t icon, int size, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setProperty("variant", "icon");
    button->setFont(iconFont(size));
    button->setText(QString(QChar(icon)));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLabel* pill(const QString& text, Tone tone, const QString& name, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setFullText(text);
    label->setObjectName(name);
    // The low minimum lets a layout squeeze the pill until it elides; the Maximum policy below
    // stops it growing past its text.
    label->setMinimumWidth(20);
    label->setProperty("role", QStringLiteral("pill"));
    setTone(label, tone);
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

QPushButton* tintedButton(char16_t icon, const QString& label, const QString& name, const AppTheme& theme,
                          QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("variant", QStringLiteral("tinted"));
    // The default image is 32 pixels with a 26-pixel glyph; shown at 14, the glyph comes out about
    // 11 pixels high.
    button->setIcon(glyphIcon(icon, toneColor(theme, Tone::Accent)));
    button->setIconSize(QSize(14, 14));
    return button;
}

} // namespace korvane
