/*
 * Turns one prompt into one HTTP request to Gemini, OpenAI or Ollama and reads the reply text out
 * of the JSON that comes back; it also asks the same services for their model names. Both public
 * calls pick a coroutine by the active provider, and each of these goes through _exchange, which
 * applies the time and size limits and decodes the body. From there the paths part: a send throws
 * on a bad status or body, while a model list falls back to one default name. Calls share only the
 * addresses, the limits and the network manager, none of which a call changes.
 */
#include "services/assistant/AiProviderClient.h"

#include "config/AppConfig.h"
#include "l10n/generated/AppLocalizations.h"
#include "models/GuardedBytes.h"
#include "models/JsonFields.h"
#include "services/ApiService.h"
#include "services/BoundedFetch.h"
#include "services/assistant/AiStateError.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <variant>

namespace korvane {

namespace {

// Each of these is the whole model list when a provider's answer yields no usable name; for Gemini
// and OpenAI also when no key is configured, in which case no request is made.
const QString kGeminiDefaultModel = QStringLiteral("gemini-flash-latest");
const QString kOpenAiDefaultModel = QStringLiteral("gpt-4o-mini");
const QString kOllamaDefaultModel = QStringLiteral("llama3.2");

// The key of a request as text, wiped when the request is done with it.
struct KeyText {
    QString text;
    // Trimming comes first, so a key of blanks only counts as no key in the isEmpty() checks
    // below.
    explicit KeyText(const AiProviderConfig& config)
        : text(config.apiKey().trimmed())
    {}
    // The object is a local of the coroutine that sends the request, so this runs when that
    // coroutine ends, by return or by exception, and not while the answer is still awaited.
    ~KeyText() { secureWipe(text); }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
};

// Compact JSON without line breaks. The replace handler puts U+FFFD in place of bytes that are not
// valid UTF-8; the default handler would throw from dump() and end the send with an exception that
// callers do not expect.
QByteArray encodeBody(const Json& body)
{
    return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The body as a JSON object, or none: not JSON, nested too deeply, or another kind of value.
std::optional<Json> decodeProviderResponse(const QByteArray& body)
{
    std::optional<Json> parsed = parseBoundedJson(std::string_view(body.constData(), size_t(body.size())));
    // The callers look up keys directly, so a valid document such as [] or "ok" is treated like
    // one that failed to parse.
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// Supplies the words for the shape errors of replyText, as in "candidates is a text, not a list".
// That function returns before a null value gets here, so the default branch only completes the
// switch.
QString kindName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        return QStringLiteral("an object");
    case Json::value_t::array:
        return QStringLiteral("a list");
    case Json::value_t::string:
        return QStringLiteral("a text");
    case Json::value_t::boolean:
        return QStringLiteral("a flag");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return QStringLiteral("a number");
    default:
        return QStringLiteral("null");
    }
}

// The reply text at `path` (keys and list positions) of a decoded answer. A step whose value is absent or
// null gives the empty reply; an empty list at a position, or a value of another kind on the way or at the
// end, fails with AiReplyShapeError naming the provider and the step.
using Step = std::variant<const char*, int>;
// Walks down one step at a time, with `where` spelling the way taken so far for the error text.
// With the Gemini path, {"candidates":[]} fails with "Gemini reply: candidates is an empty list",
// while {"candidates":[{"content":{}}]} gives an empty reply because "parts" is absent.
QString replyText(const QString& label, const Json& root, std::initializer_list<Step> path)
{
    const Json* current = &root;
    QString where;
    for (const Step& step : path) {
        if (const char* const* key = std::get_if<const char*>(&step)) {
            // The kind is checked at the start of the step that needs it: find() with a key is
            // meaningful only on an object, and `where` still names the value that has the wrong
            // kind.
            if (!current->is_object())
                throw AiReplyShapeError(
                    label,
                    QStringLiteral("%1 reply: %2 is %3, not an object")
                        .arg(label, where.isEmpty() ? QStringLiteral("the answer") : where, kindName(*current)));
            where += (where.isEmpty() ? QString() : QStringLiteral(".")) + QString::fromLatin1(*key);
            const auto it = current->find(*key);
            if (it == current->end() || it->is_null())
                return QString();
            current = &*it;
        } else {
            const int index = std::get<int>(step);
            if (!current->is_array())
                throw AiReplyShapeError(
                    label, QStringLiteral("%1 reply: %2 is %3, not a list").arg(label, where, kindName(*current)));
            // The paths in use ask only for position 0, so a list that is too short is an empty
            // one and the wording fits. A path with a higher position would need another text.
            if (current->size() <= size_t(index))
                throw AiReplyShapeError(label, QStringLiteral("%1 reply: %2 is an empty list").arg(label, where));
            where += QStringLiteral("[%1]").arg(index);
            current = &(*current)[size_t(index)];
            if (current->is_null())
                return QString();
        }
    }
    if (!current->is_string())
        throw AiReplyShapeError(label,
                                QStringLiteral("%1 reply: %2 is %3, not a text").arg(label, where, kindName(*current)));
    return QString::fromStdString(current->get<std::string>());
}

// A send's answer fails on an error status or a body that is no usable object.
void requireUsableAnswer(const QString& label, const std::optional<int>& status, const std::optional<Json>& body)
{
    // The status must be set, as it is in each Answer that _exchange returns. It is judged before
    // the body, so an error page that is not JSON is reported by its status and not as an invalid
    // response.
    if (*status >= 400)
        throw AiStateError([label, status = *status](const AppLocalizations& t) {
            return t.aiProviderRequestFailed(label, QString::number(status));
        });
    if (!body)
        throw AiStateError([label](const AppLocalizations& t) { return t.aiProviderInvalidResponse(label); });
}

// Plain http reaches only this computer without leaving it.
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString effectiveModel(const AiProviderConfig& config, const QString& requested)
{
    const QString trimmed = requested.trimmed();
    return trimmed.isEmpty() ? config.effectiveModel() : trimmed;
}

QStringList sortedUnique(QStringList names)
{
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The text values under `key` of the object elements of `list`.
QStringList textsOf(const Json& list, const char* key)
{
    QStringList texts;
    // Elements for which lenientText gives nothing are left out, so the result may be shorter than
    // the list.
    for (const Json& element : list)
        if (std::optional<QString> text = json_fields::lenientText(element, key))
            texts << *text;
    return texts;
}

// The list under `key` of a decoded answer below status 400, or none.
std::optional<Json> listFrom(const std::optional<int>& status, const std::optional<Json>& body, const char* key)
{
    // Unlike requireUsableAnswer this never throws: an error status, a missing body and a value of
    // the wrong kind all end as no list, which the callers turn into the default model.
    if (!status || *status >= 400 || !body)
        return std::nullopt;
    const auto it = body->find(key);
    if (it == body->end() || !it->is_array())
        return std::nullopt;
    return *it;
}

// Lower is better, and the words add up: "gemini-flash-latest" scores -100 - 50 = -150,
// "gemini-2.5-flash-preview" -50 + 10 = -40, and "gemini-1.5-pro" -25 + 100 = 75, which puts it
// behind both.
int geminiScore(const QString& name)
{
    const QString lower = name.toLower();
    int score = 0;
    if (lower.contains(QLatin1String("latest")))
        score -= 100;
    if (lower.contains(QLatin1String("flash")))
        score -= 50;
    if (lower.contains(QLatin1String("pro")))
        score -= 25;
    if (lower.contains(QLatin1String("preview")))
        score += 10;
    if (lower.contains(QLatin1String("1.5")))
        score += 100;
    return score;
}

} // namespace

struct AiProviderClient::Answer {
    // Set in each Answer that _exchange returns, so the send methods dereference it without a
    // check.
    std::optional<int> status;
    std::optional<Json> body; // the decoded object, none when the body is no usable object
};

AiProviderAddresses AiProviderAddresses::fromBuild()
{
    return {AppConfig::geminiUrl(), AppConfig::openAiUrl()};
}

AiProviderClient::AiProviderClient(AiProviderAddresses addresses, AiProviderLimits limits, QObject* parent)
    : QObject(parent)
    , _addresses{AppConfig::trimBaseUrl(addresses.gemini), AppConfig::trimBaseUrl(addresses.openAi)}
    , _limits(limits)
    , _nam(new QNetworkAccessManager)
{
    // _exchange sets the same policy on each request; with it a 3xx answer comes back as it is,
    // and the key header is not sent on to the address it names.
    _nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

AiProviderClient::~AiProviderClient()
{
    // As the REST client does: running calls end on a later turn, never inside this destructor.
    releaseFetchManager(_nam);
}

bool AiProviderClient::compareGeminiModels(const QString& a, const QString& b)
{
    const int scoreA = geminiScore(a);
    const int scoreB = geminiScore(b);
    if (scoreA != scoreB)
        return scoreA < scoreB;
    // Comparing the text on equal scores keeps this a strict ordering, as std::sort requires, and
    // makes the order independent of the one the service used.
    return a < b;
}

bool AiProviderClient::isGeminiNonChatModel(const QString& name)
{
    // The words match anywhere in the name and in either case, so "text-embedding-004" is caught
    // by "embedding". A new word here hides each model whose name merely contains it.
    const QString lower = name.toLower();
    for (const char* word : {"image", "imagen", "embedding", "aqa", "tts"}) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// The arguments are taken by value because they must live in the coroutine's frame across the
// await, when a caller's temporaries could be gone.
QCoro::Task<AiProviderClient::Answer> AiProviderClient::_exchange(AiProviderType provider, QByteArray verb, QUrl url,
                                                                  QList<std::pair<QByteArray, QByteArray>> headers,
                                                                  QByteArray body, std::chrono::milliseconds limit)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    const QString label = aiProviderLabel(provider);
    // The client may be destroyed while the fetch is pending. After the await only locals are
    // used, and this pointer tells whether the client still exists; the coroutines that call
    // _exchange likewise touch no member after awaiting it.
    const QPointer<AiProviderClient> self(this);
    BoundedResponse response;
    Answer answer;
    // The header values carry the key: wiped once the request is done with them, whatever the outcome.
    const auto wipeHeaders = qScopeGuard([&request, &headers] {
        request = QNetworkRequest();
        for (auto& header : headers)
            secureWipe(header.second);
    });
    try {
        response = co_await fetchBounded(*_nam, request, limit, ApiService::kMaxBodyBytes, verb, body);
    } catch (const FetchLimitError& e) {
        // Only the deadline becomes an exception here. A body over the size limit is passed on as
        // status 200 without a body, so a send reports an invalid response and a model list falls
        // back to its default.
        if (e.limit() == FetchLimitError::Limit::Deadline)
            throw AiProviderTimeout(label, limit);
        // An answer too large to read: it came, but holds nothing usable.
        answer.status = 200;
        co_return answer;
    }
    if (!self)
        throw AiProviderUnreachable::clientClosed(label);
    // Errors below 100 are the network layer's; an answer cut short is no answer.
    if (!response.status || (response.error != QNetworkReply::NoError && response.error < 100))
        throw AiProviderUnreachable(label, int(response.error));
    // HTTP error statuses get this far too: Qt reports a 404 as error 203, which is not below 100,
    // so the status is kept for the caller to judge.
    answer.status = response.status;
    answer.body = decodeProviderResponse(response.body);
    co_return answer;
}

QCoro::Task<QString> AiProviderClient::sendMessage(AiAgentState state, std::vector<AiAgentMessage> history,
                                                   QString model, QString prompt,
                                                   std::optional<TerminalAiContext> context)
{
    const AiProviderConfig config = state.activeConfig();
    const AiProviderType provider = state.activeProvider;
    // Ollama is let through without a usable configuration, since its key is optional: _sendOllama
    // adds the Authorization header only when there is one.
    if (!config.isUsable() && provider != AiProviderType::ollama)
        throw AiStateError(
            [label = aiProviderLabel(provider)](const AppLocalizations& t) { return t.aiConfigureProvider(label); });

    const QString requestModel = effectiveModel(config, model);
    std::optional<QString> contextText;
    if (context && state.preferences.contextAllowed("host_metadata"))
        contextText = context->toSystemPrompt();
    // Gemini and Ollama get a single text, so the context is put in front of the prompt. OpenAI
    // does not use this text: it gets the context as a system message of its own and the bare
    // prompt at the end.
    const QString text = contextText ? *contextText + QStringLiteral("\n\nUser question:\n") + prompt : prompt;

    switch (provider) {
    case AiProviderType::gemini:
        co_return co_await _sendGemini(config, requestModel, text);
    case AiProviderType::ollama:
        co_return co_await _sendOllama(config, requestModel, text);
    case AiProviderType::openai:
        break;
    }

    Json messages = Json::array();
    if (contextText)
        messages.push_back(Json{{"role", "system"}, {"content", contextText->toStdString()}});
    // Skips the oldest messages. With 15 in the history and a limit of 12, first is 3 and the
    // messages 3 to 14 are sent; the size comparison keeps the unsigned subtraction from wrapping
    // on a short history.
    const size_t first = history.size() > size_t(kOpenAiHistoryMessages) ? history.size() - kOpenAiHistoryMessages : 0;
    for (size_t i = first; i < history.size(); ++i) {
        const AiAgentMessage& message = history[i];
        // Any role other than "assistant" is sent as "user".
        messages.push_back(Json{{"role", message.role == u"assistant" ? "assistant" : "user"},
                                {"content", message.content.toStdString()}});
    }
    messages.push_back(Json{{"role", "user"}, {"content", prompt.toStdString()}});
    co_return co_await _sendOpenAi(config, requestModel, std::move(messages));
}

QCoro::Task<QString> AiProviderClient::_sendGemini(AiProviderConfig config, QString model, QString text)
{
    // The name is one path segment: characters that would end it, or the path, are refused.
    for (const QChar c : {u'/', u'?', u'#'}) {
        if (model.contains(c))
            throw AiStateError(
                [model, c](const AppLocalizations& t) { return t.aiGeminiModelNameInvalid(model, QString(c)); });
    }
    // Encodes what is left, so "my model" becomes "my%20model". fromEncoded then takes the address
    // as already encoded, and a literal "%" in the name, now "%25", stays part of the name.
    const QByteArray segment = QUrl::toPercentEncoding(model);
    const QUrl url = QUrl::fromEncoded(_addresses.gemini.toUtf8() + "/v1beta/models/" + segment + ":generateContent",
                                       QUrl::StrictMode);
    // Gives {"contents":[{"parts":[{"text":"..."}]}]}: one turn with one part, without earlier
    // messages.
    const Json body{{"contents", Json::array({Json{{"parts", Json::array({Json{{"text", text.toStdString()}}})}}})}};
    const KeyText key(config);
    const Answer answer =
        co_await _exchange(AiProviderType::gemini, "POST", url,
                           {{"Content-Type", "application/json"}, {"x-goog-api-key", key.text.toUtf8()}},
                           encodeBody(body), _limits.geminiSend);
    // Must stand before requireUsableAnswer, which would turn the 404 into the general "request
    // failed" text and hide that the model name is the likely cause.
    if (*answer.status == 404)
        throw AiStateError([model](const AppLocalizations& t) { return t.aiGeminiModelNotFound(model); });
    requireUsableAnswer(QStringLiteral("Gemini"), answer.status, answer.body);
    co_return replyText(QStringLiteral("Gemini"), *answer.body, {"candidates", 0, "content", "parts", 0, "text"});
}

QCoro::Task<QString> AiProviderClient::_sendOpenAi(AiProviderConfig config, QString model, Json messages)
{
    const QUrl url(_addresses.openAi + QStringLiteral("/v1/chat/completions"));
    const Json body{{"model", model.toStdString()}, {"messages", std::move(messages)}};
    const KeyText key(config);
    const Answer answer =
        co_await _exchange(AiProviderType::openai, "POST", url,
                           {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key.text.toUtf8()}},
                           encodeBody(body), _limits.openAiSend);
    requireUsableAnswer(QStringLiteral("OpenAI"), answer.status, answer.body);
    co_return replyText(QStringLiteral("OpenAI"), *answer.body, {"choices", 0, "message", "content"});
}

QCoro::Task<QString> AiProviderClient::_sendOllama(AiProviderConfig config, QString model, QString text)
{
    const QString endpoint = AppConfig::trimBaseUrl(config.effectiveEndpoint());
    const QUrl url(endpoint + QStringLiteral("/api/generate"));
    const KeyText key(config);
    QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    if (!key.text.isEmpty()) {
        // A key, and the prompt with the terminal's facts, leave this computer only encrypted.
        const QString scheme = url.scheme().toLower();
        // Runs before the request is made, so nothing has been sent when it throws. With a key,
        // https may go to any host and http only to this computer; without a key the scheme is not
        // checked here.
        if (scheme != u"https" && !(scheme == u"http" && isLoopbackHost(url.host())))
            throw AiStateError([](const AppLocalizations& t) { return t.aiOllamaNeedsHttps(); });
        headers.append({"Authorization", "Bearer " + key.text.toUtf8()});
    }
    // With "stream" false Ollama answers with one JSON object. Its default is a series of objects,
    // one per line, which decodeProviderResponse could not read as a single document.
    const Json body{{"model", model.toStdString()}, {"prompt", text.toStdString()}, {"stream", false}};
    const Answer answer =
        co_await _exchange(AiProviderType::ollama, "POST", url, headers, encodeBody(body), _limits.ollamaSend);
    requireUsableAnswer(QStringLiteral("Ollama"), answer.status, answer.body);
    co_return replyText(QStringLiteral("Ollama"), *answer.body, {"response"});
}

// There is no isUsable() check as in sendMessage: a missing key is no failure here, because the
// Gemini and OpenAI lists then give their default model.
QCoro::Task<QStringList> AiProviderClient::loadModelsForActiveProvider(AiAgentState state)
{
    const AiProviderConfig config = state.activeConfig();
    switch (state.activeProvider) {
    case AiProviderType::gemini:
        co_return co_await _geminiModels(config);
    case AiProviderType::openai:
        co_return co_await _openAiModels(config);
    case AiProviderType::ollama:
        break;
    }
    co_return co_await _ollamaModels(config);
}

QCoro::Task<QStringList> AiProviderClient::_ollamaModels(AiProviderConfig config)
{
    const QUrl url(AppConfig::trimBaseUrl(config.effectiveEndpoint()) + QStringLiteral("/api/tags"));
    // No headers are passed, so a configured key stays here and the https rule of _sendOllama is
    // not needed for this request.
    const Answer answer = co_await _exchange(AiProviderType::ollama, "GET", url, {}, {}, _limits.ollamaModels);
    QStringList names;
    if (const std::optional<Json> models = listFrom(answer.status, answer.body, "models"))
        names = sortedUnique(textsOf(*models, "name"));
    co_return names.isEmpty() ? QStringList{kOllamaDefaultModel} : names;
}

QCoro::Task<QStringList> AiProviderClient::_openAiModels(AiProviderConfig config)
{
    const KeyText key(config);
    if (key.text.isEmpty())
        co_return QStringList{kOpenAiDefaultModel};
    const QUrl url(_addresses.openAi + QStringLiteral("/v1/models"));
    const Answer answer =
        co_await _exchange(AiProviderType::openai, "GET", url, {{"Authorization", "Bearer " + key.text.toUtf8()}}, {},
                           _limits.openAiModels);
    QStringList names;
    if (const std::optional<Json> data = listFrom(answer.status, answer.body, "data")) {
        for (const QString& id : textsOf(*data, "id")) {
            // Keeps ids by their prefix, in lower case only: "gpt-4o-mini" and "o3-mini" stay,
            // "whisper-1" and "text-embedding-3-small" go.
            if (id.startsWith(QLatin1String("gpt")) || id.startsWith(u'o'))
                names << id;
        }
        names = sortedUnique(names);
    }
    co_return names.isEmpty() ? QStringList{kOpenAiDefaultModel} : names;
}

QCoro::Task<QStringList> AiProviderClient::_geminiModels(AiProviderConfig config)
{
    const KeyText key(config);
    if (key.text.isEmpty())
        co_return QStringList{kGeminiDefaultModel};
    const QUrl url(_addresses.gemini + QStringLiteral("/v1beta/models"));
    const Answer answer = co_await _exchange(AiProviderType::gemini, "GET", url,
                                             {{"x-goog-api-key", key.text.toUtf8()}}, {}, _limits.geminiModels);
    QStringList names;
    if (const std::optional<Json> models = listFrom(answer.status, answer.body, "models")) {
        // Collects the models that list "generateContent", the one method _sendGemini calls. An
        // entry without a list of methods is skipped, since nothing shows that it can answer a
        // prompt.
        Json generating = Json::array();
        for (const Json& element : *models) {
            if (!element.is_object())
                continue;
            const auto methods = element.find("supportedGenerationMethods");
            if (methods == element.end() || !methods->is_array())
                continue;
            if (std::find(methods->begin(), methods->end(), Json("generateContent")) != methods->end())
                generating.push_back(element);
        }
        for (QString name : textsOf(generating, "name")) {
            const qsizetype at = name.indexOf(QLatin1String("models/"));
            // Removes the 7 characters of "models/", so "models/gemini-flash-latest" becomes
            // "gemini-flash-latest". The prefix must go: _sendGemini puts its own in the address
            // and refuses a name that holds "/".
            if (at >= 0)
                name.remove(at, 7);
            // Duplicates are looked for after the prefix is gone, when two spellings of one model
            // have become equal. sortedUnique would not fit, as this list is ordered by score.
            if (!isGeminiNonChatModel(name) && !names.contains(name))
                names << name;
        }
        std::sort(names.begin(), names.end(), compareGeminiModels);
    }
    co_return names.isEmpty() ? QStringList{kGeminiDefaultModel} : names;
}

} // namespace korvane
