/*
 * Turns a count into a localized warning in the theme's colours, or hides the note when the count
 * is zero or less. setCount and palette changes both end in _show, which renews the text, the
 * accessible names and the style together.
 */
#include "widgets/common/UnreadableRecordsNote.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace korvane {

UnreadableRecordsNote::UnreadableRecordsNote(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("unreadable-records"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 0);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("unreadable-records-text"));
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setContentsMargins(12, 8, 12, 8);
    column->addWidget(_text);
    // An explicit hide keeps the note out of sight when its parent is shown, until _show finds a
    // positive count.
    hide();
}

void UnreadableRecordsNote::setCount(int count)
{
    _count = count;
    _show();
}

QString UnreadableRecordsNote::text() const
{
    return _text->text();
}

void UnreadableRecordsNote::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Without a count the note is hidden, and _show takes the theme afresh when one arrives.
    if (event->type() == QEvent::PaletteChange && _count > 0)
        _show();
}

void UnreadableRecordsNote::_show()
{
    if (_count <= 0) {
        hide();
        return;
    }
    const QString text = AppLocalizations::of(this).unreadableRecords(_count);
    _text->setText(text);
    setAccessibleName(text);
    _text->setAccessibleName(text);
    // A warning in the theme's error role, on a faint tint of the error colour.
    const AppTheme theme = ThemeScope::themeOf(this);
    QColor tint = theme.colors.error;
    tint.setAlphaF(theme.dark ? 0.16f : 0.08f);
    // HexArgb keeps the tint's alpha; the default form of name() drops it and would give an opaque
    // background.
    setTextRole(_text, TextRole::Error, theme,
                QStringLiteral("background: %1; border-radius: 6px; font-size: 13px;").arg(tint.name(QColor::HexArgb)));
    show();
}

} // namespace korvane
