#pragma once

#include "models/Workspace.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QComboBox;
class QPushButton;

namespace korvane {

// The workspace picker of the SSH and SFTP actions: a drop-down of the workspaces and the primary button.
class WorkspacePickerDialog : public QDialog {
    Q_OBJECT
public:
    WorkspacePickerDialog(const QString& title, const QString& primaryLabel, QList<Workspace> workspaces,
                          Workspace preselected, QWidget* parent);
    std::optional<Workspace> chosen() const;
    QComboBox* list() const { return _list; }
    QPushButton* primaryButton() const { return _primary; }

private:
    QList<Workspace> _workspaces;
    QComboBox* _list = nullptr;
    QPushButton* _primary = nullptr;
};

} // namespace korvane
