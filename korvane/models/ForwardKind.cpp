/*
 * Translates a rule's type between its text and ForwardKind. forwardTypeOf reads the text and
 * ForwardType::name gives it back, both relying on the words of forwardKindName, so the two
 * directions agree.
 */
#include "models/ForwardKind.h"

#include "models/JsonFields.h"

namespace korvane {

QString ForwardType::name() const
{
    return kind == ForwardKind::unknown ? unknownName : forwardKindName(kind);
}

ForwardType forwardTypeOf(const Json& rule)
{
    const std::optional<QString> text = json_fields::optionalText(rule, "type");
    if (!text)
        return {};
    // The match is exact: "Local" is no known kind. The compiler checks the switches but not this
    // list, so a new kind left out here would be read as unknown.
    for (const ForwardKind kind : {ForwardKind::local, ForwardKind::remote, ForwardKind::dynamic})
        if (*text == forwardKindName(kind))
            return {kind, {}};
    // A type "udp" becomes unknown with "udp" kept, and name() returns "udp" again.
    return {ForwardKind::unknown, *text};
}

QString forwardKindName(ForwardKind kind)
{
    switch (kind) {
    case ForwardKind::local:
        return QStringLiteral("local");
    case ForwardKind::remote:
        return QStringLiteral("remote");
    case ForwardKind::dynamic:
        return QStringLiteral("dynamic");
    case ForwardKind::unknown:
        return QString();
    }
    return QString(); // not reached: every kind returns above
}

bool listensHere(ForwardKind kind)
{
    switch (kind) {
    case ForwardKind::local:
    case ForwardKind::dynamic:
    case ForwardKind::unknown:
        return true;
    case ForwardKind::remote:
        return false;
    }
    return true; // not reached: every kind returns above
}

QString forwardKindLabel(ForwardKind kind)
{
    switch (kind) {
    case ForwardKind::local:
    case ForwardKind::unknown:
        return QStringLiteral("Local Forward");
    case ForwardKind::remote:
        return QStringLiteral("Remote Forward");
    case ForwardKind::dynamic:
        return QStringLiteral("Dynamic SOCKS");
    }
    return QString(); // not reached: every kind returns above
}

} // namespace korvane
