#pragma once

#include "providers/state/StateHolder.h"
#include "providers/state/UnreadableRecords.h"
#include "utils/Json.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// The requests of one account record list at `path` ("/hosts"): the list, and the read, create, update and
// remove of one record ("<path>/<id>"). Failures of the REST client reach the caller unchanged.
class RecordListRequests {
public:
    RecordListRequests(ApiService& api, QString path);

    const QString& path() const noexcept { return _path; }
    // GET <path>; the answer is a JSON array (ApiFormatException otherwise).
    QCoro::Task<Json> list();
    // GET <path>/<id>: the record as the service has it now.
    QCoro::Task<Json> get(qint64 id);
    QCoro::Task<> create(Json body);
    QCoro::Task<> update(qint64 id, Json body);
    QCoro::Task<> remove(qint64 id);

private:
    ApiService& _api;
    QString _path;
};

// One account record list kept as the service has it: `Record::fromJson` for each row, in the service's order;
// initially empty.
//
// Every change goes to the service first and is followed by a full reread; nothing edits the list in place.
// A row that cannot be read (Record::fromJson fails: a missing id, a wrong type, a port out of range) is left
// out and reported once (UnreadableRecords.h, `feature` / `<feature>.readRecord`); every other row is listed,
// and unreadable() says which rows the published list left out. A failed request, or an answer that is not a
// list, fails the operation to its caller and keeps the previous list, publishing nothing; when a change
// succeeded and the reread failed, the change has been made but the operation still fails. The live
// channel's pushes call fetch() (the live refresh).
//
// A store adds its own steps through the hooks: what the read rows become (_read, e.g. sealed items opened)
// and what follows a removal before the reread (_removed). UI thread only; overlapping reads are not
// serialised: the last to complete publishes.
template <typename Record>
class RecordListHolder : public StateHolder<QList<Record>> {
public:
    // `feature` tags the reports of unreadable rows ("<feature>.readRecord"); `operationPrefix` names their
    // operation when it is not the feature ("portForwarding" for "port_forwarding").
    RecordListHolder(ApiService& api, SentryReporter& reporter, QString path, const QString& feature,
                     QObject* parent = nullptr, const QString& operationPrefix = QString())
        : StateHolder<QList<Record>>(QList<Record>{}, parent)
        , _requests(api, path)
        , _unreadableReports(reporter, feature,
                             (operationPrefix.isEmpty() ? feature : operationPrefix) + QStringLiteral(".readRecord"),
                             path)
    {}

    // GET <path>; each readable row through Record::fromJson, then _read (with those rows).
    QCoro::Task<> fetch()
    {
        QPointer<StateHolderBase> self(this);
        const Json rows = co_await _requests.list();
        if (!self)
            co_return;
        QList<UnreadableRecord> unreadable;
        Json readable;
        QList<Record> records = readRecordRows<Record>(
            rows, [](const Json& row) { return Record::fromJson(row); }, unreadable, &readable);
        QList<Record> next = co_await _read(std::move(records), readable);
        if (!self)
            co_return;
        _unreadableReports.report(unreadable);
        _unreadable = std::move(unreadable);
        this->publish(std::move(next));
    }

    // The rows that the published list left out, in the service's order (set with each publication).
    const QList<UnreadableRecord>& unreadable() const noexcept { return _unreadable; }

    // POST <path> with the body as given, then fetch.
    QCoro::Task<> create(Json body)
    {
        QPointer<StateHolderBase> self(this);
        co_await _requests.create(std::move(body));
        if (self)
            co_await fetch();
    }

    // PUT <path>/<id>, then fetch.
    QCoro::Task<> update(qint64 id, Json body)
    {
        QPointer<StateHolderBase> self(this);
        co_await _requests.update(id, std::move(body));
        if (self)
            co_await fetch();
    }

    // DELETE <path>/<id>, then _removed(id), then fetch.
    QCoro::Task<> remove(qint64 id)
    {
        QPointer<StateHolderBase> self(this);
        co_await _requests.remove(id);
        if (!self)
            co_return;
        _removed(id);
        co_await fetch();
    }

    const QString& path() const noexcept { return _requests.path(); }

protected:
    // The list to publish from the rows as read (`rows`: the readable rows of the answer, in its order, one for
    // each record). A failure keeps the previous list. The default publishes them as read.
    virtual QCoro::Task<QList<Record>> _read(QList<Record> records, const Json& rows)
    {
        (void)rows;
        co_return records;
    }
    // After the service removed the record, before the reread.
    virtual void _removed(qint64 id) { (void)id; }

    RecordListRequests& requests() noexcept { return _requests; }

private:
    RecordListRequests _requests;
    UnreadableRecordReports _unreadableReports;
    QList<UnreadableRecord> _unreadable;
};

} // namespace korvane
