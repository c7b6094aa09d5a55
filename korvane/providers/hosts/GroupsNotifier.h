#pragma once

#include "models/HostGroup.h"
#include "providers/state/RecordListHolder.h"
#include "utils/Json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// The account's host groups; same rules as HostsNotifier over "/hosts/groups". Deleting a group closes nothing.
class GroupsNotifier : public RecordListHolder<HostGroup> {
    Q_OBJECT
public:
    GroupsNotifier(ApiService& api, SentryReporter& reporter, QObject* parent = nullptr);

protected:
    QCoro::Task<QList<HostGroup>> _read(QList<HostGroup> groups, const Json& rows) override;

private:
    SentryReporter& _reporter;
    QSet<QString> _reportedColors;
};

} // namespace korvane
