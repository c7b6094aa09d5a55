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
        QTest::newRow("secret word inside a name") << "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG aws s3 ls"
                                                   << "AWS_SECRET_ACCESS_KEY=[redacted] aws s3 ls";
        QTest::newRow("token name with a prefix") << "GITHUB_TOKEN=ghp_abc123 gh pr list"
                                                  << "GITHUB_TOKEN=[redacted] gh pr list";
        QTest::newRow("password name with a prefix, colon") << "db_password: hunter2 done"
                                                            << "db_password=[redacted] done";
        QTest::newRow("quoted value masked whole") << "DB_PASSWORD=\"correct horse\" ./run"
                                                   << "DB_PASSWORD=[redacted] ./run";
        QTest::newRow("long option") << "psql --password=hunter2 -h db"
                                     << "psql --password=[redacted] -h db";
        QTest::newRow("mysql password glued to -p") << "mysql -u root -pS3cr3t shop"
                                                    << "mysql -u root -p[redacted] shop";
        QTest::newRow("mysql -p alone asks, kept") << "mysql -u root -p shop"
                                                   << "mysql -u root -p shop";
        QTest::newRow("bearer header") << "curl -H \"Authorization: Bearer eyJhbGciOi.e30.sig\" https://api"
                                       << "curl -H \"Authorization: Bearer [redacted]\" https://api";
        QTest::newRow("basic header") << "authorization: Basic dXNlcjpwYXNz"
                                      << "authorization: Basic [redacted]";
        QTest::newRow("private key block")
            << "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nabc=\n-----END RSA PRIVATE KEY-----\nok"
            << "-----BEGIN RSA PRIVATE KEY-----[redacted]-----END RSA PRIVATE KEY-----\nok";
        QTest::newRow("private key block without its end") << "x -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1r"
                                                           << "x -----BEGIN OPENSSH PRIVATE KEY-----[redacted]";
        QTest::newRow("public key kept") << "-----BEGIN PUBLIC KEY-----\nMIIBIjAN"
                                         << "-----BEGIN PUBLIC KEY-----\nMIIBIjAN";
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
        for (int i = 0; i <= 100; ++i) {
            _transcripts->recordInput(t, QString::number(i) + QLatin1Char('\r'));
            _transcripts->recordOutput(t, QString::number(i) + QStringLiteral("\r\n"));
        }
        const QStringList commands = _transcripts->recentCommands(t, 1000);
        QCOMPARE(commands.size(), 100);
        QCOMPARE(commands.first(), QStringLiteral("1"));
        QCOMPARE(_transcripts->recentCommands(t, 2), (QStringList{"99", "100"}));
    }

    // Escape sequences leave the output whole, however the reads split them: no printable tail stays.
    void outputSequencesGoWhole_data()
    {
        QTest::addColumn<QStringList>("reads");
        QTest::addColumn<QString>("output");
        QTest::newRow("cursor home split after its ESC") << QStringList{"$ rm -rf x\x1b", "[Hrm\r\n"} << "$ rm -rf xrm";
        QTest::newRow("arrow split inside its parameters") << QStringList{"a\x1b[1", ";5Ab\n"} << "ab";
        QTest::newRow("application-mode key split after its O") << QStringList{"a\x1bO", "Hb\n"} << "ab";
        QTest::newRow("window title over three reads")
            << QStringList{"\x1b]0;us", "er@host: ~\x07", "$ ls\r\n"} << "$ ls";
        QTest::newRow("title ended by ST split inside it") << QStringList{"x\x1b]2;t\x1b", "\\y\n"} << "xy";
        QTest::newRow("charset designation and keypad mode") << QStringList{"\x1b(Bvi\x1b=m\x1b>\n"} << "vim";
        QTest::newRow("a string never ended is dropped at its bound, later text kept")
            << QStringList{"a\x1b]0;" + QString(5000, QLatin1Char('t')), "b\n"} << "ab";
    }
    void outputSequencesGoWhole()
    {
        QFETCH(QStringList, reads);
        const QString t = QStringLiteral("t");
        for (const QString& read : reads)
            _transcripts->recordOutput(t, read);
        QTEST(_transcripts->recentOutput(t, 10), "output");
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

    // Rows are what happened in order: "<" output of the remote side, ">" typed text.
    void typedLines_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("commands");
        // Each typed piece followed by the echo a shell gives it.
        const auto echoed = [](const QStringList& typed) {
            QStringList out{"<$ "};
            for (const QString& piece : typed) {
                out << QLatin1Char('>') + piece;
                QString echo;
                for (const QChar c : piece) {
                    if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                        echo += QStringLiteral("\r\n");
                    else if (c == QChar(0x7f))
                        echo += QStringLiteral("\b \b");
                    else if (c.unicode() >= 32 || c.unicode() == 0x1b)
                        echo += c; // a key sequence comes back as the line editor's own sequence
                }
                out << QLatin1Char('<') + echo;
            }
            return out;
        };
        QTest::newRow("backspace") << echoed({"l", "s", "s", "\x7f", "\r"}) << QStringList{"ls"};
        QTest::newRow("enter alone") << echoed({"\r", "\n"}) << QStringList{};
        QTest::newRow("key sequence and tab add nothing") << echoed({"\x1b[Aab\tc\n"}) << QStringList{"abc"};
        QTest::newRow("Ctrl+C and Ctrl+U abandon the line")
            << echoed({"rm x\x03", "ls\r", "cat y\x15pwd\r"}) << QStringList{"ls", "pwd"};
        QTest::newRow("surrogate pair") << echoed({"echo 😀\r"}) << QStringList{"echo 😀"};
        QTest::newRow("secret masked") << echoed({"curl -H token: abc x\r"})
                                       << QStringList{"curl -H token=[redacted] x"};
        QTest::newRow("prompt arriving after a line typed ahead, then its echo")
            << QStringList{">ls\r", "<$ ", "<ls\r\n"} << QStringList{"ls"};
        QTest::newRow("sudo prompt") << QStringList{"<[sudo] password for bob: ", ">hunter2\r", "<\r\n"}
                                     << QStringList{};
        QTest::newRow("passphrase prompt, typed by key")
            << QStringList{"<Enter passphrase for key '/k':", ">h", ">u", ">n", ">\x7f", ">\r", "<\r\n"}
            << QStringList{};
        QTest::newRow("only the line after the prompt")
            << QStringList{"<Password:", ">s3cret\rls\r", "<\r\nls\r\n"} << QStringList{"ls"};
        QTest::newRow("pin inside a word is no prompt")
            << (QStringList{"<spinning: "} << echoed({"ls\r"})) << QStringList{"ls"};
        QTest::newRow("not echoed at a German sudo prompt")
            << QStringList{"<[sudo] Passwort für alice: ", ">hunter2\r", "<\r\n"} << QStringList{};
        QTest::newRow("not echoed at a French prompt")
            << QStringList{"<Mot de passe : ", ">h", ">u", ">n", ">t", ">\r", "<\r\n"} << QStringList{};
        QTest::newRow("not echoed: one-time code")
            << QStringList{"<Verification code:", ">123456\r", "<\r\nWelcome\r\n"} << QStringList{};
        QTest::newRow("not echoed: typed before its prompt arrived")
            << QStringList{"<$ ", ">hunter2\r", "<Password: ", "<\r\n"} << QStringList{};
        QTest::newRow("a prompt printed after the typing is no echo")
            << QStringList{">alice\r", "<[sudo] password for alice: ", "<\r\n"} << QStringList{};
        QTest::newRow("private key typed into a here-document")
            << echoed({"cat > k <<EOF\r", "-----BEGIN OPENSSH PRIVATE KEY-----\r", "b3BlbnNzaC1rZXk\r",
                       "-----END OPENSSH PRIVATE KEY-----\r", "EOF\r"})
            << QStringList{"cat > k <<EOF", "-----BEGIN OPENSSH PRIVATE KEY-----[redacted]", "EOF"};
    }
    void typedLines()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, commands);
        const QString t = QStringLiteral("t");
        for (const QString& e : events) {
            if (e.startsWith(QLatin1Char('<')))
                _transcripts->recordOutput(t, e.mid(1));
            else
                _transcripts->recordInput(t, e.mid(1));
        }
        QCOMPARE(_transcripts->recentCommands(t, 100), commands);
    }

    // A private key printed by the remote side, in pieces: none of its body reaches the transcript.
    void privateKeyOutputAcrossChunks()
    {
        const QString t = QStringLiteral("t");
        _transcripts->recordOutput(t, QStringLiteral("cat id\r\n-----BEGIN OPENSSH PRIVATE KEY-----\r\nb3Bl"));
        QCOMPARE(_transcripts->recentOutput(t, 10),
                 QStringLiteral("cat id\n-----BEGIN OPENSSH PRIVATE KEY-----[redacted]"));
        _transcripts->recordOutput(t, QStringLiteral("bnNzaC1rZXkt\r\nAAAAB3\r\n"));
        _transcripts->recordOutput(t, QStringLiteral("-----END OPENSSH PRIVATE KEY-----\r\n$ "));
        QCOMPARE(_transcripts->recentOutput(t, 10),
                 QStringLiteral("cat id\n-----BEGIN OPENSSH PRIVATE KEY-----[redacted]-----END OPENSSH PRIVATE "
                                "KEY-----\n$"));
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
