/*
 * Runs the fake AI providers as a child Python process and drives them over loopback HTTP. start()
 * launches the script and polls the ready file in the temporary folder until it holds a port,
 * which goes into _port and from there into the URLs. The control helpers pass through _control(),
 * which blocks in a local event loop and hands back status and body; they turn a status outside
 * 200 to 299 into false or an empty array. stop() sets _port back to 0, and _control() then sends
 * nothing.
 */
#include "FakeAiProviders.h"

#include "TestPaths.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

namespace {

const QString kMissingHint = QStringLiteral("python3-aiohttp missing: run scripts/install-deps.sh");
// Limits that catch a fake that hangs, nothing else: on a loaded machine the fake starts and answers slowly.
constexpr int kStartTimeoutMs = 120'000;
constexpr int kControlTimeoutMs = 120'000;

} // namespace

FakeAiProviders::~FakeAiProviders()
{
    stop();
}

bool FakeAiProviders::start()
{
    stop();
    _error.clear();
    const QString python = testpaths::debianPython();
    const QString script = testpaths::sourceDir() + QStringLiteral("/tests/fakes/ai_providers.py");
    if (python.isEmpty() || !QFile::exists(script) || !_tmp.isValid()) {
        _error = python.isEmpty() ? kMissingHint + QStringLiteral(" (no python3 on PATH)")
                                  : QStringLiteral("fake providers not found at ") + script;
        return false;
    }
    const QString readyFile = _tmp.filePath(QStringLiteral("ready"));
    const QString stderrFile = _tmp.filePath(QStringLiteral("stderr.log"));
    // Has to happen before the launch: the folder is kept across restarts, and the loop below
    // would take the old file's port for that of the new process.
    QFile::remove(readyFile);
    _process = std::make_unique<QProcess>();
    _process->setProgram(python);
    _process->setArguments({script, QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                            QStringLiteral("0"), QStringLiteral("--ready-file"), readyFile});
    // The port comes through the ready file, so standard output is discarded; left as a pipe that
    // is not read, it could fill up and block the fake.
    _process->setStandardOutputFile(QProcess::nullDevice());
    _process->setStandardErrorFile(stderrFile);
    _process->start();
    if (!_process->waitForStarted(kStartTimeoutMs)) {
        _error = kMissingHint + QStringLiteral(" (") + _process->errorString() + QLatin1Char(')');
        _process.reset();
        return false;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired() && _process->state() != QProcess::NotRunning) {
        QFile ready(readyFile);
        if (ready.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const uint port = ready.readAll().trimmed().toUInt(&ok);
            // The range is checked before the cast because quint16 would wrap: 65537 would turn
            // into port 1. A file that is still empty fails the conversion and is read again in
            // the next round.
            if (ok && port > 0 && port < 65536) {
                _port = quint16(port);
                return true;
            }
        }
        QThread::msleep(50);
    }
    QFile errFile(stderrFile);
    const QByteArray err = errFile.open(QIODevice::ReadOnly) ? errFile.readAll() : QByteArray();
    _error = err.contains("aiohttp") ? kMissingHint
                                     : QStringLiteral("fake providers did not become ready: ") + QString::fromUtf8(err);
    // Ends a process that is still running but gave no port. It leaves _error alone, so the reason
    // set above survives.
    stop();
    return false;
}

void FakeAiProviders::stop()
{
    // The null check lets stop() run at any time: before the first start, twice in a row, or from
    // the destructor after an explicit stop.
    if (_process) {
        if (_process->state() != QProcess::NotRunning) {
            _process->terminate();
            if (!_process->waitForFinished(5000)) {
                _process->kill();
                _process->waitForFinished(5000);
            }
        }
        _process.reset();
    }
    _port = 0;
}

QString FakeAiProviders::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

// One check covers failures of both kinds: when no answer came the status is 0, which also lies
// outside 200 to 299, so _error then reads "answered 0:" with an empty body.
FakeAiProviders::Reply FakeAiProviders::_control(const QByteArray& method, const QString& name, const QJsonValue& body)
{
    Reply result;
    if (_port == 0) {
        _error = QStringLiteral("fake providers are not running");
        return result;
    }
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(baseUrl() + QStringLiteral("/__control/") + name));
    QByteArray payload;
    if (!body.isUndefined()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Bodies are expected to be objects; toObject() would turn an array or a scalar into an
        // empty object.
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    }
    QNetworkReply* reply = nam.sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(kControlTimeoutMs);
    loop.exec();
    // If the timer ended the loop first, the reply has no status attribute and toInt() gives 0.
    // Deleting the unfinished reply below then aborts the request.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    if (result.status < 200 || result.status >= 300)
        _error = QStringLiteral("control %1 %2 answered %3: %4")
                     .arg(QString::fromLatin1(method), name)
                     .arg(result.status)
                     .arg(QString::fromUtf8(result.body));
    delete reply;
    return result;
}

static bool ok(int status)
{
    return status >= 200 && status < 300;
}

bool FakeAiProviders::reset()
{
    return ok(_control("POST", QStringLiteral("reset")).status);
}

bool FakeAiProviders::scenario(const QJsonObject& spec)
{
    return ok(_control("POST", QStringLiteral("scenario"), spec).status);
}

bool FakeAiProviders::configure(const QJsonObject& config)
{
    return ok(_control("POST", QStringLiteral("config"), config).status);
}

QJsonArray FakeAiProviders::requests()
{
    const Reply r = _control("GET", QStringLiteral("requests"));
    // This answer is a bare array. A body that does not parse gives a null document, whose array()
    // is empty, so the caller sees the same result as for a failed call.
    return ok(r.status) ? QJsonDocument::fromJson(r.body).array() : QJsonArray();
}

bool FakeAiProviders::clearRequests()
{
    return ok(_control("DELETE", QStringLiteral("requests")).status);
}

QJsonArray FakeAiProviders::endings()
{
    const Reply r = _control("GET", QStringLiteral("endings"));
    // Unlike the request log, this list comes wrapped in an object under "endings", so it has to
    // be unpacked first.
    return ok(r.status) ? QJsonDocument::fromJson(r.body).object().value(QStringLiteral("endings")).toArray()
                        : QJsonArray();
}
