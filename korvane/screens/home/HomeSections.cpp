/*
 * Finds panels directly by section, and dialog openers by walking the sections in key order to the
 * first that has one.
 */
#include "screens/home/HomeSections.h"

namespace korvane {

void HomeSections::add(Section section, HomeSection parts)
{
    // Replaces the whole entry: parts from an earlier add are dropped, not merged.
    _sections.insert(section, std::move(parts));
}

HomePanelFactory HomeSections::panel(Section section) const
{
    // A section never added gives a default entry, so an empty function.
    return _sections.value(section).panel;
}

HomeTabPanelFactory HomeSections::tabPanel(Section section) const
{
    return _sections.value(section).tabPanel;
}

HomeDialogOpener HomeSections::addDialog(const QString& addType) const
{
    for (const HomeSection& section : _sections) {
        // A missing type gives an empty function, which tests false.
        if (const HomeDialogOpener opener = section.addDialogs.value(addType))
            return opener;
    }
    return {};
}

HostAtAddressOpener HomeSections::hostAtAddress() const
{
    // If two sections bring one, the lower key wins.
    for (const HomeSection& section : _sections) {
        if (section.hostAtAddress)
            return section.hostAtAddress;
    }
    return {};
}

} // namespace korvane
