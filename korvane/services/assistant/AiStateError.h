#pragma once

#include "models/JsonFields.h"
#include "services/ApiService.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>

namespace korvane {

class AppLocalizations;

// The text of an assistant failure in the language of the texts given.
using AiFailureText = std::function<QString(const AppLocalizations&)>;

// A failure of the assistant whose text the user reads in the interface's language. The exception's own
// text (what(), message()) is the English one: crash reports and logs stay in one language.
class AiLocalizedFailure {
public:
    explicit AiLocalizedFailure(AiFailureText text)
        : _text(std::move(text))
    {}
    virtual ~AiLocalizedFailure() = default;

    QString textIn(const AppLocalizations& texts) const { return _text(texts); }

private:
    AiFailureText _text;
};

// The English texts, the language the exceptions' own texts are written in.
const AppLocalizations& aiEnglishTexts();

// A failure of the assistant that the user reads: its display text (what()) is "Bad state: " followed by the
// message, which message() gives bare. The message names the provider, a status or the model, never a key or
// an address.
class AiStateError : public std::runtime_error, public AiLocalizedFailure {
public:
    // A catalogue text: message() is its English wording.
    explicit AiStateError(const AiFailureText& text)
        : AiStateError(text(aiEnglishTexts()), text)
    {}
    // A message that has no catalogue text reads the same in every language.
    explicit AiStateError(const QString& message)
        : AiStateError(message, [message](const AppLocalizations&) { return message; })
    {}

    const QString& message() const noexcept { return _message; }

private:
    AiStateError(const QString& message, AiFailureText text)
        : std::runtime_error(("Bad state: " + message).toStdString())
        , AiLocalizedFailure(std::move(text))
        , _message(message)
    {}

    QString _message;
};

// A model provider gave no complete answer within the limit.
class AiProviderTimeout final : public ApiTimeoutException, public AiLocalizedFailure {
public:
    AiProviderTimeout(const QString& provider, std::chrono::milliseconds limit);
};

// A model provider could not be reached (no HTTP answer at all); `networkError` is the network layer's code.
class AiProviderUnreachable final : public ApiTransportException, public AiLocalizedFailure {
public:
    AiProviderUnreachable(const QString& provider, int networkError);
    // The client went while its request waited.
    static AiProviderUnreachable clientClosed(const QString& provider);

private:
    AiProviderUnreachable(int networkError, AiFailureText text);
};

// A model provider's reply whose path to the text holds an empty list or a value of another kind; what()
// names the step for the crash report, the user reads that the answer is invalid.
class AiReplyShapeError final : public JsonTypeError, public AiLocalizedFailure {
public:
    AiReplyShapeError(const QString& provider, const QString& detail);
};

// What the user reads of `failure` in the language of `texts`: an assistant failure's text in that language,
// anything else as failureText gives it.
QString aiFailureText(const AppLocalizations& texts, const std::exception_ptr& failure);

} // namespace korvane
