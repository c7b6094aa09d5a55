#include "screens/hosts/GroupSelectDialog.h"

#include "providers/hosts/HostsPanelRules.h"
#include "screens/hosts/DialogParts.h"
#include "utils/ColorUtils.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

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
        auto* entry = new QPushButton(group.name, this);
        entry->setProperty("variant", "text");
        entry->setAccessibleName(group.name);
        entry->setObjectName(QStringLiteral("group-choice-%1").arg(group.id));
        QColor color(QString::fromLatin1(kDefaultRecordColor));
        try {
            color = hexToColor(group.color);
        } catch (const ColorFormatError&) {}
        entry->setStyleSheet(
            QStringLiteral("text-align:left; border-left:6px solid %1; padding-left:10px;").arg(color.name()));
        const qint64 id = group.id;
        connect(entry, &QPushButton::clicked, this, [this, id] {
            _chosen = id;
            accept();
        });
        column->addWidget(entry);
    }
    setFixedWidth(300);
}

} // namespace korvane
