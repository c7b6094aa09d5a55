#pragma once
// The step progress dialog of a managed-grant operation: the controller's steps live, then the outcome. It
// cannot be closed before the controller's finish (no close control, Escape and clicks outside ignored); after
// it, "Close" closes it. It watches the controller while it is open; what arrives after it closed stays in the
// controller unseen. The flow never closes it.

#include "providers/teams/access/AccessProgressController.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvane {

class AccessProgressDialog : public QDialog {
    Q_OBJECT
public:
    AccessProgressDialog(QString title, QString subtitle, std::shared_ptr<AccessProgressController> controller,
                         QWidget* parent);

    // A new controller, its dialog opened modal over `context` (deleted when closed); returns at once.
    static std::shared_ptr<AccessProgressController> open(QWidget* context, QString title, QString subtitle);

    const AccessProgressController& controller() const { return *_controller; }
    QPushButton* closeButton() const { return _close; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _render();
    void _stopWatching();

    std::shared_ptr<AccessProgressController> _controller;
    QMetaObject::Connection _watch;
    QScrollArea* _stepBox = nullptr;
    QLabel* _outcome = nullptr;
    QWidget* _waiting = nullptr;
    QPushButton* _close = nullptr;
};

// The step's result pill: a check and "OK" in green, or a cross and "Failed" in red.
QWidget* stepResultBadge(bool ok, QWidget* parent);

} // namespace korvane
