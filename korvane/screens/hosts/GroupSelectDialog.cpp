/*
 * Lists the groups a host can move to as one button each and closes on the first click.
 * groupChoicesFor() decides which groups are offered; the clicked group's id is kept in `_chosen`
 * and read by the caller after the dialog ends. Closing it in another way leaves `_chosen` empty.
 */
#include "screens/hosts/GroupSelectDialog.h"

#include "providers/hosts/HostsPanelRules.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/PlainText.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {
// Change it together with kNameWidth: 300 less 220 leaves 80 pixels for everything beside the
// name.
constexpr int kDialogWidth = 300;
constexpr int kNameWidth = 220; // the dialog's width less its margins, the colour bar and the button's padding
} // namespace

GroupSelectDialog::GroupSelectDialog(const Host& host, const QList<HostGroup>& groups, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("group-select"));
    applyTheme(this);
    setWindowTitle(host.groupId ? QStringLiteral("Move to Group") : QStringLiteral("Add to Group"));
    setAccessibleName(windowTitle());
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(windowTitle(), this));
    const QList<HostGroup> choices = groupChoicesFor(host, groups);
    if (choices.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No groups available"), this);
        none->setProperty("role", "muted");
        column->addWidget(none);
    }
    for (const HostGroup& group : choices) {
        auto* entry = new QPushButton(this);
        // The whole name when it fits, else its start and "…"; "&" is a letter of the name, not a shortcut mark.
        entry->setText(literalButtonText(entry->fontMetrics().elidedText(group.name, Qt::ElideRight, kNameWidth)));
        // The button may show a shortened name, so the tooltip and the accessible name carry the
        // whole one.
        entry->setToolTip(plainToolTip(group.name));
        entry->setProperty("variant", "text");
        entry->setAccessibleName(group.name);
        entry->setObjectName(QStringLiteral("group-choice-%1").arg(group.id));
        const QColor color = recordColor(group.color);
        entry->setStyleSheet(
            QStringLiteral("text-align:left; border-left:6px solid %1; padding-left:10px;").arg(color.name()));
        // Copied because `group` refers into the local list `choices`, which is gone by the time
        // of a click.
        const qint64 id = group.id;
        connect(entry, &QPushButton::clicked, this, [this, id] {
            // Set before accept(), so code that reacts to the dialog's end already finds the id.
            _chosen = id;
            accept();
        });
        column->addWidget(entry);
    }
    setFixedWidth(kDialogWidth);
}

} // namespace korvane
