#pragma once

#include "services/CommandRestrictionsService.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QCheckBox;
class QPushButton;

namespace korvane {

// One category of the command restrictions, 460 wide: the category as title, "Block all" and "Allow all",
// one check box per rule (its label), Cancel and "Save". Works on a copy of the whole blocked key set; Save
// closes with Accepted and blockedKeys() is the new set.
class CommandRestrictionGroupDialog : public QDialog {
    Q_OBJECT
public:
    CommandRestrictionGroupDialog(const QList<CommandRestrictionRule>& rules, const QStringList& blockedKeys,
                                  const QString& category, QWidget* parent);

    const QStringList& blockedKeys() const { return _blocked; }
    const QList<QCheckBox*>& ruleBoxes() const { return _boxes; }
    QPushButton* blockAllButton() const { return _blockAll; }
    QPushButton* allowAllButton() const { return _allowAll; }
    QPushButton* saveButton() const { return _save; }

private:
    void _sync();

    QList<CommandRestrictionRule> _rules;
    QStringList _blocked;
    QList<QCheckBox*> _boxes;
    QPushButton* _blockAll = nullptr;
    QPushButton* _allowAll = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
