#pragma once

#include "SshdFixture.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

// The sshd fixture with a home folder and a tmux socket folder of its own: every session of this server
// gets HOME and TMUX_TMPDIR pointing at a fresh folder (sshd's SetEnv), so tests that install the session
// agent or start tmux sessions on the shared test account never see another test's agent or tmux server.
// Stopping it stops sshd first (which ends every process of its sessions, the tmux server included), then
// removes the folder. bash, run by sshd for a command, reads `bashEnv()` (~/.bashrc in that home) when it
// exists, so a test can take tmux off the PATH of commands there.
class MuxHostFixture final {
public:
    static std::unique_ptr<MuxHostFixture> start(const QString& dir, QString* why)
    {
        auto host = std::unique_ptr<MuxHostFixture>(new MuxHostFixture);
        // World-writable and sticky like /tmp: the test account writes here, root removes it afterwards.
        const QByteArray path = QFile::encodeName(host->_home.path());
        if (!host->_home.isValid() || ::chmod(path.constData(), 01777) != 0) {
            *why = QStringLiteral("cannot make a home folder for the test account");
            return nullptr;
        }
        host->_sshd =
            SshdFixture::start(dir, why, QStringLiteral("SetEnv HOME=%1 TMUX_TMPDIR=%1\n").arg(host->_home.path()));
        if (!host->_sshd)
            return nullptr;
        return host;
    }
    ~MuxHostFixture() { _sshd.reset(); }

    SshdFixture& sshd() { return *_sshd; }
    QString home() const { return _home.path(); }
    QString bashEnv() const { return _home.path() + QStringLiteral("/.bashrc"); }

private:
    MuxHostFixture()
        : _home(QDir::tempPath() + QStringLiteral("/korvane-mux-home-XXXXXX"))
    {}
    QTemporaryDir _home;
    std::unique_ptr<SshdFixture> _sshd;
};
