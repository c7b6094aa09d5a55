#pragma once

#include <QEvent>
#include <QObject>
#include <QStringList>
#include <QWidget>

#include <utility>

// Writes `entry` into `log` on the watched widget's first paint, for tests that check what came before a frame.
// It sees the paint before the filters installed on the widget ahead of it.
class PaintLog : public QObject {
public:
    PaintLog(QWidget* watched, QStringList& log, QString entry)
        : QObject(watched)
        , _log(log)
        , _entry(std::move(entry))
    {
        watched->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !_log.contains(_entry))
            _log << _entry;
        return false;
    }

private:
    QStringList& _log;
    QString _entry;
};
