#pragma once

#include <QString>

#include <optional>

#include <QCoroTask>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace korvane {

class AppLocalizations;
class LabelledField;

// The small parts the dialogs and panels of every section are built from. Each dialog shows what its holder
// publishes and hands every input to it; the holders (providers/) decide. Every control takes the keyboard focus
// and has an accessible name.

// Opens `dialog` window-modal and completes with its result once it finished, or -1 when it went away first.
QCoro::Task<int> runDialog(QDialog* dialog);

// A label that shows `text` exactly as given, never as rich text; named `name` when one is given.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = QString());
// A field's caption, plain text.
QLabel* caption(const QString& text, QWidget* parent);
// A field's error line, hidden until showError gives it a text.
QLabel* errorLabel(QWidget* parent);
void showError(QLabel* label, const std::optional<QString>& text);
// A text field with its caption above and its error line below; the text field is named `editName`.
LabelledField* labelledEdit(const QString& caption, const QString& hint, const QString& editName, QWidget* parent);
// Below 500 pixels of window the dialog takes the window's width; otherwise `width` (or at most `width`).
void fitDialog(QDialog* dialog, int width, bool atMost);
void setButtonText(QPushButton* button, const QString& text);
// The theme of the view that opened the dialog, with the drop-downs drawn in it.
void applyTheme(QDialog* dialog);
QLabel* titleLabel(const QString& text, QWidget* parent);
// The dialog's last row, at the right: a text button that cancels the dialog, then the main button, which is
// returned without a text. Neither acts on Enter pressed in a text field.
QPushButton* addCancelRow(QDialog* dialog, QVBoxLayout* column, const AppLocalizations& t);

} // namespace korvane
