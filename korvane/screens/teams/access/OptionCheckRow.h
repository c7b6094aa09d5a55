#pragma once

#include <QFrame>
#include <QString>

class QCheckBox;
class QTimer;
class QToolButton;

namespace korvane {

// A policy option as one dense row with a thin round outline: a check box titled with the option (one line,
// cut with an ellipsis) and a small round "?" badge in the accent colour. The badge shows the help text as a
// tooltip after 250 ms and opens the help popover when clicked (or pressed with Space). A row without a change
// action is disabled. Used by the command restrictions and access options dialogs.
class OptionCheckRow : public QFrame {
    Q_OBJECT
public:
    OptionCheckRow(const QString& title, const QString& help, bool value, bool enabled, QWidget* parent);

    bool value() const;
    void setValue(bool value);
    QCheckBox* checkBox() const { return _check; }
    QToolButton* helpBadge() const { return _badge; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void toggled(bool value);

private:
    QCheckBox* _check = nullptr;
    QToolButton* _badge = nullptr;
    QTimer* _tipTimer = nullptr;
    QString _title;
    QString _help;
};

} // namespace korvane
