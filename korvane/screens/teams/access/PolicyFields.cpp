#include "screens/teams/access/PolicyFields.h"

#include "widgets/ThemeStyle.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>

namespace korvane {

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
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    field->setPlainText(text);
    const int line = field->fontMetrics().lineSpacing();
    const int frame = 2 * (field->frameWidth() + int(field->document()->documentMargin())) + 4;
    auto fit = [field, line, frame, minLines, maxLines] {
        const int lines = std::clamp(field->document()->blockCount(), minLines, maxLines);
        field->setFixedHeight(lines * line + frame);
    };
    fit();
    QObject::connect(field->document(), &QTextDocument::blockCountChanged, field, fit);
    return field;
}

} // namespace korvane
