#pragma once
// Private keys made by ssh-keygen for a test, in a folder of its own: each kind once per test program.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace keyfiles {

// The passphrase of every encrypted key made here.
inline QString passphrase()
{
    return QStringLiteral("correct horse");
}

// What ssh-keygen is asked for, by name: "ed25519", "ed25519-encrypted", "rsa-pem", "rsa-pem-encrypted",
// "ec-pem", "ec-pem-encrypted", "ec-pkcs8" (a "PRIVATE KEY" block).
class KeyFiles {
public:
    // Makes every kind; false with `why` set when ssh-keygen is missing or fails.
    bool make(QString* why)
    {
        const QString keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
        if (keygen.isEmpty()) {
            *why = QStringLiteral("ssh-keygen not found (install openssh-client: scripts/install-deps.sh)");
            return false;
        }
        struct Kind {
            const char* name;
            QStringList args;
            bool encrypted;
        };
        const QList<Kind> kinds{
            {"ed25519", {"-t", "ed25519"}, false},
            {"ed25519-encrypted", {"-t", "ed25519"}, true},
            {"rsa-pem", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, false},
            {"rsa-pem-encrypted", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, true},
            {"ec-pem", {"-t", "ecdsa", "-b", "256", "-m", "PEM"}, false},
            {"ec-pem-encrypted", {"-t", "ecdsa", "-b", "256", "-m", "PEM"}, true},
            {"ec-pkcs8", {"-t", "ecdsa", "-b", "256", "-m", "PKCS8"}, false},
        };
        for (const Kind& k : kinds) {
            const QString path = _dir.filePath(QString::fromLatin1(k.name));
            QProcess p;
            p.start(keygen,
                    QStringList{"-q", "-f", path, "-N", k.encrypted ? passphrase() : QString(), "-C",
                                QStringLiteral("test@korvane")} +
                        k.args);
            if (!p.waitForFinished(300000) || p.exitCode() != 0) {
                *why = QStringLiteral("ssh-keygen %1 failed: %2").arg(k.args.join(' '), p.readAllStandardError());
                return false;
            }
            QFile priv(path);
            QFile pub(path + QStringLiteral(".pub"));
            if (!priv.open(QIODevice::ReadOnly) || !pub.open(QIODevice::ReadOnly)) {
                *why = QStringLiteral("cannot read the key made at ") + path;
                return false;
            }
            _private.insert(QString::fromLatin1(k.name), QString::fromUtf8(priv.readAll()));
            _public.insert(QString::fromLatin1(k.name), QString::fromUtf8(pub.readAll()).trimmed());
        }
        return true;
    }

    QString privateKey(const QString& name) const { return _private.value(name); }
    QString publicKey(const QString& name) const { return _public.value(name); }

private:
    QTemporaryDir _dir;
    QMap<QString, QString> _private;
    QMap<QString, QString> _public;
};

} // namespace keyfiles
