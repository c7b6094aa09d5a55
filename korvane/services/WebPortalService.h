#pragma once

#include "utils/Json.h"

#include <QString>
#include <QUrl>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;
class UrlOpener;

// The browser did not open the page. The address it was asked to open is kept beside the text, never in it (a
// one-time address carries a token), so that a view can offer it to be opened by hand.
class WebPortalOpenError : public std::runtime_error {
public:
    WebPortalOpenError(const std::string& what, QUrl address = {})
        : std::runtime_error(what)
        , _address(std::move(address))
    {}
    const QUrl& address() const { return _address; }

private:
    QUrl _address;
};

// The account service answered without a usable one-time address.
class WebPortalAddressError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens pages of the web application (account settings, messages, activated team features) in the default
// browser through a one-time address from the account service, or through the caller's plain fallback
// address when no one-time address can be had.
//
// Only http and https addresses are ever opened (UrlOpener refuses the rest, which counts as "did not open").
// Every call ends with the page opened or with a failure; none ends silently. UI thread only.
class WebPortalService {
public:
    WebPortalService(ApiService& api, UrlOpener& opener, SentryReporter& reporter);

    // 1. target "activated" and "messages" stay, any other becomes "settings";
    // 2. POST "/auth/web-settings-token" {"target", then the params' entries (a "target" entry replaces it)};
    // 3. the answer's "url" (text form, trimmed) parsed as an address;
    // 4. when 2-3 fail (request failure, no usable "url", an address that does not parse): report
    //    ("web_portal" / "webPortal.issueToken", {"target", "has_fallback_url"}); a blank fallback rethrows
    //    that failure, otherwise the fallback (untrimmed) is used;
    // 5. the browser is asked; a page that did not open fails with "Could not open <target> page."
    //    (WebPortalOpenError, holding the address).
    // `params` is a JSON object or null.
    QCoro::Task<> open(QString target, QString fallbackUrl, Json params = nullptr);

    static QString _normalizeTarget(const QString& target);

private:
    ApiService& _api;
    UrlOpener& _opener;
    SentryReporter& _reporter;
};

} // namespace korvane
