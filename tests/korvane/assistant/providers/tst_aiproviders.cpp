// The assistant's provider clients against the fake providers (tests/fakes/ai_providers.py): what each request
// carries (path, query, headers, body), the replies and error texts, the time limits, the model lists, the
// Ollama key rule, and a search for a marker key everywhere but the one header that must carry it.

#include "services/assistant/AiProviderClient.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/JsonFields.h"
#include "providers/assistant/AiAgentNotifier.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/assistant/AiStateError.h"

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "FakeAiProviders.h"
#include "HostileSshPeer.h"
#include "VaultFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// A row's provider settings in plain text. The rows fill it by position, as in {type, key,
// endpoint, model, contextConfig}, and use {} to pass over a field, so a new field belongs at the
// end or every row has to change.
struct Settings {
    AiProviderType provider = AiProviderType::gemini;
    QString key;
    QString endpoint; // Ollama
    QString model;    // the configuration's model
    // An empty object means that the account has set no host_metadata switch. The rows that leave
    // it so and pass a context expect the context to be sent, as they would with the switch at
    // null.
    Json contextConfig = Json::object();
};

} // namespace

// QFETCH and addColumn carry a Settings inside a QVariant, which needs this declaration. The macro
// specialises a Qt template and has to stand at global scope, so the unnamed namespace is closed
// before it and opened again after it.
Q_DECLARE_METATYPE(Settings)

namespace {

// Builds the state a client call takes, with only the active provider configured. The values go
// through AiProviderConfig::fromSecretJson, the way in for an opened secret, instead of being set
// field by field, so blanks around a key or a missing model meet the same reading as real
// settings.
AiAgentState stateOf(const Settings& settings)
{
    AiAgentState state;
    state.activeProvider = settings.provider;
    // All three fields are written even when the row leaves them out. A row without a model
    // therefore hands over "model": "" and not an absent field, and the default model it expects
    // shows that an empty text counts as no choice.
    Json item{{"api_key", settings.key.toStdString()},
              {"endpoint_url", settings.endpoint.toStdString()},
              {"model", settings.model.toStdString()}};
    state.config(settings.provider) = AiProviderConfig::fromSecretJson(settings.provider, item);
    state.preferences.contextConfig = settings.contextConfig;
    return state;
}

// A fixed context for a host. The tests never spell out its prompt text: sendRequest() asks
// toSystemPrompt() for it, so a change of wording there needs no change in the rows.
TerminalAiContext sampleContext()
{
    TerminalAiContext context;
    context.hostId = 7;
    context.hostLabel = QStringLiteral("db1");
    context.hostname = QStringLiteral("db1.example.net");
    context.port = 2222;
    context.username = QStringLiteral("ops");
    context.remoteOs = QStringLiteral("Ubuntu");
    context.remoteOsVersion = QStringLiteral("24.04");
    context.tabId = QStringLiteral("tab-1");
    return context;
}

// Messages numbered from 1, where odd numbers are the user's and even ones the assistant's, with
// the texts "m1", "m2" and so on. The text shows a message's place, so a request that cuts or
// reorders the history can be read off its body. A count of 0 gives an empty history.
std::vector<AiAgentMessage> numberedHistory(int count)
{
    std::vector<AiAgentMessage> history;
    for (int i = 1; i <= count; ++i)
        history.push_back({QString::number(i), i % 2 ? QStringLiteral("user") : QStringLiteral("assistant"),
                           QStringLiteral("m%1").arg(i)});
    return history;
}

QJsonValue parsed(const QString& text)
{
    // QJsonDocument takes only an object or an array at the top, so the text is wrapped in
    // brackets and the first element taken; that way a bare value can be read too. Comparing the
    // resulting values ignores spacing and the order of an object's keys.
    return QJsonDocument::fromJson("[" + text.toUtf8() + "]").array().at(0);
}

// The languages in which a failure reads as in English: every failure of the client has its own text in each
// language (from the catalogues), whatever its kind.
QStringList untranslated(const std::exception_ptr& failure)
{
    // The exception itself is handed over, not its text, because aiFailureText() picks the words
    // from the kind of failure and the catalogue it is given. The English result is the yardstick
    // for the loop below.
    const QString english = aiFailureText(aiEnglishTexts(), failure);
    QStringList out;
    for (const AppLocale& locale : AppLocalizations::supportedLocales()) {
        // English is skipped, since it would equal itself. Any other language with the same text
        // is listed, which also catches a translation that was left as a copy of the English one.
        if (locale.languageCode != u"en" && aiFailureText(*lookupAppLocalizations(locale), failure) == english)
            out << locale.languageCode;
    }
    return out;
}

// How a call ended, in one comparable text: "reply: <text>", "models: a, b", or the failure's type and text
// (followed by the languages that show it in English, if any).
template <typename T>
QString outcomeOf(QCoro::Task<T>&& task, std::chrono::milliseconds limit = 30s)
{
    // Only a failure gets past the try block, as a success returns from inside it. An exception of
    // a type not caught here leaves the function and fails the test, so a new kind of client
    // failure needs its own branch and prefix.
    QString outcome;
    std::exception_ptr failure;
    try {
        // The two client operations differ in their result: a list of models is joined with
        // commas, a reply is used as it is. The task is moved into the wait, so a call can be
        // awaited once only.
        if constexpr (std::is_same_v<T, QStringList>)
            return QStringLiteral("models: ") + testwait::await(std::move(task), limit).join(QStringLiteral(", "));
        else
            return QStringLiteral("reply: ") + testwait::await(std::move(task), limit);
    } catch (const AiStateError& e) {
        outcome = QString::fromUtf8(e.what());
        // The exception has to be kept while the handler is still running, because
        // std::current_exception() is empty once the handler has ended. untranslated() needs it
        // further down.
        failure = std::current_exception();
    } catch (const JsonTypeError&) {
        // The exception's own text is left out, so the rows do not depend on how the JSON reader
        // words a mismatch. The translations are still checked through the kept exception.
        outcome = QStringLiteral("type error");
        failure = std::current_exception();
    } catch (const ApiTimeoutException& e) {
        outcome = QStringLiteral("time-out: ") + QString::fromUtf8(e.what());
        failure = std::current_exception();
    } catch (const ApiTransportException& e) {
        outcome = QStringLiteral("no connection: ") + QString::fromUtf8(e.what());
        failure = std::current_exception();
    }
    // Every comparison of a failure's outcome thus checks the translations as well. If German
    // showed the English text, the outcome would end in " [English in de]" and no longer match its
    // row.
    const QStringList english = untranslated(failure);
    return english.isEmpty() ? outcome : outcome + QStringLiteral(" [English in ") + english.join(u',') + u']';
}

// A loopback port with nothing listening on it.
// A loopback port that refuses every connection for the whole run: bound, so that no other program can listen
// on it meanwhile (a port merely found free could be taken by one), and never listening.
quint16 closedPort()
{
    // The static value runs the lambda on the first call only, so all callers get the same port
    // and one socket serves the whole run.
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // kept open to the end of the program
        // Zero initialisation leaves the port at 0, which asks the system to choose a free one.
        // The choice is known only after bind(), so getsockname() has to read it back into the
        // same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        // The address structure holds the port in network byte order, while the callers put it
        // into a URL as an ordinary number.
        return ntohs(a.sin_port);
    }();
    return port;
}

// Made of letters, digits and hyphens only, so it looks the same in a header, a percent-encoded
// path and a JSON text. A plain search for it therefore finds a copy in any of those places.
const QString kMarker = QStringLiteral("MARKER-7Qx3-KEY-do-not-log");

} // namespace

// The tests share one fake server, which is started once and reset before every data row. A row
// sets up the fake, makes one call through a client, compares the outcome as a text and then reads
// the fake's request log. A slot whose name ends in _data fills the table for the slot of the same
// name without it.
class TestAiProviders : public QObject {
    Q_OBJECT

private:
    // Holds what a row sets up (configuration and scenarios) as well as the log of what arrived,
    // so the tests cannot run side by side against it.
    FakeAiProviders _fake;

    // Makes a client that talks to the fake for Gemini and OpenAI. Ollama's address is not given
    // here because it belongs to the settings, as the endpoint in the state passed to each call.
    AiProviderClient* client(AiProviderLimits limits = {})
    {
        // The test object is the parent and deletes the client at the end of the run, so a caller
        // may use the pointer without keeping it. A caller may also delete it earlier, since a
        // QObject takes itself off its parent's list when it goes.
        auto* c = new AiProviderClient({_fake.geminiUrl(), _fake.openAiUrl()}, limits, this);
        return c;
    }
    // The request log's entries (the control calls are not logged).
    QJsonArray log() { return _fake.requests(); }

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    // Qt Test calls this before each row and not just before each test function. The rows count
    // requests from zero and expect the fake's usual answers, so nothing of the row before may
    // remain.
    void init() { QVERIFY2(_fake.reset(), qPrintable(_fake.errorString())); }

    // ---- send: what goes out, and the reply of a well-formed answer -----------------------------------------

    void sendRequest_data()
    {
        // The values streamed into a row have to follow these columns in number, order and type. A
        // plain string literal is taken as a QString, which is why many cells are written without
        // QStringLiteral.
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<int>("historySize");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("withContext");
        QTest::addColumn<QString>("rawPath");
        QTest::addColumn<QStringList>("headers");       // "name: value" that must be present
        QTest::addColumn<QStringList>("absentHeaders"); // names that must not be
        QTest::addColumn<QString>("body");              // the JSON expected, "%CTX%" for the context text
        QTest::addColumn<QString>("reply");

        const QString gem = QStringLiteral("/gemini/v1beta/models/");
        // The key is stored with two blanks on each side and has to arrive without them. Three
        // earlier messages are passed in, yet the expected body holds only the question, because
        // no history goes to Gemini.
        QTest::addRow("gemini: the key only in x-goog-api-key, the effective model in the path, one part")
            << Settings{AiProviderType::gemini, QStringLiteral("  gk-1  ")} << 3 << QString() << false
            << gem + "gemini-flash-latest:generateContent"
            << QStringList{"x-goog-api-key: gk-1", "Content-Type: application/json"} << QStringList{"Authorization"}
            << R"({"contents":[{"parts":[{"text":"how?"}]}]})"
            << "gemini: how?";
        // The outer blanks are trimmed, then the inner blank becomes %20 and the plus sign %2B, so
        // " gemini 2.5+x " ends as "gemini%202.5%2Bx". The fake finds the model only because
        // sendRequest() adds it to the list under its decoded name.
        QTest::addRow("gemini: the requested model trimmed and encoded as one path segment")
            << Settings{AiProviderType::gemini, QStringLiteral("gk-1")} << 0 << QStringLiteral(" gemini 2.5+x ")
            << false << gem + "gemini%202.5%2Bx:generateContent" << QStringList{"x-goog-api-key: gk-1"} << QStringList{}
            << R"({"contents":[{"parts":[{"text":"how?"}]}]})"
            << "gemini: how?";
        // Gemini gets no separate system message: the context and the question travel in one text
        // part. The fake's reply repeats the text it was sent, so the reply shows the same joined
        // text.
        QTest::addRow("gemini with a context: the context text, a blank line and the question")
            << Settings{AiProviderType::gemini, QStringLiteral("gk-1")} << 0 << QString() << true
            << gem + "gemini-flash-latest:generateContent" << QStringList{} << QStringList{}
            << R"({"contents":[{"parts":[{"text":"%CTX%\n\nUser question:\nhow?"}]}]})"
            << "gemini: %CTX%\n\nUser question:\nhow?";
        // A context is passed to the call here, so its absence from the body is due to the
        // account's switch alone.
        QTest::addRow("gemini with host_metadata off: the prompt alone")
            << Settings{AiProviderType::gemini, QStringLiteral("gk-1"), {}, {}, Json{{"host_metadata", false}}} << 0
            << QString() << true << gem + "gemini-flash-latest:generateContent" << QStringList{} << QStringList{}
            << R"({"contents":[{"parts":[{"text":"how?"}]}]})"
            << "gemini: how?";
        // Only an explicit false holds the context back. A null counts as not set, so the result
        // is the same as for an empty contextConfig.
        QTest::addRow("gemini with host_metadata null: the context goes")
            << Settings{AiProviderType::gemini, QStringLiteral("gk-1"), {}, {}, Json{{"host_metadata", nullptr}}} << 0
            << QString() << true << gem + "gemini-flash-latest:generateContent" << QStringList{} << QStringList{}
            << R"({"contents":[{"parts":[{"text":"%CTX%\n\nUser question:\nhow?"}]}]})"
            << "gemini: %CTX%\n\nUser question:\nhow?";

        // The row asks for no model, so the configured gpt-4o is used. The order is fixed: the
        // context as system message, the earlier messages m1 and m2, and the new question last.
        QTest::addRow("openai: Bearer key, system context first, other roles sent as user")
            << Settings{AiProviderType::openai, QStringLiteral(" ok-1 "), {}, QStringLiteral("gpt-4o")} << 2
            << QString() << true << "/openai/v1/chat/completions"
            << QStringList{"Authorization: Bearer ok-1", "Content-Type: application/json"}
            << QStringList{"x-goog-api-key"}
            << R"({"model":"gpt-4o","messages":[{"role":"system","content":"%CTX%"},{"role":"user","content":"m1"},)"
               R"({"role":"assistant","content":"m2"},{"role":"user","content":"how?"}]})"
            << "openai: how?";
        // Of 20 messages the first 8 are dropped, which leaves m9 to m20. The new question comes
        // on top of the 12, so the request carries 13 messages in all.
        QTest::addRow("openai: 20 earlier messages carry the latest 12, oldest first")
            << Settings{AiProviderType::openai, QStringLiteral("ok-1")} << 20 << QStringLiteral("o3-mini") << false
            << "/openai/v1/chat/completions" << QStringList{} << QStringList{}
            << R"({"model":"o3-mini","messages":[{"role":"user","content":"m9"},{"role":"assistant","content":"m10"},)"
               R"({"role":"user","content":"m11"},{"role":"assistant","content":"m12"},{"role":"user","content":"m13"},)"
               R"({"role":"assistant","content":"m14"},{"role":"user","content":"m15"},)"
               R"({"role":"assistant","content":"m16"},{"role":"user","content":"m17"},)"
               R"({"role":"assistant","content":"m18"},{"role":"user","content":"m19"},)"
               R"({"role":"assistant","content":"m20"},{"role":"user","content":"how?"}]})"
            << "openai: how?";
        // Neither the call nor the configuration names a model, so this row also fixes the
        // built-in default, gpt-4o-mini. Without the context the messages begin directly with the
        // question.
        QTest::addRow("openai with host_metadata off: no system message")
            << Settings{AiProviderType::openai, QStringLiteral("ok-1"), {}, {}, Json{{"host_metadata", false}}} << 0
            << QString() << true << "/openai/v1/chat/completions" << QStringList{} << QStringList{}
            << R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"how?"}]})"
            << "openai: how?";

        // A key of blanks alone counts as no key, so the header must be missing and not just
        // empty. If the slashes stayed, the path would read /ollama///api/generate. The four
        // earlier messages are not sent, as the prompt shows.
        QTest::addRow("ollama: endpoint's slashes removed, no key: no Authorization, stream false")
            << Settings{AiProviderType::ollama, QStringLiteral("   "), QStringLiteral("%OLLAMA%///")} << 4 << QString()
            << false << "/ollama/api/generate" << QStringList{"Content-Type: application/json"}
            << QStringList{"Authorization"} << R"({"model":"llama3.2","prompt":"how?","stream":false})"
            << "ollama: how?";
        // Ollama takes one prompt text, so the context is put before the question in the same way
        // as for Gemini. The key may go without https here only because the fake is on this
        // computer; sendFailure_data() has the opposite cases.
        QTest::addRow("ollama: a key over plain http to loopback goes as Bearer, with the context")
            << Settings{AiProviderType::ollama, QStringLiteral("ol-1"), QStringLiteral("%OLLAMA%"),
                        QStringLiteral("qwen")}
            << 0 << QString() << true << "/ollama/api/generate" << QStringList{"Authorization: Bearer ol-1"}
            << QStringList{} << R"({"model":"qwen","prompt":"%CTX%\n\nUser question:\nhow?","stream":false})"
            << "ollama: %CTX%\n\nUser question:\nhow?";
    }
    void sendRequest()
    {
        QFETCH(Settings, settings);
        QFETCH(int, historySize);
        QFETCH(QString, model);
        QFETCH(bool, withContext);
        QFETCH(QString, rawPath);
        QFETCH(QStringList, headers);
        QFETCH(QStringList, absentHeaders);
        QFETCH(QString, body);
        QFETCH(QString, reply);

        // The fake answers 404 for a Gemini model it does not list, which the first row of
        // sendFailure_data() relies on. Both model names used by the Gemini rows have to be listed
        // here for their requests to succeed.
        QVERIFY(_fake.configure(QJsonObject{{"gemini_models",
                                             QJsonArray{QJsonObject{{"name", "models/gemini-flash-latest"}},
                                                        QJsonObject{{"name", "models/gemini 2.5+x"}}}}}));
        // The fake's address is put in at run time in place of the marker. QFETCH has made a local
        // copy of the row's value, so the table itself stays unchanged.
        settings.endpoint.replace(QLatin1String("%OLLAMA%"), _fake.ollamaUrl());
        const TerminalAiContext context = sampleContext();
        const QString contextText = context.toSystemPrompt();
        // The context goes inside a JSON string in the expected body, so it has to be escaped
        // first. Writing it as a one-element array gives ["..."]; mid(2) and chopped(2) then
        // remove the bracket and quote at each end. A context of a"b would give ["a\"b"] and leave
        // a\"b to insert.
        body.replace(
            QLatin1String("%CTX%"),
            QString::fromUtf8(QJsonDocument(QJsonArray{contextText}).toJson(QJsonDocument::Compact).mid(2).chopped(2)));
        // The reply is compared after decoding, so it takes the context unescaped. For the same
        // reason its cells are ordinary literals with real line breaks, while the bodies are raw
        // literals with the two characters \n.
        reply.replace(QLatin1String("%CTX%"), contextText);

        const QString outcome = outcomeOf(
            client()->sendMessage(stateOf(settings), numberedHistory(historySize), model, QStringLiteral("how?"),
                                  withContext ? std::optional<TerminalAiContext>(context) : std::nullopt));
        // Checked before the log, so that a call that failed shows its own error text and not
        // merely a wrong request count.
        QCOMPARE(outcome, QStringLiteral("reply: ") + reply);

        const QJsonArray requests = log();
        // One send is one request: the client does not look up the model list first, and it does
        // not repeat a request that was answered.
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests.at(0).toObject();
        QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(request.value("raw_path").toString(), rawPath);
        // Nothing may be added to the address as a query. This is also where a key passed as a URL
        // parameter would show.
        QCOMPARE(request.value("raw_query").toString(), QString());
        const QJsonObject sent = request.value("headers").toObject();
        // The part before the first ": " is the name, so "Authorization: Bearer ok-1" is looked up
        // as "Authorization" and put together again for the comparison. A missing header gives
        // "Authorization: ", which differs from the expected text and shows what was absent.
        for (const QString& header : headers) {
            const QString name = header.section(QStringLiteral(": "), 0, 0);
            QCOMPARE(name + ": " + sent.value(name).toString(), header);
        }
        // The lookup is case-sensitive, so it depends on the log keeping the names in this
        // spelling. The rows that expect the same names to be present confirm that it does.
        for (const QString& name : absentHeaders)
            QVERIFY2(!sent.contains(name), qPrintable(name));
        // Both sides are parsed first, so the order of keys does not matter, but an extra, missing
        // or changed field does.
        QCOMPARE(parsed(request.value("body").toString()), parsed(body));
    }

    // ---- send: failures and their texts ----------------------------------------------------------------------

    void sendFailure_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QJsonObject>("scenario"); // route added by the test when not empty
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("requests");

        const Settings gemini{AiProviderType::gemini, QStringLiteral("gk-1")};
        const Settings openai{AiProviderType::openai, QStringLiteral("ok-1")};
        const Settings ollama{AiProviderType::ollama, QString(), QStringLiteral("%OLLAMA%")};
        // The %1 is filled for each row with the model name the text has to show.
        const QString notFound = QStringLiteral(
            "Bad state: Gemini model \"%1\" was not found. Open the model dropdown and choose an available model.");

        // No scenario is set: the fake itself answers 404 because it does not know this model. The
        // text has to quote the name without the blanks that the row puts around it.
        QTest::addRow("gemini 404 names the trimmed model that was sent")
            << gemini << QStringLiteral("  gemini-9-ultra ") << QJsonObject{} << notFound.arg("gemini-9-ultra") << 1;
        // The request names no model, so the text has to show the one taken from the
        // configuration. An empty name would leave the user without a hint about what to change.
        QTest::addRow("gemini 404 for a blank model names the effective model")
            << Settings{AiProviderType::gemini, QStringLiteral("gk-1"), {}, QStringLiteral("gemini-2.0-flash")}
            << QString() << QJsonObject{{"status", 404}, {"json", QJsonObject{}}} << notFound.arg("gemini-2.0-flash")
            << 1;
        // The text carries the status but not the server's own words: "oops" must not appear in
        // it.
        QTest::addRow("gemini 500") << gemini << QString() << QJsonObject{{"status", 500}, {"text", "oops"}}
                                    << "Bad state: Gemini request failed (500)." << 1;
        // A status of 200 does not make an answer usable. A proxy's login or error page may arrive
        // this way, and it has to end in a readable text and not in a parser's message.
        QTest::addRow("gemini HTML page")
            << gemini << QString()
            << QJsonObject{{"status", 200}, {"text", "<html>proxy</html>"}, {"content_type", "text/html"}}
            << "Bad state: Gemini returned an invalid response." << 1;
        QTest::addRow("gemini JSON that is not an object")
            << gemini << QString() << QJsonObject{{"json", QJsonArray{1, 2}}}
            << "Bad state: Gemini returned an invalid response." << 1;
        // 300 opening and 300 closing brackets are well-formed JSON, nested 300 levels deep. The
        // depth has to lead to the ordinary text for an invalid answer and not to an exception of
        // some other type.
        QTest::addRow("gemini answer nested past the limit")
            << gemini << QString()
            << QJsonObject{{"text", QString(300, u'[') + QString(300, u']')}, {"content_type", "application/json"}}
            << "Bad state: Gemini returned an invalid response." << 1;
        // 17 * 1024 * 1024 is 17825792 bytes. This has to stay above the size the client accepts,
        // so raise it if that limit is raised.
        QTest::addRow("gemini answer over the size limit")
            << gemini << QString() << QJsonObject{{"size", 17 * 1024 * 1024}}
            << "Bad state: Gemini returned an invalid response." << 1;
        // A slash would split the model name into two path segments, a question mark would begin a
        // query and a hash a fragment. These three are refused with a text that names the
        // character, unlike the blank and the plus sign, which sendRequest_data() shows being
        // encoded.
        QTest::addRow("gemini model holding a slash: refused before any request")
            << gemini << QStringLiteral("tunedModels/x") << QJsonObject{}
            << "Bad state: Gemini model \"tunedModels/x\" is not a valid model name: it holds \"/\"." << 0;
        QTest::addRow("gemini model holding a question mark: refused")
            << gemini << QStringLiteral("a?alt=sse") << QJsonObject{}
            << "Bad state: Gemini model \"a?alt=sse\" is not a valid model name: it holds \"?\"." << 0;
        QTest::addRow("gemini model holding a hash: refused")
            << gemini << QStringLiteral("a#b") << QJsonObject{}
            << "Bad state: Gemini model \"a#b\" is not a valid model name: it holds \"#\"." << 0;
        // A key of two blanks is treated like a missing one. The call ends before the network is
        // used, so the fake logs nothing.
        QTest::addRow("gemini without a key: configure first, no request")
            << Settings{AiProviderType::gemini, QStringLiteral("  ")} << QString() << QJsonObject{}
            << "Bad state: Configure Gemini before sending." << 0;
        QTest::addRow("openai without a key: configure first, no request")
            << Settings{AiProviderType::openai} << QString() << QJsonObject{}
            << "Bad state: Configure OpenAI before sending." << 0;
        // The body is a valid JSON object, so the status alone must make this a failure, and the
        // text must give the status and not speak of an invalid response.
        QTest::addRow("openai 401") << openai << QString() << QJsonObject{{"status", 401}, {"json", QJsonObject{}}}
                                    << "Bad state: OpenAI request failed (401)." << 1;
        QTest::addRow("openai text body") << openai << QString() << QJsonObject{{"text", "ok"}}
                                          << "Bad state: OpenAI returned an invalid response." << 1;
        QTest::addRow("ollama 500") << ollama << QString() << QJsonObject{{"status", 500}, {"text", "boom"}}
                                    << "Bad state: Ollama request failed (500)." << 1;
        // null is valid JSON but not an object, so parsing succeeds and the check of the type has
        // to refuse it.
        QTest::addRow("ollama JSON null") << ollama << QString() << QJsonObject{{"text", "null"}}
                                          << "Bad state: Ollama returned an invalid response." << 1;
        // The address is from a range reserved for documentation. The 0 counts requests at the
        // fake, which this address would not reach anyway; the proof of the refusal is the text,
        // which differs from that of a failed connection.
        QTest::addRow("ollama key to plain http elsewhere: refused, asking for https")
            << Settings{AiProviderType::ollama, QStringLiteral("ol-1"), QStringLiteral("http://192.0.2.10:11434")}
            << QString() << QJsonObject{}
            << "Bad state: Ollama needs an https address when an API key is set; plain http is accepted only for "
               "this computer."
            << 0;
        // The rule applies to names as well as to addresses. The name ends in a reserved domain
        // that does not resolve, so an attempt to connect would give a different text from the one
        // expected.
        QTest::addRow("ollama key to a non-loopback name over http: refused")
            << Settings{AiProviderType::ollama, QStringLiteral("ol-1"), QStringLiteral("http://ollama.example:11434")}
            << QString() << QJsonObject{}
            << "Bad state: Ollama needs an https address when an API key is set; plain http is accepted only for "
               "this computer."
            << 0;
        // "unreached default" is not an outcome but a mark for sendFailure(), which treats this
        // row apart. What happens at the default address depends on the computer, so there is no
        // fixed text to compare.
        QTest::addRow("ollama unusable: the local default address is used")
            << Settings{AiProviderType::ollama} << QString() << QJsonObject{} << "unreached default" << 0;
    }
    void sendFailure()
    {
        QFETCH(Settings, settings);
        QFETCH(QString, model);
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, outcome);
        QFETCH(int, requests);

        settings.endpoint.replace(QLatin1String("%OLLAMA%"), _fake.ollamaUrl());
        if (!scenario.isEmpty()) {
            // The rows describe only the answer. The route follows from the provider, so the same
            // scenario could serve any of them.
            scenario.insert("route",
                            settings.provider == AiProviderType::gemini       ? "gemini.generate"
                                : settings.provider == AiProviderType::openai ? "openai.chat"
                                                                              : "ollama.generate");
            QVERIFY2(_fake.scenario(scenario), qPrintable(_fake.errorString()));
        }
        // The local default Ollama address may have a server behind it on a developer's machine: a short limit
        // there. The fake's answers get the usual one, which a loaded machine does not reach.
        AiProviderLimits limits;
        if (outcome == u"unreached default")
            limits.ollamaSend = 3s;
        const QString got =
            outcomeOf(client(limits)->sendMessage(stateOf(settings), {}, model, QStringLiteral("hi"), std::nullopt));
        // A reply, a refused connection and a time-out are all accepted for this row. The one
        // thing ruled out is the request to configure first, since Ollama without an endpoint
        // still has an address to use.
        if (outcome == u"unreached default")
            QVERIFY2(!got.startsWith(QLatin1String("Bad state: Configure")), qPrintable(got));
        else
            QCOMPARE(got, outcome);
        QCOMPARE(log().size(), requests);
    }

    // ---- send: where the reply text is read ---------------------------------------------------------------

    void replyPath_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("outcome");

        const int gemini = int(AiProviderType::gemini);
        const int openai = int(AiProviderType::openai);
        const int ollama = int(AiProviderType::ollama);
        // These rows keep to one rule: a field that is missing or null gives an empty reply, while
        // a field of the wrong type, or a list without a first element, is a failure. Here
        // "candidates" is missing, so the reply is empty.
        QTest::addRow("gemini without candidates: empty reply") << gemini << R"({"promptFeedback":{}})"
                                                                << "reply: ";
        QTest::addRow("gemini candidates null: empty reply") << gemini << R"({"candidates":null})"
                                                             << "reply: ";
        QTest::addRow("gemini empty candidates: fails") << gemini << R"({"candidates":[]})"
                                                        << "type error";
        // The object has a key "0", so a reader that accepted either a list or an object could
        // find something there. Only a list is accepted.
        QTest::addRow("gemini candidates an object: fails") << gemini << R"({"candidates":{"0":1}})"
                                                            << "type error";
        QTest::addRow("gemini empty parts: fails") << gemini << R"({"candidates":[{"content":{"parts":[]}}]})"
                                                   << "type error";
        QTest::addRow("gemini part without text (inline data): empty reply")
            << gemini << R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png"}}]}}]})"
            << "reply: ";
        QTest::addRow("gemini text that is a number: fails")
            << gemini << R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})"
            << "type error";
        // The parts are not joined: with "a" and "b" the reply is "a".
        QTest::addRow("gemini first part only")
            << gemini << R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}]})"
            << "reply: a";
        QTest::addRow("openai content null: empty reply") << openai << R"({"choices":[{"message":{"content":null}}]})"
                                                          << "reply: ";
        QTest::addRow("openai empty choices: fails") << openai << R"({"choices":[]})"
                                                     << "type error";
        QTest::addRow("openai message a text: fails") << openai << R"({"choices":[{"message":"hello"}]})"
                                                      << "type error";
        QTest::addRow("ollama without response: empty reply") << ollama << R"({"done":true})"
                                                              << "reply: ";
        QTest::addRow("ollama response a number: fails") << ollama << R"({"response":42})"
                                                         << "type error";
    }
    void replyPath()
    {
        QFETCH(int, provider);
        QFETCH(QString, answer);
        QFETCH(QString, outcome);

        const auto type = AiProviderType(provider);
        const char* route = type == AiProviderType::gemini ? "gemini.generate"
            : type == AiProviderType::openai               ? "openai.chat"
                                                           : "ollama.generate";
        // The answer is labelled as JSON and sent without an error status, so its shape is the
        // only thing that decides the outcome.
        QVERIFY(_fake.scenario({{"route", route}, {"text", answer}, {"content_type", "application/json"}}));
        // One set of settings serves every provider. The key lets Gemini and OpenAI send, and the
        // endpoint, used for Ollama, is on this computer, where a key over plain http is accepted.
        const Settings settings{type, QStringLiteral("k-1"), _fake.ollamaUrl()};
        QCOMPARE(outcomeOf(client()->sendMessage(stateOf(settings), {}, QString(), QStringLiteral("hi"), std::nullopt)),
                 outcome);
    }

    // ---- no answer: time-out and refused connection, for both operations ------------------------------------

    void noAnswer_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<bool>("models");
        QTest::addColumn<QString>("kind"); // "slow", "drop" or "refused"
        QTest::addColumn<QString>("outcome");

        // Each provider gets six rows, three kinds of missing answer for each of the two
        // operations. The outcome is the same for both operations: a model list does not fall back
        // to its default when no answer came at all.
        for (const auto provider : kAiProviderTypes) {
            for (const bool models : {false, true}) {
                const QString name = aiProviderId(provider) + (models ? QStringLiteral(" models") : QString(" send"));
                // The texts say who and what, never where: no address, no port.
                const QString label = aiProviderLabel(provider);
                // The 0.4 s in the text comes from the 400ms set in noAnswer(), so the two have to
                // be changed together.
                QTest::addRow("%s: past the limit", qPrintable(name))
                    << int(provider) << models << "slow"
                    << "time-out: The server did not answer within 0.4 s";
                QTest::addRow("%s: connection dropped", qPrintable(name)) << int(provider) << models << "drop"
                                                                          << "no connection: Could not reach " + label +
                        ": the connection was closed before the answer was complete.";
                QTest::addRow("%s: connection refused", qPrintable(name))
                    << int(provider) << models << "refused"
                    << "no connection: Could not reach " + label + ": the connection was refused.";
            }
        }
    }
    void noAnswer()
    {
        QFETCH(int, provider);
        QFETCH(bool, models);
        QFETCH(QString, kind);
        QFETCH(QString, outcome);

        const auto type = AiProviderType(provider);
        const QString prefix = aiProviderId(type);
        // Puts together the fake's name for the route. Sending is "gemini.generate", "openai.chat"
        // or "ollama.generate"; listing is "gemini.models", "openai.models" or "ollama.tags".
        const QString route = prefix +
            (models ? (type == AiProviderType::ollama ? ".tags" : ".models")
                    : (type == AiProviderType::openai ? ".chat" : ".generate"));
        if (kind == u"slow") // an answer far past the limit, however late the client's timer fires
            QVERIFY(_fake.scenario({{"route", route}, {"delay_ms", 600'000}}));
        if (kind == u"drop")
            QVERIFY(_fake.scenario({{"route", route}, {"drop", true}}));
        // Only the slow answer is to meet the limit; the others end on their own failure, however loaded the
        // machine. An answer that came after all would read as one, not as a time-out.
        const std::chrono::milliseconds limit = kind == u"slow" ? 400ms : std::chrono::milliseconds(2min);
        // All the limits get the same value, so a row does not depend on which of them applies to
        // its provider and operation.
        const AiProviderLimits limits{limit, limit, limit, limit, limit, limit};
        // The refused case keeps the same paths and changes only the host and port. The fake takes
        // no part in it, and no scenario is set.
        const QString base =
            kind == u"refused" ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) : _fake.baseUrl();
        AiProviderClient client({base + "/gemini", base + "/openai"}, limits);
        const AiAgentState state = stateOf({type, QStringLiteral("k-1"), base + "/ollama"});

        const QString got = models ? outcomeOf(client.loadModelsForActiveProvider(state))
                                   : outcomeOf(client.sendMessage(state, {}, QString(), "hi", std::nullopt));
        QCOMPARE(got, outcome);
    }

    // A client that goes while its request waits ends the call on a later turn, not inside its destructor.
    void clientGoneWhileWaiting()
    {
        // The answer comes long after the test: the client goes once the fake holds its request.
        QVERIFY(_fake.scenario({{"route", "gemini.generate"}, {"delay_ms", 600'000}}));
        auto* doomed = client();
        // A QCoro task starts to run as soon as it is created, so the request goes out without
        // being awaited. The task is held in a variable of its own and not by the client, so it
        // can still be awaited after the client is gone.
        QCoro::Task<QString> call = doomed->sendMessage(stateOf({AiProviderType::gemini, QStringLiteral("gk-1")}), {},
                                                        QString(), "hi", std::nullopt);
        // Runs the event loop until the fake has logged the request. Without this wait the client
        // could be deleted before anything was sent, and the test would not cover a call that is
        // waiting for its answer.
        QTRY_COMPARE(log().size(), 1);
        delete doomed;
        // The call ends only once the event loop runs again, which this wait does. It has to end
        // as a failed connection with its own text, and not hang until the wait's time is up.
        QCOMPARE(outcomeOf(std::move(call)),
                 QStringLiteral("no connection: The Gemini client was closed before the answer"));
    }

    // ---- an answer that never ends ----------------------------------------------------------------------------

    // A body that streams on past the size limit, or stops after a few bytes and holds the connection: the call
    // fails at the limit or the time-out, and the client closes the connection then (the fake sees its end soon
    // after the call's failure, not when the client goes), holding no more than the size limit meanwhile.
    void endlessAnswer_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<bool>("models");
        QTest::addColumn<QString>("kind"); // "stream" or "stall"
        QTest::addColumn<QString>("outcome");

        for (const auto provider : kAiProviderTypes) {
            for (const bool models : {false, true}) {
                const QString name = aiProviderId(provider) + (models ? QStringLiteral(" models") : QString(" send"));
                const QString label = aiProviderLabel(provider);
                // These names have to match the client's built-in defaults. They are the whole
                // list that a models call gives when it received an answer it cannot use.
                const QString defaultModel = provider == AiProviderType::gemini ? QStringLiteral("gemini-flash-latest")
                    : provider == AiProviderType::openai                        ? QStringLiteral("gpt-4o-mini")
                                                                                : QStringLiteral("llama3.2");
                // The same oversized body has two results. Listing models falls back to the
                // default model, because an answer did come, while sending has nothing to show and
                // fails.
                QTest::addRow("%s: a body streaming without end", qPrintable(name))
                    << int(provider) << models << "stream"
                    << (models ? "models: " + defaultModel : "Bad state: " + label + " returned an invalid response.");
                // A stalled body gives a time-out for both operations, so the limit covers the
                // whole answer and not only its beginning. The 1.5 s comes from the 1500ms in
                // endlessAnswer().
                QTest::addRow("%s: a body that stalls after a few bytes", qPrintable(name))
                    << int(provider) << models << "stall"
                    << "time-out: The server did not answer within 1.5 s";
            }
        }
    }
    void endlessAnswer()
    {
        QFETCH(int, provider);
        QFETCH(bool, models);
        QFETCH(QString, kind);
        QFETCH(QString, outcome);

        const auto type = AiProviderType(provider);
        const QString route = aiProviderId(type) +
            (models ? (type == AiProviderType::ollama ? ".tags" : ".models")
                    : (type == AiProviderType::openai ? ".chat" : ".generate"));
        QJsonObject scenario{{"route", route}};
        // The two kinds of endless body: one that keeps sending, and one that sends 12 bytes and
        // then falls silent with the connection open. The first has to be stopped by size, the
        // second by time.
        if (kind == u"stream")
            scenario.insert("stream", true);
        else
            scenario.insert("stall_after", 12);
        QVERIFY(_fake.scenario(scenario));
        // Time enough for the whole size limit on a loaded machine; the stalled answer ends at it.
        const std::chrono::milliseconds limit = kind == u"stream" ? 120s : 1500ms;
        const AiProviderLimits limits{limit, limit, limit, limit, limit, limit};
        AiProviderClient client({_fake.geminiUrl(), _fake.openAiUrl()}, limits);
        const AiAgentState state = stateOf({type, QStringLiteral("k-1"), _fake.ollamaUrl()});

        // The peak only ever rises, so it is reset just before the call. Otherwise a higher peak
        // from an earlier row would hide what this call uses.
        QVERIFY(resetPeakResident());
        const qint64 peakBefore = peakResidentKiB();
        // The wait is 30 s longer than the client's own limit, so the client is the one to end the
        // call. With outcomeOf()'s usual 30 s the streaming rows, whose limit is 120 s, could be
        // cut off by the test itself.
        const QString got = models
            ? outcomeOf(client.loadModelsForActiveProvider(state), limit + 30s)
            : outcomeOf(client.sendMessage(state, {}, QString(), "hi", std::nullopt), limit + 30s);
        QCOMPARE(got, outcome);
        // The connection ends with the call: the fake, which never ends it itself, sees it go while the client
        // still exists. The limit only catches a connection that stays open (a loaded machine took over 30 s to
        // tell the fake of a closed stream, so how soon is not checked here).
        QJsonArray endings;
        // Asks the fake again and again while the event loop runs, which the client needs to close
        // its connection. The last answer is kept in endings for the checks that follow.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         endings = _fake.endings();
                         return !endings.isEmpty();
                     },
                     120000),
                 "the client kept the connection after the call had failed");
        QCOMPARE(endings.size(), 1);
        const QJsonObject ending = endings.at(0).toObject();
        // Confirms that the connection which ended was the one from this row's scenario, as the
        // fake labels it with "stream" or "stall".
        QCOMPARE(ending.value("kind").toString(), kind);
        // Never much more than the size limit held (it was gigabytes for an endless body).
        const qint64 grownMiB = (peakResidentKiB() - peakBefore) / 1024;
        // The peak is measured in KiB, so the difference is divided by 1024 to give MiB. The bound
        // is the size limit in MiB plus 32 for everything else the process allocates meanwhile.
        QVERIFY2(grownMiB < ApiService::kMaxBodyBytes / (1024 * 1024) + 32,
                 qPrintable(QStringLiteral("memory grew by %1 MiB").arg(grownMiB)));
    }

    // ---- model lists -----------------------------------------------------------------------------------------

    void modelList_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QJsonObject>("config");   // the fake providers' configuration
        QTest::addColumn<QJsonObject>("scenario"); // with its route, or empty
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("request"); // "METHOD raw_path auth-header" of the one request, empty: none

        const Settings gemini{AiProviderType::gemini, QStringLiteral(" gk-1 ")};
        const Settings openai{AiProviderType::openai, QStringLiteral("ok-1")};
        const Settings ollama{AiProviderType::ollama, QString(), QStringLiteral("%OLLAMA%///")};
        // Builds an entry of Gemini's list for a model that can generate content. The name gets
        // the "models/" prefix of the real service, which must not appear in the client's result.
        const auto chat = [](const char* name) {
            return QJsonObject{{"name", QStringLiteral("models/") + name},
                               {"supportedGenerationMethods", QJsonArray{"generateContent", "countTokens"}}};
        };
        const QString geminiRequest = QStringLiteral("GET /gemini/v1beta/models x-goog-api-key=gk-1");

        // Sorting by name alone would put gemini-1.5-pro first and gemini-flash-latest last. The
        // expected order is nearly the reverse, so the row fails if the score is ignored.
        QTest::addRow("gemini: ordered by score, then by name")
            << gemini
            << QJsonObject{{"gemini_models",
                            QJsonArray{chat("gemini-2.5-pro"), chat("gemini-flash-latest"), chat("gemini-2.0-flash"),
                                       chat("gemini-1.5-pro")}}}
            << QJsonObject{} << "models: gemini-flash-latest, gemini-2.0-flash, gemini-2.5-pro, gemini-1.5-pro"
            << geminiRequest;
        // Ten entries leave two. Four fall out for their data (no generateContent, no method list,
        // a number as name, a plain string), three for their names although they can generate
        // content, and one gemini-a as a duplicate. None of the odd entries may spoil the rest of
        // the list. The two left have equal scores and are ordered by name.
        QTest::addRow("gemini: only content generation, non-chat dropped, duplicates once, ties by name")
            << gemini
            << QJsonObject{{"gemini_models",
                            QJsonArray{
                                chat("gemini-b"), chat("gemini-a"), chat("gemini-a"),
                                QJsonObject{{"name", "models/gemini-embed-only"},
                                            {"supportedGenerationMethods", QJsonArray{"embedContent"}}},
                                QJsonObject{{"name", "models/gemini-no-methods"}},
                                QJsonObject{{"name", 5}, {"supportedGenerationMethods", QJsonArray{"generateContent"}}},
                                chat("gemini-2.0-flash-preview-image-generation"), chat("aqa"),
                                chat("gemini-2.5-flash-preview-tts"), "models/not-an-object"}}}
            << QJsonObject{} << "models: gemini-a, gemini-b" << geminiRequest;
        // All three claim generateContent, so only their names give them away. An empty selection
        // is not passed on as an empty list: the default stands in for it.
        QTest::addRow("gemini: every model an image, embedding or speech model gives the default")
            << gemini
            << QJsonObject{{"gemini_models",
                            QJsonArray{chat("imagen-3.0-generate-002"), chat("gemini-embedding-001"),
                                       chat("gemini-2.5-pro-preview-tts")}}}
            << QJsonObject{} << "models: gemini-flash-latest" << geminiRequest;
        // The refused answer carries a list with the model "x". It must not appear in the outcome,
        // because the status is decisive and the body is then ignored.
        QTest::addRow("gemini: 401 gives the default")
            << gemini << QJsonObject{}
            << QJsonObject{{"route", "gemini.models"},
                           {"status", 401},
                           {"json", QJsonObject{{"models", QJsonArray{chat("x")}}}}}
            << "models: gemini-flash-latest" << geminiRequest;
        QTest::addRow("gemini: blank key gives the default without a request")
            << Settings{AiProviderType::gemini, QStringLiteral("  ")} << QJsonObject{} << QJsonObject{}
            << "models: gemini-flash-latest" << QString();

        // Only the beginning of the id counts, and in lower case: omni-moderation-latest stays
        // because it begins with o, while GPT-5 is dropped. The number and the plain string are
        // skipped without failing the list, and the second gpt-4o is left out.
        QTest::addRow("openai: ids beginning with gpt or o, sorted, once")
            << openai
            << QJsonObject{{"openai_models",
                            QJsonArray{QJsonObject{{"id", "gpt-4o"}}, QJsonObject{{"id", "o1"}},
                                       QJsonObject{{"id", "omni-moderation-latest"}},
                                       QJsonObject{{"id", "text-embedding-3-small"}}, QJsonObject{{"id", "whisper-1"}},
                                       QJsonObject{{"id", "gpt-4o"}}, QJsonObject{{"id", "GPT-5"}},
                                       QJsonObject{{"id", 4}}, "gpt-raw"}}}
            << QJsonObject{} << "models: gpt-4o, o1, omni-moderation-latest"
            << "GET /openai/v1/models Authorization=Bearer ok-1";
        // The fake is told to accept another key, so it refuses ok-1 itself. This covers the
        // ordinary case of a wrong key without a scenario.
        QTest::addRow("openai: 401 gives the default")
            << openai << QJsonObject{{"keys", QJsonObject{{"openai", "another"}}}} << QJsonObject{}
            << "models: gpt-4o-mini"
            << "GET /openai/v1/models Authorization=Bearer ok-1";
        QTest::addRow("openai: no model left gives the default")
            << openai << QJsonObject{{"openai_models", QJsonArray{QJsonObject{{"id", "dall-e-3"}}}}} << QJsonObject{}
            << "models: gpt-4o-mini"
            << "GET /openai/v1/models Authorization=Bearer ok-1";
        QTest::addRow("openai: blank key gives the default without a request")
            << Settings{AiProviderType::openai} << QJsonObject{} << QJsonObject{} << "models: gpt-4o-mini" << QString();

        // A key is set here, and listing still sends none, unlike sending a message. The expected
        // request ends in a blank because the part for the key header stays empty. An entry
        // without "name" and the bare number are skipped.
        QTest::addRow("ollama: endpoint's slashes removed, names sorted and once, no Authorization")
            << Settings{AiProviderType::ollama, QStringLiteral("ol-1"), QStringLiteral("%OLLAMA%///")}
            << QJsonObject{{"ollama_models",
                            QJsonArray{QJsonObject{{"name", "qwen2.5"}}, QJsonObject{{"name", "llama3.2"}},
                                       QJsonObject{{"name", "qwen2.5"}}, QJsonObject{{"model", "x"}}, 7}}}
            << QJsonObject{} << "models: llama3.2, qwen2.5"
            << "GET /ollama/api/tags ";
        QTest::addRow("ollama: an empty list gives the default")
            << ollama << QJsonObject{{"ollama_models", QJsonArray{}}} << QJsonObject{} << "models: llama3.2"
            << "GET /ollama/api/tags ";
        QTest::addRow("ollama: an HTML page gives the default")
            << ollama << QJsonObject{}
            << QJsonObject{{"route", "ollama.tags"}, {"text", "<html></html>"}, {"content_type", "text/html"}}
            << "models: llama3.2"
            << "GET /ollama/api/tags ";
        QTest::addRow("ollama: 500 gives the default")
            << ollama << QJsonObject{} << QJsonObject{{"route", "ollama.tags"}, {"status", 500}} << "models: llama3.2"
            << "GET /ollama/api/tags ";
    }
    void modelList()
    {
        QFETCH(Settings, settings);
        QFETCH(QJsonObject, config);
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, outcome);
        QFETCH(QString, request);

        settings.endpoint.replace(QLatin1String("%OLLAMA%"), _fake.ollamaUrl());
        if (!config.isEmpty())
            QVERIFY2(_fake.configure(config), qPrintable(_fake.errorString()));
        if (!scenario.isEmpty())
            QVERIFY2(_fake.scenario(scenario), qPrintable(_fake.errorString()));

        QCOMPARE(outcomeOf(client()->loadModelsForActiveProvider(stateOf(settings))), outcome);

        const QJsonArray requests = log();
        // An empty request cell means that the default came without asking the server, which the
        // outcome alone could not show.
        QCOMPARE(requests.size(), request.isEmpty() ? 0 : 1);
        if (request.isEmpty())
            return;
        const QJsonObject sent = requests.at(0).toObject();
        const QJsonObject headers = sent.value("headers").toObject();
        QString auth;
        // Both header names are collected, whichever provider is tested. A key sent in the wrong
        // header, or in both, therefore changes the text and fails the comparison.
        for (const char* name : {"x-goog-api-key", "Authorization"}) {
            if (headers.contains(name))
                auth += QString::fromLatin1(name) + "=" + headers.value(name).toString();
        }
        QCOMPARE(sent.value("method").toString() + " " + sent.value("raw_path").toString() + " " + auth, request);
        QCOMPARE(sent.value("raw_query").toString(), QString());
        // These are GET requests without a body, so there is no content to declare a type for.
        QVERIFY(!headers.contains("Content-Type"));
    }

    // ---- a marker key leaves only in its header --------------------------------------------------------------

    void markerKeyOnlyInItsHeader()
    {
        // Everything the program says while failing: Qt's messages, the crash reports of the failures with a
        // breadcrumb per request, and the failures' texts.
        static QStringList messages;
        // The list is static because the message handler is a plain function pointer, and a lambda
        // can become one only if it captures nothing. It keeps its content between calls, so it is
        // emptied first.
        messages.clear();
        // From here on Qt's messages go into the list and not to the test output. The earlier
        // handler is kept so that it can be put back afterwards.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
        auto sink = std::make_unique<RecordingSentrySink>();
        // The reporter takes over the sink, so a plain pointer is kept for reading the events
        // later. It is valid as long as the reporter exists, which is to the end of this function.
        RecordingSentrySink* reports = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        QStringList texts;

        // Only the slow answer is to meet the limit; every other failure ends on its own, however loaded the
        // machine (an answer past a short limit would be a time-out, and might never reach the fake's log).
        const auto limitsFor = [](const QString& failure) {
            const std::chrono::milliseconds limit = failure == u"slow" ? 400ms : std::chrono::milliseconds(2min);
            return AiProviderLimits{limit, limit, limit, limit, limit, limit};
        };
        const QString refusedBase = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        const QStringList failures{"404", "500", "html", "list", "type", "slow", "drop", "refused"};
        int requestsExpected = 0;
        for (const auto provider : kAiProviderTypes) {
            for (const bool models : {false, true}) {
                for (const QString& failure : failures) {
                    // These two failures are tried for sending only, so there are eight cases for
                    // sending and six for listing models with each provider.
                    if (models && (failure == u"type" || failure == u"404"))
                        continue;
                    const QString route = aiProviderId(provider) +
                        (models ? (provider == AiProviderType::ollama ? ".tags" : ".models")
                                : (provider == AiProviderType::openai ? ".chat" : ".generate"));
                    QJsonObject scenario{{"route", route}};
                    if (failure == u"404" || failure == u"500")
                        scenario.insert("status", failure.toInt());
                    else if (failure == u"html")
                        scenario.insert("text", "<html></html>");
                    else if (failure == u"list")
                        scenario.insert("json", QJsonArray{1});
                    else if (failure == u"type")
                        scenario.insert("json", QJsonObject{{"candidates", 1}, {"choices", 1}, {"response", 1}});
                    else if (failure == u"slow")
                        scenario.insert("delay_ms", 600'000);
                    else if (failure == u"drop")
                        scenario.insert("drop", true);
                    if (failure != u"refused")
                        QVERIFY(_fake.scenario(scenario));
                    const QString base = failure == u"refused" ? refusedBase : _fake.baseUrl();
                    AiProviderClient client({base + "/gemini", base + "/openai"}, limitsFor(failure));
                    // The marker takes the place of the key for every provider. Ollama accepts it
                    // because its endpoint is on this computer.
                    const AiAgentState state = stateOf({provider, kMarker, base + "/ollama", QStringLiteral("m")});
                    // Left before the call, as the crash reports may include the breadcrumbs
                    // gathered so far. That puts them within the search for the marker further
                    // down.
                    reporter.addBreadcrumb(QStringLiteral("ai_agent"),
                                           {{QStringLiteral("provider"), aiProviderId(provider)},
                                            {QStringLiteral("model"), QStringLiteral("m")}},
                                           QStringLiteral("AI Agent prompt sent"));
                    try {
                        if (models) {
                            testwait::await(client.loadModelsForActiveProvider(state));
                            // A list is the right result only where an answer came but was
                            // unusable: "500", "html" and "list". After "slow", "drop" or
                            // "refused" the call has to throw, so a list there fails the test.
                            if (!failure.startsWith(u's') && failure != u"drop" && failure != u"refused")
                                texts << QStringLiteral("fallback");
                            else
                                QFAIL(qPrintable("no failure for " + route + " " + failure));
                        } else {
                            // The request is made as full as possible, with history and context,
                            // so that the later search covers every part a message can have.
                            testwait::await(
                                client.sendMessage(state, numberedHistory(3), QString(), "hi", sampleContext()));
                            QFAIL(qPrintable("no failure for " + route + " " + failure));
                        }
                    } catch (const std::exception& e) {
                        texts << QString::fromUtf8(e.what());
                        // Reports the failure with its provider, so that the events searched below
                        // come from real exceptions of the client.
                        reporter.captureCaught(e, QStringLiteral("ai_agent"), QStringLiteral("aiAgent.sendMessage"), {},
                                               {{QStringLiteral("provider"), aiProviderId(provider)}});
                    }
                    // A request the client gave up on at its limit may not have reached the fake.
                    if (failure != u"refused" && failure != u"slow")
                        ++requestsExpected;
                }
            }
        }
        // And the Ollama key that must not go over plain http to another computer.
        {
            AiProviderClient client({_fake.geminiUrl(), _fake.openAiUrl()}, limitsFor(QString()));
            try {
                // The refusal's text is collected because it concerns the key directly, which
                // makes it a likely place for the key to be quoted. This call adds nothing to
                // requestsExpected, since it is not meant for the fake.
                testwait::await(client.sendMessage(
                    stateOf({AiProviderType::ollama, kMarker, QStringLiteral("http://192.0.2.10:11434")}), {},
                    QString(), "hi", std::nullopt));
            } catch (const std::exception& e) {
                texts << QString::fromUtf8(e.what());
            }
        }
        QTest::qWait(100); // replies aborted on a later turn may still speak
        // Put back only after the wait, so that late messages are still collected, and before the
        // checks, so that their failures are printed normally.
        qInstallMessageHandler(previous);

        // Each provider gives 8 + 6 = 14 texts. Three providers make 42 and the Ollama refusal one
        // more, 43 in all. The bound guards against a loop that skips cases and then finds no
        // marker because it did nothing.
        QVERIFY(texts.size() > 40);
        for (const QString& text : texts)
            QVERIFY2(!text.contains(kMarker), qPrintable(text));
        for (const QString& message : messages)
            QVERIFY2(!message.contains(kMarker), qPrintable(message));
        QVERIFY(!reports->events.isEmpty());
        // The whole event is written out as JSON and searched, so the tags, the breadcrumbs and
        // the exception's text are covered without naming each field.
        for (const SentryEvent& event : reports->events)
            QVERIFY(!QString::fromStdString(event.toJson().dump()).contains(kMarker));

        const QJsonArray requests = log();
        // Qt's network layer sends a request again once when the connection closes before any answer.
        QVERIFY2(requests.size() >= requestsExpected, qPrintable(QString::number(requests.size())));
        for (const QJsonValue& value : requests) {
            const QJsonObject request = value.toObject();
            const QString route = request.value("route").toString();
            // The path is looked at both decoded and as it was sent, so a key is found whether or
            // not it was percent-encoded.
            for (const char* field : {"path", "raw_path", "raw_query", "body"})
                QVERIFY2(!request.value(field).toString().contains(kMarker), qPrintable(route + " " + field));
            QVERIFY(!QJsonDocument(request.value("query").toObject()).toJson().contains(kMarker.toUtf8()));
            const QJsonObject headers = request.value("headers").toObject();
            // Gathers every header that contains the marker, not only the expected one. The
            // comparison below then fails for a key in a second header as well as for one that is
            // missing.
            QStringList carrying;
            for (auto it = headers.begin(); it != headers.end(); ++it) {
                if (it.value().toString().contains(kMarker))
                    carrying << it.key() + "=" + it.value().toString();
            }
            // Gemini has its own header, and the others use a Bearer key. The exception is
            // Ollama's model list, which must go out without the key even though one is set.
            const QString expected = route.startsWith(u"gemini") ? "x-goog-api-key=" + kMarker
                : route == u"ollama.tags"                        ? QString()
                                                                 : "Authorization=Bearer " + kMarker;
            QCOMPARE(carrying, expected.isEmpty() ? QStringList{} : QStringList{expected});
        }
    }

    // ---- through the settings holder: the published state's key, and none once it is cleared ---------------

    void notifierUsesItsPublishedState()
    {
        FakeAccountService account;
        QVERIFY2(account.start(), qPrintable(account.errorString()));
        // The account holds the settings only in sealed form. The text under encrypted_config is
        // also the name under which the fake vault keeps the opened content, so both places have
        // to use the same string.
        const QJsonObject sealed{{"provider", "openai"},
                                 {"api_key_configured", true},
                                 {"encrypted_config", "b3BlbmFp"},
                                 {"nonce", "bm9uY2U="},
                                 {"encrypted_key", "a2V5"}};
        QVERIFY(account
                    .call("POST", "/__control/assistant",
                          QJsonObject{{"provider_settings", QJsonArray{sealed}},
                                      {"preferences",
                                       QJsonObject{{"active_provider", "openai"},
                                                   {"context_config", QJsonObject{{"host_metadata", false}}}}}})
                    .status == 200);
        // These objects are declared before the notifier that uses them, so they are destroyed
        // after it. Keep that order when adding another one.
        ApiService api(account.apiUrl());
        api.setToken(account.signedInToken());
        SentryReporter reporter(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        FakeVault vault;
        // The vault has to be open and hold the item before load(), as the notifier gets the key
        // and the model from it.
        vault.unlocked = true;
        vault.items.insert(
            "b3BlbmFp",
            QByteArray::fromStdString(Json{{"api_key", kMarker.toStdString()}, {"model", "gpt-4.1"}}.dump()));
        AiAgentNotifier notifier({.api = api, .reporter = reporter, .vault = vault, .providers = client()});
        // The calls below take their provider, key and model from the loaded state and pass none
        // themselves, so the load has to finish first.
        testwait::await(notifier.load());
        QCOMPARE(notifier.state().activeProvider, AiProviderType::openai);

        QCOMPARE(outcomeOf(notifier.sendMessage(numberedHistory(1), QString(), "hi", sampleContext())),
                 QStringLiteral("reply: openai: hi"));
        // The fake's own list is used here, as nothing was configured. It holds two models, so
        // this result cannot be mistaken for the default, which would be gpt-4o-mini alone.
        QCOMPARE(outcomeOf(notifier.loadModelsForActiveProvider()), QStringLiteral("models: gpt-4o-mini, o3-mini"));
        const QJsonArray sent = log();
        QCOMPARE(sent.size(), 2);
        // Both requests, the message and the list, have to carry the key that came out of the
        // vault.
        for (const QJsonValue& request : sent) {
            QCOMPARE(request["headers"]["Authorization"].toString(), "Bearer " + kMarker);
        }
        // The account's switch keeps the host's facts out of the request; the opened model is used.
        QCOMPARE(parsed(sent.at(0)["body"].toString()),
                 parsed(R"({"model":"gpt-4.1","messages":[{"role":"user","content":"m1"},)"
                        R"({"role":"user","content":"hi"}]})"));

        notifier.clear(); // as on sign-out or a vault lock: no key is left to send
        // The cleared state falls back to Gemini as its provider, so the text names Gemini
        // although OpenAI was active before. The count of 2 below shows that nothing more was
        // sent.
        QCOMPARE(outcomeOf(notifier.sendMessage({}, QString(), "hi", std::nullopt)),
                 QStringLiteral("Bad state: Configure Gemini before sending."));
        QCOMPARE(log().size(), 2);
    }
};

// The network calls need an event loop but no window system, so the tests run on a plain
// QCoreApplication. The moc file is included below because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestAiProviders)
#include "tst_aiproviders.moc"
