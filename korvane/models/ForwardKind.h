#pragma once

#include "utils/Json.h"

#include <QString>

namespace korvane {

// What a port-forwarding rule forwards. Decided with a `switch` without `default`, so that a new kind is a
// compile error wherever it must be handled. The text form exists only at the edge: a rule record's "type".
enum class ForwardKind {
    local,   // "local": listens on this computer, each connection carried through the server to a target
    remote,  // "remote": the server listens, each connection carried back to a port of this computer
    dynamic, // "dynamic": a SOCKS proxy on this computer, each connection carried to the target its client names
    unknown, // a type text this build does not know: started as a local forward
};

// A rule's type as listed: its kind, and for a kind this build does not know the listed text, so that the rule
// is sent back and recorded with its own text.
struct ForwardType {
    ForwardKind kind = ForwardKind::local;
    QString unknownName; // kind unknown: the listed "type"

    // The text of the rule's "type": the kind's name, or the listed text of an unknown kind.
    QString name() const;
    bool operator==(const ForwardType&) const = default;
};

// A rule record's "type": absent (or null) is local; "local", "remote" and "dynamic" their kinds; any other text
// (the empty one too) unknown with that text. A value that is not a text fails with JsonTypeError.
ForwardType forwardTypeOf(const Json& rule);
// "local", "remote" or "dynamic"; unknown: the empty text (its text is the rule's own, ForwardType::name).
QString forwardKindName(ForwardKind kind);
// The forward listens on this computer: local, dynamic and unknown ones; a remote forward listens on the server.
bool listensHere(ForwardKind kind);
// The kind in the forwarding service's messages and audit events: "Local Forward" (an unknown kind too),
// "Remote Forward" or "Dynamic SOCKS".
QString forwardKindLabel(ForwardKind kind);

} // namespace korvane
