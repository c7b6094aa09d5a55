#pragma once

#include "models/PortForwardingRule.h"
#include "providers/forwarding/PortForwardDialogNotifier.h"
#include "providers/state/ProviderRegistry.h"
#include "widgets/common/ViewPrompts.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace korvane {

class LabelledField;

// Adds a port-forwarding rule or edits one: label, type, host, the local port (the SOCKS port of a dynamic
// rule), the remote host (local rules), the remote port (local and remote rules) and the bind address (every
// type). Its holder checks, seals and sends; the dialog closes with the sent body plus "restart" (result()).
// "Save & Restart" shows only for an edited rule whose forward runs. Its questions and notices are ViewPrompts'.
class PortForwardDialog : public QDialog, public ViewPrompts {
    Q_OBJECT
public:
    PortForwardDialog(ProviderRegistry& registry, std::optional<PortForwardingRule> rule, bool wasRunning,
                      QWidget* parent);

    PortForwardDialogNotifier& notifier() const { return *_notifier; }
    // The result once the dialog closed after a save.
    const std::optional<Json>& result() const { return _result; }

    // Shown until it starts to go away.
    bool isShown() const override { return !_destroying && isVisible(); }

    ~PortForwardDialog() override;

private:
    void _show();

    PortForwardDialogNotifier* _notifier = nullptr;
    LabelledField* _labelField = nullptr;
    LabelledField* _typeField = nullptr;
    LabelledField* _hostField = nullptr;
    LabelledField* _localPortField = nullptr;
    LabelledField* _remoteHostField = nullptr;
    LabelledField* _remotePortField = nullptr;
    LabelledField* _bindField = nullptr;
    QComboBox* _type = nullptr;
    QComboBox* _host = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _saveRestart = nullptr;
    std::optional<Json> _result;
    bool _destroying = false;
};

} // namespace korvane
