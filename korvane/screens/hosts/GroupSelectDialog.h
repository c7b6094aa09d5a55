#pragma once

#include "models/Host.h"
#include "models/HostGroup.h"

#include <QDialog>
#include <QList>

#include <optional>

namespace korvane {

// "Add to Group" / "Move to Group": one entry per group the host may move to; a choice closes it.
class GroupSelectDialog : public QDialog {
    Q_OBJECT
public:
    GroupSelectDialog(const Host& host, const QList<HostGroup>& groups, QWidget* parent);
    std::optional<qint64> chosen() const { return _chosen; }

private:
    std::optional<qint64> _chosen;
};

} // namespace korvane
