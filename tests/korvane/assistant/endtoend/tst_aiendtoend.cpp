// The assistant end to end, through the real panel: an SSH tab view connected to the sshd fixture with its
// assistant panel open beside the terminal, the account's assistant settings at the fake account service and
// Ollama at the fake providers. One row per hostile path:
// - a reply that streams without end: the request fails at the size limit, the connection is closed, and the
//   terminal echoes what is typed meanwhile;
// - a reply of 15 MiB: shown cut, with the note, and the terminal echoes what is typed;
// - a three-line block inserted at dash with bracketed paste switched on by output: asked about, put on the
//   command line joined, run only by the user's Enter;
// - a slash command while a hidden read waits in the foreground: the panel says so and types nothing.
// Every wait ends on its event; the limits only catch a hang.
#include "../DialogAnswerer.h"
#include "ViewRegistry.h"

#include "FakeAccountService.h"
#include "FakeAiProviders.h"

#include "providers/assistant/AiAgentPanelState.h"
#include "providers/assistant/AssistantProviders.h"
#include "providers/vault/VaultNotifier.h"
#include "screens/assistant/AiAgentPanel.h"
#include "screens/assistant/AiComposer.h"
#include "screens/assistant/AiMessageView.h"
#include "services/SodiumCryptoService.h"
#include "services/assistant/AiProviderClient.h"

#include "providers/vault/VaultProviders.h"
#include "view/TerminalSurface.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace korvane;
using namespace korvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kHang = 120000; // two minutes: only a hang takes that long

} // namespace

class TestAiEndToEnd : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    FakeAccountService _fake;
    FakeAiProviders _ai;
    SodiumCryptoService _crypto;
    // The client outlives the registry that hands it out.
    std::unique_ptr<AiProviderClient> _providers;
    // The application's panels (makeAiAgentPanel) over the rig's registry, named once the rig exists.
    struct RigPanels final : AiPanelMaker {
        ProviderRegistry* registry = nullptr;
        QWidget* makeAiPanel(const QString& tabId, AiAgentPanelHooks hooks, QWidget* parent) override
        {
            return makeAiAgentPanel(*registry, tabId, std::move(hooks), parent);
        }
    } _panels;
    std::unique_ptr<ViewRegistry> _r;
    std::unique_ptr<QWidget> _window;
    int _row = 0;

    QString screen(SshTabView* view) { return screenText(view->controller()); }

    // Typed into the terminal as a user types: keys to the terminal's own widget.
    static void type(SshTabView* view, const QString& line)
    {
        view->terminal()->setFocus();
        QTest::keyClicks(view->terminal(), line);
        QTest::keyClick(view->terminal(), Qt::Key_Return);
    }

    // The terminal echoes a line typed now and the shell answers it.
    bool echoes(SshTabView* view, const QString& word)
    {
        type(view, QStringLiteral("echo ") + word + QStringLiteral("-$((6*7))"));
        return QTest::qWaitFor([&] { return screen(view).contains(word + QStringLiteral("-42")); }, kHang);
    }

    void send(AiAgentPanel* panel, const QString& text)
    {
        panel->input()->setPlainText(text);
        QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
    }

    // The error line as the panel shows it (its whole text; the label may cut it). The panel renders a state
    // change on its next turn: a caller waits for the line, never reads it at the moment the state turned.
    QString errorShown(AiAgentPanel* panel)
    {
        auto* error = panel->findChild<QLabel*>(QStringLiteral("ai-panel-error"));
        return error && error->isVisible() ? error->accessibleName() : QString();
    }

private slots:
    void initTestCase()
    {
        QString why;
        _sshd = SshdFixture::start(_tmp.path(), &why);
        QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString() + " (run scripts/install-deps.sh)"));
        QVERIFY2(_ai.start(), qPrintable(_ai.errorString() + " (run scripts/install-deps.sh)"));
        QVERIFY2(QFile::exists(QStringLiteral("/bin/sh")), "no /bin/sh: run scripts/install-deps.sh");

        _r = std::make_unique<ViewRegistry>(_fake.apiUrl(), &_panels);
        _r->api->setToken(_fake.signedInToken());
        // The signed-in account with an open vault.
        const std::shared_ptr<VaultKeyPair> pair = _crypto.randomBoxKeyPair();
        _r->registry->read(vaultProvider).unlock(pair);
        const auto b64 = [](int n) { return QString::fromLatin1(QByteArray(n, 'k').toBase64()); };
        QVERIFY(_fake.seed(QJsonObject{
            {"users",
             QJsonArray{QJsonObject{{"email", FakeAccountService::demoEmail()},
                                    {"vault",
                                     QJsonObject{{"public_key", *_r->registry->read(vaultProvider).state().publicKey()},
                                                 {"encrypted_private_key", b64(48)},
                                                 {"private_key_salt", b64(16)},
                                                 {"private_key_nonce", b64(24)}}}}}}}));
        // Ollama at the fake providers, asked to wait as long as a hang takes: the size limit ends the
        // endless answer, not the clock.
        const FakeAccountService::Reply seeded = _fake.call(
            "POST", QStringLiteral("/__control/assistant"),
            QJsonObject{{"provider_settings",
                         QJsonArray{QJsonObject{
                             {"provider", "ollama"},
                             {"config", QJsonObject{{"endpoint_url", _ai.ollamaUrl()}, {"model", "llama3.2"}}}}}},
                        {"preferences", QJsonObject{{"active_provider", "ollama"}}}});
        QVERIFY2(seeded.status == 200, seeded.body.constData());
        AiProviderLimits limits;
        limits.ollamaSend = std::chrono::milliseconds(kHang);
        _providers = std::make_unique<AiProviderClient>(AiProviderAddresses{_ai.geminiUrl(), _ai.openAiUrl()}, limits);
        _r->registry->overrideWith(aiProviderClientProvider, *_providers);
        // The application's panel maker, over this rig's registry.
        _panels.registry = _r->registry.get();
    }

    void cleanup()
    {
        if (_sshd)
            _sshd->printLogIfFailed();
        _window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanupTestCase()
    {
        _window.reset();
        if (_r)
            _r->tabs->arrange(TabsState{});
        QTest::qWait(300);
        _r.reset();
        _providers.reset();
        _sshd.reset();
    }

    void hostilePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("a reply streaming without end") << "endless";
        QTest::newRow("a reply of 15 MiB") << "long";
        QTest::newRow("three lines inserted at dash with bracketed paste on") << "several";
        QTest::newRow("a slash command at a hidden read") << "busy";
    }
    void hostilePaths()
    {
        QFETCH(QString, path);
        QVERIFY(_ai.reset());

        TerminalTab t = sshdTab(*_sshd, QStringLiteral("tab-e2e-%1").arg(++_row));
        t.aiState.panelOpen = true;
        SshTabView* view = _r->showTab(_window, t, true, QSize(1200, 700));
        trustHostKeysIn(_window.get());
        QVERIFY(QTest::qWaitFor([&] { return view->session().hasShell(); }, kHang));
        type(view,
             QStringLiteral("export PS1='PROMPT$ '; mkdir -p ") + _sshd->workDir() +
                 QStringLiteral("/e2e-%1 && cd ").arg(_row) + _sshd->workDir() + QStringLiteral("/e2e-%1").arg(_row));
        QVERIFY2(QTest::qWaitFor([&] { return view->session().atIdlePrompt(); }, kHang), qPrintable(screen(view)));

        auto* panel = _window->findChild<AiAgentPanel*>();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitFor([&] { return panel->state() && panel->composer()->isVisible(); }, kHang));
        QVERIFY(QTest::qWaitFor(
            [&] { return !panel->state()->state().loadingModels && !panel->state()->state().loadingHistory; }, kHang));
        // The account may keep the conversation of an earlier row for the same host: counted from here.
        const size_t earlier = panel->state()->state().messages.size();
        const auto replied = [&] {
            return QTest::qWaitFor(
                [&] {
                    return !panel->state()->state().sending && panel->state()->state().messages.size() == earlier + 2;
                },
                kHang);
        };
        const auto lastBubble = [&]() -> AiMessageBubble* {
            const QList<AiMessageBubble*> bubbles = panel->messageList()->bubbles();
            return bubbles.size() == int(earlier + 2) ? bubbles.last() : nullptr;
        };

        if (path == QLatin1String("endless")) {
            QVERIFY(_ai.scenario({{"route", "ollama.generate"}, {"stream", true}}));
            send(panel, QStringLiteral("status?"));
            QVERIFY(panel->state()->state().sending);
            QVERIFY2(echoes(view, QStringLiteral("typed")), qPrintable(screen(view)));
            QVERIFY(replied());
            QVERIFY2(QTest::qWaitFor([&] { return !errorShown(panel).isEmpty(); }, kHang),
                     "the failed request showed no error");
            QCOMPARE(errorShown(panel), QStringLiteral("Ollama returned an invalid response."));
            // The connection ended with the request, the client and the panel still there.
            QVERIFY2(QTest::qWaitFor([&] { return !_ai.endings().isEmpty(); }, kHang),
                     "the connection stayed open after the request had failed");
            QCOMPARE(_ai.endings().at(0).toObject().value("kind").toString(), QStringLiteral("stream"));
            QVERIFY2(echoes(view, QStringLiteral("after")), qPrintable(screen(view)));
        } else if (path == QLatin1String("long")) {
            QString reply = QStringLiteral("Here is the log you asked for:\n");
            const QString line = QStringLiteral("Dec 16 10:00:01 web1 nginx[812]: upstream timed out while reading "
                                                "the response header from upstream, client: 10.0.0.7\n");
            reply.reserve(15 * 1024 * 1024 + line.size());
            while (reply.size() < 15 * 1024 * 1024)
                reply += line;
            QVERIFY(_ai.scenario({{"route", "ollama.generate"}, {"json", QJsonObject{{"response", reply}}}}));
            send(panel, QStringLiteral("show me the log"));
            QVERIFY(replied());
            QCOMPARE(panel->state()->state().messages.back().content.size(), reply.size());
            QVERIFY(QTest::qWaitFor([&] { return lastBubble(); }, kHang));
            AiMessageBubble* bubble = lastBubble();
            QVERIFY(bubble->cutNote());
            QCOMPARE(bubble->cutNote()->text(),
                     QStringLiteral("This message is too long to show in full; only its beginning is shown. Copy "
                                    "message copies all of it."));
            QVERIFY2(echoes(view, QStringLiteral("typed")), qPrintable(screen(view)));
        } else if (path == QLatin1String("several")) {
            // Dash reads no bracketed paste; output turns the mode on all the same. Its prompt: the exported one.
            type(view, QStringLiteral("exec /bin/sh"));
            QVERIFY2(
                QTest::qWaitFor([&] { return screen(view).contains(QStringLiteral("exec /bin/sh\nPROMPT$")); }, kHang),
                qPrintable(screen(view)));
            type(view, QStringLiteral("printf '\\033[?2004h'"));
            QVERIFY2(echoes(view, QStringLiteral("ready")), qPrintable(screen(view)));
            QVERIFY(QTest::qWaitFor([&] { return view->bracketedPasteOn(); }, kHang));

            QVERIFY(_ai.scenario(
                {{"route", "ollama.generate"},
                 {"json", QJsonObject{{"response", "Make them:\n```sh\ntouch one\ntouch two\ntouch three\n```"}}}}));
            send(panel, QStringLiteral("make three files"));
            QVERIFY(replied());
            QVERIFY(QTest::qWaitFor([&] { return lastBubble(); }, kHang));
            AiCodePart* code = nullptr;
            for (QWidget* part : lastBubble()->partWidgets())
                if (auto* c = qobject_cast<AiCodePart*>(part))
                    code = c;
            QVERIFY(code && code->insertButton());
            DialogAnswerer answerer(_window.get(), true);
            code->insertButton()->click();
            const QString joined = QStringLiteral("touch one; touch two; touch three");
            QVERIFY2(QTest::qWaitFor([&] { return screen(view).contains(joined); }, kHang), qPrintable(screen(view)));
            QCOMPARE(answerer.asked,
                     QStringList{QStringLiteral(
                         "This command has more than one line. It goes into the terminal input joined into one line "
                         "for you to review; nothing runs until you press Enter. Insert it? | normal")});
            // On the command line, and nothing of it ran.
            const QString dir = _sshd->workDir() + QStringLiteral("/e2e-%1/").arg(_row);
            QTest::qWait(200);
            for (const char* name : {"one", "two", "three"})
                QVERIFY2(!QFile::exists(dir + QLatin1String(name)), name);
            // The user's own Enter runs it.
            QTest::keyClick(view->terminal(), Qt::Key_Return);
            for (const char* name : {"one", "two", "three"})
                QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(dir + QLatin1String(name)); }, kHang), name);
        } else {
            // The prompt's text split by quotes, so that the typed line's echo does not show it.
            type(view, QStringLiteral("read -s -p 'Pass''phrase: ' x; echo got-$x-end"));
            QVERIFY2(QTest::qWaitFor([&] { return screen(view).contains(QStringLiteral("Passphrase: ")); }, kHang),
                     qPrintable(screen(view)));
            DialogAnswerer answerer(_window.get(), true);
            send(panel, QStringLiteral("/check-disk"));
            QVERIFY(QTest::qWaitFor(
                [&] { return errorShown(panel) == QStringLiteral("Finish what is running in the terminal first"); },
                kHang));
            QCOMPARE(answerer.asked, QStringList{});
            QCOMPARE(panel->state()->state().messages.size(), earlier);
            // The read takes only what the user types: nothing of the workflow went into it.
            type(view, QStringLiteral("hunter"));
            QVERIFY2(QTest::qWaitFor([&] { return screen(view).contains(QStringLiteral("got-hunter-end")); }, kHang),
                     qPrintable(screen(view)));
        }
    }
};

QTEST_MAIN(TestAiEndToEnd)
#include "tst_aiendtoend.moc"
