#include "StartAddress.h"

#include <QRegularExpression>

namespace korvane {

std::optional<QString> startAddressFromArguments(const QStringList& arguments)
{
    // A scheme as in RFC 3986: a letter, then letters, digits, "+", "-" or "."; one letter is a drive.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(u'-'))
            continue;
        if (scheme.match(argument).hasMatch())
            return argument;
    }
    return std::nullopt;
}

} // namespace korvane
