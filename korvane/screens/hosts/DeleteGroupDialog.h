#pragma once

#include "models/HostGroup.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace korvane {

// "Delete Group": the question, the choice to delete the group's hosts too, and the buttons.
class DeleteGroupDialog : public QDialog {
    Q_OBJECT
public:
    DeleteGroupDialog(const HostGroup& group, int hostCount, QWidget* parent);
    bool deleteHosts() const;
    QCheckBox* deleteHostsBox() const { return _box; }
    QLabel* note() const { return _note; }
    // A deletion failed: the dialog stays and Delete can be pressed again.
    void allowRetry();

signals:
    void deleteRequested(bool withHosts);

private:
    QCheckBox* _box = nullptr;
    QLabel* _note = nullptr;
    QPushButton* _delete = nullptr;
};

} // namespace korvane
