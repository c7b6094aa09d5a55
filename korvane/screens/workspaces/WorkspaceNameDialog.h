#pragma once

#include "providers/workspaces/WorkspaceFlows.h"
#include "widgets/common/ViewPrompts.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvane {

// The dialog that asks for a workspace's or a tab's name, 420 px wide: a title with a close button, the field's
// label ("Workspace Name" unless given), a one-line field that starts with the initial name and shows the hint
// ("Production" unless given) while empty, then Cancel and the confirm button. The confirm button, and Enter in
// the field, accept only while the text has a character that is not white space; the dialog then answers the
// text as typed. The close button, Cancel and Escape answer nothing. Its palette follows the dark flag.
class WorkspaceNameDialog : public QDialog {
    Q_OBJECT
public:
    WorkspaceNameDialog(const WorkspaceFlowsView::NameDialog& texts, bool dark, QWidget* parent);

    // The field's text once accepted; none otherwise.
    std::optional<QString> name() const;

    QLineEdit* field() const { return _field; }
    QPushButton* confirmButton() const { return _confirm; }
    QPushButton* cancelButton() const { return _cancel; }
    QToolButton* closeButton() const { return _close; }
    QLabel* fieldLabel() const { return _label; }

    // Opens the dialog window-modal over `parent` and completes with its answer; none when the dialog or its
    // parent went away first.
    static QCoro::Task<std::optional<QString>> ask(QWidget* parent, WorkspaceFlowsView::NameDialog texts, bool dark);

private:
    bool _canConfirm() const;
    void _confirmIfValid();

    QLineEdit* _field = nullptr;
    QLabel* _label = nullptr;
    QPushButton* _confirm = nullptr;
    QPushButton* _cancel = nullptr;
    QToolButton* _close = nullptr;
};

// The flows' questions as dialogs over `panel`: the name dialog, and the shared confirmation dialog and snack bar
// of ViewPrompts. Shown while the panel exists; the dark flag is read when a dialog opens.
class WorkspaceFlowDialogs final : public ViewPrompts, public WorkspaceFlowsView {
public:
    WorkspaceFlowDialogs(QWidget* panel, std::function<bool()> dark);

    bool isShown() const override;
    QCoro::Task<std::optional<QString>> askName(NameDialog dialog) override;

private:
    QPointer<QWidget> _panel;
    std::function<bool()> _dark;
};

} // namespace korvane
