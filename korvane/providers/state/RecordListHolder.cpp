/*
 * Turns the operations on one record list into REST calls and keeps no records itself. Nothing is
 * caught here, so a failed change leaves the holder's coroutine by exception before its reread.
 */
#include "providers/state/RecordListHolder.h"

#include "services/ApiService.h"

namespace korvane {

namespace {

QString idPath(const QString& base, qint64 id)
{
    // "/hosts" and 7 give "/hosts/7"; the base must come without a trailing slash.
    return base + QLatin1Char('/') + QString::number(id);
}

} // namespace

RecordListRequests::RecordListRequests(ApiService& api, QString path)
    : _api(api)
    , _path(std::move(path))
{}

QCoro::Task<Json> RecordListRequests::list()
{
    co_return co_await _api.getList(_path);
}

QCoro::Task<Json> RecordListRequests::get(qint64 id)
{
    co_return co_await _api.get(idPath(_path, id));
}

QCoro::Task<> RecordListRequests::create(Json body)
{
    co_await _api.post(_path, std::move(body));
}

QCoro::Task<> RecordListRequests::update(qint64 id, Json body)
{
    co_await _api.put(idPath(_path, id), std::move(body));
}

QCoro::Task<> RecordListRequests::remove(qint64 id)
{
    co_await _api.deleteResource(idPath(_path, id));
}

} // namespace korvane
