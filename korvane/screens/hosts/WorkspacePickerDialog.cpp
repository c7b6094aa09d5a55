/*
 * Asks the user for one workspace out of a given list. The constructor fills a combo box from the
 * list in order, so a row number doubles as an index into `_workspaces`. The primary button ends
 * the dialog with accept, while Cancel and the close button end it with reject. The caller runs
 * the dialog and, once it is accepted, reads the answer through `chosen()`.
 */
#include "screens/hosts/WorkspacePickerDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

WorkspacePickerDialog::WorkspacePickerDialog(const QString& title, const QString& primaryLabel,
                                             QList<Workspace> workspaces, Workspace preselected, QWidget* parent)
    : QDialog(parent)
    , _workspaces(std::move(workspaces))
{
    setObjectName(QStringLiteral("workspace-picker"));
    applyTheme(this);
    setWindowTitle(title);
    setAccessibleName(title);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    // A long title (some languages say "Open SSH in Workspace" at length) wraps rather than being cut.
    QLabel* heading = titleLabel(title, this);
    heading->setWordWrap(true);
    header->addWidget(heading, 1);
    auto* close = new QToolButton(this);
    close->setText(QString(QChar(MaterialIcon::close)));
    close->setProperty("variant", "icon");
    close->setFocusPolicy(Qt::StrongFocus);
    close->setAccessibleName(t.close());
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(caption(t.workspace(), this));
    _list = new QComboBox(this);
    _list->setObjectName(QStringLiteral("workspace-list"));
    _list->setAccessibleName(t.workspace());
    _list->setPlaceholderText(t.selectWorkspace());
    for (const Workspace& w : _workspaces)
        _list->addItem(w.name, w.id);
    // `findData` gives -1 when the preselected workspace is not in the list, and `qMax` turns that
    // into row 0, the first workspace. With an empty list there is no row 0, so the index stays
    // -1.
    _list->setCurrentIndex(qMax(0, _list->findData(preselected.id)));
    column->addWidget(_list);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(t.cancel(), this);
    cancel->setProperty("variant", "text");
    cancel->setAccessibleName(t.cancel());
    _primary = new QPushButton(primaryLabel, this);
    _primary->setObjectName(QStringLiteral("workspace-open"));
    _primary->setAccessibleName(primaryLabel);
    _primary->setDefault(true);
    // Set by hand because the index was chosen before `currentIndexChanged` is connected below.
    _primary->setEnabled(_list->currentIndex() >= 0);
    buttons->addWidget(cancel);
    buttons->addWidget(_primary);
    column->addLayout(buttons);
    setFixedWidth(420);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_primary, &QPushButton::clicked, this, &QDialog::accept);
    connect(_list, &QComboBox::currentIndexChanged, this, [this](int i) { _primary->setEnabled(i >= 0); });
    _list->setFocus();
}

// Empty when no row is current, as with an empty list, so the caller has to check the result even
// after an accept.
std::optional<Workspace> WorkspacePickerDialog::chosen() const
{
    const int i = _list->currentIndex();
    if (i < 0 || i >= _workspaces.size())
        return std::nullopt;
    return _workspaces.at(i);
}

} // namespace korvane
