// The assistant's core without a panel: the settings records as the account service sends them (either
// permission key, retention and limits as text, skills and the runnable rule, the provider and access-mode
// ids), the terminal context's prompt text and JSON, the settings holder against the fake account service with
// provider items really sealed to the account's vault (the fallback with its one PUT, a locked vault, items
// that cannot be opened, keys wiped and the state cleared on sign-out, another user, a vault lock and a failed
// load), and the conversation history (the lookup precedence, sealed messages in key order, a locked vault,
// and the fake's check that no message is stored in the clear).
#include "../../hosts/HostsFixture.h"

#include "models/AiAgentRecords.h"
#include "models/JsonFields.h"
#include "providers/assistant/AiAgentNotifier.h"
#include "providers/assistant/AiHistoryService.h"
#include "providers/assistant/AssistantProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/auth/AuthProviders.h"
#include "providers/vault/VaultProviders.h"
#include "services/assistant/AiStateError.h"

#include <QRegularExpression>

using namespace korvane;
using testwait::await;

namespace {

// JSON written with single quotes, for readable rows.
Json js(const char* text)
{
    // Since each single quote becomes a double quote, a row's text cannot hold an apostrophe:
    // 'don't' would end the string early and leave invalid JSON.
    return Json::parse(QByteArray(text).replace('\'', '"').toStdString());
}

// Qt's parser gives an empty object for malformed text or for a top level that is not an object,
// so a typing error in a seed row yields an empty seed rather than an error here. QJsonObject also
// sorts its keys, which is why the checks of key order use js() and compact() instead.
QJsonObject jo(const QByteArray& text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// JSON text in one canonical form, keys kept in their order; single quotes stand for double quotes.
QString compact(const QByteArray& text)
{
    // Parsing and dumping removes the spacing but leaves the key order alone, so two bodies with
    // the same keys in a different order still compare as different.
    return QString::fromStdString(Json::parse(QByteArray(text).replace('\'', '"').toStdString()).dump());
}

// One line per published state: the active provider, each provider's configuration, and what prompts read.
QString summary(const AiAgentState& s)
{
    // The result has five parts joined by " | ": the active provider, one part for each of the
    // three providers, and the line of preferences, limits and skills. Rows compare the whole
    // text, so an unexpected change in a provider the row is not about fails it too.
    QStringList parts{QStringLiteral("active=") + aiProviderId(s.activeProvider)};
    for (AiProviderType provider : kAiProviderTypes) {
        const AiProviderConfig& c = s.config(provider);
        QStringList words;
        // "backend" and "usable" are separate facts. An item the account holds but that cannot be
        // opened reads, for example, "openai backend error=vault_locked": configured, yet not
        // ready for requests.
        if (c.backendConfigured)
            words << QStringLiteral("backend");
        if (c.isUsable())
            words << QStringLiteral("usable");
        // The key is printed as it stands, so a key that should have been wiped or withheld shows
        // up as a difference in the compared text.
        if (!c.apiKey().isEmpty())
            words << QStringLiteral("key=") + c.apiKey();
        if (!c.endpointUrl.isEmpty())
            words << QStringLiteral("endpoint=") + c.endpointUrl;
        // This is the stored model, not the effective one. A provider that runs on its default
        // model has no "model=" word here.
        if (!c.model.isEmpty())
            words << QStringLiteral("model=") + c.model;
        if (!c.decryptError.isEmpty())
            words << QStringLiteral("error=") + c.decryptError;
        // A provider with nothing set reads "--", so its part stays in the text and the positions
        // of the others do not move.
        parts << aiProviderId(provider) + QLatin1Char(' ') + (words.isEmpty() ? QStringLiteral("--") : words.join(' '));
    }
    // Skills are listed by name and only if the state counts them as runnable, so a skill dropped
    // by one of its flags is simply absent from "skills=".
    QStringList skills;
    for (const AiAgentSkill& skill : s.runnablePromptSkills())
        skills << skill.name;
    // Each arg() fills the lowest marker still left, so the calls must stay in the order of %1 to
    // %5.
    parts << QStringLiteral("mode=%1 retention=%2 limits=%3/%4 skills=%5")
                 .arg(s.preferences.defaultPermissionMode)
                 .arg(s.preferences.historyRetentionDays)
                 .arg(s.limits.maxTerminalOutputLines)
                 .arg(s.limits.maxRecentCommands)
                 .arg(skills.join(','));
    return parts.join(QStringLiteral(" | "));
}

// The summary of a state with no provider, default preferences and no skills. Load rows that end
// unconfigured use it, and so do the tests of clearing, where it also proves that the old skills
// and the old active provider are gone.
const QString kUnconfigured = QStringLiteral(
    "active=gemini | gemini -- | openai -- | ollama -- | mode=ask_for_approval retention=30 limits=200/20 skills=");

// The port differs from the default of 22 and the label differs from the hostname, so a prompt
// that mixes up these fields or ignores the host's own port is noticed.
Host sampleHost()
{
    Host host(7, QStringLiteral("web-1"), QStringLiteral("web1.example.net"));
    host.connections.ssh.port = 2222;
    host.connections.ssh.username = QStringLiteral("deploy");
    return host;
}

} // namespace

// ---- the records, without a peer

class TestAssistantRecords : public QObject {
    Q_OBJECT
private slots:
    void preferences_data()
    {
        // The expected text joins six fields with single blanks. An empty model therefore leaves
        // two blanks before the context: "gemini ask_for_approval 0 30  {}".
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // provider mode memory retention model context
        QTest::addRow("no map: every default") << QByteArray("null") << "gemini ask_for_approval 0 30  {}";
        QTest::addRow("only default_access_mode counts")
            << QByteArray("{'default_access_mode':'full_access'}") << "gemini full_access 0 30  {}";
        QTest::addRow("default_permission_mode wins over the other key")
            << QByteArray("{'default_permission_mode':'approve_for_me','default_access_mode':'full_access'}")
            << "gemini approve_for_me 0 30  {}";
        // A null under the preferred key counts as a missing key, so the mode comes from
        // default_access_mode instead of falling straight to ask_for_approval.
        QTest::addRow("a null permission mode falls back to the other key")
            << QByteArray("{'default_permission_mode':null,'default_access_mode':'full_access'}")
            << "gemini full_access 0 30  {}";
        QTest::addRow("retention as the text of a number")
            << QByteArray("{'history_retention_days':'45'}") << "gemini ask_for_approval 0 45  {}";
        QTest::addRow("retention as a number")
            << QByteArray("{'history_retention_days':45}") << "gemini ask_for_approval 0 45  {}";
        // A fraction is not cut down to 45. A value that is no whole number is dropped and the
        // default of 30 days applies, the same as for the text 'soon' below.
        QTest::addRow("a fractional retention gives 30")
            << QByteArray("{'history_retention_days':45.5}") << "gemini ask_for_approval 0 30  {}";
        QTest::addRow("a retention that is no number gives 30")
            << QByteArray("{'history_retention_days':'soon'}") << "gemini ask_for_approval 0 30  {}";
        // The text 'true' does not switch memory on; that takes the JSON value true. The provider
        // in the same row shows that the rest of the map is still read.
        QTest::addRow("memory only for the value true")
            << QByteArray("{'memory_enabled':'true','active_provider':'ollama'}") << "ollama ask_for_approval 0 30  {}";
        // The blanks around the model survive parsing. They are trimmed later, when a load applies
        // the default model to the active provider, as a row of the load test shows with '
        // gpt-4.1  '.
        QTest::addRow("memory on, model kept as sent")
            << QByteArray("{'memory_enabled':true,'default_model':' m1 '}") << "gemini ask_for_approval 1 30  m1  {}";
        QTest::addRow("provider ids are case-sensitive")
            << QByteArray("{'active_provider':'OpenAI'}") << "gemini ask_for_approval 0 30  {}";
        // A list in place of the object is replaced by an empty object, without failing the
        // record.
        QTest::addRow("context_config that is not an object is empty")
            << QByteArray("{'context_config':[1]}") << "gemini ask_for_approval 0 30  {}";
        QTest::addRow("context_config kept") << QByteArray("{'context_config':{'host_metadata':false}}")
                                             << "gemini ask_for_approval 0 30  {\"host_metadata\":false}";
    }

    void preferences()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const Json value = js(json.constData());
        // fromJson takes a pointer so that a missing map can be told apart from an empty one; a
        // JSON null in a row is passed as nullptr. The value is a local that outlives the call.
        const AiAgentPreferences p = AiAgentPreferences::fromJson(value.is_null() ? nullptr : &value);
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(aiProviderId(p.activeProvider), p.defaultPermissionMode)
                     .arg(int(p.memoryEnabled))
                     .arg(p.historyRetentionDays)
                     .arg(p.defaultModel, QString::fromStdString(p.contextConfig.dump())),
                 expected);
    }

    void preferencesBodyCarriesBothPermissionKeysInOrder()
    {
        // Only default_access_mode is sent and the retention is text. The body must then carry
        // full_access under both permission keys and the retention as the number 9.
        const Json sent = js("{'default_access_mode':'full_access','history_retention_days':'9','default_model':'m',"
                             "'context_config':{'host_metadata':true},'active_provider':'openai'}");
        // copyWith() is given a new provider alone, so openai becomes ollama while the model,
        // mode, retention and context must come through unchanged.
        const AiAgentPreferences p = AiAgentPreferences::fromJson(&sent).copyWith(AiProviderType::ollama);
        QCOMPARE(QString::fromStdString(p.toApiJson().dump()),
                 compact("{'active_provider':'ollama','default_model':'m','default_permission_mode':'full_access',"
                         "'default_access_mode':'full_access','memory_enabled':false,'history_retention_days':9,"
                         "'context_config':{'host_metadata':true}}"));
    }

    void limits_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("commands");
        QTest::addRow("no map: 200 and 20") << QByteArray("null") << 200 << 20;
        QTest::addRow("the text of a number") << QByteArray("{'max_recent_commands':'7'}") << 200 << 7;
        // A negative number is taken as sent: -5 stays -5. Code that reads the limits cannot count
        // on them being positive.
        QTest::addRow("no bounds applied") << QByteArray("{'max_terminal_output_lines':-5}") << -5 << 20;
        // The two bad values fall back separately, 'many' to 200 lines and 12.5 to 20 commands;
        // the fraction is not rounded to 12.
        QTest::addRow("unparseable values keep the defaults")
            << QByteArray("{'max_terminal_output_lines':'many','max_recent_commands':12.5}") << 200 << 20;
    }

    void limits()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, lines);
        QFETCH(int, commands);
        const Json value = js(json.constData());
        // As with the preferences, a null row goes in as nullptr and must give the complete set of
        // defaults.
        const AiAgentLimits l = AiAgentLimits::fromJson(value.is_null() ? nullptr : &value);
        QCOMPARE(l.maxTerminalOutputLines, lines);
        QCOMPARE(l.maxRecentCommands, commands);
    }

    void skills_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // id name runnable
        // Null for the enabled flag means no decision was made, which counts as enabled. Only an
        // explicit false, here or in user_enabled, takes the skill out in these rows.
        QTest::addRow("a null enabled flag is enabled")
            << QByteArray("{'id':3,'name':'Disk','enabled':null,'prompt_template':'Check df'}") << "3 Disk runnable";
        QTest::addRow("user_enabled false is not runnable")
            << QByteArray("{'id':'4','name':'Logs','user_enabled':false,'prompt_template':'x'}") << "4 Logs -";
        QTest::addRow("enabled false is not runnable")
            << QByteArray("{'name':'Off','enabled':false,'prompt_template':'x'}") << "0 Off -";
        QTest::addRow("another skill type is not runnable")
            << QByteArray("{'name':'Flow','skill_type':'workflow','prompt_template':'x'}") << "0 Flow -";
        // The JSON text holds two blanks and an escaped line break. The template is not empty, but
        // it has nothing to send, so the skill is not runnable.
        QTest::addRow("a blank template is not runnable")
            << QByteArray("{'name':'Blank','prompt_template':'  \\n'}") << "0 Blank -";
        // The id 'x1' cannot be read as a number and gives 0, and the missing name gives "Untitled
        // skill". Neither stops the skill from being runnable, since its template has text.
        QTest::addRow("defaults: untitled, id 0 for an unparseable id")
            << QByteArray("{'id':'x1','prompt_template':'go','context_config':{},'built_in':true}")
            << "0 Untitled skill runnable";
    }

    void skills()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const AiAgentSkill s = AiAgentSkill::fromJson(js(json.constData()));
        QCOMPARE(QStringLiteral("%1 %2 %3").arg(s.id).arg(s.name, s.runnable() ? "runnable" : "-"), expected);
    }

    void effectiveSettings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // "<provider> <skill names> <lines>/<commands>", or the error class
        // The number 7 and the null are passed over without failing the list, and the order of the
        // remaining skills is kept. The lines limit is missing and gives 200, while the text '3'
        // gives 3.
        QTest::addRow("object elements of the skills list, others skipped")
            << QByteArray("{'preferences':{'active_provider':'openai'},'skills':[{'name':'a'},7,null,{'name':'b'}],"
                          "'limits':{'max_recent_commands':'3'}}")
            << "openai a,b 200/3";
        // A whole part of the wrong kind is treated as missing. The two blanks in the expected
        // text surround the empty list of skill names.
        QTest::addRow("parts of the wrong kind give defaults")
            << QByteArray("{'preferences':[],'skills':{'name':'a'},'limits':'x'}") << "gemini  200/20";
        // Texts are strict where numbers are lenient: a retention of 'soon' falls back to a
        // default, but a name of 5 throws, and the exception reaches the caller of the whole
        // settings record.
        QTest::addRow("a skill text of another type fails the settings")
            << QByteArray("{'skills':[{'name':5}]}") << "JsonTypeError";
        // The mode of a skill does not appear in the expected texts of this table, yet its type is
        // checked while parsing, so a number there still fails the settings.
        QTest::addRow("a skill permission_mode of another type fails the settings")
            << QByteArray("{'skills':[{'name':'a','permission_mode':1}]}") << "JsonTypeError";
        QTest::addRow("a preferences text of another type fails the settings")
            << QByteArray("{'preferences':{'default_model':3}}") << "JsonTypeError";
    }

    void effectiveSettings()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QString got;
        try {
            // Only JsonTypeError is turned into text. Another kind of exception is not caught
            // here, so it cannot pass for the expected failure.
            const AiEffectiveSettings s = AiEffectiveSettings::fromJson(js(json.constData()));
            QStringList names;
            for (const AiAgentSkill& skill : s.skills)
                names << skill.name;
            got = QStringLiteral("%1 %2 %3/%4")
                      .arg(aiProviderId(s.preferences.activeProvider), names.join(','))
                      .arg(s.limits.maxTerminalOutputLines)
                      .arg(s.limits.maxRecentCommands);
        } catch (const JsonTypeError&) {
            got = QStringLiteral("JsonTypeError");
        }
        QCOMPARE(got, expected);
    }

    void ids_data()
    {
        // One text goes into both the provider lookup and the access-mode lookup. A text that
        // belongs to one of them is unknown to the other and gives its first value: "full_access"
        // is no provider, so it reads gemini.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("mode");
        QTest::addRow("openai / approve_for_me") << "openai"
                                                 << "openai"
                                                 << "approve_for_me Approve for me";
        QTest::addRow("ollama / full_access") << "ollama"
                                              << "ollama"
                                              << "ask_for_approval Ask for approval";
        QTest::addRow("full_access") << "full_access"
                                     << "gemini"
                                     << "full_access Full access";
        // "Gemini" with a capital is not an id. The result is gemini because that is the fallback,
        // not because the text matched.
        QTest::addRow("unknown texts give the first values") << "Gemini"
                                                             << "gemini"
                                                             << "ask_for_approval Ask for approval";
        QTest::addRow("approve_for_me") << "approve_for_me"
                                        << "gemini"
                                        << "approve_for_me Approve for me";
    }

    void ids()
    {
        QFETCH(QString, text);
        QFETCH(QString, provider);
        QFETCH(QString, mode);
        QCOMPARE(aiProviderId(aiProviderFromId(text)), provider);
        // The openai row covers approve_for_me in its mode column, so the text is swapped after
        // the provider has been checked and before the mode is looked up.
        if (text == QLatin1String("openai"))
            text = QStringLiteral("approve_for_me");
        const AiAccessMode m = aiAccessModeFromValue(text);
        QCOMPARE(aiAccessModeValue(m) + QLatin1Char(' ') + aiAccessModeLabel(m), mode);
        // A missing id gives the same fallback as an unknown one. The label is a display text and
        // differs from the id in case: "OpenAI" against "openai".
        QCOMPARE(aiProviderFromId(std::nullopt), AiProviderType::gemini);
        QCOMPARE(aiProviderLabel(AiProviderType::openai), QStringLiteral("OpenAI"));
    }

    // The configuration of an opened item: its texts, the usable rule, and a key that every copy loses at once.
    void providerConfigFromItem_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("expected"); // usable model endpoint, or the error
        // The item names no model and no endpoint, so both effective values are defaults. The
        // endpoint default is the same local address for gemini and openai as for ollama.
        QTest::addRow("gemini with a key") << int(AiProviderType::gemini) << QByteArray("{'api_key':'g-1'}")
                                           << "usable gemini-flash-latest http://127.0.0.1:11434";
        // A key of blanks counts as no key. The model ' gpt-x ' comes out trimmed, and the missing
        // endpoint falls back as before.
        QTest::addRow("openai with a blank key is not usable")
            << int(AiProviderType::openai) << QByteArray("{'api_key':'  ','model':' gpt-x '}")
            << "- gpt-x http://127.0.0.1:11434";
        // A null key is accepted and does not matter for ollama. The endpoint loses its
        // surrounding blanks but keeps its trailing slash.
        QTest::addRow("ollama needs an endpoint, not a key")
            << int(AiProviderType::ollama) << QByteArray("{'api_key':null,'endpoint_url':' http://gpu:11434/ '}")
            << "usable llama3.2 http://gpu:11434/";
        // effectiveEndpoint() shows the default address, but that default does not make the
        // provider usable: ollama needs an endpoint in the item itself, and a key does not replace
        // it.
        QTest::addRow("ollama without endpoint is not usable")
            << int(AiProviderType::ollama) << QByteArray("{'api_key':'k'}") << "- llama3.2 http://127.0.0.1:11434";
        QTest::addRow("a key that is not text fails the opening")
            << int(AiProviderType::openai) << QByteArray("{'api_key':12}") << "JsonTypeError";
        QTest::addRow("a model that is not text fails the opening")
            << int(AiProviderType::openai) << QByteArray("{'api_key':'k','model':[]}") << "JsonTypeError";
    }

    void providerConfigFromItem()
    {
        QFETCH(int, provider);
        QFETCH(QByteArray, item);
        QFETCH(QString, expected);
        // Not const, because fromSecretJson() changes the object it reads: it empties the key text
        // in place once the key has been taken over.
        Json opened = js(item.constData());
        QString got;
        try {
            const AiProviderConfig c = AiProviderConfig::fromSecretJson(AiProviderType(provider), opened);
            QVERIFY(c.backendConfigured);
            // The effective values include the defaults, unlike the plain model and endpointUrl
            // fields that summary() prints.
            got = QStringLiteral("%1 %2 %3")
                      .arg(c.isUsable() ? "usable" : "-", c.effectiveModel(), c.effectiveEndpoint());
            // The opened item's key text is wiped once the configuration holds it.
            if (opened.contains("api_key") && opened["api_key"].is_string())
                QCOMPARE(opened["api_key"].get<std::string>(), std::string());
            if (!c.apiKey().isEmpty()) {
                // A copy shares the key holder with its source instead of duplicating the key.
                // Wiping through the first configuration must therefore empty the copy at once; a
                // copy with its own key text would survive a sign-out.
                const AiProviderConfig copy = c.copyWith(true, QString(), QStringLiteral("m"));
                QCOMPARE(copy.apiKey(), c.apiKey());
                c.secretKey->wipe();
                QCOMPARE(copy.apiKey(), QString());
                // Once the key is gone a key-based provider must stop being usable. Ollama is
                // excepted because its rule looks at the endpoint, not the key.
                QVERIFY(!copy.isUsable() || copy.provider == AiProviderType::ollama);
            }
        } catch (const JsonTypeError&) {
            got = QStringLiteral("JsonTypeError");
        }
        QCOMPARE(got, expected);
    }

    void systemPrompt_data()
    {
        QTest::addColumn<Host>("host");
        QTest::addColumn<QStringList>("tail"); // the lines after "- Terminal type: ssh"
        // One host is changed step by step and copied into each row as it stands at that point.
        // The rows build on each other, so moving or removing a step changes the rows after it.
        Host h = sampleHost();
        h.remoteOs = QStringLiteral(" Ubuntu ");
        h.remoteOsVersion = QStringLiteral(" 24.04 ");
        QTest::addRow("OS and version trimmed and joined") << h << QStringList{"- Remote OS: Ubuntu 24.04"};
        // A version of blanks is dropped together with the blank that would join it to the name,
        // so the line ends in "Ubuntu".
        h.remoteOsVersion = QStringLiteral("   ");
        QTest::addRow("a blank version: the OS alone, no trailing blank") << h << QStringList{"- Remote OS: Ubuntu"};
        h.remoteOs.reset();
        h.remoteOsVersion.reset();
        QTest::addRow("neither: unknown") << h << QStringList{"- Remote OS: unknown"};
        // The team line appears only from here on. With the flag set and no name, the prompt says
        // "yes" rather than leaving the line out.
        h.isTeamHost = true;
        QTest::addRow("a team host without a team name: yes")
            << h << QStringList{"- Remote OS: unknown", "- Team host: yes"};
        // This sets the name to an empty text, which is not the same as no name. The line then
        // ends after "Team host: " instead of reading "yes".
        h.teamName = QString();
        QTest::addRow("an empty team name stays empty") << h << QStringList{"- Remote OS: unknown", "- Team host: "};
        h.teamName = QStringLiteral("Ops");
        // The operating system was reset above and stays unset, so the version stands alone as
        // "14.2" and not as "unknown 14.2".
        h.remoteOsVersion = QStringLiteral("14.2");
        QTest::addRow("a team host with its name, a version alone")
            << h << QStringList{"- Remote OS: 14.2", "- Team host: Ops"};
    }

    void systemPrompt()
    {
        QFETCH(Host, host);
        QFETCH(QStringList, tail);
        // The last two arguments are the terminal session id and the workspace id. Neither appears
        // in the prompt text; they belong to the JSON form of the context.
        const QString text =
            TerminalAiContext::fromHost(host, QStringLiteral("tab-1"), TabKind::ssh, QStringLiteral("s-1"), 3)
                .toSystemPrompt();
        // The fixed part is compared word for word, since it is what the model is told. Twelve
        // lines come before the row's tail, including the empty line that separates the
        // instructions from the context.
        const QStringList expected = QStringList{"You are helping inside an Korvane terminal tab.",
                                                 "Answer for the actual terminal environment below.",
                                                 "Prefer commands and paths that match the remote OS and shell "
                                                 "conventions.",
                                                 "Do not suggest commands for another OS unless the user asks.",
                                                 "",
                                                 "Terminal context:",
                                                 "- Host label: web-1",
                                                 "- Hostname: web1.example.net",
                                                 "- Port: 2222",
                                                 "- Username: deploy",
                                                 "- Connection type: ssh",
                                                 "- Terminal type: ssh"} +
            tail;
        QCOMPARE(text.split('\n'), expected);
        QVERIFY(!text.endsWith('\n'));
    }

    void promptOfAnUnsavedLocalShell()
    {
        // Id 0 marks a host that is not saved. Label, hostname and username are empty, while the
        // port is left at the host's default, which the checks below expect to be 22.
        Host h(0, QString(), QString());
        h.connections.ssh.username = QString();
        const TerminalAiContext c =
            TerminalAiContext::fromHost(h, QStringLiteral("local-1"), TabKind::shell, std::nullopt, std::nullopt);
        const QStringList lines = c.toSystemPrompt().split('\n');
        // Twelve fixed lines and the remote OS line. A host outside a team adds no team line, not
        // even one that says "no".
        QCOMPARE(lines.size(), 13);
        // Index 6 is the first line after the heading "Terminal context:". Empty texts are written
        // as "unknown" in the prompt, whereas the JSON below keeps them as empty strings.
        QCOMPARE(lines.mid(6, 5),
                 (QStringList{"- Host label: unknown", "- Hostname: unknown", "- Port: 22", "- Username: unknown",
                              "- Connection type: shell"}));
        // Host id 0: null, and every key in its place.
        QCOMPARE(QString::fromStdString(c.toJson().dump()),
                 compact("{'host_id':null,'host_label':'','hostname':'','port':22,'username':'',"
                         "'connection_type':'shell','terminal_type':'ssh','remote_os':null,'remote_os_version':null,"
                         "'is_team_host':false,'team_name':null,'tab_id':'local-1','terminal_session_id':null,"
                         "'workspace_id':null}"));
    }

    void localMessageId()
    {
        const AiAgentMessage m = AiHistoryService::localMessage(QStringLiteral("hi"), QStringLiteral("user"));
        // A local message gets its id without the account service: at least sixteen digits, a
        // hyphen and the role. The ids of stored messages look different, for example "17".
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{16,}-user$")).match(m.id).hasMatch(), qPrintable(m.id));
        QCOMPARE(m.role, QStringLiteral("user"));
        QCOMPARE(m.content, QStringLiteral("hi"));
    }
};

// ---- against the fake account service, with a real vault

// The demo account with the core's vault, the assistant's seeding call, and reading what was asked.
class AssistantPeerTest : public QObject {
    Q_OBJECT
protected:
    // One fake serves the whole test class and each test gets its own core. The core is built on a
    // reference to the fake, and being declared after it, it is destroyed first.
    FakeAccountService _fake;
    std::unique_ptr<HostsCore> _core;

    // A QVERIFY in a helper leaves only the helper. It works here because initTestCase() does
    // nothing else, and a failure recorded there makes Qt skip the tests of the class.
    void startFake() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString() + " (run scripts/install-deps.sh)")); }

    // A fresh core whose vault is the demo account's own.
    void freshCore()
    {
        // The order matters. The fake is emptied first, the old core goes before a new one is
        // built, and the seeding comes last because the public key it stores is read from the new
        // core's vault.
        QVERIFY(_fake.reset());
        _core.reset();
        _core = std::make_unique<HostsCore>(_fake);
        QVERIFY(_fake.seed(QJsonObject{{"users",
                                        QJsonArray{QJsonObject{{"email", FakeAccountService::demoEmail()},
                                                               {"vault", vaultPayload(publicKey())}}}}}));
    }

    static QJsonObject vaultPayload(const QString& publicKey)
    {
        // Makes base64 text of n equal bytes. Only the public key in this payload is real; the
        // other three fields are filler of 48, 16 and 24 bytes, enough for an account record but
        // not a sealed private key.
        const auto b64 = [](int n) { return QString::fromLatin1(QByteArray(n, 'k').toBase64()); };
        return QJsonObject{{"public_key", publicKey},
                           {"encrypted_private_key", b64(48)},
                           {"private_key_salt", b64(16)},
                           {"private_key_nonce", b64(24)}};
    }

    // The result is dereferenced without a check, so the vault must hold a public key at this
    // point. The callers ask before they lock the vault.
    QString publicKey() { return *_core->registry->read(vaultProvider).state().publicKey(); }

    // Another holder of the core's key pair: a lock releases the pair the vault holds, as the application's
    // unlock makes a new one from the secure store or the master password.
    std::shared_ptr<VaultKeyPair> samePairAgain()
    {
        // Has to be called before the vault is locked, while the core's pair still has its secret
        // bytes. The read access lasts until the function returns, which covers the copying below.
        GuardedBytes::ReadAccess secret(_core->pair->secretKey());
        QByteArray bytes(reinterpret_cast<const char*>(secret.data()), qsizetype(secret.size()));
        auto pair = std::make_shared<VaultKeyPair>(_core->pair->publicKey(), bytes);
        // The plain byte array was needed only to build the new pair. It is wiped so that no loose
        // copy of the secret key is left behind by the helper.
        secureWipe(bytes);
        return pair;
    }

    void seedAssistant(const QJsonObject& body)
    {
        // Goes to the fake's control path and not through the core, so the account's data changes
        // without the code under test taking part.
        const FakeAccountService::Reply r = _fake.call("POST", QStringLiteral("/__control/assistant"), body);
        QVERIFY2(r.status == 200, r.body.constData());
        // Empties the request log, so that what a test counts later was sent after the seeding.
        // Calling this helper in the middle of a test would lose the requests made before it.
        QVERIFY(_fake.clearRequests());
    }

    QList<QJsonObject> requestsTo(const QString& method, const QString& path)
    {
        // The path is given without "/api", which is added for the comparison. Matches come back
        // in the order the fake lists them, with the body as raw text, so key order can still be
        // checked.
        QList<QJsonObject> out;
        for (const QJsonValue& v : _fake.requests()) {
            const QJsonObject o = v.toObject();
            if (o.value("method").toString() == method && o.value("path").toString() == QStringLiteral("/api") + path)
                out << o;
        }
        return out;
    }

    QStringList reports() const
    {
        // One text for each reported error, for example "ai_agent/aiAgent.loadSettings". A missing
        // feature or operation leaves its side of the slash empty instead of hiding the report.
        QStringList out;
        for (const SentryEvent& e : _core->sink->events)
            out << e.feature.value_or(QString()) + QLatin1Char('/') + e.operation.value_or(QString());
        return out;
    }
};

class TestAiAgentSettings : public AssistantPeerTest {
    Q_OBJECT
    AiAgentNotifier& notifier() { return _core->registry->read(aiAgentProvider); }

private slots:
    void initTestCase() { startFake(); }
    // Qt runs init() and cleanup() around each data row, not just each test function, so a row
    // cannot see the provider items, reports or overrides of the row before it.
    void init() { freshCore(); }
    void cleanup() { _core.reset(); }

    // The edge list of a load: rows of what the account holds, the state published and the one PUT, if any.
    void load_data()
    {
        QTest::addColumn<QByteArray>("seed"); // the assistant seed; "config" items are sealed by the fake
        // The lock is applied after the seeding and before the load, so the item exists and is
        // well formed and the load alone meets the locked vault.
        QTest::addColumn<bool>("vaultUnlocked");
        QTest::addColumn<QString>("sealedToAnotherVault"); // a provider whose item another vault sealed
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QByteArray>("put"); // the PUT "/ai/preferences" body, empty: none
        QTest::addColumn<QStringList>("expectedReports");

        QTest::addRow("an empty list: nothing configured, the preferences' provider, no PUT")
            << QByteArray("{'provider_settings':[],'preferences':{'active_provider':'openai'}}") << true << QString()
            << "active=openai | gemini -- | openai -- | ollama -- | mode=ask_for_approval retention=30 limits=200/20 "
               "skills="
            << QByteArray() << QStringList();
        // The flag decides, not the content. The item could be opened and would give a working
        // key, but the state must stay equal to the unconfigured one.
        QTest::addRow("api_key_configured false with a full item: ignored")
            << QByteArray("{'provider_settings':[{'provider':'openai','api_key_configured':false,"
                          "'config':{'api_key':'sk-1'}}]}")
            << true << QString() << kUnconfigured << QByteArray() << QStringList();
        // The preferences name openai, which has no item, so the load moves to the one configured
        // provider and saves that choice. The saved model is qwen2 from the opened item, and the
        // mode sent under one key goes back under both.
        QTest::addRow("only ollama configured: it becomes active, with one PUT carrying both permission keys")
            << QByteArray("{'provider_settings':[{'provider':'ollama','config':{'endpoint_url':'http://127.0.0.1:9',"
                          "'model':'qwen2'}}],'preferences':{'active_provider':'openai',"
                          "'default_permission_mode':'approve_for_me','context_config':{'host_metadata':true}}}")
            << true << QString()
            << "active=ollama | gemini -- | openai -- | ollama backend usable endpoint=http://127.0.0.1:9 model=qwen2 "
               "| mode=approve_for_me retention=30 limits=200/20 skills="
            << QByteArray("{'active_provider':'ollama','default_model':'qwen2','default_permission_mode':"
                          "'approve_for_me','default_access_mode':'approve_for_me','memory_enabled':false,"
                          "'history_retention_days':30,'context_config':{'host_metadata':true}}")
            << QStringList();
        // The two models differ on purpose. The published state has no "model=" word because the
        // item has none, while the saved preferences carry llama3.2. The retention arrives as the
        // text '12' and goes back as a number.
        QTest::addRow("the fallback without an opened model saves the provider's default model")
            << QByteArray("{'provider_settings':[{'provider':'ollama','config':{'endpoint_url':'http://127.0.0.1:9'}}],"
                          "'preferences':{'active_provider':'gemini','default_access_mode':'full_access',"
                          "'history_retention_days':'12'}}")
            << true << QString()
            << "active=ollama | gemini -- | openai -- | ollama backend usable endpoint=http://127.0.0.1:9 | "
               "mode=full_access retention=12 limits=200/20 skills="
            << QByteArray("{'active_provider':'ollama','default_model':'llama3.2','default_permission_mode':"
                          "'full_access','default_access_mode':'full_access','memory_enabled':false,"
                          "'history_retention_days':12,'context_config':{}}")
            << QStringList();
        // Openai stays active although its key cannot be read: being configured is enough to keep
        // the choice, so no fallback happens and no PUT is sent. A locked vault is also not
        // reported as an error.
        QTest::addRow("the vault locked: configured, not usable, vault_locked")
            << QByteArray("{'provider_settings':[{'provider':'openai','config':{'api_key':'sk-locked'}}],"
                          "'preferences':{'active_provider':'openai'}}")
            << false << QString()
            << "active=openai | gemini -- | openai backend error=vault_locked | ollama -- | mode=ask_for_approval "
               "retention=30 limits=200/20 skills="
            << QByteArray() << QStringList();
        // An empty nonce counts as a missing part, so no opening is attempted. The outcome is an
        // error word on the provider and, unlike a failed decryption, no report.
        QTest::addRow("an empty nonce: missing_encrypted_config")
            << QByteArray("{'provider_settings':[{'provider':'gemini','api_key_configured':true,"
                          "'encrypted_config':'AAAA','nonce':'','encrypted_key':'AAAA'}]}")
            << true << QString()
            << "active=gemini | gemini backend error=missing_encrypted_config | openai -- | ollama -- | "
               "mode=ask_for_approval retention=30 limits=200/20 skills="
            << QByteArray() << QStringList();
        // The default model belongs to the active provider: openai changes from gpt-4o to gpt-4.1,
        // while gemini keeps gemini-pro from its own item.
        QTest::addRow("the trimmed default model replaces the item's model on the active provider")
            << QByteArray("{'provider_settings':[{'provider':'openai','config':{'api_key':'sk-2','model':'gpt-4o'}},"
                          "{'provider':'gemini','config':{'api_key':'g-2','model':'gemini-pro'}}],"
                          "'preferences':{'active_provider':'openai','default_model':'  gpt-4.1  '}}")
            << true << QString()
            << "active=openai | gemini backend usable key=g-2 model=gemini-pro | openai backend usable key=sk-2 "
               "model=gpt-4.1 | ollama -- | mode=ask_for_approval retention=30 limits=200/20 skills="
            << QByteArray() << QStringList();
        // The id goes through the same lookup as the preferences, where an unknown text gives
        // gemini. The key of the unknown provider therefore ends up in gemini's entry and makes it
        // usable.
        QTest::addRow("an unknown provider id is the gemini entry")
            << QByteArray("{'provider_settings':[{'provider':'mistral','config':{'api_key':'m-key'}}]}") << true
            << QString()
            << "active=gemini | gemini backend usable key=m-key | openai -- | ollama -- | mode=ask_for_approval "
               "retention=30 limits=200/20 skills="
            << QByteArray() << QStringList();
        // The seed has no provider items because load() adds the one sealed to another key pair.
        // The failure stays with that provider: the rest of the state is published as usual.
        QTest::addRow("an item of another vault: decrypt_failed, reported, still configured")
            << QByteArray("{'preferences':{'active_provider':'openai'}}") << true << QString("openai")
            << "active=openai | gemini -- | openai backend error=decrypt_failed | ollama -- | mode=ask_for_approval "
               "retention=30 limits=200/20 skills="
            << QByteArray() << QStringList{"ai_agent/aiAgent.decryptProviderConfig"};
        // Skill b is out through user_enabled, and 'junk' is passed over because it is no object.
        // The nulls on a and c count as enabled, which leaves "a,c" in the order sent.
        QTest::addRow("skills with null or false flags, limits as text")
            << QByteArray("{'skills':[{'name':'a','prompt_template':'x','enabled':null},"
                          "{'name':'b','prompt_template':'x','user_enabled':false},'junk',"
                          "{'name':'c','prompt_template':'y','enabled':true,'user_enabled':null}],"
                          "'limits':{'max_recent_commands':'7','max_terminal_output_lines':50}}")
            << true << QString()
            << "active=gemini | gemini -- | openai -- | ollama -- | mode=ask_for_approval retention=30 limits=50/7 "
               "skills=a,c"
            << QByteArray() << QStringList();
        // The provider item is in order, but a wrong type in the skills fails the load as a whole.
        // Nothing of it is kept, so sk-3 must not show up in the published state.
        QTest::addRow("a value of the wrong type in an answer fails the load: unconfigured, reported")
            << QByteArray("{'provider_settings':[{'provider':'openai','config':{'api_key':'sk-3'}}],"
                          "'skills':[{'name':['x']}]}")
            << true << QString() << kUnconfigured << QByteArray() << QStringList{"ai_agent/aiAgent.loadSettings"};
    }

    void load()
    {
        QFETCH(QByteArray, seed);
        QFETCH(bool, vaultUnlocked);
        QFETCH(QString, sealedToAnotherVault);
        QFETCH(QString, expected);
        QFETCH(QByteArray, put);
        QFETCH(QStringList, expectedReports);

        QJsonObject body = jo(seed);
        if (!sealedToAnotherVault.isEmpty()) {
            // The item is sealed correctly, but to the public key of a pair that this core does
            // not hold. It has all its parts, so the load gets as far as decrypting and fails
            // there.
            const std::shared_ptr<VaultKeyPair> other = _core->crypto.randomBoxKeyPair();
            const SealedItem s = _core->crypto.encryptVaultItem(js("{'api_key':'sk-other'}"), other->publicKeyBase64());
            body.insert("provider_settings",
                        QJsonArray{QJsonObject{{"provider", sealedToAnotherVault},
                                               {"api_key_configured", true},
                                               {"encrypted_config", *s.blob},
                                               {"nonce", *s.nonce},
                                               {"encrypted_key", *s.key}}});
        }
        seedAssistant(body);
        // Locking comes before the watcher is set, so that a state published because of the lock
        // is not counted as one of the load's.
        if (!vaultUnlocked)
            _core->registry->read(vaultProvider).lock();

        QList<QString> published;
        // Collects each published state. The comparison below expects exactly one entry, so a load
        // that published an intermediate state, such as the preferences before the keys, would
        // fail.
        notifier().watch(this, [&published](const AiAgentState& s) { published << summary(s); });
        await(notifier().load());

        QCOMPARE(published, QList<QString>{expected});
        QCOMPARE(reports(), expectedReports);
        if (put.isEmpty()) {
            // A request after the load as a barrier: a PUT the load started would have been sent before it.
            await(_core->api->get(QStringLiteral("/settings")));
            QCOMPARE(requestsTo("PUT", "/ai/preferences").size(), 0);
        } else {
            // Polled rather than checked once, because the end of load() does not promise that the
            // PUT has already reached the fake.
            QTRY_COMPARE(requestsTo("PUT", "/ai/preferences").size(), 1);
            // The body is compared as text in canonical form, so the order of the keys counts as
            // well as their values.
            QCOMPARE(compact(requestsTo("PUT", "/ai/preferences").first().value("body").toString().toUtf8()),
                     compact(put));
        }
        QCOMPARE(requestsTo("GET", "/ai/settings").size() + requestsTo("GET", "/ai/effective-settings").size(), 2);
    }

    // A configured provider is "vault_locked" while the vault is locked; after an unlock the next load opens it.
    void lockedThenUnlocked()
    {
        seedAssistant(jo("{'provider_settings':[{'provider':'openai','config':{'api_key':'sk-late'}}],"
                         "'preferences':{'active_provider':'openai'}}"));
        VaultNotifier& vault = _core->registry->read(vaultProvider);
        // Taken before the lock, because the secret bytes are copied out of the pair that the lock
        // releases.
        const std::shared_ptr<VaultKeyPair> again = samePairAgain();
        vault.lock();
        await(notifier().load());
        QCOMPARE(notifier().state().activeConfig().decryptError, QStringLiteral("vault_locked"));
        QVERIFY(!notifier().state().activeConfig().isUsable());
        vault.unlock(again);
        // An unlock alone changes nothing: the panel loads again on it.
        QCOMPARE(notifier().state().activeConfig().decryptError, QStringLiteral("vault_locked"));
        // The same notifier loads a second time. The earlier vault_locked must be replaced and not
        // merely joined by a key, which is why the error text is checked for being empty too.
        await(notifier().load());
        QCOMPARE(notifier().state().activeConfig().apiKey(), QStringLiteral("sk-late"));
        QCOMPARE(notifier().state().activeConfig().decryptError, QString());
    }

    // Sign-out, another user, a vault lock and a failed load each leave no usable key: the published state is
    // unconfigured and a configuration taken before (as a running request holds it) reads no key either.
    void clearedAndWiped_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addRow("sign-out") << "sign-out";
        QTest::addRow("another user signs in") << "other-user";
        QTest::addRow("the vault locks") << "lock";
        QTest::addRow("the vault's pair is replaced") << "new-pair";
        QTest::addRow("a failed load after a good one") << "failed-load";
    }

    void clearedAndWiped()
    {
        QFETCH(QString, event);
        const QString otherEmail = QStringLiteral("other@korvane.test");
        // The second account gets the same vault public key as the demo account, so the vault's
        // pair matches both and the sign-in differs in the user.
        QVERIFY(_fake.seed(QJsonObject{
            {"users",
             QJsonArray{QJsonObject{
                 {"email", otherEmail}, {"password", "other-pass"}, {"vault", vaultPayload(publicKey())}}}}}));
        seedAssistant(jo("{'provider_settings':[{'provider':'openai','config':{'api_key':'sk-marker-41'}}],"
                         "'preferences':{'active_provider':'openai'},'skills':[{'name':'s','prompt_template':'x'}]}"));
        AuthNotifier& auth = _core->registry->read(authProvider);
        // A real sign-in, so that signing out or changing the user later is a change the notifier
        // can see. The vault must still be open afterwards, or the load below would give no key to
        // wipe.
        await(auth.login(FakeAccountService::demoEmail(), FakeAccountService::demoPassword()));
        QVERIFY(!_core->registry->read(vaultProvider).state().isLocked());

        await(notifier().load());
        // The snapshot keeps the old state object alive after the notifier has moved on, and the
        // configuration below is a separate copy. Together they stand for the two ways in which
        // other code can hold on to a key.
        const std::shared_ptr<const AiAgentState> before = notifier().snapshot();
        const AiProviderConfig held = notifier().state().activeConfig();
        // Proves that the key was readable before the event. Without this, the checks for an empty
        // key at the end would pass even if the load had opened nothing.
        QCOMPARE(held.apiKey(), QStringLiteral("sk-marker-41"));
        QVERIFY(held.isUsable());

        if (event == QLatin1String("sign-out")) {
            await(auth.logout());
        } else if (event == QLatin1String("other-user")) {
            await(auth.login(otherEmail, QStringLiteral("other-pass")));
        } else if (event == QLatin1String("lock")) {
            _core->registry->read(vaultProvider).lock();
        } else if (event == QLatin1String("new-pair")) {
            // The vault goes from one pair to another without being locked in between. The keys
            // were opened with the old pair, so they must go even though the vault is still
            // unlocked.
            _core->registry->read(vaultProvider).unlock(_core->crypto.randomBoxKeyPair());
        } else {
            // The first load has succeeded, so this covers a refresh that fails. The earlier state
            // must not remain in place as if it were still current.
            QVERIFY(!_fake.override(QJsonObject{{"path", "/api/ai/effective-settings"}, {"status", 500}}).isEmpty());
            await(notifier().load());
            QVERIFY(reports().contains("ai_agent/aiAgent.loadSettings"));
        }

        QCOMPARE(summary(notifier().state()), kUnconfigured);
        // The held copy was not touched by the test. It reads empty because it shares the key
        // holder that the notifier wipes.
        QCOMPARE(held.apiKey(), QString());
        QVERIFY(!held.isUsable());
        QCOMPARE(before->activeConfig().apiKey(), QString());
        QVERIFY(!before->activeConfig().isUsable());
    }

    // A load that is still waiting when the vault locks publishes nothing of what it read.
    void loadOvertakenByALock()
    {
        seedAssistant(jo("{'provider_settings':[{'provider':'openai','config':{'api_key':'sk-slow'}}],"
                         "'preferences':{'active_provider':'openai'},'skills':[{'name':'s','prompt_template':'x'}]}"));
        // The delay keeps the second answer back for 400 ms, which leaves time to lock the vault
        // while the load is waiting for it.
        QVERIFY(!_fake.override(QJsonObject{{"path", "/api/ai/effective-settings"}, {"delay_ms", 400}}).isEmpty());
        QList<QString> published;
        notifier().watch(this, [&published](const AiAgentState& s) { published << summary(s); });
        // The task starts running when it is created and is awaited further down. Awaiting it here
        // would finish the load before the lock.
        QCoro::Task<> running = notifier().load();
        // Waits until the request has arrived at the fake, so the lock falls into the delay and
        // not before the load has begun.
        QTRY_COMPARE(requestsTo("GET", "/ai/effective-settings").size(), 1);
        _core->registry->read(vaultProvider).lock();
        await(std::move(running));
        // One publication and that one unconfigured: neither the key nor the skill of the
        // overtaken load may appear, not even for a moment.
        QCOMPARE(published, QList<QString>{kUnconfigured});
    }
};

// ---- the conversation history

class TestAiHistory : public AssistantPeerTest {
    Q_OBJECT
    AiHistoryService& history() { return _core->registry->read(aiHistoryServiceProvider); }

private slots:
    void initTestCase() { startFake(); }
    void init() { freshCore(); }
    void cleanup() { _core.reset(); }

    void lookupKey_data()
    {
        QTest::addColumn<QString>("sessionId"); // "<none>": none
        QTest::addColumn<QString>("tabId");
        QTest::addColumn<qint64>("hostId");
        QTest::addColumn<QString>("expected"); // the one query parameter, empty: no request
        QTest::addRow("a session id wins over tab and host") << "s-1"
                                                             << "tab-1" << qint64(5) << "terminal_session_id=s-1";
        QTest::addRow("an empty session id: the tab id") << ""
                                                         << "tab-1" << qint64(5) << "tab_id=tab-1";
        QTest::addRow("no session id: the tab id") << "<none>"
                                                   << "tab-1" << qint64(5) << "tab_id=tab-1";
        QTest::addRow("no tab id: the host id") << "<none>"
                                                << "" << qint64(5) << "host_id=5";
        // Host id 0 is an unsaved host and no key to search by. With nothing else given, the
        // service must answer "none" on its own, without asking the account.
        QTest::addRow("nothing to look up: no request") << "<none>"
                                                        << "" << qint64(0) << "";
        // An unencoded & would split the value into two parameters. The test then finds either
        // more than one parameter or a value cut off at "a b".
        QTest::addRow("a value is encoded") << "a b&c=d/e"
                                            << "" << qint64(0) << "terminal_session_id=a b&c=d/e";
    }

    void lookupKey()
    {
        QFETCH(QString, sessionId);
        QFETCH(QString, tabId);
        QFETCH(qint64, hostId);
        QFETCH(QString, expected);
        Host host = sampleHost();
        host.id = hostId;
        const std::optional<QString> session =
            sessionId == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(sessionId);
        const std::optional<AiConversationHistory> found =
            await(history().loadLatestConversation(host, tabId, session));
        // The fake was reset and holds no conversation, so the lookup finds nothing in any row.
        // What the test is after is the question that was asked.
        QVERIFY(!found);
        const QList<QJsonObject> asked = requestsTo("GET", "/ai/conversations/latest");
        if (expected.isEmpty()) {
            QCOMPARE(asked.size(), 0);
            return;
        }
        QCOMPARE(asked.size(), 1);
        const QJsonObject query = asked.first().value("query").toObject();
        // The keys are alternatives and not combined: a lookup by session must not send the tab or
        // the host along with it.
        QCOMPARE(query.size(), 1);
        QCOMPARE(query.begin().key() + QLatin1Char('=') + query.begin().value().toString(), expected);
    }

    void restoresSealedMessages()
    {
        // The texts are seeded as plain content and the fake seals them to the account's vault.
        // The second message is given in sealed form without a nonce, so it arrives incomplete.
        seedAssistant(jo("{'conversations':[{'id':9,'tab_id':'tab-1','provider':'openai','model':'gpt-4o','messages':["
                         "{'id':17,'role':'user','content':'how full is /var?'},"
                         "{'id':'m-2','encrypted_content':'AAAA','encrypted_key':'AAAA'},"
                         "{'id':'m-3','content':'Run df -h /var.'},"
                         "{'id':18,'role':'user','content':'thanks'}]}]}"));
        // The host has id 7, but without a session id the tab id decides, and that is what the
        // seeded conversation carries.
        const std::optional<AiConversationHistory> found =
            await(history().loadLatestConversation(sampleHost(), QStringLiteral("tab-1"), std::nullopt));
        QVERIFY(found);
        QCOMPARE(found->id, QStringLiteral("9"));
        QCOMPARE(found->model, std::optional<QString>(QStringLiteral("gpt-4o")));
        // The loop checks id, role, content and order together. A single damaged message costs
        // only itself: the ones after it must still be there.
        QStringList got;
        for (const AiAgentMessage& m : found->messages)
            got << m.id + QLatin1Char(' ') + m.role + QLatin1Char(' ') + m.content;
        // The element without a nonce is skipped; a missing role is the assistant's; id 17 reads "17".
        QCOMPARE(got, (QStringList{"17 user how full is /var?", "m-3 assistant Run df -h /var.", "18 user thanks"}));
    }

    void lockedVault_data()
    {
        QTest::addColumn<QByteArray>("answer"); // the answer of the lookup
        QTest::addColumn<QString>("expected");  // the failure's text, or "<n> messages"
        // The values are placeholders that no key could open. That does not matter, because the
        // locked vault has to be noticed before an item is opened.
        QTest::addRow("a messages list needs the vault")
            << QByteArray("{'conversation':{'id':1},'messages':[{'id':1,'encrypted_content':'A','nonce':'A',"
                          "'encrypted_key':'A'}]}")
            << "Bad state: Unlock your vault before loading AI history.";
        // The rule depends on the list being there and not on its length, so an empty list is
        // refused as well, although there is nothing to decrypt.
        QTest::addRow("an empty messages list needs it too")
            << QByteArray("{'conversation':{'id':1},'messages':[]}")
            << "Bad state: Unlock your vault before loading AI history.";
        QTest::addRow("no messages list needs no vault")
            << QByteArray("{'conversation':{'id':1,'model':null}}") << "0 messages";
        // The missing conversation is settled first: the answer has a messages list and the vault
        // is locked, yet the result is "none" and not the vault error.
        QTest::addRow("no conversation object: none") << QByteArray("{'conversation':'x','messages':[]}") << "none";
    }

    void lockedVault()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        // The answer is replaced as a whole, so each row controls its exact shape, including
        // shapes the fake would not build from a seed.
        QVERIFY(!_fake.override(QJsonObject{{"path", "/api/ai/conversations/latest"}, {"json", jo(answer)}}).isEmpty());
        _core->registry->read(vaultProvider).lock();
        QString got;
        try {
            const std::optional<AiConversationHistory> found =
                await(history().loadLatestConversation(sampleHost(), QStringLiteral("tab-1"), std::nullopt));
            got = found ? QStringLiteral("%1 messages").arg(found->messages.size()) : QStringLiteral("none");
        } catch (const AiStateError& e) {
            got = QString::fromUtf8(e.what());
        }
        QCOMPARE(got, expected);
    }

    void savingNeedsTheVault()
    {
        _core->registry->read(vaultProvider).lock();
        QString got;
        try {
            await(history().saveMessage(QStringLiteral("secret text"), QStringLiteral("3"), QStringLiteral("user"),
                                        QStringLiteral("complete")));
        } catch (const AiStateError& e) {
            got = QString::fromUtf8(e.what());
        }
        QCOMPARE(got, QStringLiteral("Bad state: Unlock your vault before saving AI history."));
        // The refusal comes before anything is sent. A check made after creating a request could
        // already have let the text out.
        QCOMPARE(_fake.requests().size(), 0);
    }

    // A conversation created, two messages stored and read back, then deleted: every body in its key order, each
    // message only as a vault item of this account's vault, and nothing the fake's strict check refuses.
    void roundTrip()
    {
        // Id 0 must be sent as a null host_id, and the label "scratch" becomes the title of the
        // conversation.
        Host host(0, QStringLiteral("scratch"), QStringLiteral("10.0.0.9"));
        const TerminalAiContext context =
            TerminalAiContext::fromHost(host, QStringLiteral("tab-7"), TabKind::ssh, std::nullopt, 4);
        // No session id is given, so the tab id is what the lookup further down has to find this
        // conversation by. The workspace id 4 appears in the body and again inside host_context.
        const QString id =
            await(history().createConversation(host, QStringLiteral("llama3.2"), QStringLiteral("ollama"),
                                               QStringLiteral("tab-7"), context, std::nullopt, 4));
        QVERIFY(!id.isEmpty());
        const QList<QJsonObject> created = requestsTo("POST", "/ai/conversations");
        QCOMPARE(created.size(), 1);
        // The body is parsed and dumped before the comparison, so spacing is ignored but key order
        // is not. The host_context must be the context's own JSON, complete and in its place at
        // the end.
        QCOMPARE(
            QString::fromStdString(Json::parse(created.first().value("body").toString().toStdString()).dump()),
            QStringLiteral("{\"host_id\":null,\"workspace_id\":4,\"terminal_session_id\":null,\"tab_id\":\"tab-7\","
                           "\"provider\":\"ollama\",\"model\":\"llama3.2\",\"title\":\"scratch\",\"host_context\":") +
                QString::fromStdString(context.toJson().dump()) + QLatin1Char('}'));

        const QString question = QStringLiteral("why is sshd using 100% CPU?");
        await(history().saveMessage(question, id, QStringLiteral("user"), QStringLiteral("complete")));
        // The status "error" belongs to the stored message and is no failure of the call. The
        // message must be kept and come back on reading like the first one.
        await(history().saveMessage(QStringLiteral("Check the auth log."), id, QStringLiteral("assistant"),
                                    QStringLiteral("error")));
        const QList<QJsonObject> saved = requestsTo("POST", QStringLiteral("/ai/conversations/%1/messages").arg(id));
        QCOMPARE(saved.size(), 2);
        // The raw text is searched before parsing, so a clear copy in a field nobody expected
        // would be found as well.
        const QString raw = saved.first().value("body").toString();
        QVERIFY2(!raw.contains(QStringLiteral("sshd")), "the message left the device in the clear");
        const Json body = Json::parse(raw.toStdString());
        QStringList keys;
        for (auto it = body.begin(); it != body.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The exact list also excludes extra fields, such as a "content" key beside the sealed
        // item. token_count has to be present even though its value is null.
        QCOMPARE(keys, (QStringList{"role", "encrypted_content", "nonce", "encrypted_key", "status", "token_count"}));
        QVERIFY(body["token_count"].is_null());
        // Opening the item with the core's own pair shows that it was sealed for this account. The
        // clear search above cannot tell sealed text from text that is merely encoded.
        const Json opened =
            _core->crypto.decryptVaultItem(QString::fromStdString(body["encrypted_content"].get<std::string>()),
                                           QString::fromStdString(body["encrypted_key"].get<std::string>()),
                                           QString::fromStdString(body["nonce"].get<std::string>()), *_core->pair);
        // The sealed plaintext is a small JSON object and not the bare message. The question holds
        // no quote or backslash, so it can be placed in the expected JSON without escaping.
        QCOMPARE(QString::fromStdString(opened.dump()), QStringLiteral("{\"content\":\"%1\"}").arg(question));

        // Reads back through the service what the service wrote, so sealing and opening are
        // checked against each other and the messages must come in the order they were saved.
        const std::optional<AiConversationHistory> found =
            await(history().loadLatestConversation(host, QStringLiteral("tab-7"), std::nullopt));
        QVERIFY(found);
        QCOMPARE(found->id, id);
        QCOMPARE(found->messages.size(), size_t(2));
        QCOMPARE(found->messages[0].content, question);
        QCOMPARE(found->messages[1].role, QStringLiteral("assistant"));
        QCOMPARE(_fake.violations().size(), 0);

        await(history().clearConversation(id));
        QCOMPARE(requestsTo("DELETE", QStringLiteral("/ai/conversations/%1").arg(id)).size(), 1);
        // Looks up the same tab once more, so the deletion is checked by its effect and not just
        // by the request that was sent.
        QVERIFY(!await(history().loadLatestConversation(host, QStringLiteral("tab-7"), std::nullopt)));
    }

    // The fake's strict check itself: a message whose "sealed" content is only base64 of the text, or that
    // carries the text beside its item, is refused and recorded.
    void fakeRefusesAMessageInTheClear_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("fields");
        // Nonce and key are well-formed filler of 24 and 80 bytes, so that the fake's complaint is
        // about the field under test and not about these two.
        const QString nonce = QString::fromLatin1(QByteArray(24, 'n').toBase64());
        const QString key = QString::fromLatin1(QByteArray(80, 'k').toBase64());
        // The content is valid base64, but decoding it gives readable JSON. A check that looked
        // only at the encoding would let it pass.
        QTest::addRow("base64 of the text instead of a sealed item")
            << QStringLiteral("{'role':'user','encrypted_content':'%1','nonce':'%2','encrypted_key':'%3',"
                              "'status':'complete','token_count':null}")
                   .arg(QString::fromLatin1(QByteArray("{\"content\":\"uptime\"}").toBase64()), nonce, key)
                   .toUtf8()
            << "encrypted_content";
        // Here the sealed content is 40 bytes that are not readable text, so it passes and the
        // clear "content" beside it is the field named.
        QTest::addRow("the text beside the item")
            << QStringLiteral("{'role':'user','content':'uptime','encrypted_content':'%1','nonce':'%2',"
                              "'encrypted_key':'%3','status':'complete'}")
                   .arg(QString::fromLatin1(QByteArray(40, '\xf1').toBase64()), nonce, key)
                   .toUtf8()
            << "content";
        // The presence of the key is enough: an empty "content" is refused as well, so a client
        // cannot keep the field and merely blank it.
        QTest::addRow("an empty clear text in the strict mode")
            << QStringLiteral("{'role':'user','content':'','encrypted_content':'%1','nonce':'%2',"
                              "'encrypted_key':'%3','status':'complete'}")
                   .arg(QString::fromLatin1(QByteArray(40, '\xf1').toBase64()), nonce, key)
                   .toUtf8()
            << "content";
    }

    void fakeRefusesAMessageInTheClear()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, fields);
        // Set before the offending call, because the refusal is what this test wants and not an
        // error of the run.
        _fake.expectViolations(true);
        // A conversation has to exist first, so that the message is refused for its content and
        // not for an unknown id. The context, session and workspace may all be left out.
        const QString id =
            await(history().createConversation(sampleHost(), QStringLiteral("m"), QStringLiteral("gemini"),
                                               QStringLiteral("t"), std::nullopt, std::nullopt, std::nullopt));
        // Sent directly to the fake with the core's token. The history service seals what it
        // saves, so it could not produce these bodies.
        const FakeAccountService::Reply r = _fake.call(
            "POST", QStringLiteral("/api/ai/conversations/%1/messages").arg(id), jo(body), *_core->api->token());
        QCOMPARE(r.status, 400);
        const QJsonArray violations = _fake.violations();
        QCOMPARE(violations.size(), 1);
        QCOMPARE(violations[0].toObject().value("fields").toArray().first().toString(), fields);
        // The recorded violation is cleared before the expectation is switched off; in the other
        // order the fake would hold a violation that is no longer expected.
        QVERIFY(_fake.reset());
        _fake.expectViolations(false);
    }
};

int main(int argc, char** argv)
{
    // The application object has to exist before the tests run, since awaiting tasks and network
    // answers needs Qt's event loop. No window is involved, so the core application is enough.
    QCoreApplication app(argc, argv);
    // Counts test classes and not single tests: each qExec() result is reduced to 0 or 1, so the
    // exit code lies between 0 and 3, and a failing class does not keep the later ones from
    // running.
    int failed = 0;
    TestAssistantRecords records;
    failed += QTest::qExec(&records, argc, argv) != 0;
    TestAiAgentSettings settings;
    failed += QTest::qExec(&settings, argc, argv) != 0;
    // The settings object lives until main() returns, so its fake is still there while this class
    // starts its own. The two do not share an account or a request log.
    TestAiHistory history;
    failed += QTest::qExec(&history, argc, argv) != 0;
    return failed;
}

#include "tst_assistantcore.moc"
