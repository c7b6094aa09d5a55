/*
 * Maps sidebar sections to their texts and back, with the switch as the single source of the
 * texts.
 */
#include "models/Section.h"

namespace korvane {

QString sectionToText(Section section)
{
    switch (section) {
    case Section::dashboard:
        return QStringLiteral("dashboard");
    case Section::workspaces:
        return QStringLiteral("workspaces");
    case Section::hosts:
        return QStringLiteral("hosts");
    case Section::snippets:
        return QStringLiteral("snippets");
    case Section::portForwarding:
        return QStringLiteral("portForwarding");
    case Section::keys:
        return QStringLiteral("keys");
    // This text differs from the enumerator's name, so texts must not be derived from the names.
    case Section::devices:
        return QStringLiteral("machines");
    case Section::teams:
        return QStringLiteral("teams");
    case Section::knownHosts:
        return QStringLiteral("knownHosts");
    }
    return QString(); // not reached: every section returns above
}

std::optional<Section> sectionFromText(QStringView text)
{
    // Searching through sectionToText keeps both directions in step. A new section is found only
    // once it is also listed in kSidebarSections; the comparison is case-sensitive.
    for (const Section section : kSidebarSections)
        if (text == sectionToText(section))
            return section;
    return std::nullopt;
}

} // namespace korvane
