#pragma once

#include "widgets/common/DialogKit.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace korvane {

// The small parts the policy dialogs share.

// Opens `made` window-modal over its parent; on Save hands back read(dialog), on Cancel, dismissal or when the
// dialog went with its parent none. The dialog is deleted afterwards.
template <typename Value, typename Dialog, typename Read>
QCoro::Task<std::optional<Value>> askPolicyDialog(Dialog* made, Read read)
{
    QPointer<Dialog> dialog = made;
    const int result = co_await runDialog(made);
    if (!dialog)
        co_return std::nullopt;
    std::optional<Value> out;
    if (result == QDialog::Accepted)
        out = read(*dialog);
    dialog->deleteLater();
    co_return out;
}

// fitDialog, then tall enough for the wrapped texts at that width.
void fitPolicyDialog(QDialog* dialog, int width);
// The height again, after a text appeared or changed (an error line).
void refitPolicyDialog(QDialog* dialog);
// A wrapped, plain-text note in the muted colour.
QLabel* policyNote(const QString& text, QWidget* parent);
// A multi-line text field named `name` (and announced as `accessibleName`) with the hint `hint`, filled with
// `text`; `minLines` high, growing with its text up to `maxLines`; Tab moves the focus on.
QPlainTextEdit* policyTextField(const QString& name, const QString& accessibleName, const QString& hint,
                                const QString& text, int minLines, int maxLines, QWidget* parent);

} // namespace korvane
