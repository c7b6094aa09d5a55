/*
 * Both screens are plain vertical layouts: equal stretches above and below keep the one widget
 * between them in the middle at any window height. The constructors do all the work, and each
 * child is parented to its screen, so Qt deletes it together with the screen.
 */
#include "PlaceholderScreen.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace korvane {

PlaceholderScreen::PlaceholderScreen(const QString& key, const QString& title, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(key);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("placeholder-title"));
    _title->setAlignment(Qt::AlignCenter);
    // font() hands out a copy, so the doubled size (9 points become 18) takes effect only through
    // setFont() below.
    QFont font = _title->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setBold(true);
    _title->setFont(font);
    layout->addWidget(_title);
    layout->addStretch(1);
}

QString PlaceholderScreen::title() const
{
    return _title->text();
}

StartupProgressScreen::StartupProgressScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("progress"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0); // busy
    bar->setTextVisible(false);
    bar->setFixedWidth(240);
    layout->addStretch(1);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

} // namespace korvane
