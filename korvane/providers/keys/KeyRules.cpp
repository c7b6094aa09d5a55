/*
 * Decides what the keys section shows and accepts: the day under a key, the form of a public key
 * line, and whether a private key opens with its passphrase. A private key is judged in two
 * stages. readArmour() checks the frame and finds out whether the key is encrypted, which lets
 * checkPrivateKeyText() settle passphrase mismatches before libssh decodes the body.
 * checkPrivateKey() runs that same check on the global thread pool and returns the answer through
 * a promise.
 */
#include "providers/keys/KeyRules.h"

#include "models/GuardedBytes.h"

#include <QByteArrayList>
#include <QDate>
#include <QDateTime>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTime>
#include <QTimeZone>

#include <QCoroFuture>

#include <libssh/libssh.h>

#include <memory>

namespace korvane {

// ---- dates

QString formatKeyDate(const std::optional<QString>& createdAt, const AppLocale& locale)
{
    if (!createdAt || createdAt->isEmpty())
        return {};
    // Date, optional time with optional fraction, optional zone: the extended and the basic forms.
    static const QRegularExpression iso(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch m = iso.match(*createdAt);
    if (!m.hasMatch())
        return {};
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Groups that matched nothing convert to 0, so a bare date counts as midnight. An hour of 24
    // or a second of 60 gives an invalid time and thus an empty text.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return {};
    QDate shown = day;
    // Group 9 is the sign of a numeric offset. With "Z" or no zone it is empty, and the day stands
    // as written.
    if (!m.captured(9).isEmpty()) {
        // An offset names an instant: its calendar day in UTC.
        const int offset = (m.captured(10).toInt() * 3600 + m.captured(11).toInt() * 60) *
            (m.captured(9) == QStringLiteral("-") ? -1 : 1);
        // The offset is subtracted to reach UTC. "2025-03-07T23:30:00-02:00" has the offset -7200,
        // so 7200 seconds are added and the day becomes 8 March; "2025-03-07T01:00+02:00" goes
        // back to 6 March.
        shown = QDateTime(day, time, QTimeZone::utc()).addSecs(-offset).date();
    }
    return numericDate(shown, locale);
}

// ---- public keys

namespace {

// "AAAA" and "AA==" pass. "AAA" fails on its length, "AA=A" because data follows the padding, and
// "A===" because it has three padding characters.
bool isPaddedBase64(const QString& text)
{
    if (text.isEmpty() || text.size() % 4 != 0)
        return false;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('=')) {
            ++padding;
            continue;
        }
        if (padding > 0)
            return false; // data after the padding
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!letter && c != QLatin1Char('+') && c != QLatin1Char('/') && c != QLatin1Char('-') && c != QLatin1Char('_'))
            return false;
    }
    // One or two closing "=", and never a group of four that holds a single character of data.
    return padding <= 2 && (text.size() - padding) % 4 != 1;
}

} // namespace

bool isValidSshPublicKey(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return false;
    const QString& type = parts[0];
    const bool knownType = type == QStringLiteral("ssh-rsa") || type == QStringLiteral("ssh-ed25519") ||
        type.startsWith(QStringLiteral("ecdsa-sha2-")) || type.startsWith(QStringLiteral("sk-")) ||
        type.startsWith(QStringLiteral("rsa-sha2-"));
    // Just the alphabet and the padding of the second part are examined; the key data is not
    // decoded.
    return knownType && isPaddedBase64(parts[1]);
}

// ---- private keys

namespace {

enum class Armour { OpenSsh, Rsa, Ec };

struct ArmourBlock {
    Armour kind;
    bool encrypted;
};

// Wipes the bytes it holds when it goes.
struct WipedBytes {
    QByteArray bytes;
    ~WipedBytes() { secureWipe(bytes); }
};

std::optional<Armour> armourKind(const QByteArray& label)
{
    if (label == "OPENSSH PRIVATE KEY")
        return Armour::OpenSsh;
    if (label == "RSA PRIVATE KEY")
        return Armour::Rsa;
    if (label == "EC PRIVATE KEY")
        return Armour::Ec;
    return std::nullopt;
}

// The cipher name of an "openssh-key-v1" container: "none" for a key without passphrase.
std::optional<QByteArray> openSshCipher(const QByteArray& body)
{
    // By default fromBase64() skips characters outside the alphabet, so a damaged body is not
    // necessarily refused here; decoding it in full is left to libssh.
    WipedBytes decoded{QByteArray::fromBase64(body)};
    static constexpr char magic[] = "openssh-key-v1";
    const qsizetype magicSize = sizeof(magic); // with its closing NUL
    // The magic takes 15 bytes with its NUL and the length field 4, so at least 19 bytes are
    // needed before p[0] to p[3] may be read.
    if (decoded.bytes.size() < magicSize + 4 || !decoded.bytes.startsWith(QByteArray(magic, magicSize)))
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(decoded.bytes.constData()) + magicSize;
    // The length is big-endian: the bytes 0, 0, 0, 4 give 4, and the four bytes from offset 19 are
    // then the name, such as "none". The casts come before the shifts so that a high byte cannot
    // overflow a signed int.
    const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    // Compared with what is left after the header, so a length that points past the end is
    // refused. The size check above keeps the subtraction from going negative.
    if (length > quint32(decoded.bytes.size() - magicSize - 4))
        return std::nullopt;
    return decoded.bytes.mid(magicSize + 4, qsizetype(length));
}

// One armoured block and nothing else: its kind, and whether it is protected by a passphrase.
std::optional<ArmourBlock> readArmour(const QByteArray& text)
{
    QByteArrayList lines = text.split('\n');
    // Trimming also removes the carriage return of files with CRLF line ends.
    for (QByteArray& line : lines)
        line = line.trimmed();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // An opening line, at least one line between and a closing line.
    if (lines.size() < 3)
        return std::nullopt;
    const QByteArray& begin = lines.first();
    const QByteArray& end = lines.last();
    if (!begin.startsWith("-----BEGIN ") || !begin.endsWith("-----") || !end.startsWith("-----END ") ||
        !end.endsWith("-----"))
        return std::nullopt;
    const QByteArray label = begin.mid(11, begin.size() - 16);
    if (end.mid(9, end.size() - 14) != label)
        return std::nullopt;
    const std::optional<Armour> kind = armourKind(label);
    if (!kind)
        return std::nullopt;
    bool encrypted = false;
    WipedBytes body;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("-----"))
            return std::nullopt; // a second block
        // Base64 has no colon, so a line with one can only be a header. Headers stay out of the
        // body.
        if (line.contains(':')) {
            // PEM headers ("Proc-Type: 4,ENCRYPTED", "DEK-Info: ..."); the OpenSSH container has none.
            if (*kind == Armour::OpenSsh)
                return std::nullopt;
            if (line.startsWith("Proc-Type:") && line.contains("ENCRYPTED"))
                encrypted = true;
            continue;
        }
        body.bytes += line;
    }
    if (body.bytes.isEmpty())
        return std::nullopt;
    if (*kind == Armour::OpenSsh) {
        const std::optional<QByteArray> cipher = openSshCipher(body.bytes);
        if (!cipher)
            return std::nullopt;
        // An OpenSSH key states its encryption inside the container, not in a header, so any
        // cipher name other than "none" counts as encrypted.
        encrypted = *cipher != "none";
    }
    return ArmourBlock{*kind, encrypted};
}

} // namespace

PrivateKeyCheck checkPrivateKeyText(const QString& privateKey, const std::optional<QString>& passphrase)
{
    WipedBytes text{privateKey.toUtf8()};
    WipedBytes pass{passphrase ? passphrase->toUtf8() : QByteArray()};
    const bool hasPassphrase = !pass.bytes.isEmpty();
    const std::optional<ArmourBlock> block = readArmour(text.bytes);
    // This comes before the passphrase tests, so an encrypted EC key is reported as malformed and
    // the user is not asked for a passphrase that could not help.
    if (!block || (block->encrypted && block->kind == Armour::Ec))
        return PrivateKeyCheck::malformed;
    if (block->encrypted && !hasPassphrase)
        return PrivateKeyCheck::passphraseNeeded;
    if (!block->encrypted && hasPassphrase && block->kind != Armour::Rsa)
        return PrivateKeyCheck::passphraseNotAsked;
    ssh_key key = nullptr;
    // The passphrase is handed over just for an encrypted block, which is how one typed for a
    // plain RSA key is ignored. The two null arguments mean there is no callback through which
    // libssh could ask for one.
    const int rc = ssh_pki_import_privkey_base64(
        text.bytes.constData(), block->encrypted ? pass.bytes.constData() : nullptr, nullptr, nullptr, &key);
    // Frees the parsed key on either return below; for a null key the deleter is not called.
    const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> owned(key, &ssh_key_free);
    if (rc == SSH_OK && key != nullptr)
        return PrivateKeyCheck::accepted;
    // The armour and the container's header read: what an encrypted body refuses is the passphrase (a damaged
    // encrypted body cannot be told from a wrong passphrase).
    return block->encrypted ? PrivateKeyCheck::passphraseWrong : PrivateKeyCheck::malformed;
}

QCoro::Task<PrivateKeyCheck> checkPrivateKey(QString privateKey, std::optional<QString> passphrase)
{
    // Shared by the coroutine and the pool task, so the texts stay valid for the worker even if
    // the caller's coroutine is destroyed first. The destructor wipes them when the last of the
    // two lets go.
    struct Job {
        QString privateKey;
        std::optional<QString> passphrase;
        ~Job()
        {
            secureWipe(privateKey);
            if (passphrase)
                secureWipe(*passphrase);
        }
    };
    auto job = std::make_shared<Job>();
    job->privateKey = std::move(privateKey);
    job->passphrase = std::move(passphrase);
    auto promise = std::make_shared<QPromise<PrivateKeyCheck>>();
    QFuture<PrivateKeyCheck> done = promise->future();
    // The promise must be started before a result is added and finished afterwards; the waiting
    // coroutine resumes once it is finished.
    promise->start();
    QThreadPool::globalInstance()->start([job, promise]() {
        promise->addResult(checkPrivateKeyText(job->privateKey, job->passphrase));
        promise->finish();
    });
    co_return co_await done;
}

} // namespace korvane
