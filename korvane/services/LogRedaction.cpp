#include "services/LogRedaction.h"

#include <QRegularExpression>

#include <atomic>
#include <cstdio>

namespace korvane {

namespace {

// Written before the handler that reads it is installed, and restored only after it is removed.
std::atomic<QtMessageHandler> g_next{nullptr};

void redactingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString redacted = redactSecretQueries(message);
    if (const QtMessageHandler next = g_next.load())
        next(type, context, redacted);
    else
        std::fprintf(stderr, "%s\n", qPrintable(redacted));
}

} // namespace

QString redactSecretQueries(QString text)
{
    static const QRegularExpression secret(QStringLiteral("([?&](?:token|accessToken|refreshToken)=)[^&#\\s'\"]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    return text.replace(secret, QStringLiteral("\\1[REDACTED]"));
}

LogRedaction::LogRedaction()
{
    const QtMessageHandler previous = qInstallMessageHandler(nullptr); // Qt's own when none was installed
    if (previous != redactingHandler) // a second one would hand every message to itself
        g_next.store(previous);
    qInstallMessageHandler(redactingHandler);
}

LogRedaction::~LogRedaction()
{
    qInstallMessageHandler(g_next.load());
}

} // namespace korvane
