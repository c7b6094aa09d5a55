#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <functional>

#include <nlohmann/json.hpp>

// Facilities that the sign-in state and the root view drive but that are built elsewhere: the live channel,
// the tab list and the private-network device list. Each is an interface that the composition root fills
// in SessionSeams once its implementation exists; while a slot is empty the step that would use it is left
// out (and says so in the log), it is never pretended to have worked.

// The one live channel to the account service.
class LiveChannel {
public:
    virtual ~LiveChannel();

    // Keeps the sign-in token as wanted and opens the channel; nothing while a channel is open.
    virtual void connect(const QString& token) = 0;
    // Stops the channel and every reconnect.
    virtual void disconnect() = 0;

    // Handler slots, assignable; a later assignment replaces the earlier handler.
    std::function<void(const QMap<QString, QString>& settings)> onSettingsChanged;
    std::function<void(const nlohmann::ordered_json& notice)> onMaintenanceNoticeChanged;
    std::function<void(const QString& message)> onDeviceRevoked;
};

// The open tabs of both sections.
class TabList {
public:
    virtual ~TabList();
    // Empties the tab list; backend sessions are not deleted. Never fails.
    virtual void clear() = 0;
};

// The private-network device list.
class MachinesRefresher {
public:
    virtual ~MachinesRefresher();
    // GET "/machines" and replace the list; a failure reaches the caller.
    virtual QCoro::Task<> fetch() = 0;
};

// The slots. Not owned: the composition root keeps the implementations alive longer than the registry, and
// fills the slots before the registry makes the sign-in state or the root view (they install their handlers
// on the live channel once, when they are made).
struct SessionSeams {
    LiveChannel* liveChannel = nullptr;
    TabList* tabs = nullptr;
    MachinesRefresher* machines = nullptr;
};
