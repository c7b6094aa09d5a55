#pragma once
// A provider registry as the home screen has it, with the tab list arranged directly by the test, the
// preferences in a temporary file and the REST client pointed at `apiUrl` (a closed port unless a test needs
// the service).

#include "CrashFixtures.h"

#include "ArrangedTabs.h"
#include "AwaitTask.h"
#include "FixedDeviceIds.h"
#include "SshdFixture.h"
#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/app/AppProviders.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabConnections.h"
#include "providers/tabs/TabsNotifier.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"
#include "widgets/dialogs/HostKeyDialog.h"
#include "widgets/terminal/SshTabView.h"

#include "controller/TerminalController.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace korvane::testing {

// Every line of the engine's screen and scrollback, as text (through a selection of everything).
inline QString screenText(vardel::TerminalControllerImpl& controller)
{
    controller.selectAll();
    const QString text = controller.selectedText();
    controller.clearSelection();
    return text;
}

// A file's bytes (a key the test's tab logs in with); empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct ViewRegistry {
    // `aiPanels` makes the views' assistant panels (none: no panel) and must outlive the rig.
    explicit ViewRegistry(const QString& apiUrl = QStringLiteral("http://127.0.0.1:9/api"),
                          AiPanelMaker* aiPanels = nullptr)
        : terminalTabs(aiPanels)
    {
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        api = std::make_unique<ApiService>(apiUrl);
        preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.ini")));
        registry = std::make_unique<ProviderRegistry>();
        provideCore(*registry,
                    CoreFacilities{.reporter = reporter.get(),
                                   .preferences = preferences.get(),
                                   .secureStore = &secure,
                                   .api = api.get(),
                                   .deviceIdSources = &ids,
                                   .hostKeyAsk = &askHostKeyOverActiveWindow, // the program's own question
                                   .transcripts = &terminalTabs.transcripts,
                                   .writers = &terminalTabs.writers});
        // English texts, as the windows the views are shown in have them (the tab list's sessions read the setting).
        testwait::await(registry->read(settingsProvider)
                            .applyRemote({{QStringLiteral("application_language"), QStringLiteral("english")}}));
        tabs = std::make_unique<ArrangedTabs>(
            TabsNotifier::Dependencies{.api = *api,
                                       .reporter = *reporter,
                                       .credentials = registry->read(hostCredentialsProvider),
                                       .hostTerminalLayout = registry->read(hostTerminalLayoutProvider)});
        registry->overrideWith(tabsProvider, static_cast<TabsNotifier&>(*tabs));
    }
    // Shows the SSH tab view of `t` alone in a new window (`window` owns it; dark or light theme, the texts of
    // `locale`, English unless given), the tab list holding just that tab.
    SshTabView* showTab(std::unique_ptr<QWidget>& window, const TerminalTab& t, bool dark, QSize size,
                        const AppLocale& locale = AppLocale{QStringLiteral("en"), {}, {}})
    {
        window.reset();
        testwait::await(
            registry->read(themeProvider).setTheme(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        // A fresh connection for every view shown: the tab list ends the earlier one first.
        tabs->arrange(TabsState{});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TabsState state;
        state.tabs = {t};
        state.activeTabId = t.id;
        tabs->arrange(state);
        window = std::make_unique<QWidget>();
        new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), window.get());
        new LocalizationScope(locale, window.get());
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* view = new SshTabView(*registry, terminalTabs, *registry->read(tabConnectionsProvider).session(t.id), t,
                                    {}, window.get());
        column->addWidget(view);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get()); // the offscreen platform activates nothing by itself
        return view;
    }

    // The tab list first (its dependencies are the registry's holders), then the registry.
    ~ViewRegistry()
    {
        tabs.reset();
        registry.reset();
    }

    QTemporaryDir dir;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<ApiService> api;
    std::unique_ptr<Preferences> preferences;
    InMemorySecureStore secure;
    FixedDeviceIds ids;
    TerminalTabs terminalTabs; // the views' transcripts, writers, controllers and inserters
    std::unique_ptr<ProviderRegistry> registry;
    std::unique_ptr<ArrangedTabs> tabs;
};

// An SSH tab of the hosts section, "fixture", that logs into `sshd` with its key, on `port` when one is given
// (a closed port for an attempt that is refused).
inline TerminalTab sshdTab(const SshdFixture& sshd, const QString& id, int port = -1)
{
    TerminalTab t;
    t.id = id;
    t.host = Host(7, QStringLiteral("fixture"), sshd.host());
    t.title = QStringLiteral("fixture");
    t.type = TabKind::ssh;
    t.group = Section::hosts;
    t.credentials = Json{{"host", sshd.host().toStdString()},
                         {"port", port < 0 ? int(sshd.port()) : port},
                         {"username", sshd.user().toStdString()},
                         {"privateKey", readFile(sshd.privateKeyPath()).toStdString()}};
    return t;
}

// Trusts the host key whenever the window's tab asks (the first connection of a registry asks about the
// fixture's key; later ones find it trusted).
inline void trustHostKeysIn(QWidget* window)
{
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, poll, [window] {
        if (auto* dialog = window->findChild<HostKeyDialog*>(); dialog && dialog->isVisible())
            dialog->acceptButton()->click();
    });
    poll->start(50);
}

} // namespace korvane::testing
