/*
 * Asks for an explicit confirmation before elevated rights are granted. The constructor builds the
 * text from the request: the wording depends on whether the host runs Windows, and the sudo
 * details, the key warning and the member key box are added when the request calls for them. The
 * confirm button stays disabled until the check box is ticked. The dialog changes nothing itself;
 * the answer is its result code, Accepted or not.
 */
#include "screens/teams/access/ElevatedPrivilegeDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/teams/access/GrantDialogKit.h"
#include "widgets/common/DialogKit.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// The exact sudo the engine writes: the level, and for limited sudo each command (selectable) with what a listed
// program can reach.
QWidget* grantedSudoBox(const GrantedSudo& sudo, const AppLocalizations& t, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("elevated-sudo-box"));
    box->setProperty("role", "card");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    column->addWidget(grantFieldLabel(t.elevatedSudoLevel(), box));
    // Decides the shape of the box: the limited level lists its commands and their reach, while
    // other levels get the sentence for unrestricted sudo and return early below.
    const bool listed = sudo.level == SudoLevel::limitedPasswordless;
    auto* level = new QLabel(listed ? t.elevatedSudoListed() : t.elevatedSudoEvery(), box);
    level->setObjectName(QStringLiteral("elevated-sudo-level"));
    level->setTextFormat(Qt::PlainText);
    level->setWordWrap(true);
    column->addWidget(level);
    if (!listed)
        return box;
    // One command per line. Word wrap can break a long command over several lines, so a visual
    // line is not necessarily a whole command.
    auto* commands = new QLabel(sudo.commands.join(QLatin1Char('\n')), box);
    commands->setObjectName(QStringLiteral("elevated-sudo-commands"));
    // Plain text keeps characters such as < and & in a command as they are; automatic detection
    // could take them for markup and show something other than what is granted.
    commands->setTextFormat(Qt::PlainText);
    commands->setWordWrap(true);
    commands->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must follow setTextInteractionFlags, which sets a focus policy of its own (click focus for
    // selectable text). Tab focus lets keyboard users reach the commands and select them.
    commands->setFocusPolicy(Qt::TabFocus);
    commands->setAccessibleName(t.elevatedSudoListed());
    commands->setProperty("role", "codeBlock");
    column->addWidget(commands);
    auto* reach = new QLabel(t.limitedSudoReach(), box);
    reach->setObjectName(QStringLiteral("elevated-sudo-reach"));
    reach->setTextFormat(Qt::PlainText);
    reach->setWordWrap(true);
    reach->setProperty("role", "error");
    column->addWidget(reach);
    return box;
}

} // namespace

ElevatedPrivilegeDialog::ElevatedPrivilegeDialog(const ElevatedConfirmation& ask, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("elevated-privilege-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(ask.windows ? QStringLiteral("Confirm Local Administrator Access")
                               : QStringLiteral("Confirm Passwordless Sudo"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(windowTitle(), this));
    auto* text =
        new QLabel(ask.windows ? QStringLiteral("This will add ") + ask.remoteUsername + QStringLiteral(" on ") +
                           ask.hostLabel + QStringLiteral(" to the local Administrators group.")
                               : QStringLiteral("This will allow ") + ask.remoteUsername + QStringLiteral(" on ") +
                           ask.hostLabel + QStringLiteral(" to run sudo commands without entering a password."),
                   this);
    text->setObjectName(QStringLiteral("elevated-text"));
    // The user name and host label are put into this sentence as they come, so plain text keeps
    // them from being read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* warning = new QLabel(
        QStringLiteral("Only enable this for trusted members and hosts where root-level automation is required."),
        this);
    warning->setObjectName(QStringLiteral("elevated-warning"));
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setProperty("role", "error");
    column->addWidget(warning);
    // The sudo box needs both a sudo value and a host that is not Windows; a Windows request skips
    // it even if a value is set.
    if (ask.sudo && !ask.windows)
        column->addWidget(grantedSudoBox(*ask.sudo, t, this));
    if (ask.warning) {
        QLabel* shared = grantWarning(this);
        shared->setObjectName(QStringLiteral("elevated-admin-key-warning"));
        showGrantNote(shared, ask.warning);
        column->addWidget(shared);
    }
    if (ask.showMemberKey)
        column->addWidget(memberKeyBox(ask.memberKeyFingerprint, this));
    _box = new QCheckBox(QStringLiteral("I understand this grants elevated privileges on the remote host."), this);
    _box->setObjectName(QStringLiteral("elevated-understand"));
    _box->setAccessibleName(_box->text());
    column->addWidget(_box);
    _confirm = addCancelRow(this, column, t);
    _confirm->setObjectName(QStringLiteral("elevated-confirm"));
    setButtonText(_confirm, QStringLiteral("I Understand"));
    // Matches the unticked box at the start. toggled reports changes and not the initial state, so
    // without this line the button would be enabled before the box was touched.
    _confirm->setEnabled(false);
    connect(_box, &QCheckBox::toggled, _confirm, &QPushButton::setEnabled);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    // Comes after the widgets are added and before the height correction below, which uses the
    // resulting width. That correction takes the larger of the current and the needed height, so
    // it can make the dialog taller but not shorter.
    fitDialog(this, 520, false);
    // The wrapped texts of the sudo part need the height they take at this width, which the size hint does not
    // know.
    if (layout()->hasHeightForWidth())
        resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
    // Focus starts on the check box, the step that has to come first, since a disabled button
    // can't take it.
    _box->setFocus();
}

} // namespace korvane
