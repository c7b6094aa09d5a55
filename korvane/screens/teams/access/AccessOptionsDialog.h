#pragma once

#include "providers/teams/access/HostAccessPolicy.h"

#include <QDialog>

#include <QCoroTask>

#include <optional>

class QPushButton;

namespace korvane {

class OptionCheckRow;

// The access options dialog, 460 wide: the title, the host's note (what it does not enforce), one option row
// per AccessOptionDraft, Cancel and "Save". Save closes with Accepted and result() holds every row key.
class AccessOptionsDialog : public QDialog {
    Q_OBJECT
public:
    AccessOptionsDialog(const AccessOptionsSpec& spec, QWidget* parent);

    // Opens the dialog over `context`; the result on Save, none on Cancel, dismissal or a gone context. The
    // editor then calls applyAccessOptions.
    static QCoro::Task<std::optional<AccessOptionsResult>> ask(QWidget* context, AccessOptionsSpec spec);

    const AccessOptionsResult& result() const { return _values; }
    const QList<OptionCheckRow*>& rows() const { return _rows; }
    QPushButton* saveButton() const { return _save; }

private:
    AccessOptionsResult _values;
    QList<OptionCheckRow*> _rows;
    QPushButton* _save = nullptr;
};

} // namespace korvane
