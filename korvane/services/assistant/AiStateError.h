#pragma once

#include <QString>

#include <stdexcept>

namespace korvane {

// A failure of the assistant that the user reads: its display text (what()) is "Bad state: " followed by the
// message, which message() gives bare. The message names the provider, a status or the model, never a key or
// an address.
class AiStateError : public std::runtime_error {
public:
    explicit AiStateError(const QString& message)
        : std::runtime_error(("Bad state: " + message).toStdString())
        , _message(message)
    {}

    const QString& message() const noexcept { return _message; }

private:
    QString _message;
};

} // namespace korvane
