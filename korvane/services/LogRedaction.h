#pragma once

#include <QString>
#include <QtGlobal>

namespace korvane {

// Secrets travel in the query of some addresses: the live channel's one-time token and the web pages' one-time
// token ("token"), a sign-in's "accessToken" and "refreshToken". redactSecretQueries gives `text` with the value
// of every such query parameter, wherever an address appears in it, replaced by "[REDACTED]" (names in any case;
// a value runs to the next "&", "#", blank or quote, so a bracket or parenthesis after it goes too).
// Thread-safe.
QString redactSecretQueries(QString text);

// The process's log keeps no such secret: while a LogRedaction lives, every message (the application's own and
// Qt's, whatever its wording: a browser that cannot be started is reported with the address it was given) passes
// through redactSecretQueries before the handler installed before it writes it. One at a time, made and dropped
// on the main thread; the application object holds it for the process's life.
class LogRedaction {
public:
    LogRedaction();
    ~LogRedaction();
    LogRedaction(const LogRedaction&) = delete;
    LogRedaction& operator=(const LogRedaction&) = delete;
};

} // namespace korvane
