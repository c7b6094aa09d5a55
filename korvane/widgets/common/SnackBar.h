#pragma once

#include <QLabel>
#include <QList>
#include <QPair>
#include <QStringList>

class QTimer;

namespace korvane {

// Short notices, one at a time, in plain text and in the inverse of the window's colours: each shows for its
// display time, and a notice that arrives meanwhile waits for its turn instead of cutting the current one short.
// A snack bar sits in its parent's layout (the home screen), or floats at the bottom centre of a window (see
// showSnack).
class SnackBar : public QLabel {
    Q_OBJECT
public:
    static constexpr int kDisplayMs = 4000;

    explicit SnackBar(QWidget* parent = nullptr, bool floating = false);

    // Shows `text` for the display time once the notices before it went.
    void post(const QString& text) { postFor(text, _displayMs); }
    // The same for `displayMs`.
    void postFor(const QString& text, int displayMs);
    // The notices waiting behind the one shown.
    QStringList waiting() const;
    void setDisplayMs(int ms);

private:
    void _next();
    void _place();

    QList<QPair<QString, int>> _waiting;
    QTimer* _timer = nullptr;
    int _displayMs = kDisplayMs;
    bool _floating;
};

// Posts `text` to the floating snack bar at the bottom of the window of `context`, made on first use.
void showSnack(QWidget* context, const QString& text, int displayMs = SnackBar::kDisplayMs);

} // namespace korvane
