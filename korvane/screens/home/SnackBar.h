#pragma once

#include <QLabel>
#include <QStringList>

class QTimer;

namespace korvane {

// The short notices at the bottom of the home screen, one at a time: each shows for its display time, and a
// notice that arrives meanwhile waits for its turn instead of cutting the current one short.
class SnackBar : public QLabel {
    Q_OBJECT
public:
    static constexpr int kDisplayMs = 4000;

    explicit SnackBar(QWidget* parent = nullptr);

    void post(const QString& text);
    // The notices waiting behind the one shown.
    const QStringList& waiting() const { return _waiting; }
    void setDisplayMs(int ms);

private:
    void _next();
    void _style();

    QStringList _waiting;
    QTimer* _timer = nullptr;
};

} // namespace korvane
