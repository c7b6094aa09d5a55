/*
 * Builds a form of check rows from a spec and hands back a map from option key to on or off. The
 * constructor seeds _values from the spec, and a toggle writes its row's key back into that map,
 * so result() is current at any moment and Save only has to accept. ask() is the awaited way in:
 * it creates the dialog and leaves the rest to askPolicyDialog.
 */
#include "screens/teams/access/AccessOptionsDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/teams/access/OptionCheckRow.h"
#include "screens/teams/access/PolicyFields.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

AccessOptionsDialog::AccessOptionsDialog(const AccessOptionsSpec& spec, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("access-options-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(spec.title);
    setAccessibleName(spec.title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(8);
    column->addWidget(titleLabel(spec.title, this));
    if (spec.note) {
        QLabel* note = policyNote(*spec.note, this);
        note->setObjectName(QStringLiteral("access-options-note"));
        // What the host does not enforce is a warning, not a hint: the text colour, not the muted one.
        setTextRole(note, TextRole::Plain, ThemeScope::themeOf(this));
        column->addWidget(note);
    }
    if (spec.terminalAppliedByKorvaneOnly) {
        QLabel* own = policyNote(t.terminalOffAppliedByKorvaneOnly(), this);
        own->setObjectName(QStringLiteral("access-options-korvane-only"));
        setTextRole(own, TextRole::Plain, ThemeScope::themeOf(this));
        column->addWidget(own);
    }
    // All values go in before the first row is built. With a repeated key the last entry wins:
    // rows a = true and a = false both start as false instead of showing two states for one key.
    for (const AccessOptionDraft& row : spec.rows)
        _values.insert(row.key, row.value);
    for (const AccessOptionDraft& draft : spec.rows) {
        auto* row = new OptionCheckRow(draft.title, draft.help, _values.value(draft.key), true, this);
        row->setObjectName(QStringLiteral("access-option-") + draft.key);
        column->addWidget(row);
        _rows << row;
        // The key is captured by value because draft refers into the spec, which may be gone when
        // the row is toggled.
        connect(row, &OptionCheckRow::toggled, this, [this, key = draft.key](bool on) {
            _values.insert(key, on);
            // Rows sharing a key show the one value.
            for (int i = 0; i < _rows.size(); ++i)
                if (_rows[i]->objectName() == QStringLiteral("access-option-") + key)
                    _rows[i]->setValue(on);
        });
    }
    column->addSpacing(4);
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("access-options-save"));
    setButtonText(_save, t.save());
    connect(_save, &QPushButton::clicked, this, &QDialog::accept);
    fitPolicyDialog(this, 460);
    // A spec without rows is allowed, and first() must not be called on an empty list.
    if (!_rows.isEmpty())
        _rows.first()->checkBox()->setFocus();
}

QCoro::Task<std::optional<AccessOptionsResult>> AccessOptionsDialog::ask(QWidget* context, AccessOptionsSpec spec)
{
    if (!context)
        co_return std::nullopt;
    // The lambda returns by value, so it copies the map out of the dialog instead of passing on
    // the reference that result() gives.
    co_return co_await askPolicyDialog<AccessOptionsResult>(new AccessOptionsDialog(spec, context),
                                                            [](AccessOptionsDialog& d) { return d.result(); });
}

} // namespace korvane
