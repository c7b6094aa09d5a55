#pragma once

#include <QString>

namespace korvane {

class ApiService;

// The account's event log: connection events of terminal and SFTP sessions, posted to the account service as
// {"level", "action", "details"} with POST "/logs/event", fire and forget.
//
// Every call returns at once, without waiting for the request. The answer is ignored and every failure of the
// request is swallowed: no report, no retry; callers are never told. The REST client must outlive the posts
// this service starts (the registry makes it first and destroys it last); this service itself may go while a
// post is under way. UI thread only.
class LogService {
public:
    explicit LogService(ApiService& api);

    // Level "error", the action unchanged.
    void error(const QString& action, const QString& details);
    // Level "info", the action prefixed "[SSH] ".
    void ssh(const QString& action, const QString& details);
    // Level "info", the action prefixed "[SFTP] ".
    void sftp(const QString& action, const QString& details);

private:
    void _send(const QString& level, const QString& action, const QString& details);

    ApiService& _api;
};

} // namespace korvane
