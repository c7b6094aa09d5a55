#include "services/assistant/AiStateError.h"

#include "l10n/generated/AppLocalizations.h"
#include "services/FailureBoundary.h"

#include <QNetworkReply>

#include <memory>

namespace korvane {

namespace {

// The kind of a failed connection, never the network layer's own text (which names the address).
QString networkErrorKind(const AppLocalizations& t, int error)
{
    switch (QNetworkReply::NetworkError(error)) {
    case QNetworkReply::ConnectionRefusedError:
        return t.aiNetworkRefused();
    case QNetworkReply::RemoteHostClosedError:
        return t.aiNetworkClosed();
    case QNetworkReply::HostNotFoundError:
        return t.aiNetworkHostNotFound();
    case QNetworkReply::TimeoutError:
        return t.aiNetworkTimedOut();
    case QNetworkReply::OperationCanceledError:
        return t.aiNetworkCancelled();
    case QNetworkReply::SslHandshakeFailedError:
        return t.aiNetworkSecureConnectionFailed();
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return t.aiNetworkUnavailable();
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return t.aiNetworkProxyFailed();
    case QNetworkReply::ProtocolUnknownError:
        return t.aiNetworkSchemeUnsupported();
    default:
        return t.aiNetworkError(QString::number(error));
    }
}

} // namespace

const AppLocalizations& aiEnglishTexts()
{
    static const std::unique_ptr<AppLocalizations> english =
        lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
    return *english;
}

AiProviderTimeout::AiProviderTimeout(const QString& provider, std::chrono::milliseconds limit)
    : ApiTimeoutException(limit)
    , AiLocalizedFailure([provider, limit](const AppLocalizations& t) {
        return t.aiProviderNoAnswer(provider, QString::number(double(limit.count()) / 1000.0));
    })
{}

AiProviderUnreachable::AiProviderUnreachable(const QString& provider, int networkError)
    : AiProviderUnreachable(networkError, [provider, networkError](const AppLocalizations& t) {
        return t.aiProviderUnreachable(provider, networkErrorKind(t, networkError));
    })
{}

AiProviderUnreachable AiProviderUnreachable::clientClosed(const QString& provider)
{
    return AiProviderUnreachable(int(QNetworkReply::OperationCanceledError),
                                 [provider](const AppLocalizations& t) { return t.aiProviderClientClosed(provider); });
}

AiProviderUnreachable::AiProviderUnreachable(int networkError, AiFailureText text)
    : ApiTransportException(networkError, text(aiEnglishTexts()))
    , AiLocalizedFailure(std::move(text))
{}

AiReplyShapeError::AiReplyShapeError(const QString& provider, const QString& detail)
    : JsonTypeError(detail)
    , AiLocalizedFailure([provider](const AppLocalizations& t) { return t.aiProviderInvalidResponse(provider); })
{}

QString aiFailureText(const AppLocalizations& texts, const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AiLocalizedFailure& e) {
        return e.textIn(texts);
    } catch (...) {
        return failureText(failure);
    }
}

} // namespace korvane
