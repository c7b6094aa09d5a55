/*
 * Two plain whole-window widgets: a bold centred title with an optional button that runs a stored
 * callback, and a busy bar held in the middle by stretches above and below it.
 */
#include "screens/PlaceholderScreen.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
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

// May be called again: only the first call builds and connects the button, later ones swap the
// callback and the label.
void PlaceholderScreen::setAction(const QString& label, std::function<void()> action)
{
    _action = std::move(action);
    if (!_button) {
        _button = new QPushButton(this);
        _button->setObjectName(QStringLiteral("placeholder-action"));
        auto* box = static_cast<QVBoxLayout*>(layout());
        // The layout holds stretch, title, stretch, so count() is 3 and the button goes in at 2,
        // before the last stretch, which keeps the pair centred.
        box->insertWidget(box->count() - 1, _button, 0, Qt::AlignHCenter);
        // Reads _action at click time, so a replaced callback needs no new connection.
        connect(_button, &QPushButton::clicked, this, [this] {
            if (_action)
                _action();
        });
    }
    _button->setText(label);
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
