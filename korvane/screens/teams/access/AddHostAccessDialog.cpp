/*
 * Collects the draft of a grant that gives a team member access to a host. The handlers of the
 * controls write into _draft, and _render() redraws what depends on the chosen host's system and
 * on the privilege. A policy row opens its own dialog through configure(), which replaces the
 * whole draft with the edited one. _submitAccess() accepts once submitRefusal() gives no reason
 * against it; the caller then reads draft() and chosenHost().
 */
#include "screens/teams/access/AddHostAccessDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/teams/access/GrantDialogKit.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/SnackBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

// _draft copies _in.initial, so _in has to be initialised first. Members are initialised in the
// order of their declaration, so _in must stay declared above _draft.
AddHostAccessDialog::AddHostAccessDialog(AddDialogInputs inputs, QWidget* parent)
    : QDialog(parent)
    , _in(std::move(inputs))
    , _draft(_in.initial)
{
    setObjectName(QStringLiteral("add-host-access-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Add Host Access"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    column->addWidget(titleLabel(windowTitle(), this));
    _platform = new QLabel(this);
    _platform->setObjectName(QStringLiteral("add-access-platform"));
    _platform->setTextFormat(Qt::PlainText);
    _platform->setWordWrap(true);
    _platform->setProperty("role", "muted");
    column->addWidget(_platform);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("add-access-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* fields = new QWidget(scroll);
    auto* form = new QVBoxLayout(fields);
    form->setContentsMargins(0, 0, 4, 0);
    form->setSpacing(8);
    form->addWidget(memberKeyBox(_in.memberKeyFingerprint, fields));

    form->addWidget(grantFieldLabel(QStringLiteral("Host"), fields));
    _hosts = new QComboBox(fields);
    _hosts->setObjectName(QStringLiteral("add-access-host"));
    _hosts->setAccessibleName(QStringLiteral("Host"));
    // Sizes the box by the 20 characters set below and not by its longest entry, so a long host
    // text does not widen the form.
    _hosts->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _hosts->setMinimumContentsLength(20);
    // The id travels as item data; the handler below and _render() use it to get from a row to a
    // host and back.
    for (const Host& h : _in.hosts)
        _hosts->addItem(hostChoiceText(h), h.id);
    form->addWidget(_hosts);

    form->addWidget(grantFieldLabel(QStringLiteral("Remote Username"), fields));
    _user = new QLineEdit(_draft.remoteUsername, fields);
    _user->setObjectName(QStringLiteral("add-access-user"));
    _user->setAccessibleName(QStringLiteral("Remote Username"));
    form->addWidget(_user);

    // Sets _roles and _privileges through the two pointers, so neither may be used before this
    // call.
    QHBoxLayout* choices =
        roleAndPrivilegeRow(roleChoices(true), QStringLiteral("add-access"), fields, &_roles, &_privileges);
    // A role that is not offered gives index -1, which leaves the box without a selection.
    _roles->setCurrentIndex(_roles->findData(_draft.role.word()));
    form->addLayout(choices);

    _rows = new GrantPolicyRows(false, fields);
    form->addWidget(_rows);
    _adminWarning = grantWarning(fields);
    _adminWarning->setObjectName(QStringLiteral("add-access-admin-key-warning"));
    form->addWidget(_adminWarning);
    _note = grantNote(true, fields);
    _note->setObjectName(QStringLiteral("add-access-privilege-note"));
    form->addWidget(_note);
    form->addStretch(1);
    scroll->setWidget(fields);
    column->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setProperty("role", "divider");
    divider->setFixedHeight(1);
    column->addWidget(divider);
    _submit = addCancelRow(this, column, t);
    _submit->setObjectName(QStringLiteral("add-access-submit"));
    setButtonText(_submit, QStringLiteral("Provision Access"));

    // activated is sent for choices made by the user only, so _render() can refill the boxes and
    // set their indexes without starting these handlers again.
    connect(_hosts, &QComboBox::activated, this, [this](int index) {
        _draft.hostId = _hosts->itemData(index).toLongLong();
        _render();
    });
    // The draft gets the trimmed name while the field keeps what was typed: "  deploy " is stored
    // as "deploy".
    connect(_user, &QLineEdit::textChanged, this,
            [this](const QString& text) { _draft.remoteUsername = text.trimmed(); });
    connect(_roles, &QComboBox::activated, this,
            [this](int index) { _draft.chooseRole(grantRoleNamed(_roles->itemData(index).toString())); });
    // A word that names no level leaves the draft alone, and the render then puts the box back to
    // the draft's level.
    connect(_privileges, &QComboBox::activated, this, [this](int index) {
        if (const std::optional<SudoLevel> level = sudoLevelNamed(_privileges->itemData(index).toString()))
            _draft.choosePrivilege(*level);
        _render();
    });
    // The returned task is not awaited; a QCoro task starts at once and runs on after its handle
    // is gone.
    connect(_rows, &GrantPolicyRows::configureRequested, this, [this](GrantPolicyGroup g) { configure(g); });
    connect(_submit, &QPushButton::clicked, this, &AddHostAccessDialog::_submitAccess);

    _render();
    fitDialog(this, 520, false);
    // A parent window 1000 high limits the dialog to 820; one of 300 would give less than 320 and
    // is raised to that. Without a parent no limit is set here.
    if (QWidget* window = parent ? parent->window() : nullptr)
        setMaximumHeight(qMax(320, int(window->height() * 0.82)));
    // With the limit of 820 the dialog opens 760 high; a window of 800 gives a limit of 656, and
    // it opens at that.
    resize(width(), qMin(maximumHeight(), 760));
    _hosts->setFocus();
}

// Looks the draft's id up on each call instead of keeping a host, so the answer cannot fall out of
// step with _draft. Callers must cope with no host; those in this class then pass on an unset
// system.
std::optional<Host> AddHostAccessDialog::chosenHost() const
{
    return hostById(_in.hosts, _draft.hostId);
}

void AddHostAccessDialog::_render()
{
    const std::optional<Host> host = chosenHost();
    const std::optional<QString> os = host ? host->remoteOs : std::nullopt;
    const bool windows = hostIsWindows(os);
    _platform->setText(QStringLiteral("Create a managed ") + hostPlatformLabel(os) +
                       QStringLiteral(" and SSH key for this member."));
    // -1 stands for no chosen host. When no entry carries that id, findData() returns -1 as well,
    // and the box shows no selection.
    _hosts->setCurrentIndex(_hosts->findData(_draft.hostId.value_or(-1)));
    // The offered levels depend on the host's system, so the box is refilled each time and the
    // selection restored from the draft. A level that is not offered leaves it empty.
    _privileges->clear();
    for (const PrivilegeChoice& c : privilegeChoices(windows))
        _privileges->addItem(c.label, sudoLevelName(c.level));
    _privileges->setCurrentIndex(_privileges->findData(_draft.sudoLevel.word()));
    _rows->show(_draft, os);
    showGrantNote(_adminWarning, windowsAdministratorKeyWarning(_draft, windows));
    showGrantNote(_note, privilegeNote(_draft, windows, false));
}

QCoro::Task<> AddHostAccessDialog::configure(GrantPolicyGroup group)
{
    // The dialog can be deleted while the coroutine waits; the QPointer then turns null, whereas
    // this would dangle.
    const QPointer<AddHostAccessDialog> self(this);
    const std::optional<Host> host = chosenHost();
    auto next = co_await configurePolicyGroup(this, group, _draft, host ? host->remoteOs : std::nullopt, false,
                                              _draft.remoteUsername);
    // self has to be tested first, because isVisible() would touch a deleted object. No result
    // leaves the draft unchanged, and a dialog that has closed meanwhile keeps the draft it closed
    // with.
    if (!self || !next || !isVisible())
        co_return;
    _draft = *next;
    _render();
}

// Checks _draft and not the widgets, as their handlers have already written to it.
void AddHostAccessDialog::_submitAccess()
{
    const std::optional<Host> host = chosenHost();
    if (const auto why = submitRefusal(_draft, host ? host->remoteOs : std::nullopt)) {
        showSnack(this, *why, 4000);
        return;
    }
    accept();
}

} // namespace korvane
