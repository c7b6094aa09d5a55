#pragma once
// Maps a tab id to the tab's terminal controller and to its text inserter, so the application's shortcuts
// can scroll or clear the active terminal and the assistant and the snippets menu can insert text into a tab.
// Entries belong to the view that registered them; it removes them when it is disposed. UI thread only.

#include <QPointer>
#include <QString>

#include <functional>

namespace vardel {
class TerminalControllerImpl;
}

namespace korvane {

class TerminalCommandRegistry {
public:
    using Inserter = std::function<void(const QString&)>;

    static void registerController(const QString& tabId, vardel::TerminalControllerImpl* controller);
    static void registerInput(const QString& tabId, Inserter inserter);
    // Removes both entries and forgets the tab's transcript.
    static void unregister(const QString& tabId);

    static void insertInput(const QString& tabId, const QString& text);
    // The terminal jumps to the top (scrollUp) or the bottom (scrollDown) of its scrollback; a line count of
    // 0 or less does nothing.
    static void scrollUp(const QString& tabId, int lineCount);
    static void scrollDown(const QString& tabId, int lineCount);
    static void clear(const QString& tabId);
};

} // namespace korvane
