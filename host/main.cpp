#include "AppServices.h"
#include "StartAddress.h"

#include "screens/KorvaneApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // 1. The toolkit's binding to the platform.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));

    // 2. The crash reporter first (the first member of the composition root), then everything else.
    AppServices services(crashReporterOptions());

    // 3. The root view inside the state container.
    KorvaneApp root(services.registry, startAddressFromArguments(QApplication::arguments()).value_or(QUrl()));
    root.resize(1280, 800);
    root.show();
    return app.exec();
}
