// The per-tab transcript: output lines across chunks, escape removal, secret masking, typed lines, the
// password-prompt rule and the bounds.
#include "services/TerminalContextRegistry.h"

#include <QtTest>

#include <optional>

using namespace korvane;

class TstTranscript : public QObject {
    Q_OBJECT

private slots:
    // Each test function starts with transcripts of its own.
    void init() { _transcripts.emplace(); }

    void outputLinesAcrossChunks()
    {
        const QString t = QStringLiteral("t");
        _transcripts->recordOutput(t, QStringLiteral("abc"));
        _transcripts->recordOutput(t, QStringLiteral("def\r\nghi"));
        QCOMPARE(_transcripts->recentOutput(t, 10), QStringLiteral("abcdef\nghi"));
        QCOMPARE(_transcripts->recentOutput(t, 1), QStringLiteral("ghi"));
    }

    void sanitize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("coloured word") << "\x1b[31mred\x1b[0m done"
                                       << "red done";
        QTest::newRow("private mode and intermediates") << "\x1b[?25lA\x1b[2 qB"
                                                        << "AB";
        QTest::newRow("osc title kept") << "\x1b]0;title\x07x"
                                        << "\x1b]0;title\x07x";
        QTest::newRow("api key in a name") << "export OPENAI_API_KEY=sk-123 && ls"
                                           << "export OPENAI_API_KEY=[redacted] && ls";
        QTest::newRow("password with colon and blanks") << "Password :  hunter2 next"
                                                        << "Password=[redacted] next";
        QTest::newRow("token, mixed case") << "ToKeN=abc"
                                           << "ToKeN=[redacted]";
        QTest::newRow("two secrets") << "secret=a passwd:b"
                                     << "secret=[redacted] passwd=[redacted]";
        QTest::newRow("key word without value kept") << "password reset"
                                                     << "password reset";
    }
    void sanitize()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TerminalContextRegistry::sanitize(text), expected);
    }

    void blankLinesAndBounds()
    {
        const QString t = QStringLiteral("t");
        _transcripts->recordOutput(t, QStringLiteral("\n  \r\n\t\nx\n"));
        QCOMPARE(_transcripts->recentOutput(t, 10), QStringLiteral("x"));
        QString many;
        for (int i = 0; i <= 800; ++i)
            many += QString::number(i) + QLatin1Char('\n');
        _transcripts->recordOutput(t, many);
        const QStringList lines = _transcripts->recentOutput(t, 10000).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 800);
        QCOMPARE(lines.first(), QStringLiteral("1"));
        QCOMPARE(lines.last(), QStringLiteral("800"));
        for (int i = 0; i <= 100; ++i)
            _transcripts->recordInput(t, QString::number(i) + QLatin1Char('\r'));
        const QStringList commands = _transcripts->recentCommands(t, 1000);
        QCOMPARE(commands.size(), 100);
        QCOMPARE(commands.first(), QStringLiteral("1"));
        QCOMPARE(_transcripts->recentCommands(t, 2), (QStringList{"99", "100"}));
    }

    // A multi-byte character split between two reads is joined, not replaced.
    void utf8AcrossReads()
    {
        const QString t = QStringLiteral("t");
        const QByteArray text = QStringLiteral("grüße 😀\n").toUtf8();
        for (qsizetype i = 0; i < text.size(); ++i)
            _transcripts->recordOutputBytes(t, text.mid(i, 1));
        QCOMPARE(_transcripts->recentOutput(t, 1), QStringLiteral("grüße 😀"));
    }

    void typedLines_data()
    {
        QTest::addColumn<QString>("output"); // what the remote side printed before the typing
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("backspace") << "$ " << QStringList{"l", "s", "s", "\x7f", "\r"} << QStringList{"ls"};
        QTest::newRow("enter alone") << "$ " << QStringList{"\r", "\n"} << QStringList{};
        QTest::newRow("escape and tab dropped") << "$ " << QStringList{"\x1b[Aab\tc\n"} << QStringList{"[Aabc"};
        QTest::newRow("Ctrl+C and Ctrl+U abandon the line")
            << "$ " << QStringList{"rm x\x03", "ls\r", "cat y\x15pwd\r"} << QStringList{"ls", "pwd"};
        QTest::newRow("surrogate pair") << "$ " << QStringList{"echo 😀\r"} << QStringList{"echo 😀"};
        QTest::newRow("secret masked") << "$ " << QStringList{"curl -H token: abc x\r"}
                                       << QStringList{"curl -H token=[redacted] x"};
        QTest::newRow("sudo prompt") << "[sudo] password for bob: " << QStringList{"hunter2\r"} << QStringList{};
        QTest::newRow("passphrase prompt, typed by key")
            << "Enter passphrase for key '/k':" << QStringList{"h", "u", "n", "\x7f", "\r"} << QStringList{};
        QTest::newRow("PIN prompt, coloured") << "\x1b[1mPIN:\x1b[0m " << QStringList{"1234\r"} << QStringList{};
        QTest::newRow("only the line after the prompt")
            << "Password:" << QStringList{"s3cret\rls\r"} << QStringList{"ls"};
        QTest::newRow("pin inside a word is no prompt") << "spinning: " << QStringList{"ls\r"} << QStringList{"ls"};
        QTest::newRow("prompt needs a colon") << "password reset done " << QStringList{"ls\r"} << QStringList{"ls"};
    }
    void typedLines()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, commands);
        const QString t = QStringLiteral("t");
        _transcripts->recordOutput(t, output);
        for (const QString& s : typed)
            _transcripts->recordInput(t, s);
        QCOMPARE(_transcripts->recentCommands(t, 100), commands);
    }

    void awaitingSecretFollowsThePrompt()
    {
        const QString t = QStringLiteral("t");
        QVERIFY(!_transcripts->awaitingSecret(t));
        _transcripts->recordOutput(t, QStringLiteral("Password: "));
        QVERIFY(_transcripts->awaitingSecret(t));
        _transcripts->recordInput(t, QStringLiteral("abc"));
        QVERIFY(_transcripts->awaitingSecret(t));
        _transcripts->recordInput(t, QStringLiteral("\r"));
        _transcripts->recordOutput(t, QStringLiteral("\r\n$ "));
        QVERIFY(!_transcripts->awaitingSecret(t));
    }

    void readingCreatesAndClearForgets()
    {
        const QString t = QStringLiteral("t");
        QCOMPARE(_transcripts->recentOutput(t, 5), QString());
        _transcripts->recordOutput(t, QStringLiteral("a\n"));
        _transcripts->recordInput(t, QStringLiteral("b\r"));
        _transcripts->recordOutput(QStringLiteral("other"), QStringLiteral("z\n"));
        _transcripts->clear(t);
        QCOMPARE(_transcripts->recentOutput(t, 5), QString());
        QVERIFY(_transcripts->recentCommands(t, 5).isEmpty());
        QCOMPARE(_transcripts->recentOutput(QStringLiteral("other"), 5), QStringLiteral("z"));
        _transcripts->clear(QStringLiteral("other"));
    }

private:
    std::optional<TerminalContextRegistry> _transcripts;
};

QTEST_GUILESS_MAIN(TstTranscript)
#include "tst_transcript.moc"
