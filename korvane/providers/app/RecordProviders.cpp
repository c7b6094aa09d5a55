// The providers of the account record stores, the team-host policy services, the update check and the web
// portal (declared in AppProviders.h).

#include "config/AppConfig.h"
#include "providers/app/AppProviders.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/settings/UpdateNotifier.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/vault/VaultBackedItemOpener.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/UpdateCheck.h"
#include "services/UrlOpener.h"
#include "services/VaultItemOpener.h"
#include "services/WebPortalService.h"

namespace korvane {

namespace {

// The tab list closes a deleted host's tabs; a test may hand in its own closer instead.
HostTabsCloser* closer(ProviderRegistry& r)
{
    // A closer that was handed in wins over the tab list; tryRead gives null when there is none,
    // and the lookup goes on.
    if (HostTabsCloser* own = r.tryRead(hostTabsCloserProvider))
        return own;
    // This may be null as well, in a set-up without a tab list; the hosts holder is then built
    // with no closer.
    return r.tryRead(tabsProvider);
}

} // namespace

// Keys and snippets both take this opener, so their items are opened through the same vault
// holder. Making it also makes the vault and crypto holders if they do not exist yet.
const Provider<VaultItemOpener> vaultItemOpenerProvider{
    "vaultItemOpenerProvider", [](ProviderRegistry& r) {
        return std::make_unique<VaultBackedItemOpener>(r.read(vaultProvider), r.read(sodiumCryptoServiceProvider));
    }};
// Has a name and no builder: there is a value only where one is handed in, which is why closer()
// asks with tryRead and falls back to the tab list.
const Provider<HostTabsCloser> hostTabsCloserProvider{"hostTabsCloserProvider"};

// closer(r) runs once, while the hosts holder is being made, so a closer handed in later does not
// reach a holder that already exists.
const Provider<HostsNotifier> hostsProvider{
    "hostsProvider", [](ProviderRegistry& r) {
        return std::make_unique<HostsNotifier>(r.read(apiServiceProvider), r.read(sentryReporterProvider), closer(r));
    }};

// Groups take neither a closer, as the hosts do, nor an item opener, as the keys and snippets do.
const Provider<GroupsNotifier> groupsProvider{"groupsProvider", [](ProviderRegistry& r) {
                                                  return std::make_unique<GroupsNotifier>(
                                                      r.read(apiServiceProvider), r.read(sentryReporterProvider));
                                              }};

const Provider<KeysNotifier> keysProvider{"keysProvider", [](ProviderRegistry& r) {
                                              return std::make_unique<KeysNotifier>(r.read(apiServiceProvider),
                                                                                    r.read(sentryReporterProvider),
                                                                                    r.read(vaultItemOpenerProvider));
                                          }};

const Provider<SnippetsNotifier> snippetsProvider{"snippetsProvider", [](ProviderRegistry& r) {
                                                      return std::make_unique<SnippetsNotifier>(
                                                          r.read(apiServiceProvider), r.read(sentryReporterProvider),
                                                          r.read(vaultItemOpenerProvider));
                                                  }};

// The tab connections take this service with tryRead and accept null for it, so they do not insist
// on its being there.
const Provider<TeamRuntimeAuditService> teamRuntimeAuditServiceProvider{
    "teamRuntimeAuditServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<TeamRuntimeAuditService>(r.read(apiServiceProvider), r.read(sentryReporterProvider));
    }};

const Provider<WebPortalService> webPortalServiceProvider{"webPortalServiceProvider", [](ProviderRegistry& r) {
                                                              return std::make_unique<WebPortalService>(
                                                                  r.read(apiServiceProvider), r.read(urlOpenerProvider),
                                                                  r.read(sentryReporterProvider));
                                                          }};

// The base address is taken from the API service at the moment the check is made, so that service
// is always made first.
const Provider<UpdateCheck> updateCheckProvider{
    "updateCheckProvider",
    [](ProviderRegistry& r) { return std::make_unique<UpdateCheck>(r.read(apiServiceProvider).baseUrl()); }};

// Goes through updateCheckProvider and not straight to the API service, so a check handed in for
// that provider is the one the holder uses.
const Provider<UpdateNotifier> updateProvider{
    "updateProvider", [](ProviderRegistry& r) {
        auto notifier = std::make_unique<UpdateNotifier>(r.read(updateCheckProvider), r.read(urlOpenerProvider),
                                                         AppConfig::downloadUrl(), r.read(sentryReporterProvider));
        notifier->readInstalledVersion(); // the footer's version shows from the first frame
        return notifier;
    }};

} // namespace korvane
