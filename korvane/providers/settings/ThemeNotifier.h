#pragma once

#include "providers/state/StateHolder.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace korvane {

class StorageService;

enum class ThemeMode {
    Light,
    Dark,
};

// The window's theme mode, light or dark; dark at creation. Kept on this device so that the right theme
// shows at start-up before the account service has answered. UI thread only.
class ThemeNotifier : public StateHolder<ThemeMode> {
public:
    explicit ThemeNotifier(StorageService& storage, QObject* parent = nullptr);

    ThemeMode mode() const { return state(); }

    // "light" gives light; every other text, and none, gives dark. Publishes the mode.
    void applyTheme(const std::optional<QString>& theme);
    // Reads the stored theme and applies it. A storage failure reaches the caller.
    QCoro::Task<> loadTheme();
    // Applies the theme, then stores "light" or "dark" for the resulting mode. A storage failure reaches the
    // caller after the mode has been published.
    QCoro::Task<> setTheme(QString theme);

    static ThemeMode modeFor(const std::optional<QString>& theme);

private:
    StorageService& _storage;
};

} // namespace korvane
