#pragma once
// The body of a browser tab in the workspaces section: an address field whose address is stored in the tab
// and opened in the system browser; the page itself is never shown inside the application.
//
// Layout: a toolbar (40 high: an icon, the address field with the hint "Search or enter URL", and the
// "Open URL" button) and, centred below it, the opened address, or "Enter a URL to open a browser tab." while
// there is none. Made with the tab's stored address, when it has one, as the field's text and the opened
// address. The view keeps its field and opened address while the workspace canvas moves it.
//
// Open (the button, or Enter in the field) takes the field's text, trimmed (blank: nothing), puts "https://"
// in front of a text without "://" anywhere, and reads it as an address (one that does not read: nothing,
// no message). Only an absolute http or https address that names a host (UrlOpener::isOpenable) is kept: it
// becomes the opened address at once (without a password it may carry), is stored in the tab (TabsNotifier::updateBrowserTabUrl, which also
// keeps it in the tab's saved workspace entry) and is handed to the system browser, whose answer is not
// shown. Any other address ("file:///etc/passwd", "javascript://...", "ftp://...") is neither stored nor
// opened; a short notice says why (refusedNotice). A failure of the browser is reported ("workspaces" /
// "workspaces.openBrowserUrl") and never escapes the click.
//
// UI thread only; the registry must outlive the view.

#include "models/TabsState.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace korvane {

class ProviderRegistry;
class SentryReporter;
class TabsNotifier;
class UrlOpener;

class WorkspaceBrowserView : public QWidget {
    Q_OBJECT
public:
    // The notice shown for an address that is not http or https.
    static constexpr char refusedNotice[] = "Only http and https addresses can be opened.";

    // What Open makes of a typed text.
    struct Address {
        enum class Kind { nothing, openable, refused };
        Kind kind = Kind::nothing;
        QUrl url; // openable and refused only
    };
    static Address addressFor(const QString& typed);

    WorkspaceBrowserView(ProviderRegistry& registry, TerminalTab tab, QWidget* parent = nullptr);

    const TerminalTab& tab() const { return _tab; }
    QLineEdit* field() const { return _field; }
    QToolButton* openButton() const { return _openButton; }
    QLabel* addressLabel() const { return _address; }

    // Open, as the button and Enter run it.
    void open();

private:
    void _build();
    void _applyTheme();
    void _applyTexts();
    void _showOpened();

    TabsNotifier& _tabs;
    UrlOpener& _urlOpener;
    SentryReporter& _reporter;
    TerminalTab _tab;
    std::optional<QString> _opened;

    QWidget* _toolbar = nullptr;
    QLabel* _icon = nullptr;
    QLineEdit* _field = nullptr;
    QToolButton* _openButton = nullptr;
    QLabel* _address = nullptr;
};

} // namespace korvane
