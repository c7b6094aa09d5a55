#pragma once

#include "models/Host.h"
#include "models/Section.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/state/StateHolder.h"
#include "utils/Json.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class HostTabsOpener;
class HostsNotifier;
class SentryReporter;
class VaultNotifier;

struct ConnectDialogState {
    QString username;
    QString password; // exactly as typed
    bool saveCredentials = false;
    bool connecting = false;
    std::optional<QString> usernameError;
    std::optional<QString> passwordError;
    // Why the last attempt failed, shown in the dialog; cleared by the next attempt.
    std::optional<QString> failure;
};

// The holder behind ConnectDialog: typed credentials for a host without stored ones, optionally sealed into the
// vault and stored with the host, then an SSH tab in the chosen workspace with those credentials.
//
// A connect while one runs is ignored, so a second Enter opens no second tab. A locked vault with "Save
// credentials" ticked connects nothing and tells snack() why. Any other failure (the host update, the tab
// opening) is reported ("hosts" / "hosts.connectDialog"), its text kept in `failure` and told through snack(),
// and Connect is available again. Texts come from the localization scope above it. UI thread only.
class ConnectDialogNotifier : public StateHolder<ConnectDialogState> {
    Q_OBJECT
public:
    // What the dialog uses: the crash reporter, the vault and its cryptography (to seal saved credentials), the
    // hosts store, the tab list and the home screen's section (it turns to the workspaces once the tab opened).
    struct Dependencies {
        SentryReporter& reporter;
        VaultNotifier& vault;
        SodiumCryptoHolder& crypto;
        HostsNotifier& hosts;
        HostTabsOpener& tabs;
        ValueHolder<Section>& sidebar;
    };

    ConnectDialogNotifier(Dependencies deps, Host host, qint64 workspaceId, QObject* parent);

    const Host& host() const { return _host; }
    void setUsername(const QString& text);
    void setPassword(const QString& text);
    void setSaveCredentials(bool on);
    QCoro::Task<> connect();

    // The host value the tab gets: the host's identity and address with the typed user name and password
    // authentication; every other field at its default.
    static Host tabHost(const Host& host, const QString& username);

signals:
    void closeRequested();
    void snack(QString text);

private:
    template <typename F>
    void _update(F&& change)
    {
        ConnectDialogState next = state();
        change(next);
        publish(std::move(next));
    }

    Dependencies _deps;
    Host _host;
    qint64 _workspaceId;
};

} // namespace korvane
