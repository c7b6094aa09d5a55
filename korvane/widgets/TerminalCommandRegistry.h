#pragma once
// Maps a tab id to the tab's terminal controller and to its text inserter, so the application's shortcuts
// can scroll or clear the active terminal and the assistant and the snippets menu can insert text into a tab.
// Entries belong to the view that registered them (named by its controller); it removes them when it is
// disposed, unless a newer view of the same tab has registered its own since. The tab's transcript and shell
// writer are not here: they follow the tab's session. One object for the open tabs (in TerminalTabs), built
// by the composition root; a test builds its own. UI thread only.

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

namespace vardel {
class TerminalControllerImpl;
}

namespace korvane {

class TerminalCommandRegistry {
public:
    using Inserter = std::function<void(const QString&)>;
    // The assistant's way in: a suggested command put into the input line and never run by itself
    // (insertAiCommand); true when something was pasted. Must not be a coroutine lambda with captures (the
    // registry may drop it while the insertion waits): call a function that takes its arguments by value.
    using CommandInserter = std::function<QCoro::Task<bool>(QString)>;

    TerminalCommandRegistry() = default;
    TerminalCommandRegistry(const TerminalCommandRegistry&) = delete;
    TerminalCommandRegistry& operator=(const TerminalCommandRegistry&) = delete;

    // The tab's terminal is now `controller`'s, its text inserter `inserter` and its command inserter
    // `commandInserter`: they replace whatever an earlier view of the tab registered.
    void registerView(const QString& tabId, vardel::TerminalControllerImpl* controller, Inserter inserter = {},
                      CommandInserter commandInserter = {});
    // Removes the tab's entries if `controller`'s view registered them last; a newer view's stay.
    void unregisterView(const QString& tabId, const vardel::TerminalControllerImpl* controller);

    // The text as the view's inserter takes it: an SSH tab treats it as the assistant's suggestion, a local
    // shell pastes it as it is (a snippet run: its command and a line break).
    void insertInput(const QString& tabId, const QString& text) const;
    // The assistant's suggested command through the view's command inserter; false when the tab has none.
    QCoro::Task<bool> insertCommand(QString tabId, QString text) const;
    // The terminal jumps to the top (scrollUp) or the bottom (scrollDown) of its scrollback; a line count of
    // 0 or less does nothing.
    void scrollUp(const QString& tabId, int lineCount) const;
    void scrollDown(const QString& tabId, int lineCount) const;
    void clear(const QString& tabId) const;

private:
    vardel::TerminalControllerImpl* _controllerFor(const QString& tabId) const;

    struct Entry {
        const vardel::TerminalControllerImpl* owner = nullptr; // compared, never reached
        // A disposed controller drops out of its QPointer, so a late shortcut never reaches freed memory.
        QPointer<vardel::TerminalControllerImpl> controller;
        Inserter inserter;
        CommandInserter commandInserter;
    };
    QHash<QString, Entry> _entries;
};

} // namespace korvane
