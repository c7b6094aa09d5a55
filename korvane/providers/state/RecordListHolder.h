#pragma once

#include "providers/state/StateHolder.h"
#include "utils/Json.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;

// The requests of one account record list at `path` ("/hosts"): the list, and the create, update and remove
// of one record ("<path>/<id>"). Failures of the REST client reach the caller unchanged.
class RecordListRequests {
public:
    RecordListRequests(ApiService& api, QString path);

    const QString& path() const noexcept { return _path; }
    // GET <path>; the answer is a JSON array (ApiFormatException otherwise).
    QCoro::Task<Json> list();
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
// A failed request or a malformed row (JsonTypeError) fails the operation to its caller and keeps the
// previous list, publishing nothing; when a change succeeded and the reread failed, the change has been made
// but the operation still fails. The live channel's pushes call fetch() (the live refresh).
//
// A store adds its own steps through the hooks: what the read rows become (_read, e.g. sealed items opened)
// and what follows a removal before the reread (_removed). UI thread only; overlapping reads are not
// serialised: the last to complete publishes.
template <typename Record>
class RecordListHolder : public StateHolder<QList<Record>> {
public:
    RecordListHolder(ApiService& api, QString path, QObject* parent = nullptr)
        : StateHolder<QList<Record>>(QList<Record>{}, parent)
        , _requests(api, std::move(path))
    {}

    // GET <path>; each row through Record::fromJson, then _read.
    QCoro::Task<> fetch()
    {
        QPointer<StateHolderBase> self(this);
        const Json rows = co_await _requests.list();
        if (!self)
            co_return;
        QList<Record> records;
        records.reserve(qsizetype(rows.size()));
        for (const Json& row : rows)
            records.append(Record::fromJson(row));
        QList<Record> next = co_await _read(std::move(records), rows);
        if (!self)
            co_return;
        this->publish(std::move(next));
    }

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
    // The list to publish from the rows as read (`rows`: the answer they came from). A failure keeps the
    // previous list. The default publishes them as read.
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
};

} // namespace korvane
