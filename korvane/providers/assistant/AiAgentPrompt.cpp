// The agent prompt of a typed request: the fixed instructions with the tab's access mode, the skills that fit
// the request, and the terminal context the account allows (members of AiAgentPanelState, pure).

#include "providers/assistant/AiAgentPanelState.h"

#include "services/TerminalContextRegistry.h"

#include <QRegularExpression>

#include <algorithm>

namespace korvane {

namespace {

// Plain case-sensitive substring search: callers pass text that is already lowercased. A trailing
// blank in a word is part of the match, so "apt " is found in "apt install nginx" but not in
// "capture".
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.contains(QLatin1String(word)))
            return true;
    return false;
}

} // namespace

// Casual means the whole trimmed message is one listed word or phrase, followed by nothing but
// "!", "." and blanks. "Thanks!!" is casual, "ok restart nginx" is not, and neither is an empty
// text. _buildAgentPrompt leaves the transcript, the host context and the fallback skills out for
// a casual message, so a word added here also cuts what the model gets to see.
bool AiAgentPanelState::_isCasualMessage(const QString& text)
{
    static const QRegularExpression casual(
        QStringLiteral("^(hi|hello|hey|yo|thanks|thank you|ok|okay|cool|great|test)[!. ]*$"));
    const QString lower = text.trimmed().toLower();
    return !lower.isEmpty() && casual.match(lower).hasMatch();
}

// The rule for reading the configuration stays in AiAgentPreferences. The keys asked for in this
// file are "recent_commands", "terminal_output" and "host_metadata".
bool AiAgentPanelState::_contextAllowed(const Json& contextConfig, const char* key)
{
    return AiAgentPreferences::contextAllowed(contextConfig, key);
}

// A tab without a context counts as bash. The name goes into the prompt as the fence tag the model
// should use, and aiIsShell accepts both values, so a reply that follows the instruction is
// recognised as shell code.
QString AiAgentPanelState::_shellLanguageForContext(const std::optional<TerminalAiContext>& context)
{
    return context && context->looksWindows() ? QStringLiteral("powershell") : QStringLiteral("bash");
}

// True when one row fits on both sides: the request holds one of its words and the skill's slug
// passes its test. "restart nginx" with the slug "service_restart" fits the service row; the same
// request with "docker_basics" fits none. The request must come in lowercase, while the slug is
// lowered here.
bool AiAgentPanelState::_requestSuggestsSkill(const QString& lowerRequest, const AiAgentSkill& skill)
{
    const QString slug = skill.slug.toLower();
    struct Row {
        std::initializer_list<const char*> words;
        bool (*slugMatches)(const QString& slug);
    };
    // The tests capture nothing, which is what lets them be stored as plain function pointers. The
    // words must be written in lowercase, or they can never match the lowered request.
    static const Row rows[] = {
        {{"korvane", "this app", "app ", "product", "feature"},
         [](const QString& s) { return s.startsWith(QLatin1String("korvane_")); }},
        {{"host", "add host", "edit host", "hostname", "machine", "connection settings", "test host"},
         [](const QString& s) { return s.contains(QLatin1String("host_setup")); }},
        {{"workspace", "tab", "tabs", "grid", "local terminal", "terminal layout", "terminal panel"},
         [](const QString& s) { return s.contains(QLatin1String("workspace_terminal")); }},
        {{"sftp", "file browser", "upload", "download", "remote path", "permission denied", "c:/"},
         [](const QString& s) { return s.contains(QLatin1String("sftp")); }},
        {{"team", "share", "sharing", "invite", "member", "role", "revoke"},
         [](const QString& s) { return s.contains(QLatin1String("team_sharing")); }},
        {{"port forward", "forwarding", "local forward", "remote forward", "dynamic forward", "tunnel"},
         [](const QString& s) { return s.contains(QLatin1String("port_forwarding")); }},
        {{"snippet", "runbook", "saved command", "command template"},
         [](const QString& s) { return s.contains(QLatin1String("snippets")); }},
        {{"ssh key", "known host", "known_hosts", "fingerprint", "passphrase", "private key"},
         [](const QString& s) { return s.contains(QLatin1String("keys_known_hosts")); }},
        {{"ai agent", "approval", "approve", "provider", "model", "memory", "history", "capability", "skill"},
         [](const QString& s) { return s.contains(QLatin1String("ai_agent_usage")); }},
        {{"web app", "web portal", "dashboard", "settings", "billing", "logs", "session", "message"},
         [](const QString& s) { return s.contains(QLatin1String("web_portal")); }},
        {{"vault", "security", "secret", "password", "api key", "encrypted", "credential"},
         [](const QString& s) { return s.contains(QLatin1String("vault_security")); }},
        {{"my network", "device", "active session", "online", "offline", "unreachable"},
         [](const QString& s) { return s.contains(QLatin1String("device_network")); }},
        {{"install", "upgrade", "package", "apt ", "yum ", "dnf "},
         [](const QString& s) { return s.contains(QLatin1String("package")) || s.contains(QLatin1String("install")); }},
        {{"service", "restart", "systemctl", "status"},
         [](const QString& s) { return s.contains(QLatin1String("service")) || s.contains(QLatin1String("restart")); }},
        {{"error", "failed", "not working", "diagnose", "debug"},
         [](const QString& s) {
             return s.contains(QLatin1String("error")) || s.contains(QLatin1String("diagnostic"));
         }},
        {{"disk", "space", "storage", "cleanup"},
         [](const QString& s) { return s.contains(QLatin1String("disk")) || s.contains(QLatin1String("cleanup")); }},
        {{"firewall", "ufw", "port", "security"},
         [](const QString& s) {
             return s.contains(QLatin1String("firewall")) || s.contains(QLatin1String("security"));
         }},
        {{"docker", "container", "compose"}, [](const QString& s) { return s.contains(QLatin1String("docker")); }},
    };
    // A row whose words match but whose slug test fails does not end the search, because words
    // occur in several rows. "security" with the slug "firewall_rules" fails at the vault row and
    // succeeds at the firewall row.
    for (const Row& row : rows) {
        if (containsAny(lowerRequest, row.words) && row.slugMatches(slug))
            return true;
    }
    return false;
}

// A skill earns 3 points for each request token found in its name, slug, description or template,
// 8 when a keyword row links it to the request, and 1 for a diagnostic or explain slug. For "disk
// full", a skill "disk_cleanup" whose texts lack "full" gets 3 + 8 = 11.
QList<AiAgentPanelState::ScoredSkill> AiAgentPanelState::_scoreSkillsForRequest(const QString& request,
                                                                                const QList<AiAgentSkill>& skills)
{
    // Dots, slashes, underscores and hyphens stay inside a token, so "/etc/ssh/sshd_config" is
    // looked up as a whole. Tokens under three characters are dropped, since short ones such as
    // "is" turn up inside unrelated words.
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9_./-]+"));
    const QString lower = request.toLower();
    QStringList tokens;
    for (const QString& token : lower.split(separators, Qt::SkipEmptyParts))
        if (token.size() >= 3)
            tokens << token;

    QList<ScoredSkill> scored;
    for (const AiAgentSkill& skill : skills) {
        const QString search = (skill.name + QLatin1Char(' ') + skill.slug + QLatin1Char(' ') + skill.description +
                                QLatin1Char(' ') + skill.promptTemplate)
                                   .toLower();
        int score = 0;
        // Tokens are not made unique: a word typed twice counts twice, 6 points instead of 3. The
        // match is by substring, so "disk" is also found in "disks".
        for (const QString& token : tokens)
            if (search.contains(token))
                score += 3;
        if (_requestSuggestsSkill(lower, skill))
            score += 8;
        // This point puts a diagnostic or explain skill ahead of an otherwise equal one, and it is
        // enough on its own to keep the skill in the list.
        if (skill.slug.contains(QLatin1String("diagnostic")) || skill.slug.contains(QLatin1String("explain")))
            score += 1;
        if (score > 0)
            scored.append({score, skill});
    }
    // The sort has to be stable: equal scores keep the service's order, and the position decides
    // which skills survive the cuts in _buildAgentPrompt.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const ScoredSkill& a, const ScoredSkill& b) { return a.score > b.score; });
    return scored;
}

// Returns the scored skills without a limit; _buildAgentPrompt does the cutting. The fallback
// applies only when nothing scored and the caller allows it, which it does not for a casual
// message.
QList<AiAgentSkill> AiAgentPanelState::_rankSkillsForRequest(const QString& request, const QList<AiAgentSkill>& skills,
                                                             bool allowFallback)
{
    const QList<ScoredSkill> scored = _scoreSkillsForRequest(request, skills);
    QList<AiAgentSkill> out;
    if (scored.empty() && allowFallback) {
        // The fallback takes the skills in the order given, without ranking them, and stops at
        // four.
        for (const AiAgentSkill& skill : skills) {
            if (out.size() == 4)
                break;
            if (skill.slug.contains(QLatin1String("diagnostic")) || skill.slug.contains(QLatin1String("explain")) ||
                skill.slug.contains(QLatin1String("summarize")))
                out << skill;
        }
        return out;
    }
    for (const ScoredSkill& s : scored)
        out << s.skill;
    return out;
}

// Collects the permitted inputs first, then writes the prompt line by line: instructions, skills,
// context, response style and finally the request. The result depends only on the inputs and the
// transcript they point to.
QString AiAgentPanelState::_buildAgentPrompt(const PromptInputs& in)
{
    const bool casual = _isCasualMessage(in.request);
    // The transcript is read only when there is a registry, the account allows the key and the
    // message is not casual. Otherwise the list stays empty, and the section further down is left
    // out with its heading.
    QStringList commands;
    if (in.transcripts && _contextAllowed(in.contextConfig, "recent_commands") && !casual)
        commands = in.transcripts->recentCommands(in.tabId, in.limits.maxRecentCommands);
    QString output;
    if (in.transcripts && _contextAllowed(in.contextConfig, "terminal_output") && !casual)
        output = in.transcripts->recentOutput(in.tabId, in.limits.maxTerminalOutputLines);
    const QList<AiAgentSkill> skills = _rankSkillsForRequest(in.request, in.skills, !casual);
    const QString language = _shellLanguageForContext(in.context);

    // Each element becomes one line of the prompt, and an empty string becomes a blank line
    // between sections. The rule about fenced blocks matters to the code that reads the reply:
    // aiMessageParts finds commands by their fences and language tag.
    QStringList lines{
        QStringLiteral("You are Korvane AI Agent, an expert system administrator working beside the user inside a "
                       "live terminal session."),
        QString(),
        QStringLiteral("Mission:"),
        QStringLiteral("- Help the user understand, repair, configure, and operate servers safely."),
        QStringLiteral("- Use terminal and host context only when it is relevant to the user request."),
        QStringLiteral("- If the user sends a greeting or casual message, answer conversationally and do not diagnose "
                       "the terminal."),
        QStringLiteral("- Automatically apply the relevant admin skills/capabilities listed below. Do not ask the "
                       "user to choose a skill."),
        QStringLiteral("- Be practical: give the next useful step, not generic documentation."),
        QString(),
        QStringLiteral("Hard safety rules:"),
        QStringLiteral("- You cannot run commands yourself."),
        QStringLiteral("- Never claim that you executed, installed, restarted, deleted, or changed anything."),
        QStringLiteral("- If a command is useful, put it in a fenced `") + language +
            QStringLiteral("` code block so Korvane can offer an Insert action."),
        QStringLiteral("- Do not include shell prompts such as \"$\" or \"#\"."),
        QStringLiteral("- Prefer one safe step at a time for risky work."),
        QStringLiteral("- For changes that install packages, edit configs, restart services, change firewall rules, "
                       "remove files, reboot, or affect users, clearly say that approval is required before the "
                       "command is inserted or run."),
        QStringLiteral("- For destructive commands, explain the risk and provide a safer check command first."),
        QStringLiteral("- Never ask for passwords, private keys, API keys, or secrets."),
        QString(),
        QStringLiteral("Current permission mode: ") + aiAccessModeLabel(in.accessMode),
        QStringLiteral("Command handoff policy: suggest commands only; the app/user decides whether to insert them."),
        QString(),
    };

    // The two lists are cut differently to keep the prompt short: up to six skills are named, but
    // only the first three bring their full instructions. Eight ranked skills therefore give six
    // bullet lines and three templates.
    if (!skills.isEmpty()) {
        lines << QStringLiteral("Available admin capabilities selected for this request:");
        for (const AiAgentSkill& skill : skills.mid(0, 6)) {
            // A blank description is replaced by the slug, so the bullet never ends in an empty
            // explanation.
            const QString about = skill.description.trimmed().isEmpty() ? skill.slug : skill.description;
            lines << QStringLiteral("- ") + skill.name + QStringLiteral(": ") + about +
                    QStringLiteral(" (permission: ") + skill.permissionLevel + QStringLiteral(", risk: ") +
                    skill.riskLevel + QLatin1Char(')');
        }
        lines << QString() << QStringLiteral("Capability instructions to apply:");
        for (const AiAgentSkill& skill : skills.mid(0, 3))
            lines << QStringLiteral("### ") + skill.name << skill.promptTemplate.trimmed() << QString();
    } else {
        lines << QStringLiteral("No matching admin capability was selected. Answer from terminal context only and do "
                                "not invent Korvane commands.")
              << QString();
    }

    // The heading is written even if nothing below it is allowed. The host description needs the
    // account's permission, a context and a message that is not casual.
    lines << QStringLiteral("Allowed context:");
    if (_contextAllowed(in.contextConfig, "host_metadata") && in.context && !casual)
        lines << in.context->toSystemPrompt();
    if (!commands.isEmpty()) {
        lines << QString() << QStringLiteral("Recent commands:");
        for (const QString& command : commands)
            lines << QStringLiteral("- ") + command;
    }
    // Output made only of blanks gets no heading. The trim also removes empty screen lines around
    // the text.
    if (!output.trimmed().isEmpty())
        lines << QString() << QStringLiteral("Recent terminal output:") << output.trimmed();

    // The request closes the prompt and is passed on exactly as received, without trimming or
    // escaping.
    lines << QString() << QStringLiteral("Response style:") << QStringLiteral("- Start with the direct answer.")
          << QStringLiteral("- For greetings, respond briefly and ask what the user wants to do.")
          << QStringLiteral("- If action is needed, include a short plan and then command block(s).")
          << QStringLiteral("- Keep commands specific to the detected OS/shell.")
          << QStringLiteral("- If the OS or package manager is uncertain, ask one clarifying question or provide a "
                            "safe detection command.")
          << QStringLiteral("- Use concise explanations; the user is in an operational terminal.") << QString()
          << QStringLiteral("User request:") << in.request;
    return lines.join(QLatin1Char('\n'));
}

} // namespace korvane
