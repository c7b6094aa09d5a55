#pragma once

#include "models/Snippet.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

class AppLocalizations;
class SentryReporter;
class SshTerminalSession;
class TeamRuntimeAuditService;
class TerminalTabUi;

// One entry of the snippets menu: the name, a second line (the command, or why it cannot run) and whether it
// can be chosen. An empty list gives the single disabled entry "No snippets available" (snippetId 0).
struct SnippetMenuEntry {
    qint64 snippetId = 0;
    QString title;
    QString detail;
    bool confirmMark = false;
    bool enabled = true;

    friend bool operator==(const SnippetMenuEntry&, const SnippetMenuEntry&) = default;
};

// Runs the account's command snippets in one SSH tab's shell.
//
// run(snippet), in order; the first rule that stops ends the run:
// | rule                                                    | outcome        | audit                          |
// |---------------------------------------------------------|----------------|--------------------------------|
// | team host without the snippet right                     | refusedNoRight | policy_blocked "snippets"      |
// |   (awaited; then the notice, 4 s)                       |                |                                |
// | command blank after trimming its end (vault locked)     | unavailable    | none (notice only)             |
// | confirm_before_run and the question is not confirmed    | notConfirmed   | none                           |
// | a line of the command matches a command restriction     | blocked        | policy_blocked                 |
// |   (the restriction dialog)                              |                | "command_restrictions"         |
// | otherwise: command + "\n" straight to the shell         | ran            | snippet_executed (awaited)     |
// |   (nothing written once the shell has gone), then focus |                |                                |
//
// A snippet's command is a vault secret: no audit event, notice, log line or crash report carries it. The
// events name the snippet by "snippet_id" and "snippet_name" (and a blocked run by the rule's "matched" label
// and "pattern"). The command is written straight to the shell, not through the typed-input path: it is not
// kept in the transcript as typed input; its output reaches the transcript like any output.
//
// The runner belongs to the tab's view; a run that outlives it, or whose view is no longer shown after a
// wait, stops there. UI thread only.
class SnippetRunner : public QObject {
    Q_OBJECT
public:
    enum class Outcome { refusedNoRight, unavailable, notConfirmed, blocked, ran, viewGone };
    Q_ENUM(Outcome)

    static constexpr int noticeMs = 4000;

    SnippetRunner(SshTerminalSession& session, TerminalTabUi& ui, const AppLocalizations& texts,
                  SentryReporter& reporter, TeamRuntimeAuditService* audit, QObject* parent = nullptr);

    // Whether the menu may open: the tab is connected and its shell exists.
    bool menuAvailable() const;
    // The menu's entries for the account's list, in list order.
    static QList<SnippetMenuEntry> menuEntries(const QList<Snippet>& snippets, const AppLocalizations& texts);

    QCoro::Task<Outcome> run(Snippet snippet);
    // The texts of another language from now on; `texts` must outlive the runner as the first ones do.
    void setTexts(const AppLocalizations& texts) { _texts = &texts; }

private:
    QPointer<SshTerminalSession> _session;
    TerminalTabUi& _ui;
    const AppLocalizations* _texts;
    SentryReporter& _reporter;
    TeamRuntimeAuditService* _audit;
};

} // namespace korvane
