#pragma once

#include "models/AiAgentRecords.h"
#include "models/TerminalAiState.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace korvane {

// The two public services' base addresses; tests point them at loopback.
struct AiProviderAddresses {
    QString gemini;
    QString openAi;
    // The build's addresses (AppConfig::geminiUrl(), AppConfig::openAiUrl()).
    static AiProviderAddresses fromBuild();
};

// Whole waits for an answer, per operation and provider.
struct AiProviderLimits {
    std::chrono::milliseconds geminiSend{45'000};
    std::chrono::milliseconds openAiSend{45'000};
    std::chrono::milliseconds ollamaSend{60'000};
    std::chrono::milliseconds geminiModels{12'000};
    std::chrono::milliseconds openAiModels{12'000};
    std::chrono::milliseconds ollamaModels{8'000};
};

// The assistant's clients of its three model providers: sends one prompt to the active provider and lists the
// models it offers, from the active configuration of a published AiAgentState. Nothing is stored or cached.
//
// Requests (bases: Gemini and OpenAI from the build, Ollama the configuration's endpoint without trailing "/"):
//
//   send    Gemini  POST /v1beta/models/<model>:generateContent   x-goog-api-key                     45 s
//           OpenAI  POST /v1/chat/completions                     Authorization: Bearer <key>        45 s
//           Ollama  POST <endpoint>/api/generate                  Authorization only with a key      60 s
//   models  Gemini  GET  /v1beta/models                           x-goog-api-key (none: no request)  12 s
//           OpenAI  GET  /v1/models                               Authorization (none: no request)   12 s
//           Ollama  GET  <endpoint>/api/tags                      none                                8 s
//
// The key (trimmed) travels only in its header, never in an address, and no text this client raises names
// a key or an address: failures are built from the provider, the status and the kind of failure. Each failure
// carries its text in every language (AiLocalizedFailure, from the catalogues; aiFailureText reads it);
// what() is the English wording.
//   - "Bad state: ..." (AiStateError): "Configure <label> before sending.", the Gemini model-not-found text,
//     "<label> request failed (<status>).", "<label> returned an invalid response." (a body that is not a JSON
//     object, larger than ApiService::kMaxBodyBytes or nested deeper than kMaxJsonNesting), a Gemini model
//     name holding "/", "?" or "#", and an Ollama key for a plain-http endpoint that is not this computer.
//   - AiReplyShapeError (a JsonTypeError): a reply whose path to the text holds an empty list or a value of
//     another kind; the user reads "<label> returned an invalid response.".
//   - AiProviderTimeout (an ApiTimeoutException): no complete answer within the limit; AiProviderUnreachable
//     (an ApiTransportException): no HTTP answer at all (its text names the provider and the kind: refused,
//     closed, name not found, ...). The client makes no retry (Qt's network layer itself sends a request once
//     more when the connection closes before any byte of the answer has come).
// Model lists never fail on a status or a body: any answer that yields no name gives the provider's default
// model alone; only a missing answer (time-out, connection failure) fails.
//
// The terminal context goes with a prompt only when the account's context_config does not turn
// "host_metadata" off (only the JSON value false does). OpenAI gets the latest 12 earlier messages, oldest
// first; Gemini and Ollama get none. Redirects are not followed (a key never travels to a second address).
//
// Threading: UI thread only; any number of calls may run at once. Calls still running when the client is
// destroyed fail on a later turn with ApiTransportException.
class AiProviderClient : public QObject {
    Q_OBJECT
public:
    // How many earlier messages an OpenAI request carries (the latest ones).
    static constexpr int kOpenAiHistoryMessages = 12;

    explicit AiProviderClient(AiProviderAddresses addresses = AiProviderAddresses::fromBuild(),
                              AiProviderLimits limits = {}, QObject* parent = nullptr);
    ~AiProviderClient() override;

    // Sends `prompt` to the state's active provider and gives the reply text (possibly empty). `history` is
    // oldest first; a blank `model` means the configuration's effective model.
    QCoro::Task<QString> sendMessage(AiAgentState state, std::vector<AiAgentMessage> history, QString model,
                                     QString prompt, std::optional<TerminalAiContext> context);

    // The models the state's active provider offers; never empty.
    QCoro::Task<QStringList> loadModelsForActiveProvider(AiAgentState state);

    // The order of a Gemini model list: ascending by score (latest -100, flash -50, pro -25, preview +10,
    // 1.5 +100, in lower case), ties by text.
    static bool compareGeminiModels(const QString& a, const QString& b);
    // Image, embedding, question-answering and speech models cannot chat.
    static bool isGeminiNonChatModel(const QString& name);

private:
    struct Answer;

    QCoro::Task<QString> _sendGemini(AiProviderConfig config, QString model, QString text);
    QCoro::Task<QString> _sendOpenAi(AiProviderConfig config, QString model, Json messages);
    QCoro::Task<QString> _sendOllama(AiProviderConfig config, QString model, QString text);
    QCoro::Task<QStringList> _geminiModels(AiProviderConfig config);
    QCoro::Task<QStringList> _openAiModels(AiProviderConfig config);
    QCoro::Task<QStringList> _ollamaModels(AiProviderConfig config);

    // One exchange within `limit`; throws ApiTimeoutException or ApiTransportException when no answer came,
    // and for a body over the size limit gives an answer without a usable body.
    QCoro::Task<Answer> _exchange(AiProviderType provider, QByteArray verb, QUrl url,
                                  QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body,
                                  std::chrono::milliseconds limit);

    AiProviderAddresses _addresses;
    AiProviderLimits _limits;
    // Owned; handed to deleteLater when calls are still running at destruction.
    QNetworkAccessManager* _nam;
};

} // namespace korvane
