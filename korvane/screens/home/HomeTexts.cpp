/*
 * Finds the localized texts for a home screen view and turns a catalogue key held as a string into
 * its text. A caller gets the texts from homeTexts and passes them to homeText with the key, so no
 * language is stored here.
 */
#include "screens/home/HomeTexts.h"

#include "l10n/LocalizationScope.h"

#include <QMap>

#include <functional>
#include <memory>

namespace korvane {

const AppLocalizations& homeTexts(const QObject* view)
{
    return localizationsOrEnglish(view);
}

QString homeText(const AppLocalizations& texts, const QString& key)
{
    using Getter = std::function<QString(const AppLocalizations&)>;
    // Built once, on the first call. It holds getters and not strings, so the one map serves
    // whichever language is passed in.
    static const QMap<QString, Getter> getters{
        {QStringLiteral("dashboard"), &AppLocalizations::dashboard},
        {QStringLiteral("workspace"), &AppLocalizations::workspace},
        {QStringLiteral("hosts"), &AppLocalizations::hosts},
        {QStringLiteral("myNetwork"), &AppLocalizations::myNetwork},
        {QStringLiteral("sshKeys"), &AppLocalizations::sshKeys},
        {QStringLiteral("snippets"), &AppLocalizations::snippets},
        {QStringLiteral("portForwarding"), &AppLocalizations::portForwarding},
        {QStringLiteral("knownHosts"), &AppLocalizations::knownHosts},
        {QStringLiteral("teams"), &AppLocalizations::teams},
        {QStringLiteral("addHost"), &AppLocalizations::addHost},
        {QStringLiteral("addDevice"), &AppLocalizations::addDevice},
        {QStringLiteral("addSshKey"), &AppLocalizations::addSshKey},
        {QStringLiteral("addSnippet"), &AppLocalizations::addSnippet},
        {QStringLiteral("addRule"), &AppLocalizations::addRule},
        {QStringLiteral("createTeam"), &AppLocalizations::createTeam},
    };
    // A key without an entry gives a null QString instead of failing, so a new key shows nothing
    // until the map has it.
    const auto it = getters.constFind(key);
    return it == getters.cend() ? QString() : (*it)(texts);
}

} // namespace korvane
