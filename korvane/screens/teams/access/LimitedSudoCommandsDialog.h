#pragma once

#include <QDialog>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvane {

// "Limited Sudo Commands", 560 wide: the note (what is refused, and that refusing names cannot make limited
// sudo safe), a field of 5 to 8 lines (hint "/usr/bin/systemctl status nginx", "/usr/bin/journalctl -u
// nginx") with its error line, "Preview" and the selectable sudoers line (limitedSudoPreview) that follows
// the text as it is typed. Save parses: an error is shown and the dialog stays open (the next change of the
// text clears it); otherwise it closes with Accepted and commands() is the parsed list. Not for Windows hosts
// (limitedSudoRefusal): the editor does not offer the level there.
class LimitedSudoCommandsDialog : public QDialog {
    Q_OBJECT
public:
    LimitedSudoCommandsDialog(const QStringList& commands, const QString& remoteUser,
                              const std::optional<QString>& hostOs, QWidget* parent);

    // The new command list on Save, none on Cancel, dismissal or a gone context.
    static QCoro::Task<std::optional<QStringList>> ask(QWidget* context, QStringList commands, QString remoteUser,
                                                       std::optional<QString> hostOs);

    const QStringList& commands() const { return _commands; }
    QPlainTextEdit* field() const { return _field; }
    QLabel* errorLine() const { return _error; }
    QLabel* preview() const { return _preview; }
    QPushButton* saveButton() const { return _save; }

private:
    void _updatePreview();
    void _trySave();

    QString _remoteUser;
    std::optional<QString> _hostOs;
    QStringList _commands;
    QPlainTextEdit* _field = nullptr;
    QLabel* _error = nullptr;
    QLabel* _preview = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
