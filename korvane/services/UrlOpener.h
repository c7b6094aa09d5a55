#pragma once

#include <QUrl>

namespace korvane {

// Opens web addresses in the default browser.
//
// Only absolute http and https addresses that name a host are handed to the platform: an address from the
// account service or from a setting must never start a local program, open a local file or run a script in
// the browser (file:, javascript:, custom schemes). A refused address is not opened and open() answers false,
// exactly as when the platform could not open it; callers treat both as "the page did not open".
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // True when the address may be opened: scheme http or https (any case), a host, valid.
    static bool isOpenable(const QUrl& url);

    // Asks the platform to open `url` when it is openable; answers whether the page opened.
    bool open(const QUrl& url);

protected:
    // The platform's browser call; only ever given openable addresses.
    virtual bool _openInBrowser(const QUrl& url) = 0;
};

// The desktop's default browser (QDesktopServices).
class DesktopUrlOpener final : public UrlOpener {
protected:
    bool _openInBrowser(const QUrl& url) override;
};

} // namespace korvane
