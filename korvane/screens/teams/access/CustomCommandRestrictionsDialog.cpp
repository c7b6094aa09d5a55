/*
 * Edits the custom commands as one block of text. The constructor fills the field from the buffer
 * and text() reads it back, so the field itself holds the state and the caller's buffer is not
 * touched. A caller should take text() only after Accepted, since it returns the edited text after
 * Cancel as well.
 */
#include "screens/teams/access/CustomCommandRestrictionsDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/teams/access/PolicyFields.h"
#include "widgets/common/DialogKit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

CustomCommandRestrictionsDialog::CustomCommandRestrictionsDialog(const QString& buffer, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("custom-restrictions-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Custom Commands"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    column->addWidget(titleLabel(windowTitle(), this));
    column->addWidget(policyNote(QStringLiteral("One command or path per line."), this));
    _field = policyTextField(QStringLiteral("custom-commands-field"), QStringLiteral("Custom Commands"),
                             QStringLiteral("one command or path per line"), buffer, 6, 10, this);
    column->addWidget(_field);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("custom-save"));
    setButtonText(_save, t.save());
    // Accepts without checking the content, so an empty field is a valid answer.
    connect(_save, &QPushButton::clicked, this, &QDialog::accept);
    fitPolicyDialog(this, 460);
    _field->setFocus();
}

QString CustomCommandRestrictionsDialog::text() const
{
    // Lines come back joined by newline characters, with blank lines and spaces kept; splitting or
    // trimming is left to the caller.
    return _field->toPlainText();
}

} // namespace korvane
