/*
 * Builds the runtime configuration in two stages: first defaults derived from given addresses,
 * then values from a fetched document, with the earlier configuration filling gaps in the page
 * addresses. Malformed fields are replaced by defaults rather than reported. A notice can arrive
 * inside the document or be swapped into a copy later.
 */
#include "models/RuntimeConfig.h"

#include "models/JsonFields.h"

#include <QUrl>

#include <limits>

namespace korvane {

using namespace json_fields;

namespace {

QString stringOrFallback(const Json& object, const char* key, const QString& fallback)
{
    return stringOrNull(member(object, key)).value_or(fallback);
}

} // namespace

bool MaintenanceNotice::targets() const
{
    // An empty list addresses every surface; a list holding only other names excludes this
    // application.
    return surfaces.isEmpty() || surfaces.contains(QLatin1String(kSurface));
}

MaintenanceNotice MaintenanceNotice::fromJson(const Json& object)
{
    MaintenanceNotice notice;
    // A present value that is not a boolean, such as 1 or "true", turns the notice off.
    if (const Json* v = member(object, "enabled"))
        notice.enabled = v->is_boolean() && v->get<bool>();
    if (const Json* v = member(object, "message"))
        notice.message = textForm(*v);
    notice.startAt = stringOrNull(member(object, "startAt"));
    notice.endAt = stringOrNull(member(object, "endAt"));
    if (const Json* v = member(object, "severity"))
        notice.severity = textForm(*v);
    if (const Json* v = member(object, "surfaces"); v && v->is_array()) {
        for (const Json& element : *v)
            notice.surfaces.append(textForm(element));
    }
    return notice;
}

// The page paths are appended as plain text, so a web-application base ending in a slash would
// give a double slash. Fields not set here, such as the ping interval, keep their member defaults.
RuntimeConfig RuntimeConfig::defaultsFor(const QString& apiUrl, const QString& webAppUrl, const QString& downloadUrl)
{
    RuntimeConfig config;
    config.wsUrl = fallbackWsUrl(apiUrl);
    config.downloadUrl = downloadUrl;
    config.settingsUrl = webAppUrl + QStringLiteral("/settings");
    config.invitationsUrl = webAppUrl + QStringLiteral("/invitations");
    config.expertsUrl = webAppUrl + QStringLiteral("/activated");
    config.messagesUrl = webAppUrl + QStringLiteral("/messages");
    return config;
}

RuntimeConfig RuntimeConfig::copyWith(std::optional<MaintenanceNotice> notice) const
{
    // Passing no notice clears the one held; the original object stays unchanged.
    RuntimeConfig copy = *this;
    copy.maintenanceNotice = std::move(notice);
    return copy;
}

QString RuntimeConfig::fallbackWsUrl(const QString& apiUrl)
{
    const QUrl api(apiUrl);
    const bool secure = api.scheme() == QLatin1String("https");
    QUrl ws;
    ws.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    ws.setHost(api.host());
    const int port = api.port();
    // QUrl reports -1 when the address names no port. An https base with port 443 gives no port,
    // with 8443 it keeps 8443, and an http base with port 443 keeps 443 because that is not its
    // own default.
    const bool defaultPort =
        port < 0 || (secure && port == 443) || (api.scheme() == QLatin1String("http") && port == 80);
    if (!defaultPort)
        ws.setPort(port);
    ws.setPath(QStringLiteral("/"));
    return ws.toString();
}

RuntimeConfig RuntimeConfig::fromDocument(const Json& document, const RuntimeConfig& current, const QString& apiUrl)
{
    // Stands in for a missing or malformed section, so the lookups below need no special case. It
    // is static because the references bind to it.
    static const Json empty = Json::object();
    const Json* googleValue = member(document, "google");
    const Json* appValue = member(document, "app");
    const Json& google = googleValue && googleValue->is_object() ? *googleValue : empty;
    const Json& app = appValue && appValue->is_object() ? *appValue : empty;

    // Starts from a fresh value, not from a copy of the current one: sign-in settings, ping
    // interval and notice return to their defaults when the document lacks them. Only the five
    // page addresses carry over.
    RuntimeConfig next;
    const Json* enabled = member(google, "enabled");
    next.googleEnabled = enabled && enabled->is_boolean() && enabled->get<bool>();
    next.desktopClientId = stringOrNull(member(google, "desktopClientId"));
    // The fallback is derived anew from the API base, so a live-channel address from an earlier
    // document does not persist.
    next.wsUrl = stringOrFallback(app, "wsUrl", fallbackWsUrl(apiUrl));
    next.downloadUrl = stringOrFallback(app, "downloadUrl", current.downloadUrl);
    next.settingsUrl = stringOrFallback(app, "settingsUrl", current.settingsUrl);
    next.invitationsUrl = stringOrFallback(app, "invitationsUrl", current.invitationsUrl);
    next.expertsUrl = stringOrFallback(app, "expertsUrl", current.expertsUrl);
    next.messagesUrl = stringOrFallback(app, "messagesUrl", current.messagesUrl);
    next.wsPingIntervalSeconds =
        positiveIntOr(RuntimeConfig::kDefaultPingIntervalSeconds, member(app, "wsPingIntervalSeconds"));
    if (const Json* notice = member(app, "maintenanceNotice"); notice && notice->is_object())
        next.maintenanceNotice = MaintenanceNotice::fromJson(*notice);
    return next;
}

} // namespace korvane
