#pragma once

#include "models/Host.h"
#include "providers/hosts/HostTabsCloser.h"
#include "providers/state/RecordListHolder.h"
#include "utils/Json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// The account's hosts over "/hosts", with the rules of RecordListHolder. A row whose "color" the views cannot
// show is read with the default colour and reported once per host and value ("hosts" / "hosts.readColor").
// Deleting a host closes its tabs before the reread.
//
// Lives from the first read of hostsProvider to the end of the process; UI thread only.
class HostsNotifier : public RecordListHolder<Host> {
    Q_OBJECT
public:
    HostsNotifier(ApiService& api, SentryReporter& reporter, HostTabsCloser* tabs, QObject* parent = nullptr);

protected:
    QCoro::Task<QList<Host>> _read(QList<Host> hosts, const Json& rows) override;
    void _removed(qint64 id) override;

private:
    SentryReporter& _reporter;
    HostTabsCloser* _tabs;
    QSet<QString> _reportedColors;
};

// GET "/hosts/<id>": one host record as the service has it now, sealed credentials included (what a connection
// to the host opens). The one place a host is fetched by its id; failures of the REST client reach the caller.
QCoro::Task<Json> fetchHostRecord(ApiService& api, qint64 hostId);

// A record colour the views cannot show: reported once per record, never thrown to a caller.
class RecordColorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reports each row of `rows` whose "color" was read as the default colour, once per (record id, value) in
// `reported` (the store's memory): feature `feature`, operation "<feature>.readColor", context {idKey, "color"}.
void reportMalformedColors(SentryReporter& reporter, QSet<QString>& reported, const Json& rows, const char* feature,
                           const char* idKey);

} // namespace korvane
