/*
 * Asks for confirmation before a group is deleted and hands the answer on as a signal. Pressing
 * Delete locks that button and emits `deleteRequested` but leaves the dialog open: the receiver
 * closes it, or calls `allowRetry()` when the deletion failed. What happens to the group's hosts
 * is read from a checkbox that exists only for a group with hosts.
 */
#include "screens/hosts/DeleteGroupDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/hosts/HostsPanelRules.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

DeleteGroupDialog::DeleteGroupDialog(const HostGroup& group, int hostCount, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("delete-group"));
    applyTheme(this);
    setWindowTitle(QStringLiteral("Delete Group"));
    setAccessibleName(windowTitle());
    // Texts and theme come from the parent when there is one, else from the dialog, so the lookups
    // never get a null object.
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    const AppTheme theme = ThemeScope::themeOf(parent ? static_cast<QObject*>(parent) : this);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(windowTitle(), this));
    auto* question = new QLabel(deleteGroupQuestion(group), this);
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    column->addWidget(question);
    // With a count of 0 `_box` stays null, so later uses have to test it.
    if (hostCount > 0) {
        _box = new QCheckBox(QStringLiteral("Delete all hosts in this group"), this);
        _box->setObjectName(QStringLiteral("delete-group-hosts"));
        _box->setAccessibleName(_box->text());
        setTextRole(_box, TextRole::Error, theme);
        column->addWidget(_box);
    }
    _note = new QLabel(QStringLiteral("Hosts in this group will become ungrouped."), this);
    _note->setProperty("role", "muted");
    column->addWidget(_note);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(t.cancel(), this);
    cancel->setProperty("variant", "text");
    cancel->setAccessibleName(t.cancel());
    _delete = new QPushButton(t.delete_(), this);
    _delete->setObjectName(QStringLiteral("delete-group-confirm"));
    _delete->setProperty("variant", "danger");
    _delete->setAccessibleName(t.delete_());
    buttons->addWidget(cancel);
    buttons->addWidget(_delete);
    column->addLayout(buttons);
    setFixedWidth(420);
    // Ticking the box hides the note, since the hosts are then deleted rather than ungrouped.
    if (_box)
        connect(_box, &QCheckBox::toggled, this, [this](bool on) { _note->setVisible(!on); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_delete, &QPushButton::clicked, this, [this] {
        // Disabled before the signal goes out, so a second click cannot send a second request.
        _delete->setEnabled(false);
        emit deleteRequested(deleteHosts());
    });
    // Enter then lands on Cancel, not on the destructive button.
    cancel->setFocus();
}

void DeleteGroupDialog::allowRetry()
{
    _delete->setEnabled(true);
}

bool DeleteGroupDialog::deleteHosts() const
{
    return _box && _box->isChecked();
}

} // namespace korvane
