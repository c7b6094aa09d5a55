#pragma once

#include "models/Device.h"
#include "providers/state/StateHolder.h"
#include "providers/state/UnreadableRecords.h"
#include "utils/Json.h"

#include <QList>
#include <QString>

#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// The devices of the account's private network, in the service's order; initially empty.
//
// fetch, remove, rename and generateAuthKey report every failure ("machines" / "machines.<operation>") and
// rethrow it to the caller; a failing reread inside remove or rename is therefore reported twice. Rows that are
// not objects, or have no id, are left out and reported once each ("machines.parseRow", UnreadableRecords.h);
// unreadable() says which rows the published list left out. updateVpnStatus and removeVpnDevice change the
// list locally for the live channel's "vpn-status" events; a later reread replaces their effect.
// Lives from the first read of devicesProvider to the end of the process; UI thread only.
class DevicesNotifier : public StateHolder<QList<Device>> {
    Q_OBJECT
public:
    DevicesNotifier(ApiService& api, SentryReporter& reporter, QObject* parent = nullptr);
    ~DevicesNotifier() override;

    // GET "/machines"; the usable rows replace the list.
    virtual QCoro::Task<> fetch();
    // DELETE "/machines/<id>" (the id as one path segment), then fetch.
    QCoro::Task<> remove(QString id);
    // PUT "/machines/<id>/rename" {"name": name}, then fetch.
    QCoro::Task<> rename(QString id, QString name);
    // POST "/machines/auth-key" without a body; the answer as it came ("key", "expiresAt", "linuxCommand").
    QCoro::Task<Json> generateAuthKey();

    // Every device named exactly `hostname`, or holding `ip` among its addresses, becomes online when
    // status is "connected", else offline. Publishes also when nothing matched.
    void updateVpnStatus(const QString& hostname, const QString& status, const QString& ip);
    // Drops the devices whose name matches `hostname` (trimmed, any case) or whose addresses hold `ip`
    // (trimmed). Both blank: nothing happens and nothing is published.
    void removeVpnDevice(const QString& hostname, const QString& ip);

    // The rows of the last successful fetch that its list left out (set with that publication).
    const QList<UnreadableRecord>& unreadable() const noexcept { return _unreadable; }

protected:
    // For a stand-in that overrides fetch() in the sign-in flow's tests: no service behind it; every other
    // operation fails with std::logic_error.
    explicit DevicesNotifier(QObject* parent = nullptr);

private:
    QCoro::Task<> _fetch();
    void _requireService() const;

    ApiService* _api = nullptr;
    SentryReporter* _reporter = nullptr;
    std::unique_ptr<UnreadableRecordReports> _unreadableReports; // none without a service
    QList<UnreadableRecord> _unreadable;
};

// A device row that the list cannot hold (not an object, or without an id).
class DeviceRowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace korvane
