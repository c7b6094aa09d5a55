/*
 * Edits the four resource limits of a grant as text fields and hands them back as JSON. ask opens
 * the dialog and waits; Save runs _trySave, which parses all the fields together and either shows
 * the error and stays open or stores the result and accepts. Labels, keys, fields and texts are
 * matched by index alone, so their order must agree.
 */
#include "screens/teams/access/ResourceLimitsDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/HostOs.h"
#include "providers/teams/access/HostAccessPolicy.h"
#include "providers/teams/access/PolicyEditors.h"
#include "screens/teams/access/PolicyFields.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

ResourceLimitsDialog::ResourceLimitsDialog(const Json& limits, const std::optional<QString>& hostOs, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("resource-limits-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Resource Limits"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    column->addWidget(titleLabel(windowTitle(), this));
    QLabel* noteLabel = policyNote(QStringLiteral("Linux enforcement writes /etc/security/limits.d policy. Leave "
                                                  "blank to remove a limit."),
                                   this);
    noteLabel->setObjectName(QStringLiteral("resource-limits-note"));
    column->addWidget(noteLabel);
    // The fields stay editable on a host where limits are not enforced; the user is only told so.
    if (!resourceLimitsEnforced(hostOs)) {
        QLabel* warning = policyNote(hostOsLabel(rulesOs(hostOsOf(hostOs))) +
                                         QStringLiteral(" hosts get no limits: they are kept with the grant but not "
                                                        "enforced."),
                                     this);
        warning->setObjectName(QStringLiteral("resource-limits-warning"));
        // Replaces the muted role policyNote gave the label, so the warning stands out from the
        // note above it.
        setTextRole(warning, TextRole::Plain, ThemeScope::themeOf(this));
        column->addWidget(warning);
    }
    const std::array<QString, 4> labels{QStringLiteral("Max Processes"), QStringLiteral("Memory MB"),
                                        QStringLiteral("CPU Minutes"), QStringLiteral("Max Logins")};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        column->addWidget(caption(labels[i], this));
        auto* field = new QLineEdit(resourceLimitText(limits, kResourceLimitKeys[i]), this);
        field->setObjectName(QStringLiteral("limit-") + QString::fromLatin1(kResourceLimitKeys[i]));
        field->setAccessibleName(labels[i]);
        // Only a hint to on-screen keyboards: other characters can still be typed or pasted, which
        // is why _trySave parses the text.
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        column->addWidget(field);
        _fields[i] = field;
    }
    _error = errorLabel(this);
    _error->setObjectName(QStringLiteral("resource-limits-error"));
    column->addWidget(_error);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("resource-limits-save"));
    setButtonText(_save, t.save());
    connect(_save, &QPushButton::clicked, this, &ResourceLimitsDialog::_trySave);
    fitPolicyDialog(this, 520);
    _fields[0]->setFocus();
}

// Limits and host OS are taken by value because a coroutine can outlive its caller's arguments. A
// null context yields no value and opens nothing; Cancel gives the same answer.
QCoro::Task<std::optional<Json>> ResourceLimitsDialog::ask(QWidget* context, Json limits, std::optional<QString> hostOs)
{
    if (!context)
        co_return std::nullopt;
    co_return co_await askPolicyDialog<Json>(new ResourceLimitsDialog(limits, hostOs, context),
                                             [](ResourceLimitsDialog& d) { return d.limits(); });
}

void ResourceLimitsDialog::_trySave()
{
    std::array<QString, 4> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = _fields[i]->text();
    const ResourceLimitsParseResult parsed = parseResourceLimits(texts);
    if (parsed.error) {
        // The error line makes the content taller, so the dialog is refitted, and it stays open
        // with the typed texts in place.
        showError(_error, parsed.error);
        refitPolicyDialog(this);
        return;
    }
    // Stored before accept, since the waiting ask reads the limits from the dialog once it has
    // been accepted.
    _limits = parsed.limits;
    accept();
}

} // namespace korvane
