#pragma once

#include <QWidget>

class QLabel;

namespace korvane {

// Stands in for a whole-window screen that is not built yet: it names the screen in the middle of the
// window, so the root screen choice can be seen and tested.
class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    PlaceholderScreen(const QString& key, const QString& title, QWidget* parent = nullptr);

    QString title() const;

private:
    QLabel* _title = nullptr;
};

// The start-up progress indicator: a busy bar centred in the window, nothing else.
class StartupProgressScreen : public QWidget {
    Q_OBJECT
public:
    explicit StartupProgressScreen(QWidget* parent = nullptr);
};

} // namespace korvane
