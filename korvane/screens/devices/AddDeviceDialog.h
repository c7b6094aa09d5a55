#pragma once

#include "providers/state/ProviderRegistry.h"

#include <QDialog>
#include <QFrame>

class QBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace korvane {

class AddDeviceNotifier;
class ElidedLabel;
class SentryReporter;

// A bordered one-line box holding a text in monospace type (cut with an ellipsis) and a copy button at its right
// end, which shows a check mark while the field carries the copy mark. Plain text.
class CopyableField : public QFrame {
    Q_OBJECT
public:
    // `name` is the field's name in the copy mark ("key", "cmd"); `what` names it for the copy button.
    CopyableField(const QString& name, const QString& text, const QString& what, QWidget* parent);

    const QString& name() const { return _name; }
    ElidedLabel* textLabel() const { return _text; }
    QToolButton* copyButton() const { return _copy; }
    void setCopied(bool copied);

signals:
    void copyRequested();

private:
    QString _name;
    ElidedLabel* _text = nullptr;
    QToolButton* _copy = nullptr;
};

// Joins another device to the account's private network: asks the account service for an auth key, then shows
// the key with its expiry, the link to the private-network client's download page and the command line that
// joins a Linux server, each with a copy button. Below 500 pixels of window it covers the window. What it does
// is decided by its AddDeviceNotifier; it closes without a result.
class AddDeviceDialog : public QDialog {
    Q_OBJECT
public:
    AddDeviceDialog(ProviderRegistry& registry, QWidget* parent);

    AddDeviceNotifier& notifier() const { return *_notifier; }
    QPushButton* generateButton() const { return _generate; }
    QPushButton* closeButton() const { return _close; }
    // The key view's parts; null until a key is shown.
    CopyableField* keyField() const { return _keyField; }
    CopyableField* commandField() const { return _commandField; }
    QPushButton* doneButton() const { return _done; }

private:
    void _show();
    void _buildKeyView();
    void _fit();

    AddDeviceNotifier* _notifier = nullptr;
    SentryReporter& _reporter;
    QScrollArea* _scroll = nullptr;
    QStackedWidget* _pages = nullptr;
    QWidget* _errorBox = nullptr;
    QPlainTextEdit* _errorText = nullptr;
    QBoxLayout* _buttons = nullptr;
    QPushButton* _close = nullptr;
    QPushButton* _generate = nullptr;
    CopyableField* _keyField = nullptr;
    CopyableField* _commandField = nullptr;
    QPushButton* _done = nullptr;
};

} // namespace korvane
