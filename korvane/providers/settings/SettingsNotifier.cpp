/*
 * Keeps the settings map and merges into it what this device has stored, what the account service
 * answers and what is changed or pushed. fetch() and update() both end in applyRemote(), which
 * publishes first and then writes to storage; loadLocal() merges without writing back. A completed
 * merge also brings the hosts section's layout in line. Coroutines that use the holder after a
 * wait test a QPointer first, since it may be gone by then.
 */
#include "providers/settings/SettingsNotifier.h"

#include "models/JsonFields.h"
#include "models/RuntimeConfig.h"
#include "providers/settings/ThemeNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

const QString kLanguage = QStringLiteral("application_language");
const QString kTheme = QStringLiteral("application_theme");
const QString kLayout = QStringLiteral("terminalDefaultLayout");
const QString kFontSize = QStringLiteral("fontSize");
constexpr double kDefaultFontSize = 14;

} // namespace

SettingsNotifier::SettingsNotifier(ApiService& api, StorageService& storage, ThemeNotifier& theme,
                                   ValueHolder<QString>& hostTerminalLayout, SentryReporter& reporter, QObject* parent)
    : StateHolder<SettingsMap>(SettingsMap{}, parent)
    , _api(api)
    , _storage(storage)
    , _theme(theme)
    , _hostTerminalLayout(hostTerminalLayout)
    , _reporter(reporter)
{}

QCoro::Task<> SettingsNotifier::loadLocal()
{
    QPointer<StateHolderBase> self(this);
    const std::optional<QString> language = co_await _storage.getLanguage();
    if (!self)
        co_return;
    const std::optional<QString> theme = co_await _storage.getTheme();
    if (!self)
        co_return;
    SettingsMap local;
    if (language && !language->isEmpty())
        local.insert(kLanguage, *language);
    if (theme && !theme->isEmpty())
        local.insert(kTheme, *theme);
    if (local.isEmpty())
        co_return;
    // The stored values replace those already in the map, so this has to run before fetch() if the
    // account's values are to win. The theme mode is left alone here; ThemeNotifier::loadTheme()
    // reads the stored theme itself.
    SettingsMap next = state();
    next.insert(local);
    publish(std::move(next));
    _syncTerminalLayout();
}

QCoro::Task<> SettingsNotifier::fetch()
{
    QPointer<StateHolderBase> self(this);
    co_await catchAndReport(_reporter, QStringLiteral("settings"), QStringLiteral("settings.fetch"), this,
                            [this, self]() -> QCoro::Task<> {
                                const Json answer = co_await _api.get(QStringLiteral("/settings"));
                                if (!self)
                                    co_return;
                                SettingsMap fetched;
                                for (auto it = answer.begin(); it != answer.end(); ++it)
                                    fetched.insert(QString::fromStdString(it.key()), json_fields::textForm(it.value()));
                                // A storage failure in here is caught and reported as well, but
                                // the merged map has been published by then.
                                co_await applyRemote(std::move(fetched));
                            });
}

QCoro::Task<> SettingsNotifier::update(SettingsMap changes)
{
    QPointer<StateHolderBase> self(this);
    Json body = Json::object();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        body[it.key().toStdString()] = it.value().toStdString();
    // The request goes first, so a failure leaves the map and the storage untouched. `changes` is
    // still needed afterwards, which is why the body is a copy.
    co_await _api.put(QStringLiteral("/settings"), std::move(body));
    if (!self)
        co_return;
    co_await applyRemote(std::move(changes));
}

QCoro::Task<> SettingsNotifier::applyRemote(SettingsMap changes)
{
    if (changes.isEmpty())
        co_return;
    QPointer<StateHolderBase> self(this);
    SettingsMap next = state();
    // Changed keys are replaced and the others stay: a font size of "16" merged into "14" and a
    // dark theme gives "16" and dark.
    next.insert(changes);
    publish(std::move(next));

    // Taken from the changes, not from the merged map, so a change of the font size alone does not
    // store the language and theme again.
    const QString language = changes.value(kLanguage);
    if (!language.isEmpty()) {
        co_await _storage.setLanguage(language);
        if (!self)
            co_return;
    }
    const QString theme = changes.value(kTheme);
    if (!theme.isEmpty()) {
        co_await _storage.setTheme(theme);
        if (!self)
            co_return;
        // Comes after the store, so when setTheme() throws, neither the theme mode nor the layout
        // changes.
        _theme.applyTheme(theme);
    }
    if (!self)
        co_return;
    _syncTerminalLayout();
}

double SettingsNotifier::fontSize() const
{
    bool ok = false;
    const double size = state().value(kFontSize, QStringLiteral("14")).toDouble(&ok);
    return ok && std::isfinite(size) ? size : kDefaultFontSize;
}

QCoro::Task<> SettingsNotifier::bumpFontSize(int delta)
{
    const double current = fontSize();
    // With a delta of 1, 14.5 becomes 15.5 and 15 is sent, while 32 stays 32 and sends nothing. A
    // size of 40 is outside the range, so either direction sends 32.
    const double next = std::trunc(std::clamp(current + delta, 8.0, 32.0));
    if (next == std::trunc(current))
        co_return;
    SettingsMap changes;
    changes.insert(kFontSize, QString::number(static_cast<int>(next)));
    co_await update(std::move(changes));
}

QCoro::Task<> SettingsNotifier::resetFontSize()
{
    // A size of "14.6" counts as 14 here and is left as it is.
    if (std::trunc(fontSize()) == kDefaultFontSize)
        co_return;
    SettingsMap changes;
    changes.insert(kFontSize, QStringLiteral("14"));
    co_await update(std::move(changes));
}

QString SettingsNotifier::terminalDefaultLayout() const
{
    return state().value(kLayout) == QLatin1String("grid") ? QStringLiteral("grid") : QStringLiteral("tabs");
}

void SettingsNotifier::_syncTerminalLayout()
{
    const QString layout = terminalDefaultLayout();
    // If the layout was set to "grid" elsewhere while the account says "tabs", the next completed
    // merge puts it back, even one of the font size alone.
    if (_hostTerminalLayout.value() != layout)
        _hostTerminalLayout.set(layout);
}

QString defaultTerminalFontFamily()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Consolas");
#else
    return QStringLiteral("DejaVu Sans Mono");
#endif
}

} // namespace korvane
