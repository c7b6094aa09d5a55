#pragma once

#include "models/HostOs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

struct Host;

// One built-in blocked-command rule. `key` is "<system>.<group key>.<rule key>", the value a grant stores in
// "blocked_command_keys"; `patterns` are lower case.
struct CommandRestrictionRule {
    QString key;
    HostOs os = HostOs::linux; // never unknown
    QString group;
    QString label;
    QStringList patterns;
};

// What a typed command hit: the rule's label (or the custom pattern) and the pattern that matched.
struct CommandRestrictionMatch {
    QString label;
    QString pattern;
    friend bool operator==(const CommandRestrictionMatch&, const CommandRestrictionMatch&) = default;
};

// The built-in rule table of shared team hosts and the matcher of typed command lines.
//
// This is a client-side check of what the member types into the terminal of a shared host, so that a
// matching line is not sent; it enforces nothing on the host (the host-side policy that team provisioning
// installs does). The table (Linux, then macOS, then Windows; ten groups each) is kept as data in
// services/data/command_restrictions.json and read once; its order decides which rule is reported when several
// would match. Static members only; UI thread.
class CommandRestrictionsService {
public:
    CommandRestrictionsService() = delete;

    // The whole table in order.
    static const QList<CommandRestrictionRule>& rules();

    // The rules of the host's system (hostOsOf, then rulesOs: an unknown system gets the Linux rules) in table
    // order.
    static QList<CommandRestrictionRule> rulesForOs(const std::optional<QString>& os);

    // The first blocked built-in rule of the host's system (in table order, pattern order), then the first
    // custom pattern, that the typed line hits; none when the host's restrictions are off or nothing hits.
    static std::optional<CommandRestrictionMatch> match(const Host& host, const QString& command);

    // Lower case, white-space runs to one blank, the word "sudo" followed by white space removed, trimmed.
    static QString _normalizeCommand(const QString& text);
    // A pattern with a blank, "/" or "-" matches as a substring; any other must occur as a whole token
    // (bounded by the ends or by characters other than a-z, 0-9, "_", "-").
    static bool _matchesPattern(const QString& normalizedCommand, const QString& pattern);
};

} // namespace korvane
