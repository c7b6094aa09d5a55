/*
 * Supplies the parts the grant dialogs are put together from: a summary row with a delayed
 * tooltip, and functions that make captions, notes, a pair of drop-downs and a key box. Text goes
 * into a row through show(), and the user's request comes out through the configure signal; the
 * row knows nothing of drafts. Notes are made hidden by grantNote, and showGrantNote later changes
 * text and visibility together.
 */
#include "screens/teams/access/GrantDialogKit.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace korvane {

AccessSummaryRow::AccessSummaryRow(const QString& title, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("access-summary-row"));
    setProperty("role", "card");
    // Qt sends HoverEnter and HoverLeave to widgets that have this attribute; without it event()
    // would not start or stop the timer.
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(title, this);
    _title->setTextFormat(Qt::PlainText);
    _title->setObjectName(QStringLiteral("summary-title"));
    QFont bold = _title->font();
    bold.setPointSize(12);
    bold.setWeight(QFont::DemiBold);
    _title->setFont(bold);
    texts->addWidget(_title);
    _summary = new ElidedLabel(this);
    _summary->setObjectName(QStringLiteral("summary-text"));
    QFont small = _summary->font();
    small.setPointSize(11);
    _summary->setFont(small);
    setTextRole(_summary, TextRole::Muted);
    texts->addWidget(_summary);
    _note = grantNote(false, this);
    _note->setObjectName(QStringLiteral("summary-note"));
    texts->addWidget(_note);
    // The texts take the stretch, so spare width goes to them and the button stays at the right
    // edge.
    row->addLayout(texts, 1);
    _configure = new QPushButton(QStringLiteral("Configure"), this);
    _configure->setObjectName(QStringLiteral("summary-configure"));
    _configure->setProperty("variant", "outlined");
    _configure->setAccessibleName(QStringLiteral("Configure ") + title);
    row->addWidget(_configure, 0, Qt::AlignVCenter);
    connect(_configure, &QPushButton::clicked, this, &AccessSummaryRow::configure);
    _hover = new QTimer(this);
    _hover->setSingleShot(true);
    _hover->setInterval(350);
    // Both conditions are tested when the timer fires, not when it starts, because show() may have
    // replaced the tooltip in the meantime.
    connect(_hover, &QTimer::timeout, this, [this] {
        if (underMouse() && !_tooltip.isEmpty())
            QToolTip::showText(QCursor::pos(), _tooltip, this);
    });
}

// Hides QWidget::show() for callers that hold an AccessSummaryRow: this overload fills the row and
// does not make it visible. A call replaces summary, tooltip and note together, so leaving out the
// note hides an earlier one.
void AccessSummaryRow::show(const QString& summary, const QString& tooltip, const std::optional<QString>& note)
{
    _summary->setFullText(summary);
    _summary->setToolTip(QString()); // the row's own tooltip tells the detail
    _tooltip = tooltip;
    showGrantNote(_note, note);
    setAccessibleDescription(summary);
}

QString AccessSummaryRow::title() const
{
    return _title->text();
}

QString AccessSummaryRow::summary() const
{
    return _summary->fullText();
}

// isVisibleTo(this) tells whether the note would appear if the row did, so the result holds even
// while the row or its window is hidden. A hidden note reads as an empty string.
QString AccessSummaryRow::note() const
{
    return _note->isVisibleTo(this) ? _note->text() : QString();
}

// Hover events drive the timer and still reach QFrame afterwards. The ToolTip event ends here, so
// Qt's own tooltip delay plays no part.
bool AccessSummaryRow::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::HoverEnter:
        // Starting a running timer restarts it, so the 350 ms count from the latest entry. As it
        // is single-shot, the tooltip comes up at most once per entry.
        _hover->start();
        break;
    case QEvent::HoverLeave:
        _hover->stop();
        QToolTip::hideText();
        break;
    case QEvent::ToolTip:
        return true; // shown by the timer, after 350 ms
    default:
        break;
    }
    return QFrame::event(e);
}

QLabel* grantFieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", "fieldLabel");
    QFont f = label->font();
    f.setPointSize(12);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    return label;
}

// Both output pointers are written without a check, so they must not be null. The combo boxes
// belong to `parent`, but the returned layout has no owner until the caller adds it to another
// layout or widget. With the prefix "x" the boxes are named "x-role" and "x-privilege".
QHBoxLayout* roleAndPrivilegeRow(const QList<RoleChoice>& roles, const QString& prefix, QWidget* parent,
                                 QComboBox** roleBox, QComboBox** privilegeBox)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const auto column = [&](const QString& caption, const QString& name) {
        auto* c = new QVBoxLayout;
        c->addWidget(grantFieldLabel(caption, parent));
        auto* box = new QComboBox(parent);
        box->setObjectName(prefix + name);
        box->setAccessibleName(caption);
        c->addWidget(box);
        row->addLayout(c, 1);
        return box;
    };
    *roleBox = column(QStringLiteral("App Role"), QStringLiteral("-role"));
    // The role name is kept as item data, so a choice can be read or set without relying on the
    // label. Qt selects the first item added to an empty box, so the first role starts out chosen.
    for (const RoleChoice& c : roles)
        (*roleBox)->addItem(c.label, grantRoleName(c.role));
    *privilegeBox = column(QStringLiteral("Server Privilege"), QStringLiteral("-privilege"));
    return row;
}

QLabel* grantNote(bool danger, QWidget* parent)
{
    auto* note = new QLabel(parent);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setProperty("role", danger ? "error" : "muted");
    note->hide();
    return note;
}

QLabel* grantWarning(QWidget* parent)
{
    QLabel* note = grantNote(false, parent);
    // grantNote has set the "muted" role; an invalid QVariant removes that dynamic property,
    // leaving the colour to setTextRole.
    note->setProperty("role", QVariant());
    setTextRole(note, TextRole::Warning);
    return note;
}

// Visibility depends on whether there is a text, not on its length: an empty string still shows
// the label, and none hides it.
void showGrantNote(QLabel* note, const std::optional<QString>& text)
{
    note->setText(text.value_or(QString()));
    note->setVisible(text.has_value());
}

QWidget* memberKeyBox(const std::optional<QString>& fingerprint, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("member-key-box"));
    box->setProperty("role", "card");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    column->addWidget(grantFieldLabel(QStringLiteral("Member key"), box));
    auto* value =
        new QLabel(fingerprint.value_or(QStringLiteral("unreadable: the service sent no usable vault key")), box);
    value->setObjectName(QStringLiteral("member-key-fingerprint"));
    value->setTextFormat(Qt::PlainText);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to follow setTextInteractionFlags, which sets a focus policy of its own; in the other
    // order Tab would not reach the fingerprint.
    value->setFocusPolicy(Qt::TabFocus);
    value->setAccessibleName(QStringLiteral("Member key fingerprint"));
    // The same test picks the text above and the role here, so the fallback wording comes with the
    // error role.
    value->setProperty("role", fingerprint ? "codeBlock" : "error");
    column->addWidget(value);
    auto* hint = new QLabel(QStringLiteral("The managed key is sealed for this key. Compare it with the key the member "
                                           "sees in their own team view before you go on."),
                            box);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setProperty("role", "muted");
    column->addWidget(hint);
    return box;
}

QString ownKeyLine(const std::optional<QString>& fingerprint, const AppLocalizations& t)
{
    return t.yourVaultKey(fingerprint.value_or(t.vaultKeyLocked()));
}

} // namespace korvane
