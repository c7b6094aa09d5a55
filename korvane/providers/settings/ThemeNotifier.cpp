/*
 * Turns the theme's text into a mode, where anything but an exact "light" is dark. applyTheme()
 * only publishes, loadTheme() reads and then publishes, and setTheme() publishes and then stores.
 */
#include "providers/settings/ThemeNotifier.h"

#include "services/StorageService.h"

#include <QPointer>

namespace korvane {

ThemeNotifier::ThemeNotifier(StorageService& storage, QObject* parent)
    : StateHolder<ThemeMode>(ThemeMode::Dark, parent)
    , _storage(storage)
{}

ThemeMode ThemeNotifier::modeFor(const std::optional<QString>& theme)
{
    return theme && *theme == QLatin1String("light") ? ThemeMode::Light : ThemeMode::Dark;
}

void ThemeNotifier::applyTheme(const std::optional<QString>& theme)
{
    publish(modeFor(theme));
}

QCoro::Task<> ThemeNotifier::loadTheme()
{
    QPointer<StateHolderBase> self(this);
    const std::optional<QString> stored = co_await _storage.getTheme();
    if (!self)
        co_return;
    applyTheme(stored);
}

QCoro::Task<> ThemeNotifier::setTheme(QString theme)
{
    // The text stored below comes from the mode, not from the argument: "Light" with a capital
    // publishes Dark and stores "dark".
    applyTheme(theme);
    // Nothing of this holder is touched after the wait.
    co_await _storage.setTheme(mode() == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark"));
}

} // namespace korvane
