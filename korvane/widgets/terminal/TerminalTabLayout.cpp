/*
 * Turns a tab's state and the stored settings into decisions: the body to show, the font and size,
 * the configuration and the theme. The functions up to the provider work only on their arguments,
 * so the order of their checks is their whole logic. The theme chains the settings readers,
 * passing the raw font setting through the fallback rules. Controllers differ: they also take the
 * output load read from the registry.
 */
#include "widgets/terminal/TerminalTabLayout.h"

#include "controller/OutputLoad.h"
#include "controller/TerminalController.h"
#include "widgets/ThemeStyle.h"

#include <cmath>

namespace korvane {

TerminalBody chooseTerminalBody(const TerminalBodyInputs& in, const QString& preparingTitle,
                                const QString& preparingMessage)
{
    const bool ssh = in.tabType == TabKind::ssh;
    // Each negated term is a way out of the wait. With status "error", for example, the test is
    // false even without details, so the later rules can reach the error panel.
    const bool waitingForDetails = ssh && !in.hasDetails && !in.initialized && !in.credentialsWaitExpired &&
        !in.deviceNeeded && in.status != QLatin1String("error");
    if (waitingForDetails)
        return {TerminalBodyKind::waiting, preparingTitle, preparingMessage};
    if (in.meshStarting)
        return {TerminalBodyKind::waiting, QStringLiteral("Starting Korvane VPN"),
                QStringLiteral("Waiting for the private network to come online.")};
    // Tested before the error rule, so a host on the private network with status "error" gets the
    // device panel while this device is off it.
    if (in.status != QLatin1String("connected") && ((in.needsMesh && !in.onPrivateNetwork) || in.deviceNeeded))
        return {TerminalBodyKind::device, {}, {}};
    // An ended session, or an attempt that failed before any succeeded (a wrong password, a host key
    // refused, the network away): the panel with its connect button, so the tab can always try again.
    if (ssh && ((in.initialized && in.status == QLatin1String("disconnected")) || in.status == QLatin1String("error")))
        return {TerminalBodyKind::error, {}, {}};
    return {TerminalBodyKind::terminal, {}, {}};
}

QString effectiveTerminalFontFamily(const QString& setting)
{
    QString family;
    for (const QString& piece : setting.split(QLatin1Char(','))) {
        // For ", Fira Code, Menlo" the first piece trims to nothing and is skipped, and the second
        // ends the loop as "Fira Code".
        family = piece.trimmed();
        if (!family.isEmpty())
            break;
    }
    if (family.isEmpty() || family.compare(QLatin1String("menlo"), Qt::CaseInsensitive) == 0 ||
        family.compare(QLatin1String("monospace"), Qt::CaseInsensitive) == 0)
        return defaultTerminalFontFamily();
    return family;
}

QString terminalFontFamilySetting(const SettingsMap& settings)
{
    const auto it = settings.constFind(QStringLiteral("fontFamily"));
    // A setting stored as blank text is returned as it is; effectiveTerminalFontFamily() replaces
    // it later.
    return it == settings.constEnd() ? defaultTerminalFontFamily() : it.value();
}

double terminalFontSize(const SettingsMap& settings)
{
    constexpr double fallback = 14;
    const auto it = settings.constFind(QStringLiteral("fontSize"));
    if (it == settings.constEnd())
        return fallback;
    bool ok = false;
    const double size = it.value().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(size) || size <= 0)
        return fallback;
    return std::min(size, 128.0);
}

vardel::TerminalConfig terminalConfig(const SettingsMap& settings)
{
    const auto scrollback = settings.constFind(QStringLiteral("scrollback"));
    // Null means that the setting is absent, which keeps it distinct from one stored as empty
    // text.
    if (scrollback == settings.constEnd())
        return vardel::applicationTerminalConfig(nullptr);
    const QString text = scrollback.value();
    return vardel::applicationTerminalConfig(&text);
}

const Provider<vardel::OutputLoad> terminalOutputLoadProvider{
    "terminalOutputLoadProvider", [](ProviderRegistry&) { return std::make_unique<vardel::OutputLoad>(); }};

std::unique_ptr<vardel::TerminalControllerImpl> makeTerminalController(ProviderRegistry& registry,
                                                                       const vardel::TerminalConfig& config)
{
    return std::make_unique<vardel::TerminalControllerImpl>(
        config, vardel::qtTextInputPlatform(), vardel::makeQtOneShotTimer(), registry.read(terminalOutputLoadProvider));
}

vardel::TerminalTheme sshTerminalTheme(bool dark, const SettingsMap& settings)
{
    vardel::TerminalTheme theme;
    theme.palette = dark ? vardel::ColorPalette::dark() : vardel::ColorPalette::light();
    theme.cursorTheme = vardel::CursorTheme{};
    const QColor selection = terminalSelectionColor(dark ? buildDarkTheme() : buildLightTheme());
    theme.selectionTheme = vardel::SelectionTheme{vardel::DynamicColor::fixed(selection), std::nullopt};
    theme.fontFamily = effectiveTerminalFontFamily(terminalFontFamilySetting(settings));
    theme.fontSize = terminalFontSize(settings);
    return theme;
}

} // namespace korvane
