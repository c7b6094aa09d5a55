#pragma once
// The terminal of a workspace tab of type "shell": a shell on this computer, run by the host application's
// local pseudo-terminal service (services/LocalPty.h) under the tab's id.
//
// Made once per tab by the workspace surface (object name "workspace-local-" + tab id) and moved between the
// places that show it; it keeps its shell until it is destroyed. It owns one terminal controller and the
// terminal view component (vardel::TerminalSurface), and on construction, in this order:
//   1. reads the scrollback setting once and makes the controller with the application's terminal
//      configuration (80 x 24, the SSH tab's modes and limits);
//   2. registers the controller and its text inserter under the tab id (TerminalCommandRegistry), so the
//      snippets menu and the assistant insert text as a paste;
//   3. subscribes to the event channel, then sends "start" {id, cols 80, rows 24}; the real grid follows
//      with the first "resize" once the view is laid out.
// Every byte sequence the controller emits while a shell runs (or starts) goes out as one "write" {id, data},
// every grid change as "resize" {id, cols, rows}; of the channel's events only those carrying this tab's id
// reach the terminal. When the service had to fall back to another shell, the terminal says which could not
// run and why, and which one started instead. A failed "start" is reported (feature "workspaces", operation
// "workspace.localShell.start", context "tab_id_present") and written into the terminal as "Unable to start
// local shell: " + its text; an error on the event channel as "Local terminal error: " + its text. Failures of
// "write", "resize" and "stop" go to the crash reporter (runDetached) and nowhere else. Without a service
// (none handed in) the start fails the same way.
//
// A shell that ended by itself (its end event) or could not start leaves the tab saying so, in the terminal
// and in the terminal's accessible description; typing then goes nowhere, and Enter (Return or the keypad's
// Enter) starts a new shell under the same id with the current grid.
//
// Inserted text that ends in a line break (a snippet run: command + "\n") while the shell has bracketed paste
// on is pasted without that line break and followed by a typed Enter: a bracketed line break would only be
// inserted into the shell's line, not run. Otherwise the text is pasted as it is.
//
// The assistant's suggestions take the command inserter instead (insertCommand): the rule of the SSH tab
// (insertAiCommand: control characters shown, trailing line breaks dropped, several lines joined into one),
// so that nothing the assistant suggests runs without the user's Enter.
//
// Destroyed (the tab closed, or the panel of every workspace surface gone), in this order: the registry
// entries, the subscription, one "stop" {id}, the view component, the controller. The theme follows the
// window's theme and the font settings at once. UI thread only; the registry, the command registry and the
// service must outlive the view.

#include "models/TabsState.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/tabs/TerminalTabUi.h"
#include "services/LocalPty.h"
#include "widgets/common/ViewPrompts.h"

#include "foundation/TerminalTheme.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

namespace vardel {
class TerminalControllerImpl;
class TerminalSurface;
} // namespace vardel

namespace korvane {

class AppLocalizations;
class ProviderRegistry;
class SentryReporter;
class SettingsNotifier;
class TerminalCommandRegistry;
class ThemeNotifier;

class LocalTerminalView : public QWidget, public ViewPrompts, public AiCommandTarget {
    Q_OBJECT
public:
    LocalTerminalView(ProviderRegistry& registry, TerminalCommandRegistry& commands, TerminalTab tab,
                      QWidget* parent = nullptr);
    ~LocalTerminalView() override;

    const TerminalTab& tab() const { return _tab; }
    vardel::TerminalControllerImpl& controller() const { return *_controller; }
    vardel::TerminalSurface* terminal() const { return _terminal; }
    // The grid last reported by the terminal (80 x 24 until the first layout).
    QSize grid() const { return QSize(_cols, _rows); }

    // Gives the keyboard focus to the terminal.
    void focusTerminal() override;
    // Whether a shell runs or is starting (false once it ended or could not start).
    bool shellRunning() const { return _shell != Shell::ended; }
    // Whether the shell turned bracketed paste (mode 2004) on.
    bool bracketedPasteOn() const;
    // Inserts text as the registry's inserter does (see above).
    void insertText(const QString& text);
    // The assistant's suggestion, as the registry's command inserter does (see above).
    QCoro::Task<bool> insertCommand(QString text);

    // The assistant's view of the terminal (AiCommandTarget): shown while it exists; a paste goes to the
    // controller as it is, without the bracketed-paste markers.
    bool isShown() const override { return true; }
    void paste(const QString& text) override;

    // The local terminal's look: the SSH tab's palette, cursor, selection and font for the theme and the
    // settings, with a font family this system has.
    static vardel::TerminalTheme terminalTheme(bool dark, const SettingsMap& settings);

    // The name a view gives the tab: a local shell still called by the synthetic host's name ("Local Terminal",
    // the default title saved with it) or by none is named in the interface language; any other title is the one
    // the user gave.
    static QString shownTitle(const TerminalTab& tab, const AppLocalizations& texts);

signals:
    // The shell did not start (its failure is written into the terminal).
    void failed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Shell { starting, running, ended };

    static QCoro::Task<bool> _insertCommand(QPointer<LocalTerminalView> self, QString text);
    QCoro::Task<> _startShell();
    void _send(const QString& method, QVariantMap arguments);
    void _onEvent(const QVariant& event);
    // The shell is gone: `why` (one line) in the terminal, the tab waits for Enter.
    void _ended(const QString& why);
    void _write(const QByteArray& bytes);
    void _applyTheme();

    TerminalCommandRegistry& _commands;
    SentryReporter& _reporter;
    ThemeNotifier& _theme;
    SettingsNotifier& _settings;
    QPointer<LocalPty> _pty;
    TerminalTab _tab;
    std::unique_ptr<vardel::TerminalControllerImpl> _controller;
    LocalPtySubscription _subscription;
    vardel::TerminalSurface* _terminal = nullptr;
    Shell _shell = Shell::starting;
    QString _endedWhy; // what the terminal said when the shell ended or could not start
    int _cols = 80;
    int _rows = 24;
    bool _dark = true;
};

} // namespace korvane
