#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace korvane {

// Stands in for a whole-window screen that is not built yet: it names the screen in the middle of the
// window, so the root screen choice can be seen and tested. With an action it also shows one button that runs
// it (the reset-password screen's completion).
class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    PlaceholderScreen(const QString& key, const QString& title, QWidget* parent = nullptr);

    QString title() const;
    // Shows a button labelled `label` that runs `action`.
    void setAction(const QString& label, std::function<void()> action);
    QPushButton* actionButton() const { return _button; }

private:
    QLabel* _title = nullptr;
    QPushButton* _button = nullptr;
    std::function<void()> _action;
};

// The start-up progress indicator: a busy bar centred in the window, nothing else.
class StartupProgressScreen : public QWidget {
    Q_OBJECT
public:
    explicit StartupProgressScreen(QWidget* parent = nullptr);
};

} // namespace korvane
