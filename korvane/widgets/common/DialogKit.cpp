/*
 * Builds the labels, fields and button rows that dialogs are assembled from, and runs a finished
 * dialog as a coroutine. The builders hand back widgets parented to the caller's dialog or panel,
 * marked with "role" and "variant" properties. Error lines start hidden and showError drives them
 * afterwards, while runDialog comes last and turns the dialog's closing into an awaited number.
 */
#include "widgets/common/DialogKit.h"

#include "config/WindowWidths.h"
#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/LabelledField.h"

#include <QDialog>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace korvane {

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name)
{
    // The format is set before the text, so markup in the text is never taken for rich text, not
    // even briefly.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", "fieldLabel");
    return label;
}

QLabel* errorLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", "error");
    label->setWordWrap(true);
    label->hide();
    return label;
}

void showError(QLabel* label, const std::optional<QString>& text)
{
    // No value clears and hides the line, whereas an empty string that is present still leaves it
    // visible.
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

LabelledField* labelledEdit(const QString& caption, const QString& hint, const QString& editName, QWidget* parent)
{
    // For the edit name "host" the surrounding field is given "host-field", so the two can be told
    // apart by name.
    auto* field = new LabelledField(editName + QStringLiteral("-field"), false, false, parent);
    field->setTexts(caption, hint);
    field->edit()->setObjectName(editName);
    return field;
}

// Below 500 pixels of window the dialog takes the window's width; otherwise `width` (or at most `width`).
void fitDialog(QDialog* dialog, int width, bool atMost)
{
    QWidget* window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    // Without a parent the wanted width stands in for the window's, so a width under the threshold
    // is then fixed even with atMost.
    const int windowWidth = window ? window->width() : width;
    if (windowWidth < kNarrowWindowWidth) {
        // A window of 480 with a width of 560 lands here and the dialog is fixed at 480.
        dialog->setFixedWidth(windowWidth);
        return;
    }
    if (atMost)
        dialog->setMaximumWidth(width);
    else
        dialog->setFixedWidth(width);
    dialog->resize(width, dialog->sizeHint().height());
}

void setButtonText(QPushButton* button, const QString& text)
{
    // Text and accessible name change together. The main button from addCancelRow has neither
    // until this is called.
    button->setText(text);
    button->setAccessibleName(text);
}

// The theme of the view that opened the dialog, with the drop-downs drawn in it.
void applyTheme(QDialog* dialog)
{
    themeDialogWindow(dialog);
    dialog->setProperty("themed", true); // its choice boxes take the kit's look
}

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* title = new QLabel(text, parent);
    title->setTextFormat(Qt::PlainText);
    title->setProperty("role", "title");
    title->setObjectName(QStringLiteral("dialog-title"));
    return title;
}

// The dialog's last row, at the right: a text button that cancels the dialog, then the main button, which is
// returned without a text. Neither acts on Enter pressed in a text field.
QPushButton* addCancelRow(QDialog* dialog, QVBoxLayout* column, const AppLocalizations& t)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(t.cancel(), dialog);
    cancel->setProperty("variant", "text");
    cancel->setAccessibleName(t.cancel());
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter in a text
    // field would then click one.
    cancel->setAutoDefault(false);
    auto* primary = new QPushButton(dialog);
    primary->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(primary);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return primary;
}

QCoro::Task<int> runDialog(QDialog* dialog)
{
    // Both handlers below share the promise, so it outlives whichever of them runs first.
    auto answer = std::make_shared<QPromise<int>>();
    answer->start();
    QFuture<int> future = answer->future();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) {
        // The first signal wins: a dialog deleted after finishing also emits destroyed, and a
        // second result must not be added.
        if (answer->future().isFinished())
            return;
        answer->addResult(result);
        answer->finish();
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] {
        if (answer->future().isFinished())
            return;
        // -1 differs from QDialog's own Rejected (0) and Accepted (1).
        answer->addResult(-1);
        answer->finish();
    });
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the handlers are connected before it. The dialog may be gone
    // after the wait and is not touched again.
    dialog->open();
    co_return co_await future;
}

} // namespace korvane
