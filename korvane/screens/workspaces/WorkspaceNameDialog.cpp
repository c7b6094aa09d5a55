/*
 * Asks for a name in a small dialog and hands the answer to a coroutine. The constructor builds
 * the widgets and ties the confirm button's state to _canConfirm, which a click and Enter both
 * have to pass before the dialog accepts. ask opens the dialog, waits until it finishes, reads
 * name() and then schedules its deletion. WorkspaceFlowDialogs offers the same as askName for one
 * panel and answers nothing once that panel is gone.
 */
#include "screens/workspaces/WorkspaceNameDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/DialogKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace korvane {

WorkspaceNameDialog::WorkspaceNameDialog(const WorkspaceFlowsView::NameDialog& texts, bool dark, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("workspace-name-dialog"));
    setWindowTitle(texts.title);
    setAccessibleName(texts.title);
    setAutoFillBackground(true);
    // The palette follows the flag and not the parent's theme, so the caller has to pass the look
    // it wants.
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    auto* header = new QHBoxLayout();
    header->addWidget(titleLabel(texts.title, this), 1);
    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("workspace-name-close"));
    _close->setText(QString(QChar(MaterialIcon::close)));
    _close->setProperty("variant", "icon");
    _close->setFocusPolicy(Qt::StrongFocus);
    _close->setAccessibleName(t.close());
    _close->setToolTip(t.close());
    _close->setAutoRaise(true);
    header->addWidget(_close);
    column->addLayout(header);

    _label = caption(texts.fieldLabel.value_or(t.workspaceName()), this);
    column->addWidget(_label);
    _field = new QLineEdit(texts.initialName, this);
    _field->setObjectName(QStringLiteral("workspace-name-field"));
    _field->setPlaceholderText(texts.hintText.value_or(t.production()));
    _field->setMaxLength(std::numeric_limits<int>::max()); // no limit of its own
    _field->setAccessibleName(_label->text());
    _label->setBuddy(_field);
    column->addWidget(_field);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _cancel = new QPushButton(t.cancel(), this);
    _cancel->setObjectName(QStringLiteral("workspace-name-cancel"));
    _cancel->setProperty("variant", "text");
    _cancel->setAccessibleName(t.cancel());
    // QDialog gives Enter to an auto-default button, which could be Cancel. With this off on both
    // buttons, Enter in the field works through returnPressed alone.
    _cancel->setAutoDefault(false);
    _confirm = new QPushButton(this);
    _confirm->setObjectName(QStringLiteral("workspace-name-confirm"));
    setButtonText(_confirm, texts.confirmLabel);
    _confirm->setAutoDefault(false);
    buttons->addWidget(_cancel);
    buttons->addWidget(_confirm);
    column->addLayout(buttons);
    setFixedWidth(420);

    connect(_close, &QToolButton::clicked, this, &QDialog::reject);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &WorkspaceNameDialog::_confirmIfValid);
    connect(_field, &QLineEdit::returnPressed, this, &WorkspaceNameDialog::_confirmIfValid);
    connect(_field, &QLineEdit::textChanged, this, [this] { _confirm->setEnabled(_canConfirm()); });
    // The field was filled before textChanged was connected, so the first state has to be set by
    // hand; an empty initial name starts with the button off.
    _confirm->setEnabled(_canConfirm());
    _field->setFocus();
}

bool WorkspaceNameDialog::_canConfirm() const
{
    // Trimmed for the test only: three spaces are refused, while "db " passes and name() returns
    // it with its space.
    return !_field->text().trimmed().isEmpty();
}

void WorkspaceNameDialog::_confirmIfValid()
{
    if (_canConfirm())
        accept();
}

std::optional<QString> WorkspaceNameDialog::name() const
{
    if (result() != QDialog::Accepted)
        return std::nullopt;
    return _field->text();
}

QCoro::Task<std::optional<QString>> WorkspaceNameDialog::ask(QWidget* parent, WorkspaceFlowsView::NameDialog texts,
                                                             bool dark)
{
    auto* dialog = new WorkspaceNameDialog(texts, dark, parent);
    // The dialog can be deleted along with its parent during the wait, so after it the dialog is
    // reached only through this pointer.
    const QPointer<WorkspaceNameDialog> d(dialog);
    co_await runDialog(dialog);
    if (!d)
        co_return std::nullopt;
    const std::optional<QString> answer = d->name();
    d->deleteLater();
    co_return answer;
}

WorkspaceFlowDialogs::WorkspaceFlowDialogs(QWidget* panel, std::function<bool()> dark)
    : ViewPrompts(panel)
    , _panel(panel)
    , _dark(std::move(dark))
{}

bool WorkspaceFlowDialogs::isShown() const
{
    return !_panel.isNull();
}

QCoro::Task<std::optional<QString>> WorkspaceFlowDialogs::askName(NameDialog dialog)
{
    if (!_panel)
        co_return std::nullopt;
    // Without a dark callback the dialog opens light.
    co_return co_await WorkspaceNameDialog::ask(_panel, std::move(dialog), _dark && _dark());
}

} // namespace korvane
