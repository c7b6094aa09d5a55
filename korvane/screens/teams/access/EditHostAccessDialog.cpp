/*
 * Edits one grant on a draft copied from the inputs. The privilege box and the policy rows change
 * _draft and call _render, which writes the draft back into the privilege box, the rows and the
 * two notes; the role box changes _draft alone. A policy group is edited in a coroutine that
 * replaces the draft when it completes. Saving asks submitRefusal first and closes the dialog if
 * there is no objection, after which the caller reads draft().
 */
#include "screens/teams/access/EditHostAccessDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/access/GrantCard.h"
#include "screens/teams/access/GrantDialogKit.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/SnackBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

// _in must stay declared before _draft in the class: members are set in that order, and _draft
// copies from _in because inputs has already been moved from.
EditHostAccessDialog::EditHostAccessDialog(EditDialogInputs inputs, QWidget* parent)
    : QDialog(parent)
    , _in(std::move(inputs))
    , _draft(_in.initial)
{
    setObjectName(QStringLiteral("edit-host-access-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Edit Host Access"));
    setAccessibleName(windowTitle());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("edit-access-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    column->addWidget(titleLabel(windowTitle(), content));
    auto* subtitle = new QLabel(grantLabel(_in.grant) + QStringLiteral(" · ") + _in.grant.remoteUsername, content);
    subtitle->setObjectName(QStringLiteral("edit-access-subtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setProperty("role", "muted");
    column->addWidget(subtitle);

    QHBoxLayout* choices =
        roleAndPrivilegeRow(roleChoices(false), QStringLiteral("edit-access"), content, &_roles, &_privileges);
    // findData gives -1 for a role that is not among the choices, which leaves the box without a
    // selection. The draft keeps that role until the user picks another.
    _roles->setCurrentIndex(_roles->findData(_draft.role.word()));
    for (const PrivilegeChoice& c : privilegeChoices(_in.windows))
        _privileges->addItem(c.label, sudoLevelName(c.level));
    column->addLayout(choices);

    _rows = new GrantPolicyRows(true, content);
    column->addWidget(_rows);
    _adminWarning = grantWarning(content);
    _adminWarning->setObjectName(QStringLiteral("edit-access-admin-key-warning"));
    column->addWidget(_adminWarning);
    _note = grantNote(true, content);
    _note->setObjectName(QStringLiteral("edit-access-privilege-note"));
    column->addWidget(_note);
    column->addStretch(1);
    _submit = addCancelRow(this, column, t);
    _submit->setObjectName(QStringLiteral("edit-access-submit"));
    setButtonText(_submit, QStringLiteral("Save Changes"));
    scroll->setWidget(content);

    connect(_roles, &QComboBox::activated, this,
            [this](int index) { _draft.chooseRole(grantRoleNamed(_roles->itemData(index).toString())); });
    // activated is sent for a user's choice and not for setCurrentIndex, so _render can set the
    // box without coming back here.
    connect(_privileges, &QComboBox::activated, this, [this](int index) {
        // A word that names no level leaves the draft alone, and _render then puts the box back on
        // the draft's level.
        if (const std::optional<SudoLevel> level = sudoLevelNamed(_privileges->itemData(index).toString()))
            _draft.choosePrivilege(*level);
        _render();
    });
    connect(_rows, &GrantPolicyRows::configureRequested, this, [this](GrantPolicyGroup g) { configure(g); });
    connect(_submit, &QPushButton::clicked, this, &EditHostAccessDialog::_save);

    _render();
    fitDialog(this, 520, false);
    // The window is as tall as its content up to 90 % of the parent window, with that limit not
    // below 320. For content wanting 800, a parent of 700 gives 630 and one of 300 gives 320; the
    // scroll area takes up the rest. It comes after _render so that the rows and notes are already
    // filled in.
    const int wanted = content->sizeHint().height() + 4;
    QWidget* window = parent ? parent->window() : nullptr;
    resize(width(), window ? qMin(wanted, qMax(320, int(window->height() * 0.9))) : wanted);
    _roles->setFocus();
}

void EditHostAccessDialog::_render()
{
    _privileges->setCurrentIndex(_privileges->findData(_draft.sudoLevel.word()));
    _rows->show(_draft, _in.hostOs);
    showGrantNote(_adminWarning, windowsAdministratorKeyWarning(_draft, _in.windows));
    showGrantNote(_note, privilegeNote(_draft, _in.windows, true));
}

QCoro::Task<> EditHostAccessDialog::configure(GrantPolicyGroup group)
{
    // The dialog may be destroyed while the coroutine waits, so a guarded pointer is kept across
    // the co_await.
    const QPointer<EditHostAccessDialog> self(this);
    auto next = co_await configurePolicyGroup(this, group, _draft, _in.hostOs, true, _in.grant.remoteUsername);
    // self has to be tested first, since isVisible() and _draft belong to an object that may be
    // gone. An empty result or a dialog closed meanwhile leaves the draft as it was.
    if (!self || !next || !isVisible())
        co_return;
    _draft = *next;
    _render();
}

void EditHostAccessDialog::_save()
{
    // A refusal is shown for 4000 ms and the dialog stays open with the draft intact, so the user
    // can correct it and save again.
    if (const auto why = submitRefusal(_draft, _in.hostOs)) {
        showSnack(this, *why, 4000);
        return;
    }
    accept();
}

} // namespace korvane
