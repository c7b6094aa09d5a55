#pragma once

#include "providers/state/StateHolder.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

namespace korvane {

class ApiService;
class SentryReporter;
class StorageService;
class ThemeNotifier;

// The account's settings, a map of text to text. The keys read here: "application_language" (interface
// language), "application_theme" ("light" or dark), "terminalDefaultLayout" ("grid" or tabs) and "fontSize";
// whatever else the account service sends is carried along for the views that read it.
using SettingsMap = QMap<QString, QString>;

// The settings state holder; empty at creation, never cleared (not even on sign-out). Every change publishes
// a new map. The language and theme are also kept on this device. UI thread only.
class SettingsNotifier : public StateHolder<SettingsMap> {
public:
    SettingsNotifier(ApiService& api, StorageService& storage, ThemeNotifier& theme,
                     ValueHolder<QString>& hostTerminalLayout, SentryReporter& reporter, QObject* parent = nullptr);

    // Merges the locally stored language and theme into the map (nothing is written back). A storage failure
    // reaches the caller.
    QCoro::Task<> loadLocal();
    // GET "/settings" and applyRemote() with the answer's values in text form. Never fails: a failure is
    // reported ("settings" / "settings.fetch") and the state stays.
    QCoro::Task<> fetch();
    // PUT "/settings" with the changes, then applyRemote() with them. A failed request reaches the caller with
    // the state unchanged.
    QCoro::Task<> update(SettingsMap changes);
    // Merges pushed or fetched values: publishes the merged map, then stores a non-empty language and theme
    // from the changes (the theme is also applied to the theme mode), then resets the hosts section's layout to
    // the account's default. Empty changes do nothing. A storage failure reaches the caller after the map has
    // been published.
    QCoro::Task<> applyRemote(SettingsMap changes);

    // "fontSize" as a decimal number; 14 when absent or unparsable.
    double fontSize() const;
    // Current size + delta, clamped to 8..32, truncated; sent through update() only when it differs from the
    // current size truncated.
    QCoro::Task<> bumpFontSize(int delta);
    // update() with "14" unless the current size truncated is 14.
    QCoro::Task<> resetFontSize();
    // "grid" when the setting is exactly "grid", otherwise "tabs".
    QString terminalDefaultLayout() const;

private:
    void _syncTerminalLayout();

    ApiService& _api;
    StorageService& _storage;
    ThemeNotifier& _theme;
    ValueHolder<QString>& _hostTerminalLayout;
    SentryReporter& _reporter;
};

// The terminal font family used when no configured one is usable: "Consolas" on Windows; on other systems
// the monospaced family every install of this build has ("DejaVu Sans Mono").
QString defaultTerminalFontFamily();

} // namespace korvane
