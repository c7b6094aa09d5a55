#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace korvane {

// A TCP port as every form, record and rule holds it: 1 to 65535. Anything else is no port, never a port
// wrapped into that range (65558 is not 22) and never 0.
[[nodiscard]] std::optional<quint16> portNumber(qint64 value) noexcept;

// A port typed or stored as text: decimal digits only, blanks around them ignored ("22", " 2222 ", "022");
// a sign, a fraction, another character or a value outside 1-65535 is no port.
[[nodiscard]] std::optional<quint16> parsePortText(QStringView text) noexcept;

} // namespace korvane
