/*
 * Runs the fake account service as a child Python process and talks to it over loopback HTTP.
 * start() launches the script, reads the port it chose from its standard output and keeps it in
 * _port, which the URLs and call() depend on; 0 means there is nothing to talk to. call() does one
 * blocking exchange in a local event loop, _control() aims it at the control interface, and the
 * helpers turn the Reply into a bool, a value or an empty result. stop() and reset() first ask the
 * fake which bodies it refused, so that question has to come while the process can still answer.
 */
#include "FakeAccountService.h"

#include "TestPaths.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

const QString kMissingHint = QStringLiteral("python3-aiohttp missing: run scripts/install-deps.sh");
// Limits that catch a fake that hangs, nothing else: on a loaded machine the fake starts and answers slowly.
constexpr int kStartTimeoutMs = 120'000;
constexpr int kControlTimeoutMs = 120'000;

} // namespace

FakeAccountService::FakeAccountService() = default;

FakeAccountService::~FakeAccountService()
{
    stop();
}

bool FakeAccountService::start(const QString& stateFile)
{
    // Makes a second start() a restart. It runs before _error is cleared, because its check for
    // refused bodies makes a control call that may set _error itself.
    stop();
    _error.clear();
    const QString python = testpaths::debianPython();
    if (python.isEmpty()) {
        _error = kMissingHint + QStringLiteral(" (no python3 on PATH)");
        return false;
    }
    const QString script = testpaths::sourceDir() + QStringLiteral("/tests/fakes/account_service.py");
    if (!QFile::exists(script)) {
        _error = QStringLiteral("fake account service not found at ") + script;
        return false;
    }
    if (!_tmp.isValid()) {
        _error = QStringLiteral("cannot create a temporary folder for the fake");
        return false;
    }
    const QString readyFile = _tmp.filePath(QStringLiteral("ready"));
    // _tmp lives as long as this object, so a restart would otherwise find the file of the
    // previous run.
    QFile::remove(readyFile);

    // Port 0 leaves the choice of a free port to the system, so test programs can run side by
    // side; the real number comes back in the READY line.
    QStringList args{script, QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--ready-file"), readyFile,
                     // Key and snippet bodies must send their secret fields as null.
                     QStringLiteral("--strict")};
    if (!stateFile.isEmpty())
        args << QStringLiteral("--state") << stateFile;

    _process = std::make_unique<QProcess>();
    _process->setProgram(python);
    _process->setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Python buffers its standard output when that is a pipe, so without this the READY line could
    // stay in the buffer while the loop below waits for it.
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    _process->setProcessEnvironment(env);
    // stderr goes to a file: a pipe nobody reads would block the fake once it fills up.
    const QString stderrFile = _tmp.filePath(QStringLiteral("stderr.log"));
    _process->setStandardErrorFile(stderrFile);
    _process->start();
    if (!_process->waitForStarted(kStartTimeoutMs)) {
        _error = kMissingHint + QStringLiteral(" (") + _process->errorString() + QLatin1Char(')');
        _process.reset();
        return false;
    }

    // Wait for the "READY <port>" line; the process dying first means it could not start.
    QByteArray out;
    // The output is gathered across rounds because the line may arrive in pieces. Each wait lasts
    // at most 100 ms, so an exit of the process or the end of the limit is noticed soon.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (_process->state() == QProcess::NotRunning)
            break;
        _process->waitForReadyRead(100);
        out += _process->readAllStandardOutput();
        const int at = out.indexOf("READY ");
        if (at >= 0) {
            const int end = out.indexOf('\n', at);
            // Without the newline the number may be cut short, such as "READY 40" of "READY
            // 40123", so read on.
            if (end < 0)
                continue;
            bool ok = false;
            // 6 is the length of "READY ". For "READY 40123\n" found at 0, end is 11 and mid(6, 5)
            // gives "40123".
            const uint port = out.mid(at + 6, end - at - 6).trimmed().toUInt(&ok);
            if (ok && port > 0 && port < 65536) {
                _port = quint16(port);
                return true;
            }
            // A complete line with an unusable port will not get better by waiting, so it goes
            // straight to the failure path.
            break;
        }
    }
    // Gives a process that is about to die up to a second to finish, so that the stderr file holds
    // its last words before it is read.
    if (_process->state() != QProcess::NotRunning)
        _process->waitForFinished(1000);
    QByteArray err;
    QFile errFile(stderrFile);
    if (errFile.open(QIODevice::ReadOnly))
        err = errFile.readAll();
    if (err.contains("No module named 'aiohttp'") || err.contains("No module named aiohttp"))
        _error = kMissingHint;
    else
        _error = QStringLiteral("fake account service did not become ready: ") + QString::fromUtf8(err + out);
    stop();
    return false;
}

void FakeAccountService::stop()
{
    // Has to come before terminate(): the list of refused bodies is held by the process and can
    // only be fetched while it answers.
    _failOnViolations();
    if (_process) {
        if (_process->state() != QProcess::NotRunning) {
            // terminate() asks the process to end and kill() forces it. Each wait is limited to 5
            // s, so a stuck fake holds up the test for ten seconds at most.
            _process->terminate();
            if (!_process->waitForFinished(5000)) {
                _process->kill();
                _process->waitForFinished(5000);
            }
        }
        _process.reset();
    }
    // From here call() fails at once instead of trying a port that may by now belong to another
    // program.
    _port = 0;
}

bool FakeAccountService::isRunning() const
{
    return _process && _process->state() == QProcess::Running;
}

QString FakeAccountService::baseUrl() const
{
    // The port is chosen anew by each start(), so a URL taken before a restart must be fetched
    // again.
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

QString FakeAccountService::apiUrl() const
{
    return baseUrl() + QStringLiteral("/api");
}

QString FakeAccountService::wsUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(_port);
}

QJsonValue FakeAccountService::Reply::json() const
{
    QJsonParseError pe;
    // Wrap so that scalars and arrays parse as well as objects.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &pe);
    // The size check turns away what the brackets would let through: an empty body becomes "[]"
    // with no element, and "1,2" becomes an array of two.
    if (pe.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

// Sets _error only when no HTTP answer came; an answer such as 404 or 500 is a normal result for
// the caller to judge by its status. Success does not clear _error, so it keeps the text of the
// last failure.
FakeAccountService::Reply FakeAccountService::call(const QByteArray& method, const QString& path,
                                                   const QJsonValue& body, const QString& bearerToken, int timeoutMs)
{
    Reply result;
    if (_port == 0) {
        _error = QStringLiteral("fake account service is not running");
        return result;
    }
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(baseUrl() + path));
    // Hands a 3xx answer to the test as it is instead of following it to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!bearerToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearerToken.toUtf8());
    QByteArray payload;
    // Undefined means no body at all, while a JSON null is a value and is sent as "null".
    if (!body.isUndefined()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (body.isObject())
            payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        else if (body.isArray())
            payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        else {
            // QJsonDocument takes only an object or an array at the top, so a scalar is written
            // inside an array and the brackets are cut off: "[true]" has 6 characters, and mid(1,
            // 4) leaves "true".
            payload = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
            payload = payload.mid(1, payload.size() - 2);
        }
    }
    // POST, PUT and PATCH go out with a payload even when it is empty; other methods without a
    // body use the overload that takes none.
    QNetworkReply* reply = body.isUndefined() && method != "POST" && method != "PUT" && method != "PATCH"
        ? nam.sendCustomRequest(request, method)
        : nam.sendCustomRequest(request, method, payload);

    // Either the answer or the timer ends the loop, and isFinished() then tells which of them it
    // was.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        _error = QStringLiteral("%1 %2: no answer within %3 ms").arg(QString::fromLatin1(method), path).arg(timeoutMs);
        delete reply;
        return result;
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->rawHeader("Content-Type");
    // Judged by the status and not by reply->error(), which Qt also sets for 4xx and 5xx answers.
    // Without an answer the attribute is invalid and toInt() gives 0.
    if (result.status == 0)
        _error = QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(method), path, reply->errorString());
    delete reply;
    return result;
}

FakeAccountService::Reply FakeAccountService::_control(const QByteArray& method, const QString& path,
                                                       const QJsonValue& body)
{
    Reply r = call(method, QStringLiteral("/__control/") + path, body, QString(), kControlTimeoutMs);
    // Status 0 is left out because call() has already stored the reason, which this text would
    // replace.
    if (r.status != 0 && (r.status < 200 || r.status >= 300))
        _error = QStringLiteral("control %1 %2 answered %3: %4")
                     .arg(QString::fromLatin1(method), path)
                     .arg(r.status)
                     .arg(QString::fromUtf8(r.body));
    return r;
}

static bool ok(const FakeAccountService::Reply& r)
{
    return r.status >= 200 && r.status < 300;
}

bool FakeAccountService::reset()
{
    // Has to run before the reset, which starts the fake's list of refusals afresh.
    _failOnViolations();
    return ok(_control("POST", QStringLiteral("reset")));
}

QString FakeAccountService::override(const QJsonObject& spec)
{
    const Reply r = _control("POST", QStringLiteral("override"), spec);
    return ok(r) ? r.json().toObject().value(QStringLiteral("id")).toString() : QString();
}

bool FakeAccountService::removeOverride(const QString& id)
{
    // The id is encoded because it forms one segment of the path: a "/" or "?" in it would
    // otherwise change which address is called.
    return ok(_control("DELETE", QStringLiteral("override/") + QString::fromUtf8(QUrl::toPercentEncoding(id))));
}

QJsonArray FakeAccountService::requests()
{
    const Reply r = _control("GET", QStringLiteral("requests"));
    // An empty array stands for a failed call as well as for no requests.
    return ok(r) ? r.json().toArray() : QJsonArray();
}

QStringList FakeAccountService::requestLines()
{
    QStringList out;
    for (const QJsonValue& r : requests()) {
        const QJsonObject o = r.toObject();
        out << o.value(QStringLiteral("method")).toString() + QLatin1Char(' ') +
                o.value(QStringLiteral("raw_path")).toString();
    }
    return out;
}

bool FakeAccountService::clearRequests()
{
    return ok(_control("DELETE", QStringLiteral("requests")));
}

int FakeAccountService::push(const QJsonObject& event)
{
    const Reply r = _control("POST", QStringLiteral("push"), QJsonObject{{QStringLiteral("event"), event}});
    // 0 is a success with no open channel to receive the event. -1 means that the call failed or
    // that the answer held no number under "delivered".
    return ok(r) ? r.json().toObject().value(QStringLiteral("delivered")).toInt(-1) : -1;
}

int FakeAccountService::pushBody(const QJsonObject& body)
{
    const Reply r = _control("POST", QStringLiteral("push"), body);
    return ok(r) ? r.json().toObject().value(QStringLiteral("delivered")).toInt(-1) : -1;
}

bool FakeAccountService::channel(const QString& action)
{
    return ok(_control("POST", QStringLiteral("channel"), QJsonObject{{QStringLiteral("action"), action}}));
}

QJsonObject FakeAccountService::channelInfo()
{
    const Reply r = _control("GET", QStringLiteral("channel"));
    return ok(r) ? r.json().toObject() : QJsonObject();
}

bool FakeAccountService::seed(const QJsonObject& state)
{
    return ok(_control("POST", QStringLiteral("seed"), state));
}

QJsonObject FakeAccountService::state()
{
    const Reply r = _control("GET", QStringLiteral("state"));
    return ok(r) ? r.json().toObject() : QJsonObject();
}

QJsonArray FakeAccountService::violations()
{
    const Reply r = _control("GET", QStringLiteral("violations"));
    return ok(r) ? r.json().toArray() : QJsonArray();
}

void FakeAccountService::_failOnViolations()
{
    // Without a running process there is nobody to ask, and the call would only put a misleading
    // text into _error when stop() runs on an object that was never started.
    if (_violationsExpected || !isRunning())
        return;
    const QJsonArray refused = violations();
    // qFatal() ends the whole test program, which also works from the destructor, where a failure
    // could not be returned. The temporary JSON text lives until the call is over, so constData()
    // stays valid.
    if (!refused.isEmpty())
        qFatal("the client sent a secret in the clear to the account service: %s",
               QJsonDocument(refused).toJson(QJsonDocument::Compact).constData());
}

QString FakeAccountService::signedInToken(const QString& email, const QString& password, const QString& deviceId)
{
    const Reply r = call("POST", QStringLiteral("/api/auth/login"),
                         QJsonObject{{QStringLiteral("email"), email},
                                     {QStringLiteral("password"), password},
                                     {QStringLiteral("deviceId"), deviceId},
                                     {QStringLiteral("platform"), QStringLiteral("linux")}});
    if (!ok(r)) {
        // With status 0 the text from call() is kept, since it says why no answer came.
        if (r.status != 0)
            _error =
                QStringLiteral("sign-in of %1 answered %2: %3").arg(email).arg(r.status).arg(QString::fromUtf8(r.body));
        return QString();
    }
    return r.json().toObject().value(QStringLiteral("token")).toString();
}
