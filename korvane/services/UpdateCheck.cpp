#include "services/UpdateCheck.h"

#include "models/JsonFields.h"
#include "services/BoundedFetch.h"
#include "utils/Json.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>

namespace korvane {

UpdateCheck::UpdateCheck(QString apiBaseUrl)
    : _url(std::move(apiBaseUrl) + QStringLiteral("/public/version"))
    , _nam(new QNetworkAccessManager)
{
    _nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

UpdateCheck::~UpdateCheck()
{
    // Running fetches end on a later turn (aborted), never inside this destructor.
    const auto replies = _nam->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    _nam->deleteLater();
}

QString UpdateCheck::installedVersion() const
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(KORVANE_PROJECT_VERSION);
    if (version.isEmpty())
        throw UpdateCheckError("This program has no version");
    return version;
}

QCoro::Task<std::optional<VersionManifest>> UpdateCheck::fetchManifest()
{
    QNetworkRequest request{QUrl(_url)};
    const std::chrono::milliseconds limit = _timeout;
    BoundedResponse answer;
    try {
        answer = co_await fetchBounded(*_nam, request, limit, kMaxManifestBytes);
    } catch (const FetchLimitError& e) {
        if (e.limit() == FetchLimitError::Limit::Deadline)
            throw UpdateCheckError("The version manifest did not arrive within " + std::to_string(limit.count()) +
                                   " ms");
        throw UpdateCheckError("The version manifest is too large");
    }
    if (!answer.status)
        throw UpdateCheckError("No answer for the version manifest: " + answer.errorString.toStdString());
    const QByteArray& bytes = answer.body;
    if (*answer.status != 200)
        co_return std::nullopt;
    const std::optional<Json> doc = parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!doc || !doc->is_object())
        throw UpdateCheckError("The version manifest is not a JSON object");
    VersionManifest manifest;
    const auto textOf = [&doc](const char* key) -> std::optional<QString> {
        const auto it = doc->find(key);
        if (it == doc->end() || it->is_null())
            return std::nullopt;
        return json_fields::textForm(*it);
    };
    manifest.current = textOf("current");
    manifest.minimum = textOf("minimum");
    co_return manifest;
}

int UpdateCheck::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype positions = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < positions; ++i) {
        const bool hasLeft = i < left.size();
        const bool hasRight = i < right.size();
        bool okLeft = true;
        bool okRight = true;
        const qlonglong x = hasLeft ? left[i].toLongLong(&okLeft, 10) : 0;
        const qlonglong y = hasRight ? right[i].toLongLong(&okRight, 10) : 0;
        if (!okLeft || !okRight) {
            const int order =
                QString::compare(hasLeft ? left[i] : QString(), hasRight ? right[i] : QString(), Qt::CaseSensitive);
            return order < 0 ? -1 : (order > 0 ? 1 : 0);
        }
        if (x < y)
            return -1;
        if (x > y)
            return 1;
    }
    return 0;
}

} // namespace korvane
