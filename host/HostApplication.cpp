/*
 * Passes exceptions that escape Qt event handlers to the crash reporter instead of letting them
 * unwind through the event loop.
 */
#include "HostApplication.h"

#include "services/SentryReporter.h"

#include <exception>

namespace korvane {

HostApplication::HostApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{}

bool HostApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (_reporter)
            _reporter->captureUnhandled(std::current_exception());
        else
            qWarning("A failure escaped every handler before the crash reporter was ready; it was dropped");
        // False tells the sender that the event was not handled.
        return false;
    }
}

} // namespace korvane
