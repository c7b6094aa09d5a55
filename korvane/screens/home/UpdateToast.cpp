#include "screens/home/UpdateToast.h"

#include "widgets/ThemeStyle.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

UpdateToast::UpdateToast(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("update-toast"));
    setProperty("role", "card");
    setFixedWidth(kWidth);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 8, 12);
    row->setSpacing(12);
    auto* icon = new QLabel(QString(QChar(char16_t(0xE923))), this); // update
    icon->setProperty("role", "icon");
    setTextRole(icon, TextRole::Accent);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("New version available"), this);
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    _line = new QLabel(this);
    _line->setObjectName(QStringLiteral("update-toast-line"));
    _line->setProperty("role", "muted");
    _line->setWordWrap(true);
    auto* check = new QPushButton(QStringLiteral("Check"), this);
    check->setObjectName(QStringLiteral("update-toast-check"));
    check->setAccessibleName(QStringLiteral("Check"));
    connect(check, &QPushButton::clicked, this, &UpdateToast::checkRequested);
    column->addWidget(title);
    column->addWidget(_line);
    column->addWidget(check, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    auto* dismiss = new QToolButton(this);
    dismiss->setObjectName(QStringLiteral("update-toast-dismiss"));
    dismiss->setProperty("variant", "icon");
    dismiss->setText(QString(QChar(MaterialIcon::close)));
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    dismiss->setFocusPolicy(Qt::StrongFocus);
    connect(dismiss, &QToolButton::clicked, this, &UpdateToast::dismissed);
    row->addWidget(dismiss, 0, Qt::AlignTop);
}

void UpdateToast::setVersion(const QString& available)
{
    _line->setText(QStringLiteral("Korvane v") + available + QStringLiteral(" is ready."));
    adjustSize();
}

void UpdateToast::dockIn(QBoxLayout* column, QWidget* work, const QString& position)
{
    const bool left = position == QLatin1String("top-left") || position == QLatin1String("bottom-left");
    const bool bottom = position == QLatin1String("bottom-left") || position == QLatin1String("bottom-right");
    const QString place = QString::number(left) + QString::number(bottom);
    if (_row && column->indexOf(_row) >= 0 && place == _place) {
        show();
        return;
    }
    _place = place;
    if (_row) {
        column->removeItem(_row);
        _row->removeWidget(this);
        while (QLayoutItem* spacer = _row->takeAt(0))
            delete spacer;
    } else {
        _row = new QHBoxLayout;
        _row->setSpacing(0);
    }
    if (!left)
        _row->addStretch(1);
    _row->addWidget(this);
    if (left)
        _row->addStretch(1);
    column->insertLayout(column->indexOf(work) + (bottom ? 1 : 0), _row);
    show();
}

void UpdateToast::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    if (_row)
        _row->setContentsMargins(kMargin, kMargin / 2, kMargin, kMargin / 2);
}

void UpdateToast::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    if (_row)
        _row->setContentsMargins(0, 0, 0, 0);
}

} // namespace korvane
