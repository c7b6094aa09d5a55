#pragma once

#include "models/Host.h"
#include "providers/HostTabsCloser.h"
#include "providers/StateHolder.h"
#include "utils/Json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// The account's hosts, in the order the service returned them; initially empty.
//
// Every change goes to the service first and is followed by a full reread ("/hosts"); nothing edits the list
// in place. A failed request or a malformed row fails the operation to its caller and keeps the previous list;
// when a change succeeded and the reread failed, the change has been made but the operation still fails.
// A row whose "color" the views cannot show is read with the default colour and reported once per host and
// value ("hosts" / "hosts.readColor").
//
// Lives from the first read of hostsProvider to the end of the process; UI thread only. Overlapping reads are
// not serialised: the last to complete publishes.
class HostsNotifier : public StateHolder<QList<Host>> {
    Q_OBJECT
public:
    HostsNotifier(ApiService& api, SentryReporter& reporter, HostTabsCloser* tabs, QObject* parent = nullptr);

    // GET "/hosts"; each row through Host::fromJson.
    QCoro::Task<> fetch();
    // POST "/hosts" with the body as given, then fetch.
    QCoro::Task<> create(Json body);
    // PUT "/hosts/<id>", then fetch.
    QCoro::Task<> update(qint64 id, Json body);
    // DELETE "/hosts/<id>", then close the host's tabs, then fetch.
    QCoro::Task<> remove(qint64 id);

private:
    ApiService& _api;
    SentryReporter& _reporter;
    HostTabsCloser* _tabs;
    QSet<QString> _reportedColors;
};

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
