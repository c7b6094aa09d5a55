/*
 * Turns failures into crash reports and posts them over HTTP. SentryReporter describes an
 * exception, joins it with the release, tags, context and recent breadcrumbs in a SentryEvent, and
 * hands that to its transport. HttpSentryTransport wraps the event's JSON in an envelope and posts
 * it to the address SentryDsn::parse built from the project key. Without a transport, events are
 * built and then dropped. Breadcrumbs stay in the reporter and are copied into each event, so a
 * step shows up only in failures captured after it was added.
 */
#include "SentryReporter.h"

#include "utils/StackTrace.h"

#include <QCoreApplication>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <QUuid>

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <typeinfo>

namespace korvane {

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

// Compared as substrings of the lower-cased key, so a new entry has to be written in lower case or
// it will not match.
constexpr std::array<QStringView, 9> kSecretKeyParts = {
    u"password",         u"passphrase",    u"token",   u"secret", u"private_key",
    u"credential_value", u"authorization", u"api_key", u"cookie",
};

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString utcTimestamp(const QDateTime& time)
{
    // Converted to UTC first, so that the text ends in "Z" whatever zone the time was given in.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString demangle(const char* name)
{
    if (!name)
        return QStringLiteral("unknown");
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. When it
    // reports a failure the mangled name is used as it is.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && demangled ? QString::fromUtf8(demangled.get()) : QString::fromUtf8(name);
}

QString clientVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // The fallback keeps texts built from the version complete: the default release becomes
    // "korvane@0".
    return version.isEmpty() ? QStringLiteral("0") : version;
}

// Declared ahead because the two conversions call each other.
Json variantToJson(const QVariant& value);

Json jsonValueToJson(const QJsonValue& value)
{
    return variantToJson(value.toVariant());
}

// The plain conversion, used for values that pass unchanged (and inside lists and maps).
Json variantToJson(const QVariant& value)
{
    // Types with a direct JSON counterpart are handled here, with lists and maps converted item by
    // item through recursion. Signed and unsigned integers are kept apart so that a large unsigned
    // value does not turn negative.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return utf8(value.toString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json array = Json::array();
        for (const QVariant& item : value.toList())
            array.push_back(variantToJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[utf8(it.key())] = variantToJson(it.value());
        return object;
    }
    case QMetaType::QVariantHash: {
        Json object = Json::object();
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            object[utf8(it.key())] = variantToJson(it.value());
        return object;
    }
    // toVariant() unwraps the value into a plain type, never another QJsonValue, so this recursion
    // ends; a JSON null comes back as Nullptr and an undefined value as UnknownType.
    case QMetaType::QJsonValue:
        return jsonValueToJson(value.toJsonValue());
    case QMetaType::QJsonObject:
        return variantToJson(value.toJsonObject().toVariantMap());
    case QMetaType::QJsonArray:
        return variantToJson(value.toJsonArray().toVariantList());
    default:
        break;
    }
    // Any other value is sent as its text form.
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return utf8(value.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QDate:
        return utf8(value.toDate().toString(Qt::ISODate));
    case QMetaType::QTime:
        return utf8(value.toTime().toString(Qt::ISODateWithMs));
    case QMetaType::QUrl:
        // The password part of the address is left out of the text.
        return utf8(value.toUrl().toString(QUrl::RemovePassword));
    default:
        break;
    }
    if (value.canConvert<QString>())
        return utf8(value.toString());
    // A type without a text form is named instead of lost: a QSize becomes "<QSize>".
    return utf8(QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName())));
}

bool isSecretKey(const QString& key)
{
    // Case is ignored and a part may stand anywhere in the key: "sessionToken" becomes
    // "sessiontoken", which contains "token". Harmless names such as "tokenCount" match as well.
    const QString lower = key.toLower();
    for (QStringView part : kSecretKeyParts) {
        if (lower.contains(part))
            return true;
    }
    return false;
}

} // namespace

// ---- SentryDsn ------------------------------------------------------------------------------------------

std::optional<SentryDsn> SentryDsn::parse(const QString& text, QString* why)
{
    // Every refusal goes through here; the reason is written only when the caller passed somewhere
    // to put it, so why may be null.
    auto refuse = [why](const QString& reason) -> std::optional<SentryDsn> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return refuse(QStringLiteral("no project key"));
    // Strict mode rejects malformed input rather than repairing it. QUrl lower-cases the scheme,
    // so comparing with lower-case names is enough.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
        return refuse(QStringLiteral("the project key is not an http(s) address"));
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    if (!hex32.match(url.userName()).hasMatch())
        return refuse(QStringLiteral("the project key's public key is not 32 hexadecimal digits"));
    // The last path segment is the project number, and what precedes it is kept as a prefix.
    // "/base/42/" loses its final slash, the last remaining slash is at 5, and the number is "42".
    // A path of slashes alone is chopped to nothing and refused below, because no slash is found.
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString projectId = path.mid(slash + 1);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (slash < 0 || !digits.match(projectId).hasMatch())
        return refuse(QStringLiteral("the project key names no project number"));

    SentryDsn dsn;
    dsn.dsn = trimmed;
    dsn.publicKey = url.userName().toLower();
    dsn.projectId = projectId;
    // Built afresh rather than copied from url, so the key in the user part does not get into the
    // request address. With "/base/42" the path becomes "/base/api/42/envelope/"; with "/42" the
    // prefix is empty. A missing port is -1, which leaves the scheme's default in force.
    QUrl envelope;
    envelope.setScheme(url.scheme());
    envelope.setHost(url.host());
    envelope.setPort(url.port());
    envelope.setPath(path.left(slash) + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    dsn.envelopeUrl = envelope;
    return dsn;
}

// ---- SentryEvent ----------------------------------------------------------------------------------------

Json SentryEvent::toJson() const
{
    Json json = Json::object();
    json["event_id"] = utf8(eventId);
    json["timestamp"] = utf8(utcTimestamp(timestamp));
    json["platform"] = "native";
    json["level"] = utf8(level);
    json["environment"] = utf8(environment);
    json["release"] = utf8(release);
    json["sdk"] = {{"name", "korvane.crash-reporter"}, {"version", utf8(clientVersion())}};

    // The tags object is sent even when both values are absent; it is then empty.
    Json tags = Json::object();
    if (feature)
        tags["feature"] = utf8(*feature);
    if (operation)
        tags["operation"] = utf8(*operation);
    json["tags"] = tags;

    if (korvaneContext)
        json["contexts"] = {{"korvane", *korvaneContext}};

    // stackTrace is read from its end: with "inner", "middle", "main" the frames go out as "main",
    // "middle", "inner". Without frames the "stacktrace" key is left out altogether.
    Json frames = Json::array();
    for (auto it = stackTrace.crbegin(); it != stackTrace.crend(); ++it) // the service wants outermost first
        frames.push_back({{"function", utf8(*it)}});
    Json exception = {{"type", utf8(exceptionType)}, {"value", utf8(exceptionValue)}};
    if (!frames.empty())
        exception["stacktrace"] = {{"frames", frames}};
    // Json turns a brace list of pairs that start with a string into an object. Json::array is
    // spelled out so that the single exception is sure to become a list of one.
    json["exception"] = {{"values", Json::array({exception})}};

    Json crumbs = Json::array();
    for (const SentryBreadcrumb& crumb : breadcrumbs) {
        crumbs.push_back({
            {"timestamp", utf8(utcTimestamp(crumb.timestamp))},
            {"type", "default"},
            {"category", utf8(crumb.category)},
            {"message", utf8(crumb.message)},
            {"level", utf8(crumb.level)},
            {"data", crumb.data},
        });
    }
    json["breadcrumbs"] = {{"values", crumbs}};
    return json;
}

// ---- transports -----------------------------------------------------------------------------------------

HttpSentryTransport::HttpSentryTransport(SentryDsn dsn, std::chrono::milliseconds deadline)
    : _dsn(std::move(dsn))
    , _deadline(deadline)
{
    // Redirects are followed, except from https down to http.
    _nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// The manager deletes the replies still under way without finishing them; nothing waits for them.
HttpSentryTransport::~HttpSentryTransport() = default;

QByteArray HttpSentryTransport::buildEnvelope(const SentryEvent& event, const SentryDsn& dsn)
{
    // Compact output is required, because line breaks separate the parts of the envelope; breaks
    // inside strings are escaped by the dump. The replace handler substitutes invalid UTF-8, where
    // the default would throw and lose the report.
    const auto dump = [](const Json& json) {
        return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
    };
    // Serialized once and reused below, so that the announced length is the exact byte count of
    // what is sent, without the closing line break.
    const QByteArray payload = dump(event.toJson());
    const Json header = {
        {"event_id", utf8(event.eventId)},
        {"sent_at", utf8(utcTimestamp(QDateTime::currentDateTimeUtc()))},
        {"dsn", utf8(dsn.dsn)},
    };
    const Json itemHeader = {
        {"type", "event"},
        {"length", payload.size()},
        {"content_type", "application/json"},
    };
    // Three lines: the envelope header, the item header and the event itself.
    return dump(header) + '\n' + dump(itemHeader) + '\n' + payload + '\n';
}

void HttpSentryTransport::send(SentryEvent event) noexcept
{
    try {
        QNetworkRequest request(_dsn.envelopeUrl);
        // Zero turns off Qt's own transfer timeout, which restarts whenever data moves. The timer
        // below limits the whole request instead.
        request.setTransferTimeout(0);
        request.setRawHeader("Content-Type", "application/x-sentry-envelope");
        request.setRawHeader("X-Sentry-Auth",
                             QStringLiteral("Sentry sentry_version=7, sentry_client=korvane/%1, sentry_key=%2")
                                 .arg(clientVersion(), _dsn.publicKey)
                                 .toUtf8());
        QNetworkReply* reply = _nam.post(request, buildEnvelope(event, _dsn));
        // The reply owns its deadline; both go when it ends, or with the manager when the transport goes.
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        // abort() makes the reply emit finished, so a request that runs out of time is deleted by
        // the same connection as one that completes. Nobody reads the answer, so a report the
        // server refuses is not sent again.
        QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        deadline->start(_deadline);
    } catch (...) {
        // Delivery is best effort; reporting never fails the code that reported.
    }
}

// ---- SentryReporter -------------------------------------------------------------------------------------

SentryReporter::SentryReporter(SentryOptions options)
    : _options(std::move(options))
{
    // An empty key leaves reporting off silently, while a key that was given but cannot be parsed
    // is worth a warning. Either way _transport stays null and _deliver() drops what it gets.
    QString why;
    if (auto dsn = SentryDsn::parse(_options.dsn, &why)) {
        _transport = std::make_unique<HttpSentryTransport>(std::move(*dsn));
    } else if (!_options.dsn.trimmed().isEmpty()) {
        qWarning("Crash reports are off: %s", qPrintable(why));
    }
}

// Takes the transport as given and does not look at the key in the options; a null one turns
// delivery off.
SentryReporter::SentryReporter(SentryOptions options, std::unique_ptr<SentryTransport> transport)
    : _options(std::move(options))
    , _transport(std::move(transport))
{}

SentryReporter::~SentryReporter() = default;

// The name decides before the value is converted: "authToken" with any value becomes "[redacted]",
// while "port" with 22 stays 22. The key itself is kept, so a report still shows that the entry
// was there.
Json SentryReporter::_sanitizeContext(const SentryContext& context)
{
    Json sanitized = Json::object();
    for (const auto& [key, value] : context) {
        const std::string name = utf8(key);
        if (isSecretKey(key))
            sanitized[name] = utf8(kRedacted);
        else
            sanitized[name] = variantToJson(value);
    }
    return sanitized;
}

SentryReporter::Failure SentryReporter::describe(const std::exception& error)
{
    // typeid on a reference to a polymorphic class gives the type actually thrown, so a
    // std::runtime_error is not reported as std::exception.
    return Failure{demangle(typeid(error).name()), QString::fromUtf8(error.what())};
}

SentryReporter::Failure SentryReporter::describe(std::exception_ptr error)
{
    // Rethrowing a null pointer is undefined behaviour, so it is answered before the try.
    if (!error)
        return Failure{QStringLiteral("unknown"), QStringLiteral("no failure object")};
    // Rethrowing is the standard way to look inside an exception_ptr; the exception is caught
    // again at once and does not leave this method.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        // The type can be asked for only inside a handler. A thrown int is reported as "int"; when
        // the runtime knows no type, the null name becomes "unknown".
        return Failure{
            demangle(abi::__cxa_current_exception_type() ? abi::__cxa_current_exception_type()->name() : nullptr),
            QStringLiteral("a failure that is not a std::exception")};
    }
}

// Gathers everything the event needs by value, so it no longer depends on the exception or on the
// reporter once it is returned. The capture methods all build their events here.
SentryEvent SentryReporter::_buildEvent(Failure failure, QStringList stackTrace, std::optional<QString> feature,
                                        std::optional<QString> operation, const SentryContext& context) const
{
    SentryEvent event;
    // Id128 gives 32 hexadecimal digits without braces or dashes.
    event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.environment = _options.environment;
    event.release = _options.release.isEmpty() ? QStringLiteral("korvane@") + clientVersion() : _options.release;
    event.exceptionType = std::move(failure.type);
    event.exceptionValue = std::move(failure.text);
    // A trace passed by the caller wins. Otherwise it is taken now, so it shows the way to the
    // report and not to the place of the throw.
    event.stackTrace = stackTrace.isEmpty() ? stacktrace::current(2) : std::move(stackTrace);
    event.feature = std::move(feature);
    event.operation = std::move(operation);
    if (!context.isEmpty())
        event.korvaneContext = _sanitizeContext(context);
    // A copy: the breadcrumbs stay in place and appear in later events too.
    event.breadcrumbs = QList<SentryBreadcrumb>(_breadcrumbs.begin(), _breadcrumbs.end());
    return event;
}

void SentryReporter::_deliver(SentryEvent event) noexcept
{
    if (_transport)
        _transport->send(std::move(event));
}

QCoro::Task<> SentryReporter::captureException(const std::exception& error, QStringList stackTrace, QString feature,
                                               QString operation, SentryContext context)
{
    // Built before the task starts: the caller's exception object may not outlive this call.
    _deliver(_buildEvent(describe(error), std::move(stackTrace), std::move(feature), std::move(operation), context));
    // The work is already done, so the task returned is a finished one, and awaiting it is
    // optional. This method is not a coroutine itself: a failure while building the event is
    // thrown straight at the caller, not through the task.
    return []() -> QCoro::Task<> { co_return; }();
}

QCoro::Task<> SentryReporter::captureException(std::exception_ptr error, QStringList stackTrace, QString feature,
                                               QString operation, SentryContext context)
{
    _deliver(_buildEvent(describe(error), std::move(stackTrace), std::move(feature), std::move(operation), context));
    return []() -> QCoro::Task<> { co_return; }();
}

// For use inside error handling: a failure while building the report is swallowed, since an
// exception leaving a noexcept method would end the process. Feature and operation come before the
// trace here, the reverse of captureException.
void SentryReporter::captureCaught(const std::exception& error, QString feature, QString operation,
                                   QStringList stackTrace, SentryContext context) noexcept
{
    try {
        _deliver(
            _buildEvent(describe(error), std::move(stackTrace), std::move(feature), std::move(operation), context));
    } catch (...) {}
}

// A null pointer is accepted too; describe() reports it as "no failure object".
void SentryReporter::captureCaught(std::exception_ptr error, QString feature, QString operation, QStringList stackTrace,
                                   SentryContext context) noexcept
{
    try {
        _deliver(
            _buildEvent(describe(error), std::move(stackTrace), std::move(feature), std::move(operation), context));
    } catch (...) {}
}

// Nothing is known about where the failure came from, so the event carries empty tags, no context,
// and a trace taken while it is built.
void SentryReporter::captureUnhandled(std::exception_ptr error) noexcept
{
    try {
        _deliver(_buildEvent(describe(error), {}, std::nullopt, std::nullopt, {}));
    } catch (...) {}
}

void SentryReporter::addBreadcrumb(QString category, SentryContext data, QString message) noexcept
{
    try {
        SentryBreadcrumb crumb;
        crumb.category = std::move(category);
        crumb.message = std::move(message);
        // Redacted on entry, so the values of secret keys are not held in memory until the next
        // event.
        crumb.data = _sanitizeContext(data);
        crumb.timestamp = QDateTime::currentDateTimeUtc();
        _breadcrumbs.push_back(std::move(crumb));
        // Trimmed from the front after the push, so the newest survive: with a limit of 2, adding
        // a third drops the first. A limit of zero keeps none, and qMax treats a negative one
        // alike; cast directly, it would become a huge size and nothing would be dropped.
        while (_breadcrumbs.size() > size_t(qMax(0, _options.maxBreadcrumbs)))
            _breadcrumbs.pop_front();
    } catch (...) {}
}

} // namespace korvane
