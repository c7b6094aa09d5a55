#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace korvane {

// A section of the home screen's sidebar: what the work area shows. Decided with a `switch` without `default`,
// so that a new section is a compile error wherever it must be handled. The text form exists only at the
// edges: the pseudo tab ids ("content-<section>", "grid-<section>") and the localized catalogue's keys.
enum class Section {
    dashboard,
    workspaces,
    hosts,
    snippets,
    portForwarding,
    keys,
    devices,
    teams,
    knownHosts,
};

// The sections in the sidebar's order.
inline constexpr std::array<Section, 9> kSidebarSections{
    Section::dashboard, Section::workspaces, Section::hosts, Section::snippets,   Section::portForwarding,
    Section::keys,      Section::devices,    Section::teams, Section::knownHosts,
};

// The text of a section: "dashboard", "workspaces", "hosts", "snippets", "portForwarding", "keys", "machines",
// "teams" or "knownHosts".
QString sectionToText(Section section);
// The section of a text; none for a text that names no section.
std::optional<Section> sectionFromText(QStringView text);

} // namespace korvane
