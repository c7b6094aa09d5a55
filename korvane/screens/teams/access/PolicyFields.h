#pragma once

#include <QString>

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace korvane {

// The small parts the policy dialogs share.

// A wrapped, plain-text note in the muted colour.
QLabel* policyNote(const QString& text, QWidget* parent);
// A multi-line text field named `name` (and announced as `accessibleName`) with the hint `hint`, filled with
// `text`; `minLines` high, growing with its text up to `maxLines`; Tab moves the focus on.
QPlainTextEdit* policyTextField(const QString& name, const QString& accessibleName, const QString& hint,
                                const QString& text, int minLines, int maxLines, QWidget* parent);

} // namespace korvane
