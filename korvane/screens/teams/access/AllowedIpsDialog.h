#pragma once

#include <QDialog>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvane {

// "Allowed IPs", 520 wide: the note, a field of 4 to 6 lines (hint "203.0.113.10" and "198.51.100.0/24") and
// its error line. Save checks the text with parseAllowedIps: an error is shown and the dialog stays open (the
// next change of the text clears it); otherwise it closes with Accepted and ips() is the list.
class AllowedIpsDialog : public QDialog {
    Q_OBJECT
public:
    AllowedIpsDialog(const QStringList& ips, QWidget* parent);

    // The new list on Save (possibly empty: no restriction), none on Cancel, dismissal or a gone context.
    static QCoro::Task<std::optional<QStringList>> ask(QWidget* context, QStringList ips);

    const QStringList& ips() const { return _ips; }
    QPlainTextEdit* field() const { return _field; }
    QLabel* errorLine() const { return _error; }
    QPushButton* saveButton() const { return _save; }

private:
    void _trySave();

    QStringList _ips;
    QPlainTextEdit* _field = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
