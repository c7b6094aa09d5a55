/*
 * Sizes the policy dialogs and builds their notes and multi-line fields. A dialog calls
 * fitPolicyDialog once its layout is filled, then refitPolicyDialog whenever a text in it changes.
 */
#include "screens/teams/access/PolicyFields.h"

#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"

#include <QDialog>
#include <QLayout>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>

namespace korvane {

void fitPolicyDialog(QDialog* dialog, int width)
{
    fitDialog(dialog, width, false);
    refitPolicyDialog(dialog);
}

void refitPolicyDialog(QDialog* dialog)
{
    QLayout* layout = dialog->layout();
    if (!layout)
        return;
    // Brings the layout up to date first, so a line that has just appeared counts in the height.
    layout->activate();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(dialog->width()) : layout->totalSizeHint().height();
    dialog->setMinimumHeight(height);
    // Only grows: a dialog the user made taller keeps its height.
    if (dialog->height() < height)
        dialog->resize(dialog->width(), height);
}

QLabel* policyNote(const QString& text, QWidget* parent)
{
    auto* note = new QLabel(text, parent);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    setTextRole(note, TextRole::Muted, ThemeScope::themeOf(parent));
    return note;
}

QPlainTextEdit* policyTextField(const QString& name, const QString& accessibleName, const QString& hint,
                                const QString& text, int minLines, int maxLines, QWidget* parent)
{
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    field->setAccessibleName(accessibleName);
    field->setPlaceholderText(hint);
    field->setTabChangesFocus(true);
    // Without wrapping, one block is one visible line, which lets the block count below stand for
    // the height.
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    field->setPlainText(text);
    const int line = field->fontMetrics().lineSpacing();
    // The frame, the document's margins and the padding the theme gives text fields.
    const int frame = 2 * (field->frameWidth() + int(field->document()->documentMargin())) + 24;
    auto fit = [field, line, frame, minLines, maxLines] {
        // With limits 3 and 8, one line gives 3 rows and twelve give 8; beyond that the field
        // scrolls.
        const int lines = std::clamp(field->document()->blockCount(), minLines, maxLines);
        field->setFixedHeight(lines * line + frame);
    };
    fit();
    QObject::connect(field->document(), &QTextDocument::blockCountChanged, field, fit);
    return field;
}

} // namespace korvane
