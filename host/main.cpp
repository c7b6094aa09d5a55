#include "AppServices.h"
#include "KorvaneApplication.h"
#include "StartAddress.h"

#include "screens/KorvaneApp.h"

int main(int argc, char** argv)
{
    // 1. The toolkit's binding to the platform.
    KorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));

    // 2. The crash reporter first (the first member of the composition root), then everything else.
    AppServices services(crashReporterOptions());
    // From here until the services go, a failure that escapes every handler is reported, not fatal.
    const UnhandledFailureHook unhandled(app, services.reporter);

    // 3. The root view inside the state container.
    KorvaneApp root(services.registry, startAddressFromArguments(QApplication::arguments()).value_or(QUrl()));
    root.resize(1280, 800);
    root.show();
    return app.exec();
}
