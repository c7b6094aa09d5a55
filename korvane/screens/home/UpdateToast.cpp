/*
 * Builds a card that announces a new version and places it in a row of its own inside a layout the
 * caller supplies. Its two buttons only emit signals, so acting on them is left to the listener.
 * Texts are set in one place, which runs at construction, on a new version and on a language
 * change. The first dockIn makes the row and later calls reuse it, while the show and hide events
 * switch the row's margins on and off.
 */
#include "screens/home/UpdateToast.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"

#include <QEvent>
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
    shadow->setColor(shadowColor(ThemeScope::themeOf(parent)));
    setGraphicsEffect(shadow);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 8, 12);
    row->setSpacing(12);
    auto* icon = new QLabel(QString(QChar(MaterialIcon::update)), this);
    icon->setProperty("role", "icon");
    setTextRole(icon, TextRole::Accent);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    _title = new QLabel(this);
    _title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    _line = new QLabel(this);
    _line->setObjectName(QStringLiteral("update-toast-line"));
    _line->setProperty("role", "muted");
    _line->setWordWrap(true);
    _check = new QPushButton(this);
    _check->setObjectName(QStringLiteral("update-toast-check"));
    connect(_check, &QPushButton::clicked, this, &UpdateToast::checkRequested);
    column->addWidget(_title);
    column->addWidget(_line);
    column->addWidget(_check, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    _dismiss = new QToolButton(this);
    _dismiss->setObjectName(QStringLiteral("update-toast-dismiss"));
    _dismiss->setProperty("variant", "icon");
    _dismiss->setText(QString(QChar(MaterialIcon::close)));
    // Lets a click give the button focus too, where a tool button by default takes it only from
    // the Tab key.
    _dismiss->setFocusPolicy(Qt::StrongFocus);
    connect(_dismiss, &QToolButton::clicked, this, &UpdateToast::dismissed);
    row->addWidget(_dismiss, 0, Qt::AlignTop);
    // Needs all the labels and buttons above; the version is still empty at this point.
    _applyTexts();
}

void UpdateToast::setVersion(const QString& available)
{
    _version = available;
    _applyTexts();
    // The width is fixed but the version line wraps, so a longer text may need more height.
    adjustSize();
}

void UpdateToast::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        _applyTexts();
        adjustSize();
    }
}

void UpdateToast::_applyTexts()
{
    // Looked up on each call and not kept, so a language change is picked up.
    const AppLocalizations& texts = localizationsOrEnglish(this);
    _title->setText(texts.newVersionAvailable());
    _line->setText(texts.versionIsReady(_version));
    _check->setText(texts.check());
    _check->setAccessibleName(texts.check());
    _dismiss->setToolTip(texts.dismiss());
    _dismiss->setAccessibleName(texts.dismiss());
}

void UpdateToast::dockIn(QBoxLayout* column, QWidget* work, const QString& position)
{
    const bool left = position == QLatin1String("top-left") || position == QLatin1String("bottom-left");
    const bool bottom = position == QLatin1String("bottom-left") || position == QLatin1String("bottom-right");
    // Two digits, left then bottom: "top-left" gives "10", "bottom-right" gives "01", and an
    // unknown position gives "00", the same as "top-right".
    const QString place = QString::number(left) + QString::number(bottom);
    // Already in the right spot: showing is enough, and the layout is not rebuilt on repeated
    // calls.
    if (_row && column->indexOf(_row) >= 0 && place == _place) {
        show();
        return;
    }
    _place = place;
    if (_row) {
        column->removeItem(_row);
        // The card leaves the row first, so the loop below finds only the stretch to delete.
        // takeAt passes ownership to the caller and returns null once the row is empty.
        _row->removeWidget(this);
        while (QLayoutItem* spacer = _row->takeAt(0))
            delete spacer;
    } else {
        _row = new QHBoxLayout;
        _row->setSpacing(0);
    }
    // The stretch takes the free width on the side away from the card and so pushes it to the left
    // or right edge.
    if (!left)
        _row->addStretch(1);
    _row->addWidget(this);
    if (left)
        _row->addStretch(1);
    // The index is read after the old row was removed, so it is not off by one. With work at index
    // 1, the row goes in at 1 for the top, moving work down, or at 2 for the bottom. work must
    // already be in the column.
    column->insertLayout(column->indexOf(work) + (bottom ? 1 : 0), _row);
    show();
}

void UpdateToast::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // The margins belong to the row, not the card: 18 at the sides, 9 above and below. _row is
    // null until the first dockIn.
    if (_row)
        _row->setContentsMargins(kMargin, kMargin / 2, kMargin, kMargin / 2);
}

void UpdateToast::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Without this the row would keep its 18 pixels of vertical margin while the card is hidden.
    if (_row)
        _row->setContentsMargins(0, 0, 0, 0);
}

} // namespace korvane
