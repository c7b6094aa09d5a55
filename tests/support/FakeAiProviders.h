#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Starts tests/fakes/ai_providers.py (fake Gemini, OpenAI-compatible and Ollama services) on a free loopback
// port and drives its control interface. Like FakeAccountService, every helper blocks on a local event loop
// with a time limit, and a missing python3-aiohttp makes start() fail with the install hint.
//
//     FakeAiProviders fake;
//     QVERIFY2(fake.start(), qPrintable(fake.errorString()));
//     fake.scenario({{"route", "gemini.generate"}, {"status", 500}});
//     ... client with fake.geminiUrl(), fake.openAiUrl(), fake.ollamaUrl() ...
//     const QJsonArray log = fake.requests();
class FakeAiProviders {
public:
    FakeAiProviders() = default;
    ~FakeAiProviders();
    FakeAiProviders(const FakeAiProviders&) = delete;
    FakeAiProviders& operator=(const FakeAiProviders&) = delete;

    [[nodiscard]] bool start();
    void stop();
    QString errorString() const { return _error; }

    quint16 port() const { return _port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QString geminiUrl() const { return baseUrl() + QStringLiteral("/gemini"); }
    QString openAiUrl() const { return baseUrl() + QStringLiteral("/openai"); }
    QString ollamaUrl() const { return baseUrl() + QStringLiteral("/ollama"); }

    // Control interface; each returns false / an empty value (and sets errorString()) when the call failed.
    bool reset();
    // {"route": "gemini.generate" | "gemini.models" | "openai.chat" | "openai.models" | "ollama.generate" |
    // "ollama.tags", "status", "json" | "text" | "body_base64" | "size" | "stream" | "stall_after", "content_type",
    // "delay_ms", "drop", "times"}
    bool scenario(const QJsonObject& spec);
    // Replaces parts of the providers' configuration: "keys" {provider: accepted key or null},
    // "gemini_models", "openai_models", "ollama_models".
    bool configure(const QJsonObject& config);
    // [{"route", "method", "path", "raw_path", "raw_query", "query", "headers", "body"}] in arrival order.
    QJsonArray requests();
    bool clearRequests();
    // How the streamed ("stream") and stalled ("stall_after") answers ended, in order: [{"route", "kind",
    // "sent", "ended_ms"}], "ended_ms" when the fake saw the client close the connection, on the monotonic clock
    // in milliseconds (the clock QElapsedTimer::msecsSinceReference() reads on Linux).
    QJsonArray endings();

private:
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    Reply _control(const QByteArray& method, const QString& name, const QJsonValue& body = QJsonValue::Undefined);

    std::unique_ptr<QProcess> _process;
    QTemporaryDir _tmp;
    quint16 _port = 0;
    QString _error;
};
