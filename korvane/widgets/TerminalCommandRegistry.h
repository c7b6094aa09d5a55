#pragma once
// Maps a tab id to the tab's terminal controller and to its text inserter, so the application's shortcuts
// can scroll or clear the active terminal and the assistant and the snippets menu can insert text into a tab.
// Entries belong to the view that registered them; it removes them when it is disposed. One object for the
// open tabs (in TerminalTabs), built by the composition root; a test builds its own. UI thread only.

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>

namespace vardel {
class TerminalControllerImpl;
}

namespace korvane {

class TerminalContextRegistry;

class TerminalCommandRegistry {
public:
    using Inserter = std::function<void(const QString&)>;

    // `transcripts` (which must outlive this object) forgets a tab's transcript when the tab unregisters.
    explicit TerminalCommandRegistry(TerminalContextRegistry& transcripts);
    TerminalCommandRegistry(const TerminalCommandRegistry&) = delete;
    TerminalCommandRegistry& operator=(const TerminalCommandRegistry&) = delete;

    void registerController(const QString& tabId, vardel::TerminalControllerImpl* controller);
    void registerInput(const QString& tabId, Inserter inserter);
    // Removes both entries and forgets the tab's transcript.
    void unregister(const QString& tabId);

    void insertInput(const QString& tabId, const QString& text) const;
    // The terminal jumps to the top (scrollUp) or the bottom (scrollDown) of its scrollback; a line count of
    // 0 or less does nothing.
    void scrollUp(const QString& tabId, int lineCount) const;
    void scrollDown(const QString& tabId, int lineCount) const;
    void clear(const QString& tabId) const;

private:
    vardel::TerminalControllerImpl* _controllerFor(const QString& tabId) const;

    TerminalContextRegistry& _transcripts;
    // A disposed controller drops out of its QPointer, so a late shortcut never reaches freed memory.
    QHash<QString, QPointer<vardel::TerminalControllerImpl>> _controllers;
    QHash<QString, Inserter> _inserters;
};

} // namespace korvane
