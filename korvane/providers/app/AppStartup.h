#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

namespace korvane {

class AuthNotifier;
class RuntimeConfigNotifier;
class SentryReporter;
class SettingsNotifier;
class ThemeNotifier;

// What must be known before the first real screen, loaded in this order, each step awaited:
//   1. the stored theme mode            (ThemeNotifier::loadTheme)
//   2. the stored language and theme    (SettingsNotifier::loadLocal)
//   3. the runtime configuration        (RuntimeConfigNotifier::load; reports its own failures)
//   4. the stored sign-in               (AuthNotifier::checkAuth; handles a rejected token itself)
//
// A failure that escapes a step (in practice local storage) is reported as "startup" / "app.bootstrap", the
// report awaited, and the remaining steps still run: a broken preferences file must not keep the window on
// its progress indicator. When the sign-in check itself could not finish, the session leaves its starting
// state signed out. The task never fails; it completes when the sign-in check has ended.
//
// The task may outlive everything it was given (the window closes while a step waits): after every wait it
// checks `owner`, whose life bounds the holders' and the reporter's, and ends at once when it is gone.
struct StartupSteps {
    ThemeNotifier& theme;
    SettingsNotifier& settings;
    RuntimeConfigNotifier& runtimeConfig;
    AuthNotifier& auth;
    QPointer<QObject> owner;
};

QCoro::Task<> runStartupTask(StartupSteps steps, SentryReporter& reporter);

} // namespace korvane
