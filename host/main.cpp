#include "AppServices.h"
#include "HostApplication.h"
#include "StartAddress.h"

#include "KorvaneApp.h"
#include "providers/app/AppProviders.h"
#include "providers/app/RootStateNotifier.h"
#include "widgets/ThemeStyle.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace korvane;

    // 0. "--version" answers before the toolkit starts, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("korvane %s\n", KORVANE_VERSION);
            return 0;
        }
    }

    // 1. The font list without web-font copies, then the toolkit's binding to the platform.
    leaveOutWebFontCopies();
    HostApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));
    QApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION)); // the update check compares with it

    // 2. The crash reporter first (the first member of the composition root), then everything else.
    AppServices services(crashReporterOptions());
    // From here until the services go, a failure that escapes every handler is reported, not fatal.
    const UnhandledFailureHook unhandled(app, services.reporter);

    // 3. The root view (the home screen's sections and the terminal tabs come with the services), then the
    // start-up it shows (the reset token is in place before the first choice).
    KorvaneApp root(services.registry, services.homeSections, services.terminalTabs.commands);
    root.resize(1280, 800);
    root.show();
    services.registry.read(rootStateProvider)
        .start(startAddressFromArguments(QApplication::arguments()).value_or(QString()));
    return app.exec();
}
