/*
 * Turns a page name into an address and hands it to the browser. open() asks the account service
 * for a one-time address; a failure there is reported and held in a Caught, then either rethrown
 * or replaced by the caller's fallback. Both paths meet in one address variable and one opener
 * call, so the browser is asked at most once per call.
 */
#include "services/WebPortalService.h"

#include "models/JsonFields.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/UrlOpener.h"

#include <QUrl>

namespace korvane {

WebPortalService::WebPortalService(ApiService& api, UrlOpener& opener, SentryReporter& reporter)
    : _api(api)
    , _opener(opener)
    , _reporter(reporter)
{}

QString WebPortalService::_normalizeTarget(const QString& target)
{
    if (target == QLatin1String("activated") || target == QLatin1String("messages"))
        return target;
    return QStringLiteral("settings");
}

QCoro::Task<> WebPortalService::open(QString target, QString fallbackUrl, Json params)
{
    // The service may go while the request runs; what follows it uses only these.
    UrlOpener& opener = _opener;
    SentryReporter& reporter = _reporter;
    const QString normalized = _normalizeTarget(target);

    Json request = Json::object();
    request["target"] = normalized.toStdString();
    if (params.is_object())
        for (auto it = params.begin(); it != params.end(); ++it)
            request[it.key()] = it.value();

    QUrl address;
    const bool hasFallback = !fallbackUrl.trimmed().isEmpty();
    const auto issueToken = [&]() -> QCoro::Task<> {
        // The member _api is used here, as the request starts; after this wait the code keeps to
        // locals. The request is moved out, so it cannot be sent a second time.
        const Json answer = co_await _api.post(QStringLiteral("/auth/web-settings-token"), std::move(request));
        const auto url = answer.find("url");
        const QString text =
            (url == answer.end() || url->is_null()) ? QString() : json_fields::textForm(*url).trimmed();
        if (text.isEmpty())
            throw WebPortalAddressError("The account service gave no address for the " + normalized.toStdString() +
                                        " page");
        address = QUrl(text, QUrl::StrictMode);
        if (!address.isValid())
            throw WebPortalAddressError("The account service gave an address that does not parse for the " +
                                        normalized.toStdString() + " page");
    };
    const Caught failed = co_await catchAndReport(
        reporter, QStringLiteral("web_portal"), QStringLiteral("webPortal.issueToken"), nullptr, issueToken,
        {{QStringLiteral("target"), normalized}, {QStringLiteral("has_fallback_url"), hasFallback}});
    if (failed) {
        // The token failure is rethrown when there is nothing else to open: a fallback of two
        // spaces trims to nothing and counts as none.
        if (!hasFallback)
            failed.rethrow();
        address = QUrl(fallbackUrl);
    }
    if (!opener.open(address))
        throw WebPortalOpenError("Could not open " + normalized.toStdString() + " page.", address);
}

} // namespace korvane
