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

QIcon glyphIcon(char16_t icon, const QColor& color)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(iconFont(26));
    painter.setPen(color);
    painter.drawText(image.rect(), Qt::AlignCenter, QString(QChar(icon)));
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
    button->setStyleSheet(QStringLiteral("QToolButton { border:none; padding:3px; %1 }").arg(iconFontLook(size)));
    return button;
}

QLabel* pill(const QString& text, Tone tone, const QString& name, QWidget* parent)
{
    auto* label = new ElidedLabel(parent);
    label->setFullText(text);
    label->setObjectName(name);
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
    button->setIcon(glyphIcon(icon, toneColor(theme, Tone::Accent)));
    button->setIconSize(QSize(14, 14));
    return button;
}

} // namespace korvane
