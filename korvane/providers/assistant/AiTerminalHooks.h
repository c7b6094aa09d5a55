#pragma once

#include "providers/state/StateHolder.h"
#include "providers/tabs/TerminalTabUi.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <chrono>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

class SentryReporter;
class SshTerminalSession;
class TeamRuntimeAuditService;
class TerminalContextRegistry;

// ---- where the assistant panel goes

// The terminal area with the assistant panel: beside the terminal when the area is at least 860 wide and not
// taller than wide, else a bottom sheet over the terminal. Widths in logical pixels.
struct AiPanelGeometry {
    enum class Mode { terminalOnly, sideBySide, bottomSheet };
    Mode mode = Mode::terminalOnly;
    double minTerminalWidth = 0; // 520 from 1100 wide, else 420, at most maxTerminalWidth (side by side only)
    double maxTerminalWidth = 0; // the usable width less the panel's 320, at least 160 (side by side only)
    double usableWidth = 0;      // the width less the 6-pixel divider (side by side only)
    double terminalWidth = 0;    // the whole width unless side by side
    double panelWidth = 0;       // side by side only

    static constexpr double dividerWidth = 6;
    static constexpr double minPanelWidth = 320;
    static constexpr double initialTerminalShare = 0.7;

    static constexpr double minTerminalFloor = 160;

    static AiPanelGeometry compute(double width, double height, bool panelShown,
                                   double terminalShare = initialTerminalShare);
    // The panel beside the terminal at any width (the workspace terminal frame has no bottom sheet). With
    // a = width - 6: the terminal takes terminalShare x a, clamped between the smallest and the largest width;
    // largest = a - 320 (the panel keeps 320 while there is room), clamped to 160..a; smallest = 520 from
    // 1100 wide, else 420, clamped to 160..largest. Where not even 160 fits (a < 160) the terminal takes all.
    // Wherever compute() puts the panel beside the terminal it gives the same widths.
    static AiPanelGeometry sideBySide(double width, double terminalShare = initialTerminalShare);
    // The terminal's share after dragging the divider by dx, clamped so that neither side gets too narrow.
    static double dragDivider(double terminalShare, double dx, double width);
};

// The bottom sheet's height as a share of the area: 0.62 at start, between 0.42 and 0.95, snapping to 0.62 or
// 0.95 at the end of a drag of its handle.
struct AiSheetGeometry {
    static constexpr double initialShare = 0.62;
    static constexpr double minShare = 0.42;
    static constexpr double maxShare = 0.95;
    static constexpr int snapAnimationMs = 180;

    // Dragging the handle down by dy pixels in an area `height` tall.
    static double drag(double share, double dy, double height);
    // Where the sheet settles after a drag: 0.95 from the midpoint of the two stops, else 0.62.
    static double snap(double share);
};

// ---- the hooks

// The assistant's command text made safe to place on a command line: control characters made visible as the
// panel shows them (aiVisibleControls: "^[" for ESC, "\x9b" for a C1 control; CR LF becomes LF), "$ " removed at
// the start of every line, trailing white space and line breaks removed. `hasLineBreak` tells whether a line
// break is left.
struct AiCommandText {
    QString text;
    bool hasLineBreak = false;

    static AiCommandText clean(const QString& suggestion);
};

// Puts an assistant suggestion into `target`'s terminal input, never running it: the text is cleaned
// (AiCommandText); nothing happens when that leaves it blank. Text of several lines goes in joined into one line
// for the user to review (aiJoinedForReview): a line feed would act as Enter in a shell that does not read
// bracketed paste (sh, dash, cmd), and the bracketed-paste mode proves nothing, since any output can turn it
// on. The text is pasted into the terminal controller with the focus on the terminal; no line end is added,
// so nothing runs before the user's own Enter. The questions are the panel's (aiInsertQuestion). Nothing happens
// once `owner` has gone or the target is no longer shown. True when something was pasted. UI thread only.
QCoro::Task<bool> insertAiCommand(QObject* owner, AiCommandTarget& target, QString text);

// Failure of a diagnostic run on a tab whose shell is not open.
class TerminalNotConnected : public std::runtime_error {
public:
    TerminalNotConnected()
        : std::runtime_error("Terminal is not connected.")
    {}
};

// Failure of a diagnostic run while the terminal is not at an idle shell prompt (a program runs in the
// foreground, a line is being typed, a password is asked for): nothing was typed.
class TerminalBusy : public std::runtime_error {
public:
    TerminalBusy()
        : std::runtime_error("Finish what is running in the terminal first")
    {}
};

// The marker lines that frame one diagnostic run. Each run has a fresh random token, so that neither an
// earlier run's markers nor the shell's echo of the typed marker command (which shows the marker split by
// quotes, with the token) can pass for the marker the shell prints.
struct AiDiagnosticMarkers {
    QString token;
    QString begin; // the line the shell prints: "__KORVANE_DIAG_BEGIN_<token>__"
    QString end;   // "__KORVANE_DIAG_END_<token>__"
    // The lines typed: `echo '__KORVANE_DIAG''_BEGIN_<token>__'` (POSIX shells) or
    // `Write-Output ('__KORVANE_DIAG' + '_BEGIN_<token>__')` (PowerShell).
    QString beginCommand;
    QString endCommand;

    // A random token unless one is given.
    static AiDiagnosticMarkers make(bool powershell, QString token = QString());
};

// Reads a run's output as the shell sends it and keeps the lines printed between the begin and the end marker:
// escape sequences dropped whole however the reads split them (other controls but tab too), a line overwritten after a carriage return
// taken as the terminal shows it, the echoes of the marker commands (lines holding the token) left out, and
// secrets masked with the transcript's rule. Keeps at most TerminalContextRegistry::maxOutputLines lines; a
// line without end is cut into pieces of `maxLineChars`. UI thread only.
class AiDiagnosticCapture : public QObject {
    Q_OBJECT
public:
    static constexpr int maxLineChars = 16 * 1024;

    explicit AiDiagnosticCapture(AiDiagnosticMarkers markers, QObject* parent = nullptr);
    ~AiDiagnosticCapture() override;

    void feed(const QByteArray& bytes);
    // Ends the wait without the end marker (the shell or the tab went away).
    void stop();

    bool beginSeen() const { return _phase != Phase::beforeBegin; }
    bool endSeen() const { return _endSeen; }
    bool stopped() const { return _phase == Phase::ended; }
    // The last `lines` lines between the markers (all of them so far while the end has not come).
    QString output(int lines) const;

signals:
    // The shell printed the begin marker. Once.
    void begun();
    // The end marker came, or stop() was called. Once.
    void ended();

private:
    enum class Phase { beforeBegin, between, ended };
    void _line(QString line);
    void _finish(bool endSeen);

    AiDiagnosticMarkers _markers;
    QStringDecoder _decoder{QStringDecoder::Utf8};
    QString _pending; // decoded text not yet taken: an unfinished escape sequence
    QString _current; // the line being read
    Phase _phase = Phase::beforeBegin;
    bool _endSeen = false;
    std::unique_ptr<TerminalContextRegistry> _between; // the lines between the markers, masked
};

// What a diagnostic run gives back.
struct AiDiagnosticOutput {
    QString output;            // only what the shell printed between the markers (masked, at most 260 lines)
    bool limitReached = false; // the end marker did not come within `limit`
    std::chrono::milliseconds limit{0};
    QStringList refused; // the commands the host's rules refused (no paste right, a command restriction)
};

// Whether each tab's assistant panel is open, and the active tab: the tab list holds both (TabAssistant).
class AiPanelTabs {
public:
    virtual ~AiPanelTabs() = default;
    virtual bool aiPanelOpen(const QString& tabId) const = 0;
    virtual void setAiPanelOpen(const QString& tabId, bool open) = 0;
    virtual void setActiveTab(const QString& tabId) = 0;
};

// The hooks of one SSH tab that the assistant panel calls, and the panel's toolbar button.
//
// - insertCommand(text): insertAiCommand into the tab's view; the pasted bytes take the tab's input path as
//   pasted text.
// - runDiagnostics(commands, slashCommand): fails with TerminalNotConnected without a shell, and when the tab's
//   session or these hooks go away before the run has ended (its lines already typed stay typed); with
//   TerminalBusy, typing nothing, unless the shell waits at its prompt (terminalBusy). Otherwise records
//   "ai_diagnostic_started", passes the begin marker's command, then each command + "\n" with a pause after
//   each, then the end marker's command to the input path as pasted text (AiDiagnosticMarkers: PowerShell on a
//   Windows host), waits for the end marker at most `outputLimit` (at once when the end marker's line was
//   refused; a closed tab or hooks end the wait on the next turn), answers what the shell printed between the
//   markers (AiDiagnosticCapture, the last 260 lines) and records "ai_diagnostic_completed" with an output
//   excerpt: masked with the transcript's secret rule and cut to its
//   last `excerptChars` characters, so that a run never posts a screenful of raw output. When the host's
//   rules refused any command (no paste right, a command restriction), that record says "blocked" ("AI
//   diagnostic workflow blocked: ", status "blocked", the refused commands as "blocked_commands").
// - pressAiButton(): toggles the panel; in the grid layout, for a card that is not expanded and a closed
//   panel, asks with the grid-layout dialog first ("Switch to Tabs" switches the layout, activates the tab
//   and opens its panel; "Expand Terminal" expands the card and opens it).
//
// UI thread only; the session, the tab list and the layout holder must outlive the hooks.
class AiTerminalHooks : public QObject {
    Q_OBJECT
public:
    static constexpr int recentOutputLines = 260;
    static constexpr int excerptChars = 1000;

    struct Services {
        SentryReporter& reporter;
        TeamRuntimeAuditService* audit = nullptr;
        AiPanelTabs& tabs;
        ValueHolder<QString>& hostTerminalLayout; // "tabs" or "grid"
    };

    AiTerminalHooks(SshTerminalSession& session, TerminalTabUi& ui, Services services, QObject* parent = nullptr);

    // The card's surroundings in the grid layout.
    void setExpanded(bool expanded) { _expanded = expanded; }
    void setCanExpand(bool canExpand) { _canExpand = canExpand; }
    static constexpr std::chrono::milliseconds outputLimit{30000};

    // The pauses of a diagnostic run (650 ms after each command) and the longest wait for its end marker.
    void setPauses(std::chrono::milliseconds afterCommand, std::chrono::milliseconds limit);

    // True when something was pasted.
    QCoro::Task<bool> insertCommand(QString text);
    // The tab has a shell, and it does not wait at its prompt for a command (SshTerminalSession::atIdlePrompt):
    // a program runs in the foreground, a line is being typed or a password is asked for.
    bool terminalBusy() const;
    QCoro::Task<AiDiagnosticOutput> runDiagnostics(QStringList commands, QString slashCommand);
    QCoro::Task<> pressAiButton();

    static QString outputExcerpt(const QString& output);

private:
    QPointer<SshTerminalSession> _session;
    TerminalTabUi& _ui;
    Services _services;
    bool _expanded = false;
    bool _canExpand = false;
    std::chrono::milliseconds _afterCommand{650};
    std::chrono::milliseconds _limit{outputLimit};
};

} // namespace korvane
