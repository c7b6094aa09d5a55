#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace korvane {

// "Custom Commands", 460 wide: "One command or path per line." and a text field of 6 to 10 lines with the
// hint "one command or path per line". Save closes with Accepted and text() is the field as typed.
class CustomCommandRestrictionsDialog : public QDialog {
    Q_OBJECT
public:
    CustomCommandRestrictionsDialog(const QString& buffer, QWidget* parent);

    QString text() const;
    QPlainTextEdit* field() const { return _field; }
    QPushButton* saveButton() const { return _save; }

private:
    QPlainTextEdit* _field = nullptr;
    QPushButton* _save = nullptr;
};

} // namespace korvane
