#pragma once

#include "utils/Json.h"

#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

namespace korvane {

// The crash reporter: the one door through which failures and navigation traces leave the program.
//
// Every report carries the failure (type, text, the stack where it was caught or the one the caller gives),
// the tags "feature" (the area, e.g. "auth") and "operation" (dotted, e.g. "auth.login"), the breadcrumbs
// recorded so far, and, for a non-empty context, one context block "korvane" with the redacted context.
// Redaction looks at top-level keys only (see _sanitizeContext); nested lists and maps pass unchanged.
//
// Delivery: a SentryTransport takes each finished event. The application's reporter sends envelopes over
// HTTP to the address derived from the build's key (KORVANE_BUILD_SENTRY_DSN); without a valid key it has
// no transport and nothing leaves the machine. Tests hand in a transport of their own (tests/support).
//
// Ownership: built once by the composition root (after the application object) and passed by reference; it
// must outlive every task that reports through it. Threading: UI thread only. Reporting never throws.

// A context map: keys in the caller's order; values null, numbers, booleans, texts, lists, maps, or other
// values (dates, URLs, ...), which are sent as their text form.
using SentryContext = QList<std::pair<QString, QVariant>>;

struct SentryOptions {
    QString dsn; // empty: reports go nowhere
    QString environment = QStringLiteral("production");
    QString release;                 // "korvane@<version>" when empty
    double tracesSampleRate = 0.2;   // kept for the service's project settings; this client sends no traces
    double profilesSampleRate = 0.1; // likewise: no profiles are sent
    int maxBreadcrumbs = 100;
};

// The parts of a project key "<scheme>://<public key>@<host>[:port][/path]/<project id>".
struct SentryDsn {
    QString publicKey; // 32 hexadecimal digits
    QString projectId;
    QUrl envelopeUrl; // <scheme>://<host>[:port][/path]/api/<project id>/envelope/
    QString dsn;      // the key as given

    // Nothing for an empty or malformed key (why in *why).
    static std::optional<SentryDsn> parse(const QString& dsn, QString* why = nullptr);
};

struct SentryBreadcrumb {
    QString category;
    QString message;
    Json data;           // already redacted
    QDateTime timestamp; // UTC
    QString level = QStringLiteral("info");
};

struct SentryEvent {
    QString eventId;     // 32 lower-case hex digits
    QDateTime timestamp; // UTC
    QString level = QStringLiteral("error");
    QString environment;
    QString release;
    QString exceptionType;  // demangled C++ type of the failure
    QString exceptionValue; // its text
    QStringList stackTrace; // innermost first
    std::optional<QString> feature;
    std::optional<QString> operation;
    std::optional<Json> korvaneContext; // the redacted context, only when one was given
    QList<SentryBreadcrumb> breadcrumbs;

    // The event as the error-tracking service reads it.
    Json toJson() const;
};

// Takes finished events. send() returns at once and never throws: a report is complete when the transport has
// taken it, not when it has been delivered. Delivery, if any, runs in the background, belongs to the transport
// and ends with it; nothing waits for it, so destroying a transport resumes nobody.
class SentryTransport {
public:
    virtual ~SentryTransport() = default;
    virtual void send(SentryEvent event) noexcept = 0;
};

// Posts each event as an envelope to the project's envelope address, with a deadline of its own. Posts still
// under way when the transport is destroyed are dropped.
class HttpSentryTransport final : public SentryTransport {
public:
    explicit HttpSentryTransport(SentryDsn dsn, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    ~HttpSentryTransport() override;

    void send(SentryEvent event) noexcept override;

    // The envelope bytes for one event: envelope header, item header, event payload, one per line.
    static QByteArray buildEnvelope(const SentryEvent& event, const SentryDsn& dsn);

private:
    SentryDsn _dsn;
    std::chrono::milliseconds _deadline;
    QNetworkAccessManager _nam;
};

class SentryReporter {
public:
    // The application's reporter: an HTTP transport when options.dsn is a valid key, otherwise none.
    explicit SentryReporter(SentryOptions options);
    // With the given transport (none: reports are built and dropped).
    SentryReporter(SentryOptions options, std::unique_ptr<SentryTransport> transport);
    ~SentryReporter();

    SentryReporter(const SentryReporter&) = delete;
    SentryReporter& operator=(const SentryReporter&) = delete;

    // Whether reports leave the program at all.
    bool isEnabled() const noexcept { return _transport != nullptr; }
    // Expires with the reporter. Work that nobody awaits takes it before its first wait and reports only
    // while it holds: when the whole set of services is torn down with requests still running, those
    // requests end on a later turn, after the reporter.
    std::weak_ptr<const bool> lifetime() const noexcept { return _life; }
    const SentryOptions& options() const noexcept { return _options; }

    // Reports and completes when the transport has taken the report (before it is delivered: a caller that
    // awaits a report never waits for the network). An empty stack trace means "the stack at this call".
    QCoro::Task<> captureException(const std::exception& error, QStringList stackTrace, QString feature,
                                   QString operation, SentryContext context = {});
    QCoro::Task<> captureException(std::exception_ptr error, QStringList stackTrace, QString feature, QString operation,
                                   SentryContext context = {});

    // The same report, not awaited.
    void captureCaught(const std::exception& error, QString feature, QString operation, QStringList stackTrace = {},
                       SentryContext context = {}) noexcept;
    void captureCaught(std::exception_ptr error, QString feature, QString operation, QStringList stackTrace = {},
                       SentryContext context = {}) noexcept;

    // A failure that escaped every handler (for example out of an event handler, caught by the application
    // object's notify()): reported without the feature and operation tags; not awaited.
    void captureUnhandled(std::exception_ptr error) noexcept;

    // Records a breadcrumb (level "info", now in UTC, redacted data) that later reports carry.
    void addBreadcrumb(QString category, SentryContext data, QString message) noexcept;
    const std::deque<SentryBreadcrumb>& breadcrumbs() const noexcept { return _breadcrumbs; }

    // Redaction: a value whose key, in lower case, contains "password", "passphrase", "token", "secret",
    // "private_key", "credential_value", "authorization", "api_key" or "cookie" becomes "[redacted]"; null,
    // numbers, booleans and texts stay; lists and maps pass unchanged; anything else becomes its text form.
    static Json _sanitizeContext(const SentryContext& context);

private:
    struct Failure {
        QString type;
        QString text;
    };
    static Failure describe(const std::exception& error);
    static Failure describe(std::exception_ptr error);

    SentryEvent _buildEvent(Failure failure, QStringList stackTrace, std::optional<QString> feature,
                            std::optional<QString> operation, const SentryContext& context) const;
    void _deliver(SentryEvent event) noexcept;

    SentryOptions _options;
    std::unique_ptr<SentryTransport> _transport;
    std::deque<SentryBreadcrumb> _breadcrumbs;
    std::shared_ptr<const bool> _life = std::make_shared<const bool>(true);
};

} // namespace korvane
