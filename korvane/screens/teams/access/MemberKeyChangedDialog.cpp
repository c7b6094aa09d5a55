/*
 * Asks whether a member's changed or doubtful vault key should be trusted, showing the pinned and
 * the present fingerprint one above the other. The reason in the MemberKeyChange picks the
 * explanation and the warning; the layout is the same for each reason. The answer is the dialog's
 * result code: the trust button is connected to accept, and the dialog itself stores or pins
 * nothing.
 */
#include "screens/teams/access/MemberKeyChangedDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/teams/access/GrantDialogKit.h"
#include "widgets/common/DialogKit.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a member's name that looks
// like markup would be rendered instead of shown as written.
QLabel* plainWrapped(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// "Seen before" or "Now" over one fingerprint, selectable and reachable by keyboard.
QWidget* fingerprintRow(const QString& caption, const QString& fingerprint, const char* name, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setProperty("role", "card");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    QLabel* title = grantFieldLabel(caption, box);
    column->addWidget(title);
    QLabel* value = plainWrapped(fingerprint, name, box);
    value->setProperty("role", "codeBlock");
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // This has to come after setTextInteractionFlags, which sets the focus policy itself and would
    // leave keyboard-selectable text out of the Tab order.
    value->setFocusPolicy(Qt::TabFocus);
    value->setAccessibleName(caption);
    title->setBuddy(value);
    column->addWidget(value);
    return box;
}

} // namespace

MemberKeyChangedDialog::MemberKeyChangedDialog(const MemberKeyChange& change, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("member-key-changed-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(t.memberKeyChangedTitle());
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(windowTitle(), this));
    // What is in doubt: another key, the pinned address under another account, or a pin made before pins named
    // people.
    const QString why = change.reason == MemberKeyDoubt::account ? t.memberKeyAccountChangedText(change.member)
        : change.reason == MemberKeyDoubt::olderPin              ? t.memberKeyOlderPinText(change.member)
                                                                 : t.memberKeyChangedText(change.member);
    column->addWidget(plainWrapped(why, "member-key-changed-text", this));
    column->addWidget(
        fingerprintRow(t.memberKeySeenBefore(), change.pinnedFingerprint, "member-key-changed-before", this));
    column->addWidget(fingerprintRow(t.memberKeyNow(), change.fingerprint, "member-key-changed-now", this));
    // Two warnings cover three reasons: a different key gets the changed-key text, while another
    // account and an older pin share the one that asks to confirm.
    QLabel* warning = plainWrapped(change.reason == MemberKeyDoubt::key ? t.memberKeyChangedWarning(change.member)
                                                                        : t.memberKeyConfirmWarning(change.member),
                                   "member-key-changed-warning", this);
    warning->setProperty("role", "error");
    column->addWidget(warning);
    // The button that addCancelRow returns becomes the trust button. It is kept because the loop
    // at the end tells Cancel apart only by its not being this one.
    _trust = addCancelRow(this, column, t);
    _trust->setObjectName(QStringLiteral("member-key-changed-trust"));
    setButtonText(_trust, t.trustNewMemberKey());
    _trust->setAccessibleName(t.trustNewMemberKey());
    connect(_trust, &QPushButton::clicked, this, &QDialog::accept);
    fitDialog(this, 520, false);
    // Cancel first and the default: trusting a changed key is the consequential answer, never the one Enter gives.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b != _trust) {
            // The loop needs the button row to exist already, and a further push button added to
            // this dialog would also match and compete for default and focus.
            b->setAutoDefault(true);
            b->setDefault(true);
            b->setFocus();
        }
}

} // namespace korvane
