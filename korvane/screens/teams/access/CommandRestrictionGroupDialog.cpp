/*
 * Edits which rules of one category are blocked. The bulk buttons and the check boxes pass the key
 * set through withRuleKeys and store the result in _blocked, then _sync redraws the boxes from it,
 * so the state lives in _blocked and not in the boxes. _blocked starts as the caller's whole set,
 * which may hold keys of other categories. The caller's own set stays as it was; it reads
 * blockedKeys() after Accepted.
 */
#include "screens/teams/access/CommandRestrictionGroupDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/teams/access/HostAccessPolicy.h"
#include "screens/teams/access/PolicyFields.h"
#include "widgets/common/DialogKit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

CommandRestrictionGroupDialog::CommandRestrictionGroupDialog(const QList<CommandRestrictionRule>& rules,
                                                             const QStringList& blockedKeys, const QString& category,
                                                             QWidget* parent)
    : QDialog(parent)
    , _rules(rules)
    , _blocked(blockedKeys)
{
    setObjectName(QStringLiteral("restriction-group-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(category);
    setAccessibleName(category);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(8);
    column->addWidget(titleLabel(category, this));

    auto* actions = new QHBoxLayout();
    _blockAll = new QPushButton(this);
    _blockAll->setObjectName(QStringLiteral("group-block-all"));
    setButtonText(_blockAll, QStringLiteral("Block all"));
    _allowAll = new QPushButton(this);
    _allowAll->setObjectName(QStringLiteral("group-allow-all"));
    setButtonText(_allowAll, QStringLiteral("Allow all"));
    // Push buttons inside a QDialog are auto-default unless told otherwise, so without
    // setAutoDefault(false) Enter could press a bulk button.
    for (QPushButton* b : {_blockAll, _allowAll}) {
        b->setProperty("variant", "text");
        b->setAutoDefault(false);
        actions->addWidget(b);
    }
    actions->addStretch(1);
    column->addLayout(actions);
    connect(_blockAll, &QPushButton::clicked, this, [this] {
        _blocked = withRuleKeys(_blocked, _rules, true);
        _sync();
    });
    connect(_allowAll, &QPushButton::clicked, this, [this] {
        _blocked = withRuleKeys(_blocked, _rules, false);
        _sync();
    });

    for (const CommandRestrictionRule& rule : _rules) {
        auto* box = new QCheckBox(rule.label, this);
        box->setObjectName(QStringLiteral("rule-") + rule.key);
        box->setAccessibleName(rule.label);
        column->addWidget(box);
        _boxes << box;
        // clicked comes from the user and not from setChecked, so _sync can't set off this
        // handler. The rule is captured by value because the loop variable is gone by the time of
        // a click.
        connect(box, &QCheckBox::clicked, this, [this, rule](bool on) {
            _blocked = withRuleKeys(_blocked, {rule}, on);
            _sync();
        });
    }
    column->addSpacing(4);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("group-save"));
    setButtonText(_save, t.save());
    connect(_save, &QPushButton::clicked, this, &QDialog::accept);
    // The boxes are created unchecked; this first pass ticks those whose keys the caller passed as
    // blocked.
    _sync();
    fitPolicyDialog(this, 460);
    (_boxes.isEmpty() ? _blockAll : static_cast<QWidget*>(_boxes.first()))->setFocus();
}

void CommandRestrictionGroupDialog::_sync()
{
    // Box i belongs to rule i because the constructor adds the boxes in the order of _rules.
    // Reordering one list alone would tick the wrong rules.
    for (int i = 0; i < _boxes.size(); ++i) {
        const QSignalBlocker quiet(_boxes[i]);
        _boxes[i]->setChecked(_blocked.contains(_rules[i].key));
    }
}

} // namespace korvane
