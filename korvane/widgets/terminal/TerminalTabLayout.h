#pragma once
// The decisions of the SSH tab's layout, without widgets: which body the tab shows for its connection state,
// the terminal's font family and size from the settings, and the terminal theme for the window's theme; and
// the terminal tabs' controller, counting into the output load they share.

#include "models/TabKind.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/state/ProviderRegistry.h"

#include "foundation/TerminalConfig.h"
#include "foundation/TerminalTheme.h"

#include <QString>

#include <memory>

namespace vardel {
class OutputLoad;
class TerminalControllerImpl;
} // namespace vardel

namespace korvane {

// What the body decision reads of the tab and its connection (SshTerminalSession) and of this device.
struct TerminalBodyInputs {
    TabKind tabType = TabKind::ssh;
    bool hasDetails = false;             // the tab carries its connection details
    bool initialized = false;            // an attempt succeeded (cleared only by a retry)
    bool credentialsWaitExpired = false; // the 8 s wait for details ran out
    bool deviceNeeded = false;           // this device must first join the private network
    bool meshStarting = false;           // the private network is coming up
    QString status = QStringLiteral("connecting");
    bool needsMesh = false;        // the host is on the private network
    bool onPrivateNetwork = false; // this device is on the private network
};

enum class TerminalBodyKind {
    waiting,  // a progress indicator with a title and a message
    device,   // the private-network add-device panel
    error,    // the ended-session or failed-attempt panel with its connect button
    terminal, // the terminal itself
};

struct TerminalBody {
    TerminalBodyKind kind = TerminalBodyKind::terminal;
    QString title;   // waiting only
    QString message; // waiting only
    friend bool operator==(const TerminalBody&, const TerminalBody&) = default;
};

// The first rule that applies: waiting for details; the private network starting; the device panel (a host
// on the private network while this device is off it, until the connection succeeds); the error panel once
// an established session has ended or an attempt failed (a first one included: its connect button is the
// retry); otherwise the terminal. `preparingTitle` and `preparingMessage` are the localized texts of the wait
// for details.
TerminalBody chooseTerminalBody(const TerminalBodyInputs& in, const QString& preparingTitle,
                                const QString& preparingMessage);

// The family the terminal uses for a "fontFamily" setting: the first non-blank comma-separated piece, else
// the default family; "menlo" and "monospace" (any case) also give the default family.
QString effectiveTerminalFontFamily(const QString& setting);
// The "fontFamily" setting, or the default family when absent.
QString terminalFontFamilySetting(const SettingsMap& settings);
// "fontSize" read as a number; 14 when absent, not a number, or not a usable size (0 or less, not finite);
// at most 128, so a stored value from elsewhere can never ask the renderer for a page-sized glyph.
double terminalFontSize(const SettingsMap& settings);

// The terminal's start configuration (80 x 24, the application's modes and limits) with the "scrollback"
// setting as its scrollback limit; the same for SSH and local terminals.
vardel::TerminalConfig terminalConfig(const SettingsMap& settings);

// The output load every terminal tab's controller counts into: the tabs share the UI thread, and each view
// paces its frames by the whole load (vardel's OutputLoad).
extern const Provider<vardel::OutputLoad> terminalOutputLoadProvider;
// A terminal tab's controller (SSH and local alike), counting into that load.
std::unique_ptr<vardel::TerminalControllerImpl> makeTerminalController(ProviderRegistry& registry,
                                                                       const vardel::TerminalConfig& config);

// The SSH tab's terminal theme: the dark or light palette, the accent cursor and selection, the font.
// Selected text is drawn in the terminal's background colour on the selection colour: an opaque shade of
// the accent that keeps it at least 3:1 (a lighter indigo on the dark theme, a deeper one on the light).
vardel::TerminalTheme sshTerminalTheme(bool dark, const SettingsMap& settings);

// Room around the grid inside every terminal view (SSH tab and local shell alike), in logical pixels: the
// first column never sits against the sidebar, and a drag that starts on it starts in the terminal.
inline constexpr double kTerminalPadding = 8;

} // namespace korvane
