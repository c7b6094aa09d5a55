#include "services/KnownHostsService.h"

#include "models/JsonFields.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/ssh/SshConnection.h"
#include "utils/Json.h"
#include "utils/PortNumber.h"

namespace korvane {

namespace {

// The stored value could not be read; the text names the reason, never the stored value.
class KnownHostsFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text member: absent or null is the empty text; another type leaves it unread.
std::optional<QString> textMember(const Json& object, const char* key)
{
    const Json* v = json_fields::find(object, key);
    if (!v || v->is_null())
        return QString();
    if (!v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

// "port": absent or null is 22; anything but an integer from 1 to 65535 leaves it unread.
std::optional<int> portMember(const Json& object)
{
    const Json* v = json_fields::find(object, "port");
    if (!v || v->is_null())
        return 22;
    const std::optional<qint64> number = json_fields::exactInt(*v);
    const std::optional<quint16> port = number ? portNumber(*number) : std::nullopt;
    if (!port)
        return std::nullopt;
    return int(*port);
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

// One stored element: an entry that reads, or one kept as it was stored with what it still tells.
struct StoredEntry {
    std::optional<KnownHost> host;
    Json raw;
    std::optional<QString> namedHost; // unreadable: the host it names; none: it names no host
    std::optional<int> namedPort;     // unreadable: its port, when that reads

    static StoredEntry read(const Json& item)
    {
        StoredEntry e;
        e.raw = item;
        if (!item.is_object())
            return e;
        e.namedHost = textMember(item, "hostname");
        e.namedPort = portMember(item);
        const std::optional<QString> algorithm = textMember(item, "algorithm");
        const std::optional<QString> fingerprint = textMember(item, "fingerprint");
        const std::optional<QString> addedAt = textMember(item, "addedAt");
        if (e.namedHost && e.namedPort && algorithm && fingerprint && addedAt)
            e.host = KnownHost{*e.namedHost, *e.namedPort, *algorithm, *fingerprint, *addedAt};
        return e;
    }
    // An unreadable element that may stand for this host and port.
    bool covers(const QString& hostname, int port) const
    {
        return !host && (!namedHost || (*namedHost == hostname && (!namedPort || *namedPort == port)));
    }
    // add() and remove() answer for exactly this host: its unreadable entries go with the readable one.
    bool answeredBy(const QString& hostname, int port) const
    {
        return host ? host->hostname == hostname && host->port == port
                    : namedHost && *namedHost == hostname && (!namedPort || *namedPort == port);
    }
};

} // namespace

struct KnownHostsService::Stored {
    QList<StoredEntry> entries;
    std::optional<QString> unreadableText; // the whole stored value, when it is no array of entries

    bool covers(const QString& hostname, int port) const
    {
        return unreadableText ||
            std::any_of(entries.begin(), entries.end(), [&](const StoredEntry& e) { return e.covers(hostname, port); });
    }
};

QString fingerprintText(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex(':'));
}

QString sha256FingerprintText(const QByteArray& digest)
{
    return QStringLiteral("SHA256:") +
        QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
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

KnownHostsService::Stored KnownHostsService::_read()
{
    Stored out;
    const std::optional<QString> stored = _preferences.text(QString::fromLatin1(storageKey));
    if (!stored)
        return out;
    const std::optional<Json> doc = parseBoundedJson(stored->toStdString());
    const char* why = nullptr;
    if (!doc) {
        why = "ssh_known_hosts: not JSON";
    } else if (!doc->is_array()) {
        why = "ssh_known_hosts: not a JSON array";
    } else {
        qsizetype unreadable = 0;
        for (const Json& item : *doc) {
            out.entries.append(StoredEntry::read(item));
            unreadable += out.entries.last().host ? 0 : 1;
        }
        if (unreadable > 0)
            why = "ssh_known_hosts: an entry cannot be read";
    }
    if (!doc || !doc->is_array())
        out.unreadableText = *stored;
    if (why && !_reportedUnreadable) {
        _reportedUnreadable = true;
        _reporter.captureCaught(KnownHostsFormatError(why), QStringLiteral("terminal"),
                                QStringLiteral("knownHosts.read"));
    }
    return out;
}

void KnownHostsService::_write(const Stored& stored)
{
    // What names no host cannot be answered for by any one key: it is kept aside for a person to look at.
    Json setAside = Json::array();
    Json array = Json::array();
    for (const StoredEntry& e : stored.entries) {
        if (e.host)
            array.push_back(toJson(*e.host));
        else if (e.namedHost)
            array.push_back(e.raw);
        else
            setAside.push_back(e.raw);
    }
    if (stored.unreadableText)
        _preferences.setText(QString::fromLatin1(backupKey), *stored.unreadableText);
    else if (!setAside.empty())
        _preferences.setText(QString::fromLatin1(backupKey), QString::fromStdString(setAside.dump()));
    _preferences.setText(QString::fromLatin1(storageKey), QString::fromStdString(array.dump()));
}

QCoro::Task<QList<KnownHost>> KnownHostsService::getAll()
{
    QList<KnownHost> out;
    for (const StoredEntry& e : _read().entries)
        if (e.host)
            out.append(*e.host);
    co_return out;
}

QCoro::Task<std::optional<KnownHost>> KnownHostsService::find(QString host, int port)
{
    const QString key = host + QLatin1Char(':') + QString::number(port);
    for (const StoredEntry& e : _read().entries)
        if (e.host && e.host->key() == key)
            co_return *e.host;
    co_return std::nullopt;
}

QCoro::Task<KnownHostsService::Verdict> KnownHostsService::verify(QString host, int port, QString algorithm,
                                                                  QString fingerprint)
{
    const Stored stored = _read();
    const QString key = host + QLatin1Char(':') + QString::number(port);
    for (const StoredEntry& e : stored.entries)
        if (e.host && e.host->key() == key)
            co_return e.host->fingerprint == fingerprint&& e.host->algorithm == algorithm ? Verdict::Trusted
                                                                                          : Verdict::Changed;
    // A key the store may hold but cannot read is not a first meeting.
    co_return stored.covers(host, port) ? Verdict::Changed : Verdict::Unknown;
}

QCoro::Task<> KnownHostsService::add(KnownHost host)
{
    Stored stored = _read();
    stored.entries.removeIf([&host](const StoredEntry& e) { return e.answeredBy(host.hostname, host.port); });
    stored.entries.append(StoredEntry{.host = std::move(host)});
    _write(stored);
    co_return;
}

QCoro::Task<> KnownHostsService::remove(QString host, int port)
{
    Stored stored = _read();
    stored.entries.removeIf([&](const StoredEntry& e) { return e.answeredBy(host, port); });
    _write(stored);
    co_return;
}

} // namespace korvane
