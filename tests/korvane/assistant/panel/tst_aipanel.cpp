// The assistant panel of a terminal tab.
// - The agent prompt: one whole golden text (a casual greeting) and the parts other requests change (skills
//   ranked and listed, the fallback, the context the account allows, the shell language).
// - The panel's state against the fake account service and the fake model providers, with a real vault: the
//   start order as the fakes logged it, the default access mode, a stored conversation, the model rules,
//   clearing with a failing DELETE, the settings address, sending (empty reply, failure, what is stored) and a
//   panel or tab that goes while a load or a send waits.
// - The view: its bodies and a conversation, beside a terminal and as a bottom sheet, in both themes, saved
//   under <build>/test-artifacts/assistant; "Unlock Vault" giving way to the composer after an unlock.
#include "../../hosts/HostsFixture.h"

#include "ArrangedTabs.h"
#include "FakeAiProviders.h"
#include "RecordingUrlOpener.h"
#include "TestPaths.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "models/JsonFields.h"
#include "providers/assistant/AiAgentNotifier.h"
#include "providers/assistant/AiAgentPanelState.h"
#include "providers/assistant/AiHistoryService.h"
#include "providers/assistant/AiSlashCommands.h"
#include "providers/assistant/AssistantProviders.h"
#include "providers/assistant/TabAssistant.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsProviders.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabsProviders.h"
#include "providers/vault/VaultProviders.h"
#include "screens/assistant/AiAgentPanel.h"
#include "screens/assistant/AiComposer.h"
#include "screens/assistant/AiFaceButton.h"
#include "screens/assistant/AiMessageView.h"
#include "services/FailureBoundary.h"
#include "services/TerminalContextRegistry.h"
#include "services/assistant/AiProviderClient.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/terminal/AiPanelArea.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace korvane;
using namespace std::chrono_literals;
using testwait::await;

namespace {

const QString kTab = QStringLiteral("tab-1700000000000-1");

QJsonObject jo(const QByteArray& text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

Json js(const char* text)
{
    return Json::parse(QByteArray(text).replace('\'', '"').toStdString());
}

AiAgentSkill skill(const QString& name, const QString& slug, const QString& description = {},
                   const QString& promptTemplate = QStringLiteral("Follow the runbook."))
{
    AiAgentSkill s;
    s.name = name;
    s.slug = slug;
    s.description = description;
    s.promptTemplate = promptTemplate;
    return s;
}

TerminalAiContext contextFor(const QString& os, const QString& version)
{
    TerminalAiContext c;
    c.hostId = 7;
    c.hostLabel = QStringLiteral("web-1");
    c.hostname = QStringLiteral("web1.example.net");
    c.username = QStringLiteral("deploy");
    if (!os.isEmpty())
        c.remoteOs = os;
    if (!version.isEmpty())
        c.remoteOsVersion = version;
    c.tabId = kTab;
    return c;
}

// The prompt's lines between two headings (exclusive), or from a heading to the next empty line.
QStringList section(const QString& prompt, const QString& heading)
{
    const QStringList lines = prompt.split(QLatin1Char('\n'));
    const qsizetype from = lines.indexOf(heading);
    if (from < 0)
        return {};
    QStringList out;
    for (qsizetype i = from + 1; i < lines.size() && !lines[i].isEmpty(); ++i)
        out << lines[i];
    return out;
}

const char kCasualGolden[] =
    R"(You are Korvane AI Agent, an expert system administrator working beside the user inside a live terminal session.

Mission:
- Help the user understand, repair, configure, and operate servers safely.
- Use terminal and host context only when it is relevant to the user request.
- If the user sends a greeting or casual message, answer conversationally and do not diagnose the terminal.
- Automatically apply the relevant admin skills/capabilities listed below. Do not ask the user to choose a skill.
- Be practical: give the next useful step, not generic documentation.

Hard safety rules:
- You cannot run commands yourself.
- Never claim that you executed, installed, restarted, deleted, or changed anything.
- If a command is useful, put it in a fenced `bash` code block so Korvane can offer an Insert action.
- Do not include shell prompts such as "$" or "#".
- Prefer one safe step at a time for risky work.
- For changes that install packages, edit configs, restart services, change firewall rules, remove files, reboot, or affect users, clearly say that approval is required before the command is inserted or run.
- For destructive commands, explain the risk and provide a safer check command first.
- Never ask for passwords, private keys, API keys, or secrets.

Current permission mode: Approve for me
Command handoff policy: suggest commands only; the app/user decides whether to insert them.

No matching admin capability was selected. Answer from terminal context only and do not invent Korvane commands.

Allowed context:

Response style:
- Start with the direct answer.
- For greetings, respond briefly and ask what the user wants to do.
- If action is needed, include a short plan and then command block(s).
- Keep commands specific to the detected OS/shell.
- If the OS or package manager is uncertain, ask one clarifying question or provide a safe detection command.
- Use concise explanations; the user is in an operational terminal.

User request:
hello!)";

} // namespace

// ---- the agent prompt, without a peer

class TestAgentPrompt : public QObject {
    Q_OBJECT

    TerminalContextRegistry _transcripts;

    // A transcript with one echoed command and two output lines.
    void fillTranscript()
    {
        _transcripts.clear(kTab);
        _transcripts.recordInput(kTab, QStringLiteral("df -h\r"));
        _transcripts.recordOutput(kTab, QStringLiteral("df -h\r\n/dev/sda1  20G  20G  0 100% /var\r\n"));
    }

    AiAgentPanelState::PromptInputs inputs(const QString& request)
    {
        AiAgentPanelState::PromptInputs in;
        in.request = request;
        in.accessMode = AiAccessMode::approveForMe;
        in.context = contextFor(QStringLiteral("Ubuntu"), QStringLiteral("24.04"));
        in.transcripts = &_transcripts;
        in.tabId = kTab;
        in.contextConfig = js("{'host_metadata':true,'terminal_output':true,'recent_commands':true}");
        return in;
    }

private slots:
    void initTestCase() { fillTranscript(); }

    // A greeting carries nothing of the terminal and uses no fallback skill: the whole text, line by line.
    void casualGreetingIsTheGoldenText()
    {
        AiAgentPanelState::PromptInputs in = inputs(QStringLiteral("hello!"));
        in.skills = {skill(QStringLiteral("Session summary"), QStringLiteral("session_summarize"))};
        const QString prompt = AiAgentPanelState::_buildAgentPrompt(in);
        QCOMPARE(prompt.split('\n'), QString::fromUtf8(kCasualGolden).split('\n'));
    }

    void casualTest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("casual");
        QTest::addRow("hello!") << "hello!" << true;
        QTest::addRow("blanks and case around a greeting") << "  Thank You. " << true;
        QTest::addRow("hello there") << "hello there" << false;
        QTest::addRow("empty") << "   " << false;
        QTest::addRow("a greeting inside a request") << "ok restart nginx" << false;
    }
    void casualTest()
    {
        QFETCH(QString, text);
        QFETCH(bool, casual);
        QCOMPARE(AiAgentPanelState::_isCasualMessage(text), casual);
    }

    // What a request changes in the prompt: the skills listed and instructed, the no-skill line, the terminal
    // context sections and the shell language.
    void parts_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("skillSet");       // 0 none, 1 one summarize skill, 2 seven disk skills, 3 fallback mix
        QTest::addColumn<QByteArray>("config");  // context_config
        QTest::addColumn<QString>("os");         // remote OS of the tab's context; "-" no context
        QTest::addColumn<QStringList>("listed"); // the lines under "Available admin capabilities ..."
        QTest::addColumn<int>("instructions");   // "### " entries
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        const QString noSkill = QStringLiteral("No matching admin capability was selected. Answer from terminal "
                                               "context only and do not invent Korvane commands.");
        const QString output = QStringLiteral("Recent terminal output:");
        const QString commands = QStringLiteral("Recent commands:");
        const QString hostLine = QStringLiteral("- Hostname: web1.example.net");
        const QByteArray all = "{'host_metadata':true,'terminal_output':true,'recent_commands':true}";

        QTest::addRow("hello there is no greeting: the fallback skill and the terminal")
            << "hello there" << 1 << all << "Ubuntu"
            << QStringList{"- Session summary: session_summarize (permission: read_only, risk: safe)"} << 1
            << QStringList{output, commands, "- df -h", hostLine} << QStringList{noSkill};
        QTest::addRow("hello! with a summarize skill: no fallback, nothing of the terminal")
            << "hello!" << 1 << all << "Ubuntu" << QStringList{} << 0 << QStringList{noSkill}
            << QStringList{output, commands, hostLine};
        QTest::addRow("no skill at all: the no-skill line")
            << "why is nginx slow" << 0 << all << "Ubuntu" << QStringList{} << 0 << QStringList{noSkill, output}
            << QStringList{"Available admin capabilities selected for this request:"};
        QTest::addRow("seven matching skills: six listed, three instructed")
            << "disk cleanup" << 2 << all << "Ubuntu"
            << QStringList{"- Disk 1: Free space 1 (permission: read_only, risk: safe)",
                           "- Disk 2: Free space 2 (permission: read_only, risk: safe)",
                           "- Disk 3: Free space 3 (permission: read_only, risk: safe)",
                           "- Disk 4: Free space 4 (permission: read_only, risk: safe)",
                           "- Disk 5: Free space 5 (permission: read_only, risk: safe)",
                           "- Disk 6: Free space 6 (permission: read_only, risk: safe)"}
            << 3 << QStringList{"### Disk 1", "### Disk 3", "Check disk 2."} << QStringList{"### Disk 4", "- Disk 7"};
        // (a diagnostic or explain slug always scores 1, so only summarize skills can reach the fallback)
        QTest::addRow("fallback: at most four summarize skills, in the service's order")
            << "why is nginx slow" << 3 << all << "Ubuntu"
            << QStringList{"- Summary A: summarize_a (permission: read_only, risk: safe)",
                           "- Summary B: summarize_b (permission: read_only, risk: safe)",
                           "- Summary C: summarize_c (permission: read_only, risk: safe)",
                           "- Summary D: summarize_d (permission: read_only, risk: safe)"}
            << 3 << QStringList{}
            << QStringList{noSkill, "- Summary E: summarize_e (permission: read_only, risk: safe)"};
        QTest::addRow("terminal_output false: no output section")
            << "why is nginx slow" << 0 << QByteArray("{'terminal_output':false}") << "Ubuntu" << QStringList{} << 0
            << QStringList{commands, hostLine} << QStringList{output};
        QTest::addRow("terminal_output 0 allows it")
            << "why is nginx slow" << 0 << QByteArray("{'terminal_output':0}") << "Ubuntu" << QStringList{} << 0
            << QStringList{output, "/dev/sda1  20G  20G  0 100% /var"} << QStringList{};
        QTest::addRow("terminal_output null allows it")
            << "why is nginx slow" << 0 << QByteArray("{'terminal_output':null}") << "Ubuntu" << QStringList{} << 0
            << QStringList{output} << QStringList{};
        QTest::addRow("terminal_output 'false' (text) allows it")
            << "why is nginx slow" << 0 << QByteArray("{'terminal_output':'false'}") << "Ubuntu" << QStringList{} << 0
            << QStringList{output} << QStringList{};
        QTest::addRow("recent_commands and host_metadata false")
            << "why is nginx slow" << 0 << QByteArray("{'recent_commands':false,'host_metadata':false}") << "Ubuntu"
            << QStringList{} << 0 << QStringList{output} << QStringList{commands, hostLine};
        QTest::addRow("Windows in any case: powershell")
            << "why is iis slow" << 0 << all << "Microsoft WINDOWS Server" << QStringList{} << 0
            << QStringList{"- If a command is useful, put it in a fenced `powershell` code block so Korvane can offer "
                           "an Insert action."}
            << QStringList{};
        QTest::addRow("no context: bash, no host facts")
            << "why is nginx slow" << 0 << all << "-" << QStringList{} << 0
            << QStringList{"- If a command is useful, put it in a fenced `bash` code block so Korvane can offer an "
                           "Insert action."}
            << QStringList{hostLine};
    }
    void parts()
    {
        QFETCH(QString, request);
        QFETCH(int, skillSet);
        QFETCH(QByteArray, config);
        QFETCH(QString, os);
        QFETCH(QStringList, listed);
        QFETCH(int, instructions);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);

        AiAgentPanelState::PromptInputs in = inputs(request);
        in.contextConfig = js(config.constData());
        if (os == QLatin1String("-"))
            in.context.reset();
        else
            in.context = contextFor(os, QStringLiteral("2022"));
        if (skillSet == 1)
            in.skills = {skill(QStringLiteral("Session summary"), QStringLiteral("session_summarize"))};
        if (skillSet == 2)
            for (int i = 1; i <= 7; ++i)
                in.skills << skill(QStringLiteral("Disk %1").arg(i), QStringLiteral("disk_cleanup_%1").arg(i),
                                   QStringLiteral("Free space %1").arg(i), QStringLiteral("  Check disk %1.  ").arg(i));
        if (skillSet == 3)
            in.skills = {skill("Docs", "docs_lookup"),      skill("Summary A", "summarize_a"),
                         skill("Summary B", "summarize_b"), skill("Summary C", "summarize_c"),
                         skill("Summary D", "summarize_d"), skill("Summary E", "summarize_e")};

        const QString prompt = AiAgentPanelState::_buildAgentPrompt(in);
        const QStringList lines = prompt.split('\n');
        const QStringList shown =
            section(prompt, QStringLiteral("Available admin capabilities selected for this request:"));
        QVERIFY2(shown == listed, qPrintable(shown.join(QLatin1Char('|'))));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^### "))).size(), instructions);
        for (const QString& line : present)
            QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral("\n---\n") + prompt));
        for (const QString& line : absent)
            QVERIFY2(!lines.contains(line), qPrintable(line));
        QCOMPARE(lines.last(), request);
        QCOMPARE(lines[lines.size() - 2], QStringLiteral("User request:"));
    }

    // A command line that hands a program its password, typed in a tab: the agent prompt carries it masked, in
    // "Recent commands" and in "Recent terminal output" alike (where the shell's echo brought it a character
    // at a time), and the password is nowhere in it.
    void secretsStayOnTheDevice_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("masked");

        QTest::addRow("git clone with credentials in the address")
            << "git clone https://alice:hunter2@git.example.net/app.git"
            << "git clone https://alice:[redacted]@git.example.net/app.git";
        QTest::addRow("curl -u user:password") << "curl -u admin:hunter2 https://api.example.net/"
                                               << "curl -u admin:[redacted] https://api.example.net/";
        QTest::addRow("curl --user=user:password") << "curl --user=admin:hunter2 https://api.example.net/"
                                                   << "curl --user=admin:[redacted] https://api.example.net/";
        QTest::addRow("sshpass -p, the wrapped ssh's -p is its port") << "sshpass -p hunter2 ssh -p 2222 bob@db1"
                                                                      << "sshpass -p [redacted] ssh -p 2222 bob@db1";
        QTest::addRow("sshpass with the password glued to -p") << "sshpass -phunter2 scp f db1:"
                                                               << "sshpass -p[redacted] scp f db1:";
        QTest::addRow("docker login -u -p") << "docker login -u bob -p hunter2 registry.example.net"
                                            << "docker login -u bob -p [redacted] registry.example.net";
        QTest::addRow("podman login --password") << "podman login --password hunter2 quay.io"
                                                 << "podman login --password [redacted] quay.io";
        QTest::addRow("redis-cli -a") << "redis-cli -a hunter2 -h cache ping"
                                      << "redis-cli -a [redacted] -h cache ping";
        QTest::addRow("an option named for a password, its value after a blank")
            << "mysqladmin --password hunter2 status"
            << "mysqladmin --password [redacted] status";
        QTest::addRow("--password=value") << "pg_dump --password=hunter2 app"
                                          << "pg_dump --password=[redacted] app";
        QTest::addRow("aws configure set of a secret key") << "aws configure set aws_secret_access_key hunter2"
                                                           << "aws configure set aws_secret_access_key [redacted]";
        QTest::addRow("echo piped into sudo -S") << "echo hunter2 | sudo -S apt update"
                                                 << "echo [redacted] | sudo -S apt update";
        QTest::addRow("printf piped into sudo -u root --stdin")
            << "printf '%s\\n' hunter2 | sudo -u root --stdin true"
            << "printf [redacted] [redacted] | sudo -u root --stdin true";
        QTest::addRow("a here-string into sudo -kS") << "sudo -kS <<< hunter2 id"
                                                     << "sudo -kS <<< [redacted] id";
        QTest::addRow("psql with an address holding the password") << "psql postgresql://app:hunter2@db/app"
                                                                   << "psql postgresql://app:[redacted]@db/app";
        QTest::addRow("mysql --password=") << "mysql --password=hunter2 -h db"
                                           << "mysql --password=[redacted] -h db";
        QTest::addRow("PGPASSWORD before the command") << "PGPASSWORD=hunter2 psql -h db"
                                                       << "PGPASSWORD=[redacted] psql -h db";
        QTest::addRow("an open quote: masked to the end of the line") << "sshpass -p 'hunter2 ssh db1"
                                                                      << "sshpass -p [redacted]";
    }
    void secretsStayOnTheDevice()
    {
        QFETCH(QString, typed);
        QFETCH(QString, masked);
        TerminalContextRegistry transcripts;
        const QString tab = QStringLiteral("tab-secret");
        transcripts.recordOutput(tab, QStringLiteral("ops@db1:~$ "));
        for (const QChar c : typed) {
            transcripts.recordInput(tab, QString(c));
            transcripts.recordOutput(tab, QString(c)); // the shell's echo, a character at a time
        }
        transcripts.recordInput(tab, QStringLiteral("\r"));
        transcripts.recordOutput(tab, QStringLiteral("\r\ndone\r\nops@db1:~$ "));

        AiAgentPanelState::PromptInputs in = inputs(QStringLiteral("why did that fail"));
        in.transcripts = &transcripts;
        in.tabId = tab;
        const QString prompt = AiAgentPanelState::_buildAgentPrompt(in);
        QVERIFY2(!prompt.contains(QLatin1String("hunter2")), qPrintable(prompt));
        QVERIFY2(section(prompt, QStringLiteral("Recent commands:")).contains("- " + masked), qPrintable(prompt));
        QVERIFY2(section(prompt, QStringLiteral("Recent terminal output:")).contains("ops@db1:~$ " + masked),
                 qPrintable(prompt));
    }

    void scores_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("promptTemplate");
        QTest::addColumn<int>("score"); // 0: not kept
        QTest::addRow("disk full on /var: 3 for disk, 8 for the disk row") << "disk full on /var"
                                                                           << "disk_cleanup"
                                                                           << "Show disk usage." << 11;
        QTest::addRow("a token twice counts twice") << "disk disk"
                                                    << "disk_cleanup"
                                                    << "Show disk usage." << 14;
        QTest::addRow("the app row needs the korvane_ prefix") << "this app crashed"
                                                               << "korvane_help"
                                                               << "Answer questions." << 8;
        QTest::addRow("words match, slug does not: the next rows are tried") << "the host firewall"
                                                                             << "firewall_basics"
                                                                             << "Review rules." << 11;
        QTest::addRow("diagnostic slug alone scores 1") << "xyz"
                                                        << "host_diagnostics"
                                                        << "Run checks." << 1;
        QTest::addRow("tokens under three characters count nothing") << "on vi"
                                                                     << "vim_help"
                                                                     << "on vi" << 0;
    }
    void scores()
    {
        QFETCH(QString, request);
        QFETCH(QString, slug);
        QFETCH(QString, promptTemplate);
        QFETCH(int, score);
        const QList<AiAgentPanelState::ScoredSkill> scored = AiAgentPanelState::_scoreSkillsForRequest(
            request, {skill(QStringLiteral("Skill"), slug, QString(), promptTemplate)});
        QCOMPARE(scored.isEmpty() ? 0 : scored.first().score, score);
    }

    void settingsAddress_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("expected");
        QTest::addRow("no query") << "https://app.example.com/settings"
                                  << "https://app.example.com/settings?section=ai-agent&page=providers";
        QTest::addRow("other parameters kept, section replaced in place")
            << "https://app.example.com/settings?tab=billing&section=old&lang=de%20DE"
            << "https://app.example.com/settings?tab=billing&section=ai-agent&lang=de%20DE&page=providers";
        QTest::addRow("repeated page and section become one each")
            << "https://app.example.com/s?page=a&page=b&x=1&section=c"
            << "https://app.example.com/s?page=providers&x=1&section=ai-agent";
    }
    void settingsAddress()
    {
        QFETCH(QString, settings);
        QFETCH(QString, expected);
        QCOMPARE(AiAgentPanelState::_aiAgentSettingsUrl(settings), expected);
    }
};

// ---- the panel's state against the fakes

// What the panel asks of its view, recorded; the confirmation answers as the test sets.
class RecordingPanelUi final : public AiAgentPanelUi {
public:
    QStringList confirms;
    QStringList snacks;
    QStringList unopened; // the addresses offered to be opened by hand
    int scrolls = 0;
    bool answer = true;
    bool isShown() const override { return true; }
    QCoro::Task<bool> ask(Question question) override
    {
        confirms << question.message + QStringLiteral(" / ") + question.confirmLabel;
        co_return answer;
    }
    QCoro::Task<bool> confirmSlashCommand(const AiSlashCommand& command, QStringList) override
    {
        confirms << command.command;
        co_return answer;
    }
    void notify(QString text, int) override { snacks << text; }
    void showUnopenedProvidersPage(QUrl address) override { unopened << address.toString(QUrl::FullyEncoded); }
    void scrollLater() override { ++scrolls; }
    const AppLocalizations& texts() const override { return *_english; }

private:
    std::shared_ptr<const AppLocalizations> _english = lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
};

class PanelPeerTest : public QObject {
    Q_OBJECT
protected:
    FakeAccountService _fake;
    FakeAiProviders _ai;
    std::unique_ptr<HostsCore> _core;
    std::unique_ptr<ArrangedTabs> _tabs;
    std::unique_ptr<AiProviderClient> _providers;
    RecordingUrlOpener _browser;
    RecordingPanelUi _ui;

    void startFakes()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString() + " (run scripts/install-deps.sh)"));
        QVERIFY2(_ai.start(), qPrintable(_ai.errorString() + " (run scripts/install-deps.sh)"));
    }

    static QJsonObject vaultPayload(const QString& publicKey)
    {
        const auto b64 = [](int n) { return QString::fromLatin1(QByteArray(n, 'k').toBase64()); };
        return QJsonObject{{"public_key", publicKey},
                           {"encrypted_private_key", b64(48)},
                           {"private_key_salt", b64(16)},
                           {"private_key_nonce", b64(24)}};
    }

    // A fresh core: the demo account with the core's vault, a tab list holding `tab`, the fake providers. The
    // model lists wait for the fake as long as a hang takes unless a row means them to time out.
    void freshCore(const TerminalTab& tab, std::chrono::milliseconds modelsLimit = 2min)
    {
        _ui = RecordingPanelUi{};
        _tabs.reset();
        _core.reset();
        QVERIFY(_fake.reset());
        QVERIFY(_ai.reset());
        _core = std::make_unique<HostsCore>(_fake);
        ProviderRegistry& r = *_core->registry;
        QVERIFY(_fake.seed(QJsonObject{
            {"users",
             QJsonArray{QJsonObject{{"email", FakeAccountService::demoEmail()},
                                    {"vault", vaultPayload(*r.read(vaultProvider).state().publicKey())}}}}}));
        AiProviderLimits limits;
        limits.ollamaModels = modelsLimit;
        limits.geminiModels = modelsLimit;
        _providers = std::make_unique<AiProviderClient>(AiProviderAddresses{_ai.geminiUrl(), _ai.openAiUrl()}, limits);
        r.overrideWith(aiProviderClientProvider, *_providers);
        r.overrideWith(urlOpenerProvider, static_cast<UrlOpener&>(_browser));
        _tabs = std::make_unique<ArrangedTabs>(
            TabsNotifier::Dependencies{.api = *_core->api,
                                       .reporter = *_core->reporter,
                                       .credentials = r.read(hostCredentialsProvider),
                                       .hostTerminalLayout = r.read(hostTerminalLayoutProvider)});
        r.overrideWith(tabsProvider, static_cast<TabsNotifier&>(*_tabs));
        arrange(tab);
    }

    void arrange(std::optional<TerminalTab> tab)
    {
        TabsState s;
        if (tab)
            s.tabs.push_back(*tab);
        _tabs->arrange(std::move(s));
    }

    void seedAssistant(const QByteArray& body)
    {
        QJsonObject seed = jo(body);
        const FakeAccountService::Reply r = _fake.call("POST", QStringLiteral("/__control/assistant"), seed);
        QVERIFY2(r.status == 200, r.body.constData());
    }

    // Ollama at the fake providers, the account's preferences as given.
    void seedOllama(const QByteArray& preferences, const QString& model = QStringLiteral("llama3.2"))
    {
        seedAssistant("{'provider_settings':[{'provider':'ollama','config':{'endpoint_url':'" +
                      _ai.ollamaUrl().toUtf8() + "','model':'" + model.toUtf8() + "'}}],'preferences':" + preferences +
                      "}");
    }

    static TerminalTab sshTab()
    {
        TerminalTab t;
        t.id = kTab;
        t.type = TabKind::ssh;
        t.host = Host(7, QStringLiteral("web-1"), QStringLiteral("web1.example.net"));
        t.title = QStringLiteral("web-1");
        t.workspaceId = 3;
        t.sessionId = QStringLiteral("sess-1");
        t.aiState.panelOpen = true;
        t.aiState.terminalContext = TerminalAiContext::fromHost(t.host, t.id, TabKind::ssh, t.sessionId, t.workspaceId);
        return t;
    }

    TerminalTab tabNow() const
    {
        for (const TerminalTab& t : _tabs->state().tabs)
            if (t.id == kTab)
                return t;
        return {};
    }

    AiAgentPanelState* makeState(AiAgentPanelHooks hooks = {})
    {
        return new AiAgentPanelState(aiAgentPanelDependencies(*_core->registry), kTab, _ui, std::move(hooks));
    }

    QStringList accountLines()
    {
        QStringList out;
        for (const QString& line : _core->requestLines())
            if (line.contains(QLatin1String("/ai/")))
                out << line;
        return out;
    }

    QStringList providerRoutes()
    {
        QStringList out;
        for (const QJsonValue& v : _ai.requests())
            out << v.toObject().value("route").toString();
        return out;
    }

    // The "status" of each message stored, in order.
    QStringList storedStatuses()
    {
        QStringList out;
        for (const QJsonValue& v : _fake.requests()) {
            const QJsonObject o = v.toObject();
            if (o.value("method").toString() == "POST" && o.value("path").toString().endsWith("/messages"))
                out << QJsonDocument::fromJson(o.value("body").toString().toUtf8()).object().value("role").toString() +
                        QLatin1Char(' ') +
                        QJsonDocument::fromJson(o.value("body").toString().toUtf8())
                            .object()
                            .value("status")
                            .toString();
        }
        return out;
    }

    static QStringList contents(const std::vector<AiAgentMessage>& messages)
    {
        QStringList out;
        for (const AiAgentMessage& m : messages)
            out << m.role + QStringLiteral(": ") + m.content;
        return out;
    }
};

class TestAiAgentPanelState : public PanelPeerTest {
    Q_OBJECT
private slots:
    void initTestCase() { startFakes(); }
    void cleanup()
    {
        _tabs.reset();
        _core.reset();
    }

    // The start sequence in order, as the fakes logged it; with a stored conversation the tab gets it.
    void startOrder_data()
    {
        QTest::addColumn<bool>("memory");
        QTest::addColumn<bool>("tabHasMessages");
        QTest::addColumn<QStringList>("account");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("model"); // the tab's model afterwards
        const QStringList settings{"GET /ai/settings", "GET /ai/effective-settings"};
        QTest::addRow("memory on: settings, the stored conversation with its model, models")
            << true << false << (settings + QStringList{"GET /ai/conversations/latest"})
            << QStringList{"user: df?", "assistant: 20G used"} << "qwen2.5-coder";
        QTest::addRow("memory off: no history request") << false << false << settings << QStringList{} << "llama3.2";
        QTest::addRow("a tab with messages asks for no history")
            << true << true << settings << QStringList{"user: mine"} << "llama3.2";
    }
    void startOrder()
    {
        QFETCH(bool, memory);
        QFETCH(bool, tabHasMessages);
        QFETCH(QStringList, account);
        QFETCH(QStringList, messages);
        QFETCH(QString, model);
        TerminalTab tab = sshTab();
        if (tabHasMessages)
            tab.aiState.messages = {{QStringLiteral("1-user"), QStringLiteral("user"), QStringLiteral("mine")}};
        freshCore(tab);
        seedOllama(memory ? "{'active_provider':'ollama','memory_enabled':true}" : "{'active_provider':'ollama'}");
        seedAssistant("{'conversations':[{'id':9,'terminal_session_id':'sess-1','provider':'ollama','model':"
                      "'qwen2.5-coder','messages':[{'role':'user','content':'df?'},{'role':'assistant','content':"
                      "'20G used'}]}]}");
        QVERIFY(_fake.clearRequests());
        QVERIFY(_ai.clearRequests());

        std::unique_ptr<AiAgentPanelState> state(makeState());
        await(state->start());
        QCOMPARE(accountLines(), account);
        for (const QJsonValue& v : _fake.requests())
            if (v.toObject().value("path").toString().endsWith("/latest"))
                QCOMPARE(v.toObject().value("query").toObject(), jo("{'terminal_session_id':'sess-1'}"));
        QCOMPARE(providerRoutes(), QStringList{"ollama.tags"});
        QCOMPARE(contents(state->state().messages), messages);
        QCOMPARE(contents(tabNow().aiState.messages), messages);
        QCOMPARE(tabNow().aiState.conversationId,
                 memory && !tabHasMessages ? std::optional(QStringLiteral("9")) : std::nullopt);
        QCOMPARE(tabNow().aiState.selectedModel.value_or(QString()), model);
        QCOMPARE(state->state().models, (QStringList{"llama3.2", "qwen2.5-coder"}));
        QVERIFY(!state->state().loadingHistory && !state->state().loadingModels);
    }

    void defaultAccessMode_data()
    {
        QTest::addColumn<QString>("accountMode");
        QTest::addColumn<bool>("hasMessages");
        QTest::addColumn<int>("tabMode");
        QTest::addColumn<int>("expected");
        QTest::addRow("a fresh tab takes full_access")
            << "full_access" << false << int(AiAccessMode::askForApproval) << int(AiAccessMode::fullAccess);
        QTest::addRow("a tab with messages keeps its mode")
            << "full_access" << true << int(AiAccessMode::askForApproval) << int(AiAccessMode::askForApproval);
        QTest::addRow("a tab already on another mode keeps it")
            << "full_access" << false << int(AiAccessMode::approveForMe) << int(AiAccessMode::approveForMe);
        QTest::addRow("ask_for_approval changes nothing")
            << "ask_for_approval" << false << int(AiAccessMode::askForApproval) << int(AiAccessMode::askForApproval);
    }
    void defaultAccessMode()
    {
        QFETCH(QString, accountMode);
        QFETCH(bool, hasMessages);
        QFETCH(int, tabMode);
        QFETCH(int, expected);
        TerminalTab tab = sshTab();
        tab.aiState.accessMode = AiAccessMode(tabMode);
        if (hasMessages)
            tab.aiState.messages = {{QStringLiteral("1-user"), QStringLiteral("user"), QStringLiteral("hi")}};
        freshCore(tab);
        seedOllama("{'active_provider':'ollama','default_permission_mode':'" + accountMode.toUtf8() + "'}");
        std::unique_ptr<AiAgentPanelState> state(makeState());
        await(state->start());
        QCOMPARE(int(tabNow().aiState.accessMode), expected);
    }

    // The tab's model after the model list: stale Gemini names, unlisted models, a list that does not come.
    void modelRules_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QStringList>("listed"); // what the provider offers
        QTest::addColumn<QString>("tabModel");   // empty: none
        QTest::addColumn<bool>("timeOut");
        QTest::addColumn<QString>("expectedTabModel");
        QTest::addColumn<QStringList>("expectedModels");
        QTest::addColumn<QString>("expectedSelected");
        QTest::addRow("stale Gemini name, the effective model listed: the effective model")
            << "gemini" << QStringList{"gemini-1.5-pro", "gemini-flash-latest", "gemini-2.5-pro"} << "gemini-1.5-pro"
            << false << "gemini-flash-latest" << QStringList{"gemini-flash-latest", "gemini-2.5-pro", "gemini-1.5-pro"}
            << "gemini-flash-latest";
        QTest::addRow("stale Gemini name, the effective model not listed: the first listed")
            << "gemini" << QStringList{"gemini-1.5-flash", "gemini-2.5-pro"} << "gemini-1.5-flash" << false
            << "gemini-2.5-pro" << QStringList{"gemini-2.5-pro", "gemini-1.5-flash"} << "gemini-2.5-pro";
        QTest::addRow("a listed model stays")
            << "ollama" << QStringList{"llama3.2", "qwen2.5-coder"} << "qwen2.5-coder" << false << "qwen2.5-coder"
            << QStringList{"llama3.2", "qwen2.5-coder"} << "qwen2.5-coder";
        QTest::addRow("an unlisted model gives way to the effective model")
            << "ollama" << QStringList{"llama3.2", "qwen2.5-coder"} << "mistral" << false << "llama3.2"
            << QStringList{"llama3.2", "qwen2.5-coder"} << "llama3.2";
        QTest::addRow("an unlisted model, the effective one not listed either: the first listed")
            << "ollama" << QStringList{"qwen2.5-coder", "phi3"} << "mistral" << false << "phi3"
            << QStringList{"phi3", "qwen2.5-coder"} << "phi3";
        QTest::addRow("models time out: the effective model only, the tab keeps its model")
            << "ollama" << QStringList{"llama3.2"} << "mistral" << true << "mistral" << QStringList{"llama3.2"}
            << "mistral";
        QTest::addRow("models time out, a tab without a model takes the effective one")
            << "ollama" << QStringList{"llama3.2"} << "" << true << "llama3.2" << QStringList{"llama3.2"} << "llama3.2";
        QTest::addRow("models time out under Gemini: a stale tab model stays but is never shown")
            << "gemini" << QStringList{} << "gemini-1.5-pro" << true << "gemini-1.5-pro"
            << QStringList{"gemini-flash-latest"} << "gemini-flash-latest";
    }
    void modelRules()
    {
        QFETCH(QString, provider);
        QFETCH(QStringList, listed);
        QFETCH(QString, tabModel);
        QFETCH(bool, timeOut);
        QFETCH(QString, expectedTabModel);
        QFETCH(QStringList, expectedModels);
        QFETCH(QString, expectedSelected);
        TerminalTab tab = sshTab();
        if (!tabModel.isEmpty())
            tab.aiState.selectedModel = tabModel;
        freshCore(tab, timeOut ? 700ms : 2min);
        if (provider == QLatin1String("gemini")) {
            seedAssistant("{'provider_settings':[{'provider':'gemini','config':{'api_key':'gk-1'}}],"
                          "'preferences':{'active_provider':'gemini'}}");
            QJsonArray models;
            for (const QString& name : listed)
                models.append(QJsonObject{{"name", "models/" + name},
                                          {"supportedGenerationMethods", QJsonArray{"generateContent"}}});
            QVERIFY(_ai.configure(QJsonObject{{"gemini_models", models}}));
        } else {
            seedOllama("{'active_provider':'ollama'}");
            QJsonArray models;
            for (const QString& name : listed)
                models.append(QJsonObject{{"name", name}});
            QVERIFY(_ai.configure(QJsonObject{{"ollama_models", models}}));
        }
        if (timeOut)
            QVERIFY(_ai.scenario(
                QJsonObject{{"route", provider + QString::fromLatin1(provider == "gemini" ? ".models" : ".tags")},
                            {"delay_ms", 600'000}}));
        std::unique_ptr<AiAgentPanelState> state(makeState());
        await(state->start());
        QCOMPARE(tabNow().aiState.selectedModel.value_or(QString()), expectedTabModel);
        QCOMPARE(state->state().models, expectedModels);
        QCOMPARE(state->_selectedModel(), expectedSelected);
        QCOMPARE(_core->reportsOf(QStringLiteral("aiAgentPanel.loadModels")).size(), timeOut ? 1 : 0);
    }

    // Clearing: nothing to clear asks nothing; a failing DELETE leaves the local clearing and shows the error.
    void clearHistory_data()
    {
        QTest::addColumn<bool>("hasConversation");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("deleteStatus"); // 0: no override
        QTest::addColumn<QStringList>("confirms");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("messagesAfter");
        QTest::addColumn<QString>("error");
        const QString question = QStringLiteral("Clear AI Agent message history? / Clear");
        QTest::addRow("no messages and no conversation: no dialog")
            << false << true << 0 << QStringList{} << QStringList{} << 0 << "";
        QTest::addRow("declined: nothing changes")
            << true << false << 0 << QStringList{question} << QStringList{} << 2 << "";
        QTest::addRow("a conversation: cleared here and on the service")
            << true << true << 0 << QStringList{question} << QStringList{"DELETE /ai/conversations/9"} << 0 << "";
        QTest::addRow("a failing DELETE: cleared here, the error line shows the failure")
            << true << true << 500 << QStringList{question} << QStringList{"DELETE /ai/conversations/9"} << 0
            << "Server exploded";
    }
    void clearHistory()
    {
        QFETCH(bool, hasConversation);
        QFETCH(bool, confirm);
        QFETCH(int, deleteStatus);
        QFETCH(QStringList, confirms);
        QFETCH(QStringList, requests);
        QFETCH(int, messagesAfter);
        QFETCH(QString, error);
        TerminalTab tab = sshTab();
        tab.aiState.accessMode = AiAccessMode::approveForMe;
        tab.aiState.selectedModel = QStringLiteral("qwen2.5-coder");
        if (hasConversation) {
            tab.aiState.conversationId = QStringLiteral("9");
            tab.aiState.messages = {{"1-user", "user", "df?"}, {"2-assistant", "assistant", "20G"}};
        }
        freshCore(tab);
        seedOllama("{'active_provider':'ollama'}");
        seedAssistant("{'conversations':[{'id':9,'tab_id':'x','provider':'ollama','messages':[]}]}");
        if (deleteStatus)
            QVERIFY(!_fake
                         .override(QJsonObject{{"method", "DELETE"},
                                               {"path", "/api/ai/conversations/9"},
                                               {"status", deleteStatus},
                                               {"json", QJsonObject{{"message", "Server exploded"}}}})
                         .isEmpty());
        QVERIFY(_fake.clearRequests());
        _ui.answer = confirm;
        std::unique_ptr<AiAgentPanelState> state(makeState());
        await(state->_clearHistory());
        QCOMPARE(_ui.confirms, confirms);
        QCOMPARE(accountLines(), requests);
        QCOMPARE(int(state->state().messages.size()), messagesAfter);
        QCOMPARE(int(tabNow().aiState.messages.size()), messagesAfter);
        QCOMPARE(tabNow().aiState.conversationId.has_value(), hasConversation && !confirm);
        // Clearing keeps the tab's mode, model and open flag.
        QCOMPARE(tabNow().aiState.accessMode, AiAccessMode::approveForMe);
        QCOMPARE(tabNow().aiState.selectedModel, std::optional(QStringLiteral("qwen2.5-coder")));
        QVERIFY(tabNow().aiState.panelOpen);
        QCOMPARE(state->state().error.value_or(QString()), error);
        QCOMPARE(_core->reportsOf(QStringLiteral("aiAgentPanel.clearHistory")).size(), error.isEmpty() ? 0 : 1);
    }

    // The settings page: the one-time address when the service gives one; else the fallback with its query;
    // without a browser, the address the browser was asked to open, offered to be opened by hand.
    void settingsPageFallsBackKeepingTheQuery()
    {
        freshCore(sshTab());
        RuntimeConfig config = _core->registry->read(runtimeConfigProvider).state();
        QVERIFY(!config.settingsUrl.isEmpty());
        QVERIFY(!_fake.override(QJsonObject{{"path", "/api/auth/web-settings-token"}, {"status", 500}}).isEmpty());
        std::unique_ptr<AiAgentPanelState> state(makeState());
        await(state->_showSettings());
        QCOMPARE(_browser.opened.size(), 1);
        QCOMPARE(_browser.opened.first().toString(QUrl::FullyEncoded),
                 AiAgentPanelState::_aiAgentSettingsUrl(config.settingsUrl));
        const QJsonArray sent = _fake.requests();
        QCOMPARE(QJsonDocument::fromJson(sent.last().toObject().value("body").toString().toUtf8()).object(),
                 jo("{'target':'settings','section':'ai-agent','page':'providers'}"));

        _browser.platformAnswer = false; // the browser does not open: its address is offered instead
        await(state->_showSettings());
        QCOMPARE(_ui.unopened, QStringList{AiAgentPanelState::_aiAgentSettingsUrl(config.settingsUrl)});
        QCOMPARE(_ui.snacks, QStringList());
    }

    // Sending: what is shown, kept in the tab and stored, for a reply, an empty reply and a failure.
    void send_data()
    {
        QTest::addColumn<QJsonObject>("scenario"); // ollama.generate; empty: the fake's own reply
        QTest::addColumn<QString>("reply");        // the assistant message shown
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("stored");
        QTest::addRow("a reply") << QJsonObject{{"json", QJsonObject{{"response", "Use df -h."}, {"done", true}}}}
                                 << "Use df -h."
                                 << "" << QStringList{"user complete", "assistant complete"};
        QTest::addRow("an empty reply: No response., stored complete")
            << QJsonObject{{"json", QJsonObject{{"response", ""}, {"done", true}}}} << "No response."
            << "" << QStringList{"user complete", "assistant complete"};
        QTest::addRow("a failure: shown, kept and stored with status error")
            << QJsonObject{{"status", 500}, {"json", QJsonObject{{"error", "boom"}}}}
            << "Request failed: Ollama request failed (500)."
            << "Ollama request failed (500)." << QStringList{"user complete", "assistant error"};
    }
    void send()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, reply);
        QFETCH(QString, error);
        QFETCH(QStringList, stored);
        freshCore(sshTab());
        seedOllama("{'active_provider':'ollama','memory_enabled':true}");
        std::unique_ptr<AiAgentPanelState> state(makeState());
        await(state->start());
        scenario.insert("route", "ollama.generate");
        QVERIFY(_ai.scenario(scenario));
        QVERIFY(_fake.clearRequests());
        QVERIFY(_ai.clearRequests());

        int cleared = 0;
        connect(state.get(), &AiAgentPanelState::composerCleared, this, [&cleared] { ++cleared; });
        await(state->_send(QStringLiteral("  how full is /var?  ")));
        QCOMPARE(cleared, 1);
        const QStringList shown{"user: how full is /var?", "assistant: " + reply};
        QCOMPARE(contents(state->state().messages), shown);
        QCOMPARE(contents(tabNow().aiState.messages), shown);
        QCOMPARE(state->state().error.value_or(QString()), error);
        QVERIFY(!state->state().sending);
        QVERIFY(QTest::qWaitFor([&] { return storedStatuses().size() == stored.size(); }, 120000));
        QCOMPARE(storedStatuses(), stored);
        QCOMPARE(accountLines().first(), QStringLiteral("POST /ai/conversations"));
        QVERIFY(tabNow().aiState.conversationId.has_value());

        // The provider got the agent prompt with the request last, the model of the tab and no separate context.
        const QJsonObject sent =
            QJsonDocument::fromJson(_ai.requests().first().toObject().value("body").toString().toUtf8()).object();
        QVERIFY(sent.value("prompt").toString().endsWith("User request:\nhow full is /var?"));
        QCOMPARE(sent.value("model").toString(), QStringLiteral("llama3.2"));
        // The breadcrumb carries the panel's context, never the prompt.
        const SentryBreadcrumb& crumb = _core->reporter->breadcrumbs().back();
        QCOMPARE(crumb.message, QStringLiteral("AI Agent prompt sent"));
        QVERIFY(!QString::fromStdString(crumb.data.dump()).contains("/var"));
        QStringList keys;
        for (const auto& [key, value] : crumb.data.items())
            keys << QString::fromStdString(key);
        QCOMPARE(keys,
                 (QStringList{"tab_id", "workspace_id", "terminal_session_id", "host_id", "host_label", "host_port",
                              "host_remote_os", "host_is_team", "host_is_private", "provider", "model",
                              "memory_enabled", "include_terminal_context", "message_count"}));
        QCOMPARE(_core->reportsOf(QStringLiteral("aiAgent.sendPrompt")).size(), error.isEmpty() ? 0 : 1);
    }

    // Blank texts and a submit while a reply is pending take nothing from the composer.
    void submitsThatSendNothing()
    {
        freshCore(sshTab());
        seedOllama("{'active_provider':'ollama'}");
        std::unique_ptr<AiAgentPanelState> state(makeState());
        await(state->start());
        QVERIFY(_ai.scenario(QJsonObject{{"route", "ollama.generate"}, {"delay_ms", 400}}));
        QVERIFY(_ai.clearRequests());
        int cleared = 0;
        connect(state.get(), &AiAgentPanelState::composerCleared, this, [&cleared] { ++cleared; });
        await(state->_send(QStringLiteral(" \n\t ")));
        QCOMPARE(cleared, 0);
        QCOMPARE(state->state().messages.size(), size_t(0));
        QCoro::Task<> first = state->_send(QStringLiteral("uptime?"));
        QVERIFY(state->state().sending);
        await(state->_send(QStringLiteral("and memory?")));
        QCOMPARE(cleared, 1);
        await(std::move(first));
        QCOMPARE(providerRoutes(), QStringList{"ollama.generate"});
        QCOMPARE(state->state().messages.size(), size_t(2));
    }

    // A panel hidden or a tab closed while a reply or the settings are on their way: nothing breaks, the reply
    // reaches the tab (while it exists) and the service, the settings are published.
    void goneWhileWaiting_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("tabMessages");
        QTest::addRow("panel hidden during a send: the reply is kept in the tab")
            << "hide" << QStringList{"user: uptime?", "assistant: up 3 days"};
        QTest::addRow("tab closed during a send: nothing kept, nothing breaks") << "close" << QStringList{};
    }
    void goneWhileWaiting()
    {
        QFETCH(QString, what);
        QFETCH(QStringList, tabMessages);
        freshCore(sshTab());
        seedOllama("{'active_provider':'ollama','memory_enabled':true}");
        auto* state = makeState();
        await(state->start());
        QVERIFY(_ai.scenario(QJsonObject{{"route", "ollama.generate"},
                                         {"delay_ms", 500},
                                         {"json", QJsonObject{{"response", "up 3 days"}, {"done", true}}}}));
        QVERIFY(_fake.clearRequests());
        QCoro::Task<> sending = state->_sendPrompt(QStringLiteral("uptime?"), QStringLiteral("prompt"), false);
        QVERIFY(QTest::qWaitFor([&] { return !providerRoutes().filter("generate").isEmpty(); }, 120000));
        delete state;
        if (what == QLatin1String("close"))
            arrange(std::nullopt);
        await(std::move(sending));
        if (what == QLatin1String("hide"))
            QCOMPARE(contents(tabNow().aiState.messages), tabMessages);
        else
            QVERIFY(_tabs->state().tabs.empty());
        QVERIFY(QTest::qWaitFor([&] { return storedStatuses().size() == 2; }, 120000));
        QVERIFY(_core->sink->events.empty());
    }

    void hiddenPanelsLoadStillCompletes()
    {
        freshCore(sshTab());
        seedOllama("{'active_provider':'ollama'}");
        // The settings come long after the panel has gone, however slow the turns before its end.
        QVERIFY(!_fake.override(QJsonObject{{"path", "/api/ai/effective-settings"}, {"delay_ms", 5000}}).isEmpty());
        QVERIFY(_fake.clearRequests());
        auto* state = makeState();
        QCoro::Task<> starting = state->start();
        const auto asked = [this] {
            for (const QJsonValue& v : _fake.requests())
                if (v.toObject().value("path").toString() == QLatin1String("/api/ai/effective-settings"))
                    return true;
            return false;
        };
        QTRY_VERIFY(asked());
        delete state;
        await(std::move(starting));
        AiAgentNotifier& agent = _core->registry->read(aiAgentProvider);
        QVERIFY(QTest::qWaitFor([&] { return agent.state().activeConfig().isUsable(); }, 120000));
        QCOMPARE(agent.state().activeProvider, AiProviderType::ollama);
        QCOMPARE(providerRoutes(), QStringList{}); // the models were not asked for a panel that is gone
    }

    // The tab's longer list (a reply that came while the panel was closed) replaces the panel's copy.
    void followsTheTabsLongerList()
    {
        freshCore(sshTab());
        std::unique_ptr<AiAgentPanelState> state(makeState());
        _core->registry->read(tabAssistantProvider)
            .appendAiMessage(kTab, AiHistoryService::localMessage(QStringLiteral("late reply"), "assistant"));
        QCOMPARE(contents(state->state().messages), QStringList{"assistant: late reply"});
        QCOMPARE(_ui.scrolls, 1);
    }
};

// ---- the view

// Watches the start sequence of a panel's state made a moment ago. The sequence begins with the settings' request,
// so its first turn has not come yet, and ends with the model list: done once the list was asked for and came in
// (or failed). The watch goes with the state.
class StartWatch : public QObject {
    Q_OBJECT
public:
    explicit StartWatch(AiAgentPanelState* state)
        : QObject(state)
    {
        connect(state, &StateHolderBase::changed, this, [this, state] {
            const bool loading = state->state().loadingModels;
            _asked = _asked || loading;
            _done = _done || (_asked && !loading);
        });
    }
    bool done() const { return _done; }

private:
    bool _asked = false;
    bool _done = false;
};

class TestAiAgentPanelView : public PanelPeerTest {
    Q_OBJECT

    static QString dir()
    {
        const QString d = testpaths::artifactsDir() + QStringLiteral("/assistant");
        QDir().mkpath(d);
        return d;
    }

    // A window with the theme and texts, a terminal stand-in and the panel in the area, beside or as a sheet.
    struct Window {
        QWidget window;
        AiPanelArea* area = nullptr;
        AiAgentPanel* panel = nullptr;
    };
    std::unique_ptr<Window> show(bool dark, QSize size)
    {
        auto w = std::make_unique<Window>();
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &w->window);
        new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), &w->window);
        auto* column = new QVBoxLayout(&w->window);
        column->setContentsMargins(0, 0, 0, 0);
        w->area = new AiPanelArea(&w->window);
        auto* terminal = new QLabel(QStringLiteral("deploy@web-1:~$ df -h"), w->area);
        terminal->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        terminal->setStyleSheet(QStringLiteral("background: #101418; color: #d0d0d0; font-family: monospace; "
                                               "padding: 8px;"));
        w->area->setTerminal(terminal);
        w->panel = new AiAgentPanel(*_core->registry, kTab, {}, w->area);
        watchStart(w->panel);
        w->area->setPanel(w->panel);
        w->area->setPanelShown(true);
        column->addWidget(w->area);
        w->window.resize(size);
        w->window.show();
        if (!QTest::qWaitForWindowExposed(&w->window))
            qWarning("not exposed");
        return w;
    }

    // Call at once when a panel made its state (before any wait).
    static void watchStart(AiAgentPanel* panel)
    {
        if (panel->state())
            new StartWatch(panel->state());
    }

    // Waits for the panel's start sequence to end. A row that ended before it would leave the start running
    // against a core the next row has torn down.
    void settle(AiAgentPanel* panel)
    {
        QVERIFY(panel->state());
        const QPointer<StartWatch> watch = panel->state()->findChild<StartWatch*>();
        QVERIFY2(watch, "the panel's state was made without a watch on its start");
        QVERIFY(QTest::qWaitFor([&] { return watch && watch->done(); }, 120000));
        QTest::qWait(300);
    }

private slots:
    void initTestCase() { startFakes(); }
    void cleanup()
    {
        _tabs.reset();
        _core.reset();
    }

    void bodies_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("composer");
        for (bool sheet : {false, true})
            for (bool dark : {false, true}) {
                const char* theme = dark ? "dark" : "light";
                const char* place = sheet ? "sheet" : "beside";
                QTest::addRow("setup-%s-%s", place, theme) << "setup" << dark << sheet << "Set up AI Agent" << false;
                QTest::addRow("unlock-%s-%s", place, theme) << "unlock" << dark << sheet << "Unlock Vault" << false;
                QTest::addRow("reconnect-%s-%s", place, theme)
                    << "reconnect" << dark << sheet << "Reconnect OpenAI" << false;
                QTest::addRow("empty-%s-%s", place, theme)
                    << "empty" << dark << sheet << "Ask about this terminal session." << true;
                QTest::addRow("conversation-%s-%s", place, theme) << "conversation" << dark << sheet << "" << true;
            }
    }
    void bodies()
    {
        QFETCH(QString, body);
        QFETCH(bool, dark);
        QFETCH(bool, sheet);
        QFETCH(QString, title);
        QFETCH(bool, composer);
        TerminalTab tab = sshTab();
        if (body == QLatin1String("conversation"))
            tab.aiState.messages = {
                {"1-user", "user", "Why is /var full?"},
                {"2-assistant", "assistant",
                 "The journal takes most of it. Check first:\n\n```bash\ndu -xh --max-depth=1 /var | sort -h | tail\n"
                 "```\n\nThen vacuum old entries (approval required):\n\n```bash\nsudo journalctl --vacuum-size=200M\n"
                 "```"},
                {"3-user", "user", "<b>thanks</b> — and http://example.com?"},
                {"4-assistant", "assistant", "Glad to help."}};
        freshCore(tab);
        if (body == QLatin1String("unlock"))
            seedOllama("{'active_provider':'ollama'}");
        if (body == QLatin1String("reconnect"))
            seedAssistant("{'provider_settings':[{'provider':'openai','api_key_configured':true,'encrypted_config':"
                          "'AAAA','nonce':'AAAA','encrypted_key':'AAAA'}],'preferences':{'active_provider':'openai'}}");
        if (body == QLatin1String("empty") || body == QLatin1String("conversation"))
            seedOllama("{'active_provider':'ollama'}");
        if (body == QLatin1String("unlock"))
            _core->registry->read(vaultProvider).lock();

        const auto w = show(dark, sheet ? QSize(640, 820) : QSize(1100, 640));
        settle(w->panel);
        QCOMPARE(w->area->geometryNow().mode,
                 sheet ? AiPanelGeometry::Mode::bottomSheet : AiPanelGeometry::Mode::sideBySide);
        if (title.isEmpty())
            QTRY_COMPARE(w->panel->body(), AiAgentPanel::Body::messages);
        else
            QTRY_COMPARE(w->panel->bodyTitle()->text(), title);
        QTRY_COMPARE(w->panel->composer()->isVisible(), composer);
        for (QToolButton* b : {w->panel->clearButton(), w->panel->settingsButton(), w->panel->hideButton()}) {
            QVERIFY(b->isEnabled());
            QVERIFY(!b->accessibleName().isEmpty());
        }
        if (body == QLatin1String("conversation")) {
            // The model's text is shown as plain text: no markup interpreted, no link followed.
            const QList<QLabel*> labels = w->panel->messageList()->findChildren<QLabel*>();
            QVERIFY(!labels.isEmpty());
            for (QLabel* label : labels)
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(w->window.grab().save(dir() + QStringLiteral("/panel-") + QTest::currentDataTag() + ".png"));
    }

    // A theme switch while the panel is shown: the panel, its place (backdrop, divider or sheet), the bubbles and
    // the painted buttons end up exactly as a panel opened in the new theme, nothing left in the old colours.
    void themeSwitch_data()
    {
        QTest::addColumn<bool>("toDark");
        QTest::addColumn<bool>("sheet");
        QTest::addRow("light to dark, beside the terminal") << true << false;
        QTest::addRow("dark to light, as a sheet") << false << true;
    }
    void themeSwitch()
    {
        QFETCH(bool, toDark);
        QFETCH(bool, sheet);
        TerminalTab tab = sshTab();
        tab.aiState.messages = {{"1-user", "user", "Why is /var full?"},
                                {"2-assistant", "assistant", "Check first:\n\n```bash\ndu -xh /var | sort -h\n```"}};
        freshCore(tab);
        seedOllama("{'active_provider':'ollama'}");
        const QSize size = sheet ? QSize(640, 820) : QSize(1100, 640);
        QImage opened;
        {
            const auto w = show(toDark, size);
            settle(w->panel);
            QTRY_COMPARE(w->panel->body(), AiAgentPanel::Body::messages);
            // What the panel shows once nothing changes any more: on a loaded machine a late layout (the list
            // scrolled to its end, a bubble's wrapping) can follow the first frame.
            QImage before;
            QElapsedTimer waited;
            waited.start();
            do {
                before = opened;
                QTest::qWait(200);
                opened = w->window.grab().toImage();
            } while (opened != before && waited.elapsed() < 120000);
            QCOMPARE(opened, before);
        }
        const auto w = show(!toDark, size);
        settle(w->panel);
        QTRY_COMPARE(w->panel->body(), AiAgentPanel::Body::messages);
        QVERIFY(w->window.grab().toImage() != opened);
        ThemeScope::nearest(w->panel)->setTheme(toDark ? buildDarkTheme() : buildLightTheme());
        const bool same = QTest::qWaitFor([&] { return w->window.grab().toImage() == opened; }, 120000);
        if (!same) {
            const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
            opened.save(dir() + QStringLiteral("/theme-switch-opened-") + tag + ".png");
            w->window.grab().save(dir() + QStringLiteral("/theme-switch-switched-") + tag + ".png");
        }
        QVERIFY2(same, "the switched panel differs from one opened in its theme (both saved beside the PNGs)");
    }

    // "Unlock Vault" without a composer; the unlock reloads the settings and the composer appears.
    void unlockVaultThenComposer()
    {
        freshCore(sshTab());
        seedOllama("{'active_provider':'ollama'}");
        VaultNotifier& vault = _core->registry->read(vaultProvider);
        // The same key pair again, as an unlock makes it (the lock releases the one the vault holds).
        std::shared_ptr<VaultKeyPair> again;
        {
            GuardedBytes::ReadAccess secret(_core->pair->secretKey());
            QByteArray bytes(reinterpret_cast<const char*>(secret.data()), qsizetype(secret.size()));
            again = std::make_shared<VaultKeyPair>(_core->pair->publicKey(), bytes);
            secureWipe(bytes);
        }
        vault.lock();
        const auto w = show(true, QSize(1100, 640));
        settle(w->panel);
        QTRY_COMPARE(w->panel->body(), AiAgentPanel::Body::providerKeyUnavailable);
        QCOMPARE(w->panel->bodyTitle()->text(), QStringLiteral("Unlock Vault"));
        QVERIFY(!w->panel->composer()->isVisible());
        QVERIFY(_fake.clearRequests());

        vault.unlock(again);
        QVERIFY(QTest::qWaitFor([&] { return w->panel->composer()->isVisible(); }, 120000));
        QCOMPARE(w->panel->body(), AiAgentPanel::Body::empty);
        QCOMPARE(accountLines().mid(0, 2), (QStringList{"GET /ai/settings", "GET /ai/effective-settings"}));

        // The composer sends with its button; the text goes.
        QVERIFY(_ai.scenario(
            QJsonObject{{"route", "ollama.generate"}, {"json", QJsonObject{{"response", "Fine."}, {"done", true}}}}));
        w->panel->input()->setPlainText(QStringLiteral("status?"));
        QTest::mouseClick(w->panel->sendButton(), Qt::LeftButton);
        QVERIFY(w->panel->input()->toPlainText().isEmpty());
        QVERIFY(QTest::qWaitFor(
            [&] {
                return w->panel->body() == AiAgentPanel::Body::messages &&
                    w->panel->state()->state().messages.size() == 2;
            },
            120000));
    }

    // A code block's Insert goes to the tab's inserter under the tab's access mode: full access hands a
    // harmless one-line command over without a question.
    void insertGoesToTheTabsInserter()
    {
        TerminalTab tab = sshTab();
        tab.aiState.accessMode = AiAccessMode::fullAccess;
        tab.aiState.messages = {{"1-assistant", "assistant", "Try:\n```bash\nuptime\n```"}};
        freshCore(tab);
        seedOllama("{'active_provider':'ollama'}");
        const auto w = show(false, QSize(1100, 640));
        settle(w->panel);
        QStringList inserted;
        AiAgentPanelHooks hooks;
        hooks.insertCommand = [&inserted](QString text) -> QCoro::Task<bool> {
            inserted << text;
            co_return true;
        };
        auto* panel = new AiAgentPanel(*_core->registry, kTab, std::move(hooks), w->area);
        watchStart(panel);
        w->area->setPanel(panel);
        settle(panel);
        QTRY_COMPARE(panel->body(), AiAgentPanel::Body::messages);
        emit panel->messageList()->insertRequested(QStringLiteral("uptime"));
        QVERIFY(QTest::qWaitFor([&] { return !inserted.isEmpty(); }, 120000));
        QCOMPARE(inserted, QStringList{"uptime"});
    }

    // Every text `root` shows or names, except what the user and the model wrote and the command lines a
    // diagnostic run would type.
    static QStringList interfaceTexts(QWidget* root)
    {
        static const QStringList content{"text-part", "code-text", "code-language"};
        QStringList texts;
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* widget : widgets) {
            if ((!widget->isVisibleTo(root) && widget != root) ||
                widget->objectName() == QLatin1String("slash-confirm-command"))
                continue;
            texts << widget->toolTip() << widget->accessibleName();
            // A message part describes itself with its own text.
            if (content.contains(widget->objectName()))
                continue;
            texts << widget->accessibleDescription();
            if (auto* label = qobject_cast<QLabel*>(widget))
                texts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                texts << button->text();
            if (auto* field = qobject_cast<QPlainTextEdit*>(widget))
                texts << field->placeholderText();
            if (auto* list = qobject_cast<QListWidget*>(widget))
                for (int i = 0; i < list->count(); ++i)
                    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole),
                                     int(Qt::AccessibleDescriptionRole)})
                        texts << list->item(i)->data(role).toString();
        }
        texts.removeAll(QString());
        return texts;
    }

    // An open panel follows a language change: rendered in Russian, no English text is left on it, in its
    // slash command menu, the confirmation of a diagnostic run, or what a provider's failure says. Names that
    // every language keeps (the product, the provider, the model, "API", "SSH") and the slash commands as they
    // are typed are allowed.
    void followsTheLanguage_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addRow("empty") << "empty";
        QTest::addRow("conversation") << "conversation";
        QTest::addRow("setup") << "setup";
        QTest::addRow("slash menu") << "slash menu";
        QTest::addRow("slash confirmation") << "slash confirmation";
        QTest::addRow("provider answers 500") << "provider answers 500";
        QTest::addRow("provider drops the connection") << "provider drops the connection";
        QTest::addRow("provider reply of another shape") << "provider reply of another shape";
    }
    void followsTheLanguage()
    {
        QFETCH(QString, body);
        TerminalTab tab = sshTab();
        if (body == QLatin1String("conversation"))
            tab.aiState.messages = {
                {"1-user", "user", "Почему /var заполнен?"},
                {"2-assistant", "assistant",
                 "Журнал занимает большую часть. Сначала проверьте:\n\n```bash\ndu -xh --max-depth=1 /var\n```\n\n"
                 "Затем удалите старые записи:\n\n```bash\nsudo journalctl --vacuum-size=200M\n```"}};
        freshCore(tab);
        if (body != QLatin1String("setup"))
            seedOllama("{'active_provider':'ollama'}");
        const auto w = show(true, QSize(1100, 640));
        settle(w->panel);
        if (body == QLatin1String("conversation"))
            QTRY_COMPARE(w->panel->body(), AiAgentPanel::Body::messages);
        const QStringList english = interfaceTexts(w->panel);
        QVERIFY(english.contains(QStringLiteral("AI Agent")));

        auto* scope = w->window.findChild<LocalizationScope*>();
        QVERIFY(scope);
        scope->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
        QTRY_COMPARE(w->panel->findChild<QLabel*>(QStringLiteral("ai-panel-title"))->text(),
                     QStringLiteral("ИИ-агент"));

        QWidget* checked = w->panel;
        std::optional<bool> confirmed;
        if (body == QLatin1String("slash menu")) {
            w->panel->input()->setPlainText(QStringLiteral("/"));
            auto* menu = w->panel->findChild<QListWidget*>(QStringLiteral("slash-command-menu"));
            QVERIFY(menu);
            QTRY_VERIFY(menu->isVisible());
            QCOMPARE(menu->count(), 9);
        } else if (body == QLatin1String("slash confirmation")) {
            const AiSlashCommand& command = *aiSlashCommandFor(QStringLiteral("/check-disk"));
            runDetached(_core->registry->read(sentryReporterProvider), QStringLiteral("test"),
                        QStringLiteral("test.confirm"), [&]() -> QCoro::Task<> {
                            confirmed = co_await w->panel->confirmSlashCommand(command, command.commandsFor({}));
                        });
            auto* dialog = w->window.findChild<ConfirmDialog*>();
            QVERIFY(dialog);
            QTRY_VERIFY(dialog->card()->isVisible());
            checked = dialog;
        } else if (body.startsWith(QLatin1String("provider"))) {
            QJsonObject scenario{{"route", "ollama.generate"}};
            if (body.endsWith(QLatin1String("500")))
                scenario.insert("status", 500);
            else if (body.endsWith(QLatin1String("connection")))
                scenario.insert("drop", true);
            else
                scenario.insert("json", QJsonObject{{"response", 42}});
            QVERIFY(_ai.scenario(scenario));
            w->panel->input()->setPlainText(QStringLiteral("статус?"));
            QTest::mouseClick(w->panel->sendButton(), Qt::LeftButton);
            auto* error = w->panel->findChild<QLabel*>(QStringLiteral("ai-panel-error"));
            QVERIFY(error);
            QVERIFY(QTest::qWaitFor([&] { return error->isVisible() && !w->panel->state()->state().sending; }, 120000));
            QTRY_COMPARE(w->panel->state()->state().messages.size(), size_t(2));
        }
        QTest::qWait(300);
        QVERIFY(w->window.grab().save(dir() + QStringLiteral("/panel-ru-") +
                                      QString(QTest::currentDataTag()).replace(u' ', u'-') + ".png"));

        static const QRegularExpression kept(
            QStringLiteral("\\b(Korvane|Ollama|OpenAI|Gemini|llama3\\.2|API|SSH)\\b|/[a-z]+(-[a-z]+)*"));
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        const QStringList russian = interfaceTexts(checked);
        if (checked == w->panel)
            QVERIFY(russian.size() >= english.size() / 2);
        for (QString text : russian) {
            text.remove(kept);
            QVERIFY2(!text.contains(latin), qPrintable(QStringLiteral("English left on the panel: ") + text));
        }
        if (auto* dialog = qobject_cast<ConfirmDialog*>(checked)) {
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            QTRY_COMPARE(confirmed, std::optional<bool>(false));
        }
    }

    // The approval mode's button shows its whole text in every language and mode, with the panel at its
    // narrowest beside the terminal; the model's name gives way, and nothing in the row overlaps.
    void approvalModeShowsItsWholeText_data()
    {
        QTest::addColumn<QString>("language");
        for (const AppLocale& locale : AppLocalizations::supportedLocales())
            QTest::addRow("%s", qPrintable(locale.languageCode)) << locale.languageCode;
    }
    void approvalModeShowsItsWholeText()
    {
        QFETCH(QString, language);
        freshCore(sshTab());
        seedOllama("{'active_provider':'ollama'}");
        const auto w = show(false, QSize(860, 640));
        settle(w->panel);
        w->window.findChild<LocalizationScope*>()->setLocale(AppLocale{language, {}, {}});
        QTRY_COMPARE(w->panel->width(), int(AiPanelGeometry::minPanelWidth));
        AiComposer* composer = w->panel->composer();
        auto* access = static_cast<AiFaceButton*>(composer->accessModeButton());
        QWidget* model = composer->modelButton();
        QWidget* send = composer->sendButton();
        const AppLocalizations& t = AppLocalizations::of(w->panel);
        const std::pair<AiAccessMode, QString> modes[] = {{AiAccessMode::askForApproval, t.aiAskForApproval()},
                                                          {AiAccessMode::approveForMe, t.aiApproveForMe()},
                                                          {AiAccessMode::fullAccess, t.aiFullAccess()}};
        QImage strip;
        int shown = 0;
        for (const auto& [mode, text] : modes) {
            w->panel->state()->setAccessMode(mode);
            QTRY_COMPARE(access->faceText(), text);
            // The layouts after the new text settle over several turns, each level's request posted by the one
            // below: their outcome is waited for.
            QTRY_COMPARE(access->shownText(), text);
            QTRY_VERIFY2(
                access->width() >= access->sizeHint().width(),
                qPrintable(QStringLiteral("%1 wide, %2 wanted").arg(access->width()).arg(access->sizeHint().width())));
            QTRY_VERIFY(access->geometry().right() < model->geometry().left());
            QTRY_VERIFY(model->geometry().right() < send->geometry().left());
            QTRY_VERIFY(send->geometry().right() <= send->parentWidget()->contentsRect().right());
            const QImage row = composer->grab().toImage();
            if (strip.isNull()) {
                strip = QImage(row.width(), row.height() * 3, row.format());
                strip.fill(Qt::white);
            }
            QPainter(&strip).drawImage(0, row.height() * shown++, row);
        }
        QVERIFY(strip.save(dir() + QStringLiteral("/approval-mode-") + language + ".png"));
    }

    // Hide closes the tab's panel: the panel's state goes, the conversation stays in the tab.
    void hideDropsTheStateKeepsTheConversation()
    {
        TerminalTab tab = sshTab();
        tab.aiState.messages = {{"1-user", "user", "hi"}};
        freshCore(tab);
        seedOllama("{'active_provider':'ollama'}");
        const auto w = show(false, QSize(1100, 640));
        settle(w->panel);
        QTest::mouseClick(w->panel->hideButton(), Qt::LeftButton);
        QVERIFY(!tabNow().aiState.panelOpen);
        QVERIFY(!w->panel->state());
        QCOMPARE(contents(tabNow().aiState.messages), QStringList{"user: hi"});
        _core->registry->read(tabAssistantProvider).setAiPanelOpen(kTab, true);
        QVERIFY(w->panel->state());
        watchStart(w->panel);
        QCOMPARE(contents(w->panel->state()->state().messages), QStringList{"user: hi"});
        settle(w->panel);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    TestAgentPrompt prompt;
    failed += QTest::qExec(&prompt, argc, argv) != 0;
    TestAiAgentPanelState state;
    failed += QTest::qExec(&state, argc, argv) != 0;
    TestAiAgentPanelView view;
    failed += QTest::qExec(&view, argc, argv) != 0;
    return failed;
}

#include "tst_aipanel.moc"
