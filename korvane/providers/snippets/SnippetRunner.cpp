/*
 * Puts a snippet through a chain of checks and then writes its text to the shell of an SSH
 * session. The menu methods only describe what can be chosen; run() makes its own checks and does
 * not rely on them. The runner, its view and the session can go away while run() is suspended, so
 * after a wait it tests those that its next steps use. Nothing reaches the shell before the last
 * check and the audit record are through.
 */
#include "providers/snippets/SnippetRunner.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/tabs/TerminalTabUi.h"
#include "services/CommandRestrictionsService.h"
#include "services/FailureBoundary.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/terminal/SshTerminalSession.h"

#include <QRegularExpression>

namespace korvane {

namespace {

// Cuts only the end: "  ls -l \n\n" gives "  ls -l". Leading spaces and inner line breaks are part
// of the command and stay.
QString withoutTrailingWhiteSpace(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

Json snippetMetadata(const Snippet& snippet)
{
    return Json{{"snippet_id", snippet.id}, {"snippet_name", snippet.name.toStdString()}};
}

} // namespace

SnippetRunner::SnippetRunner(SshTerminalSession& session, TerminalTabUi& ui, const AppLocalizations& texts,
                             SentryReporter& reporter, TeamRuntimeAuditService* audit, QObject* parent)
    : QObject(parent)
    , _session(&session)
    , _ui(ui)
    , _texts(&texts)
    , _reporter(reporter)
    , _audit(audit)
{}

bool SnippetRunner::menuAvailable() const
{
    // The pointer turns null when the session is destroyed, so it has to be tested before the two
    // calls.
    return _session && _session->status() == QLatin1String("connected") && _session->hasShell();
}

QList<SnippetMenuEntry> SnippetRunner::menuEntries(const QList<Snippet>& snippets, const AppLocalizations& texts)
{
    if (snippets.isEmpty())
        return {SnippetMenuEntry{.title = texts.noSnippetsAvailable(), .enabled = false}};
    QList<SnippetMenuEntry> out;
    out.reserve(snippets.size());
    for (const Snippet& s : snippets) {
        const bool available = !s.command.isEmpty();
        out.append(SnippetMenuEntry{.snippetId = s.id,
                                    .title = s.name,
                                    .detail = available ? s.command : texts.snippetCommandUnavailable(),
                                    .confirmMark = s.confirmBeforeRun,
                                    .enabled = available});
    }
    return out;
}

// The snippet is taken by value: the coroutine keeps its own copy across the waits, whatever
// happens to the caller's list.
QCoro::Task<SnippetRunner::Outcome> SnippetRunner::run(Snippet snippet)
{
    QPointer<SnippetRunner> self(this);
    if (!_session)
        co_return Outcome::viewGone;
    // A copy, so the checks and the audit events describe one and the same host even if the
    // session goes away meanwhile.
    const Host host = _session->host();

    // The right counts for team hosts only; on any other host a false allowSnippets stops nothing.
    if (host.isTeamHost && !host.allowSnippets) {
        const QString notice = QStringLiteral("Snippets are not allowed for this shared host.");
        if (_audit)
            co_await _audit->policyBlocked(host, QStringLiteral("snippets"), notice, snippetMetadata(snippet));
        // `self` comes first because _ui is a member and must not be read through a destroyed
        // runner.
        if (!self || !_ui.isShown())
            co_return Outcome::viewGone;
        _ui.notify(notice, noticeMs);
        co_return Outcome::refusedNoRight;
    }

    const QString command = withoutTrailingWhiteSpace(snippet.command);
    if (command.trimmed().isEmpty()) {
        _ui.notify(_texts->snippetCommandUnavailable(), noticeMs);
        co_return Outcome::unavailable;
    }

    if (snippet.confirmBeforeRun) {
        const bool confirmed = co_await _ui.ask({_texts->confirmRunSnippet(snippet.name), _texts->runSnippet()});
        // Tested before the answer, so a view that went away during the question gives viewGone
        // and not notConfirmed.
        if (!self || !_ui.isShown())
            co_return Outcome::viewGone;
        if (!confirmed)
            co_return Outcome::notConfirmed;
    }

    // "\r\n" stands first so that it counts as one break: "a\r\nb" splits into "a" and "b" with no
    // empty line between.
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    for (const QString& line : command.split(lineBreak)) {
        if (line.trimmed().isEmpty())
            continue;
        // Each line is matched alone, and the first match stops the whole snippet: with "cd /tmp"
        // and then a restricted line, not even the "cd" is sent.
        const auto match = CommandRestrictionsService::match(host, line);
        if (!match)
            continue;
        if (_audit) {
            Json metadata = snippetMetadata(snippet);
            metadata["matched"] = match->label.toStdString();
            metadata["pattern"] = match->pattern.toStdString();
            // Not awaited, unlike the refusal for a missing right, so the dialog does not wait for
            // the audit event.
            runDetached(_reporter, QStringLiteral("terminal"), QStringLiteral("terminal.snippetAudit"),
                        _audit->policyBlocked(host, QStringLiteral("command_restrictions"),
                                              QStringLiteral("Command blocked by Command Restrictions: ") +
                                                  match->label + QLatin1Char('.'),
                                              std::move(metadata)));
        }
        _ui.showCommandRestriction(match->label);
        co_return Outcome::blocked;
    }

    if (_audit) {
        Json metadata = snippetMetadata(snippet);
        metadata["session_id"] = _session->tab().sessionId.value_or(QString()).toStdString();
        metadata["source"] = "snippet";
        co_await _audit->record(host, QStringLiteral("snippet_executed"), QStringLiteral("Snippet executed"),
                                QStringLiteral("info"), std::move(metadata));
    }
    // The audit wait may have outlived the runner or the session. A view that is merely not shown
    // does not stop the command; it only skips the focus below.
    if (!self || !_session)
        co_return Outcome::viewGone;
    // The end was trimmed above, so a stored "ls\n\n" is sent as "ls\n", with a single closing
    // line break.
    _session->writeToShell((command + QLatin1Char('\n')).toUtf8());
    if (_ui.isShown())
        _ui.focusTerminal();
    co_return Outcome::ran;
}

} // namespace korvane
