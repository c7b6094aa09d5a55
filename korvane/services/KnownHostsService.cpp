#include "services/KnownHostsService.h"

#include "models/JsonFields.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "utils/Json.h"

namespace korvane {

namespace {

// The stored value could not be read; the text names the reason, never the stored value.
class KnownHostsFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

KnownHost fromJson(const Json& object)
{
    KnownHost h;
    h.hostname = json_fields::optionalText(object, "hostname").value_or(QString());
    const Json* port = json_fields::find(object, "port");
    if (port && !port->is_null()) {
        if (!port->is_number_integer())
            throw KnownHostsFormatError("ssh_known_hosts: \"port\" is not an integer");
        const auto value = port->get<qint64>();
        if (value < 0 || value > 65535)
            throw KnownHostsFormatError("ssh_known_hosts: \"port\" is out of range");
        h.port = int(value);
    }
    h.algorithm = json_fields::optionalText(object, "algorithm").value_or(QString());
    h.fingerprint = json_fields::optionalText(object, "fingerprint").value_or(QString());
    h.addedAt = json_fields::optionalText(object, "addedAt").value_or(QString());
    return h;
}

Json toJson(const KnownHost& h)
{
    Json o = Json::object();
    o["hostname"] = h.hostname.toStdString();
    o["port"] = h.port;
    o["algorithm"] = h.algorithm.toStdString();
    o["fingerprint"] = h.fingerprint.toStdString();
    o["addedAt"] = h.addedAt.toStdString();
    return o;
}

} // namespace

QString fingerprintText(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex(':'));
}

KnownHostsService::KnownHostsService(Preferences& preferences, SentryReporter& reporter, std::function<QDateTime()> now)
    : _preferences(preferences)
    , _reporter(reporter)
    , _now(std::move(now))
{}

QString KnownHostsService::nowText() const
{
    return _now().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QList<KnownHost> KnownHostsService::_read()
{
    const std::optional<QString> stored = _preferences.text(QString::fromLatin1(storageKey));
    if (!stored)
        return {};
    try {
        const std::optional<Json> doc = parseBoundedJson(stored->toStdString());
        if (!doc)
            throw KnownHostsFormatError("ssh_known_hosts: not JSON");
        if (!doc->is_array())
            throw KnownHostsFormatError("ssh_known_hosts: not a JSON array");
        QList<KnownHost> out;
        for (const Json& item : *doc) {
            if (!item.is_object())
                throw KnownHostsFormatError("ssh_known_hosts: an entry is not an object");
            out.append(fromJson(item));
        }
        return out;
    } catch (const std::exception& e) {
        // Keep what was there for a person to look at, then start again from an empty store.
        _preferences.setText(QString::fromLatin1(backupKey), *stored);
        _preferences.remove(QString::fromLatin1(storageKey));
        _reporter.captureCaught(e, QStringLiteral("terminal"), QStringLiteral("knownHosts.read"));
        return {};
    }
}

void KnownHostsService::_saveAll(const QList<KnownHost>& hosts)
{
    Json array = Json::array();
    for (const KnownHost& h : hosts)
        array.push_back(toJson(h));
    _preferences.setText(QString::fromLatin1(storageKey), QString::fromStdString(array.dump()));
}

QCoro::Task<QList<KnownHost>> KnownHostsService::getAll()
{
    co_return _read();
}

QCoro::Task<std::optional<KnownHost>> KnownHostsService::find(QString host, int port)
{
    const QString key = host + QLatin1Char(':') + QString::number(port);
    for (const KnownHost& h : _read())
        if (h.key() == key)
            co_return h;
    co_return std::nullopt;
}

QCoro::Task<KnownHostsService::Verdict> KnownHostsService::verify(QString host, int port, QString algorithm,
                                                                  QString fingerprint)
{
    const std::optional<KnownHost> entry = co_await find(host, port);
    if (!entry)
        co_return Verdict::Unknown;
    co_return entry->fingerprint == fingerprint && entry->algorithm == algorithm ? Verdict::Trusted : Verdict::Changed;
}

QCoro::Task<> KnownHostsService::add(KnownHost host)
{
    QList<KnownHost> hosts = _read();
    const QString key = host.key();
    hosts.removeIf([&key](const KnownHost& h) { return h.key() == key; });
    hosts.append(std::move(host));
    _saveAll(hosts);
    co_return;
}

QCoro::Task<> KnownHostsService::remove(QString host, int port)
{
    QList<KnownHost> hosts = _read();
    hosts.removeIf([&](const KnownHost& h) { return h.hostname == host && h.port == port; });
    _saveAll(hosts);
    co_return;
}

QCoro::Task<bool> checkHostKey(KnownHostsService& store, QString host, int port, QString algorithm, QByteArray md5,
                               HostKeyAsk ask, std::function<bool()> stillShown)
{
    auto shown = [&stillShown] { return !stillShown || stillShown(); };
    const QString fingerprint = fingerprintText(md5);
    const KnownHostsService::Verdict verdict = co_await store.verify(host, port, algorithm, fingerprint);
    if (verdict == KnownHostsService::Verdict::Trusted)
        co_return true;
    if (!shown() || !ask)
        co_return false;
    const bool accepted =
        co_await ask(HostKeyPrompt{host, port, algorithm, fingerprint, verdict == KnownHostsService::Verdict::Changed});
    if (!accepted || !shown())
        co_return false;
    co_await store.add(KnownHost{host, port, algorithm, fingerprint, store.nowText()});
    co_return true;
}

} // namespace korvane
