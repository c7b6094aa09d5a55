/*
 * Accepts port numbers by range; text is first converted digit by digit.
 */
#include "utils/PortNumber.h"

namespace korvane {

std::optional<quint16> portNumber(qint64 value) noexcept
{
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

std::optional<quint16> parsePortText(QStringView text) noexcept
{
    const QStringView digits = text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Testing after every digit keeps `value` at 655359 or less, so long input cannot
        // overflow.
        if (value > 65535)
            return std::nullopt;
    }
    // Refuses zero, as in "000".
    return portNumber(value);
}

} // namespace korvane
