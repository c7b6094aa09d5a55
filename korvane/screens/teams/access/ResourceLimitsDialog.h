#pragma once

#include "utils/Json.h"

#include <QDialog>

#include <QCoroTask>

#include <array>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane {

// "Resource Limits", 520 wide: the note (and, on a host whose system gets no limits, that they are not
// enforced there), the fields "Max Processes", "Memory MB", "CPU Minutes", "Max Logins" (numeric keyboard),
// the error line. Save checks with parseResourceLimits: an error stays until the next Save; otherwise it
// closes with Accepted and limits() is the map (empty: no limits).
class ResourceLimitsDialog : public QDialog {
    Q_OBJECT
public:
    ResourceLimitsDialog(const Json& limits, const std::optional<QString>& hostOs, QWidget* parent);

    // The new "resource_limits" object on Save, none on Cancel, dismissal or a gone context.
    static QCoro::Task<std::optional<Json>> ask(QWidget* context, Json limits, std::optional<QString> hostOs);

    const Json& limits() const { return _limits; }
    const std::array<QLineEdit*, 4>& fields() const { return _fields; }
    QLabel* errorLine() const { return _error; }
    QPushButton* saveButton() const { return _save; }

private:
    void _trySave();

    Json _limits = Json::object();
    std::array<QLineEdit*, 4> _fields{};
    QLabel* _error = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
