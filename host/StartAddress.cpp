#include "StartAddress.h"

std::optional<QUrl> startAddressFromArguments(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(u'-'))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        // A one-letter scheme is a drive letter ("C:\..."), not an address.
        if (url.isValid() && url.scheme().size() > 1)
            return url;
    }
    return std::nullopt;
}
