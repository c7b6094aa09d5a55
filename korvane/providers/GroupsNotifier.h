#pragma once

#include "models/HostGroup.h"
#include "providers/StateHolder.h"
#include "utils/Json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// The account's host groups; same rules as HostsNotifier over "/hosts/groups". Deleting a group closes nothing.
class GroupsNotifier : public StateHolder<QList<HostGroup>> {
    Q_OBJECT
public:
    GroupsNotifier(ApiService& api, SentryReporter& reporter, QObject* parent = nullptr);

    QCoro::Task<> fetch();
    QCoro::Task<> create(Json body);
    QCoro::Task<> update(qint64 id, Json body);
    QCoro::Task<> remove(qint64 id);

private:
    ApiService& _api;
    SentryReporter& _reporter;
    QSet<QString> _reportedColors;
};

} // namespace korvane
