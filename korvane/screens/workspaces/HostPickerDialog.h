#pragma once

#include "models/Host.h"
#include "models/TabKind.h"

#include <QDialog>
#include <QList>

#include <optional>

class QLabel;
class QPushButton;

namespace korvane {

// The workspace panel's host picker: "Open SSH" or "Open SFTP", a drop-down of the hosts offered (the first
// one selected), Cancel and Open. Open, enabled only while a host is selected, accepts the dialog with it;
// Cancel, the close button and a dismissal reject it. Without hosts it says to add one first.
class HostPickerDialog : public QDialog {
    Q_OBJECT
public:
    HostPickerDialog(TabKind kind, QList<Host> candidates, QWidget* parent = nullptr);

    const std::optional<Host>& selected() const { return _selected; }
    // Makes the first candidate with that id the selection (the drop-down's change action).
    void selectHost(qint64 hostId);
    // The drop-down's menu: one row per candidate under the field.
    void openHostMenu();

private:
    void _showSelection();

    TabKind _kind;
    QList<Host> _candidates;
    std::optional<Host> _selected;
    QPushButton* _field = nullptr;
    QLabel* _fieldTitle = nullptr;
    QLabel* _fieldLine = nullptr;
    QPushButton* _open = nullptr;
};

} // namespace korvane
