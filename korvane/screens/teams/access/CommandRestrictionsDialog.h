#pragma once

#include "providers/teams/access/HostAccessPolicy.h"

#include <QDialog>

#include <QCoroTask>

#include <optional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace korvane {

class CommandRestrictionCard;
class OptionCheckRow;

// "Command Restrictions": the enable option, "Block all commands" with its counter, one card per category of
// the host's system and "Custom Commands"; a card opens CommandRestrictionGroupDialog or
// CustomCommandRestrictionsDialog while restrictions are on. Works on a CommandRestrictionsDraft; Save closes
// with Accepted and result() is the policy to store, Cancel changes nothing. Width: half the window from 900
// up, else 92 %, within 520..860; three cards a row from 720, else two.
class CommandRestrictionsDialog : public QDialog {
    Q_OBJECT
public:
    CommandRestrictionsDialog(const CommandRestrictionPolicy& policy, const std::optional<QString>& hostOs,
                              QWidget* parent);

    // Opens the dialog over `context` and completes with the policy on Save, none on Cancel, dismissal or when
    // `context` went away.
    static QCoro::Task<std::optional<CommandRestrictionPolicy>> ask(QWidget* context, CommandRestrictionPolicy policy,
                                                                    std::optional<QString> hostOs);

    CommandRestrictionPolicy result() const { return _draft.result(); }
    const CommandRestrictionsDraft& draft() const { return _draft; }
    QCheckBox* blockAllBox() const { return _blockAll; }
    QLabel* blockAllSubtitle() const { return _blockAllSubtitle; }
    // The category cards in order, then the Custom Commands card.
    const QList<CommandRestrictionCard*>& cards() const { return _cards; }
    QPushButton* saveButton() const { return _save; }

private:
    void _rebuild();
    void _openCategory(int index);
    void _openCustom();

    CommandRestrictionsDraft _draft;
    OptionCheckRow* _enable = nullptr;
    QCheckBox* _blockAll = nullptr;
    QLabel* _blockAllSubtitle = nullptr;
    QList<CommandRestrictionCard*> _cards;
    QPushButton* _save = nullptr;
};

} // namespace korvane
