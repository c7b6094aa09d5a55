#pragma once

#include <QNetworkAccessManager>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

// The public version manifest: the current release and the oldest release still allowed (text forms).
struct VersionManifest {
    std::optional<QString> current;
    std::optional<QString> minimum;
};

// A manifest that could not be had: no answer in time, no HTTP answer, or a 200 body that is not a JSON object.
class UpdateCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fetches the account service's public version manifest and knows this program's own version.
//
// GET <api base> + "/public/version", without the sign-in token and not through the REST client, within 8 s
// and at most kMaxManifestBytes. UI thread only; calls still running when the object goes fail on a later turn.
class UpdateCheck {
public:
    static constexpr std::chrono::milliseconds kTimeout{8'000};
    static constexpr qint64 kMaxManifestBytes = 64 * 1024;

    explicit UpdateCheck(QString apiBaseUrl);
    virtual ~UpdateCheck();

    // The manifest of a 200 answer; none for any other status. Throws UpdateCheckError (see above).
    virtual QCoro::Task<std::optional<VersionManifest>> fetchManifest();
    // The application's own version: QCoreApplication::applicationVersion, else the version this build was
    // made as (the project version); throws UpdateCheckError when neither names one.
    virtual QString installedVersion() const;

    // The version order: negative when a is older. Parts split at "."; a missing part counts as 0 (and as the
    // empty text); the first position where either part is not a decimal number ends the comparison with the
    // plain text order of the two parts.
    static int compareVersions(const QString& a, const QString& b);

    void setTimeout(std::chrono::milliseconds limit) { _timeout = limit; }

private:
    QString _url;
    std::chrono::milliseconds _timeout = kTimeout;
    QNetworkAccessManager* _nam;
};

} // namespace korvane
