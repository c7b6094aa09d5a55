#pragma once

#include "services/LogRedaction.h"

#include <QApplication>

namespace korvane {

class SentryReporter;

// The application object of the host. Its notify() is the last handler of the program: a failure that
// escapes an event handler or a slot is caught there, reported through the crash reporter without the
// feature and operation tags (SentryReporter::captureUnhandled), and the program goes on running; the
// event counts as not handled. Without a reporter the failure is dropped with a warning that names no text
// of it (the text may hold anything). While it lives, the process's messages keep no secret of an address's query
// (LogRedaction): Qt's own included, such as the one naming the page a missing browser was to open.
class HostApplication final : public QApplication {
    Q_OBJECT
public:
    HostApplication(int& argc, char** argv);

    // The reporter must outlive its installation; UnhandledFailureHook keeps that paired.
    void setUnhandledFailureReporter(SentryReporter* reporter) noexcept { _reporter = reporter; }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    SentryReporter* _reporter = nullptr;
    LogRedaction _redaction;
};

// Installs a reporter for the failures that escape every handler for as long as this object lives.
class UnhandledFailureHook {
public:
    UnhandledFailureHook(HostApplication& app, SentryReporter& reporter) noexcept
        : _app(app)
    {
        _app.setUnhandledFailureReporter(&reporter);
    }
    ~UnhandledFailureHook() { _app.setUnhandledFailureReporter(nullptr); }
    UnhandledFailureHook(const UnhandledFailureHook&) = delete;
    UnhandledFailureHook& operator=(const UnhandledFailureHook&) = delete;

private:
    HostApplication& _app;
};

} // namespace korvane
