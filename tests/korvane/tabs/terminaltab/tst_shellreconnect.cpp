// An SSH tab reconnecting against the real sshd, with a real terminal behind it: the new shell's login banner
// starts on a line of its own, below what the old shell left on the screen, and no blank line is put in when the
// old shell left the cursor at the start of a line.
#include "CrashFixtures.h"
#include "SshdFixture.h"

#include "controller/TerminalController.h"
#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvane;

namespace {

const QString kTab = QStringLiteral("tab-reconnect");

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TstShellReconnect : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<AppLocalizations> _texts;
    TerminalContextRegistry _transcripts;
    std::unique_ptr<vardel::TerminalControllerImpl> _controller;
    std::unique_ptr<SshTerminalSession> _session;

    // The lines the terminal holds, top down, each without blanks at its end; blank lines at the end left out.
    QStringList screenLines() const
    {
        _controller->selectAll();
        const QString text = _controller->selectedText();
        _controller->clearSelection();
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& line : lines)
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QString beforeCursor() const
    {
        const auto row = _controller->cursorRowText();
        return row ? row->beforeCursor : QStringLiteral("(unknown)");
    }

private slots:
    void initTestCase()
    {
        // Every session begins with a banner of two lines, then an interactive shell.
        QString why;
        _sshd = SshdFixture::start(
            _tmp.path(), &why,
            QStringLiteral("ForceCommand printf 'Welcome to fixture\\nSecond line\\n'; exec /bin/bash --norc -i"));
        QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        _texts = lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
    }
    void cleanup()
    {
        _session.reset();
        if (_controller)
            _controller->dispose();
        _controller.reset();
        _transcripts.clear(kTab);
        _sshd->printLogIfFailed();
    }
    void cleanupTestCase() { _sshd.reset(); }

    // The old shell is left with the cursor where `leave` puts it, on a cleared screen; after the retry the new
    // session's banner follows on the next line, below the lines the old shell left.
    void bannerAfterAReconnectStartsItsOwnLine_data()
    {
        QTest::addColumn<QByteArray>("leave");
        QTest::addColumn<QString>("cursorAfter"); // the old shell's last row, before the cursor
        QTest::addColumn<QStringList>("above");   // the lines above the banner
        QTest::addRow("old prompt without a newline: the banner goes below it")
            << QByteArray("PS1='old> '; clear\n") << QStringLiteral("old> ") << QStringList{QStringLiteral("old>")};
        QTest::addRow("cursor at a line's start: no blank line before the banner")
            << QByteArray("clear; exec sleep 600\n") << QString() << QStringList();
    }
    void bannerAfterAReconnectStartsItsOwnLine()
    {
        QFETCH(QByteArray, leave);
        QFETCH(QString, cursorAfter);
        QFETCH(QStringList, above);
        _controller = std::make_unique<vardel::TerminalControllerImpl>(vardel::applicationTerminalConfig(nullptr));
        _controller->terminal().resize(80, 24, 10, 20);
        TerminalTab tab;
        tab.id = kTab;
        tab.host = Host(7, QStringLiteral("fixture"), _sshd->host());
        tab.type = TabKind::ssh;
        tab.credentials = Json{{"host", _sshd->host().toStdString()},
                               {"port", int(_sshd->port())},
                               {"username", _sshd->user().toStdString()},
                               {"privateKey", readFile(_sshd->privateKeyPath()).toStdString()}};
        SshTerminalSession::Services services{*_reporter, *_texts, _transcripts,
                                              [](QString, int, SshHostKey) -> QCoro::Task<bool> { co_return true; }};
        vardel::TerminalControllerImpl* controller = _controller.get();
        services.cursorRow = [controller]() -> std::optional<SshTerminalSession::CursorRow> {
            const auto row = controller->cursorRowText();
            if (!row)
                return std::nullopt;
            return SshTerminalSession::CursorRow{row->beforeCursor, row->fromCursor};
        };
        _session = std::make_unique<SshTerminalSession>(tab, tab.host, services);
        connect(_session.get(), &SshTerminalSession::terminalOutput, _controller.get(),
                [this](const QByteArray& b) { _controller->write(b); });
        _session->start();
        QTRY_COMPARE_WITH_TIMEOUT(_session->status(), QStringLiteral("connected"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(screenLines().contains(QStringLiteral("Second line")), 60000);

        _session->writeToShell(leave);
        QTRY_VERIFY2_WITH_TIMEOUT(screenLines() == above && beforeCursor() == cursorAfter,
                                  qPrintable(screenLines().join(u'|') + QStringLiteral(" / ") + beforeCursor()), 60000);

        _session->retry();
        QTRY_COMPARE_WITH_TIMEOUT(_session->status(), QStringLiteral("connected"), 60000);
        const QStringList expected =
            above + QStringList{QStringLiteral("Welcome to fixture"), QStringLiteral("Second line")};
        QTRY_VERIFY2_WITH_TIMEOUT(screenLines().size() >= expected.size() + 1, // the new shell's prompt follows
                                  qPrintable(screenLines().join(u'|')), 60000);
        QCOMPARE(screenLines().mid(0, expected.size()), expected);
    }
};

QTEST_GUILESS_MAIN(TstShellReconnect)
#include "tst_shellreconnect.moc"
