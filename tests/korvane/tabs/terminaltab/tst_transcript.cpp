// The per-tab transcript: output lines across chunks, escape removal, secret masking, typed lines, the
// password-prompt rule and the bounds.
#include "services/TerminalContextRegistry.h"

#include <QRandomGenerator>
#include <QtTest>

#include <optional>

using namespace korvane;

namespace {

// Output as a remote side writes it, and the text typed before some of its reads (by the read's index); the
// commands it must give, where a row says.
struct Stream {
    QList<QByteArray> reads;
    QMap<int, QString> typedBefore;
    std::optional<QStringList> commands;
};

// `bytes` in reads of `min` to `max` bytes, cut anywhere: inside characters and escape sequences too.
QList<QByteArray> cut(const QByteArray& bytes, int min, int max, quint32 seed)
{
    QRandomGenerator random(seed);
    QList<QByteArray> reads;
    for (qsizetype at = 0; at < bytes.size();) {
        const int size = int(random.bounded(min, max + 1));
        reads.append(bytes.mid(at, size));
        at += size;
    }
    return reads;
}

// `count` lines of coloured output, as ls --color or a full-screen program writes them.
QByteArray colouredLines(int first, int count)
{
    QByteArray out;
    for (int i = first; i < first + count; ++i) {
        out += "\x1b[3" + QByteArray::number(i % 8) +
            "m\xe2\x94\x82 \x1b[1mbold\x1b[22m \xe4\xb8\xad\xe6\x96\x87 \x1b[38;5;" + QByteArray::number(16 + i % 200) +
            "mline " + QByteArray::number(i) + "\x1b[0m -rw-r--r-- 1 user\r\n";
    }
    return out;
}

// Pieces that split or end what the transcript carries from one read to the next (characters, escape
// sequences and strings, private-key blocks, secrets), put together at random.
QByteArray soup(int pieces, quint32 seed)
{
    static const QList<QByteArray> parts{"\x1b[31m",
                                         "\x1b[0m",
                                         "\x1b[1;2",
                                         "\x1b",
                                         "\x1bO",
                                         "\x1bOA",
                                         "\x1b\x1b",
                                         "\x1b]0;title",
                                         "\x07",
                                         "\x1b\\",
                                         "\x1b(B",
                                         "\x1bP1$r",
                                         "\x1b[?2004h",
                                         "-",
                                         "--",
                                         "-----",
                                         "-----BEGIN RSA PRIVATE KEY-----",
                                         "-----END RSA PRIVATE KEY-----",
                                         "--\x1b[0m---BEGIN OPENSSH PRIVATE KEY-----",
                                         "-----END OPENSSH\x1b[m PRIVATE KEY-----",
                                         "password=hunter2 ",
                                         "token:\n abc ",
                                         "Authorization: Bearer eyJx ",
                                         "mysql -u root -pS3cret ",
                                         "Password: ",
                                         "\xe2\x94\x82",
                                         "\xf0\x9f\x98\x80",
                                         "\xe4\xb8",
                                         "\x80",
                                         "\xc0",
                                         "\xef\xbb\xbf",
                                         "\r\n",
                                         "\n",
                                         "\n",
                                         "\r\n",
                                         "\n  \n",
                                         "word ",
                                         "O",
                                         "line of text ",
                                         "\b",
                                         "\r"};
    QRandomGenerator random(seed);
    QByteArray out;
    for (int i = 0; i < pieces; ++i)
        out += parts[int(random.bounded(qsizetype(parts.size())))];
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Stream)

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
        QTest::newRow("long echo with a backspace and a stray DEL among printable runs")
            << QStringList{">echo abcdefghijklmnopq\x7f\r", "<echo abcdefghij\x7fklmnopq\b \b\r\n"}
            << QStringList{"echo abcdefghijklmnop"};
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

    // Output that waits to be taken gives the transcript, the prompt rule and the typed lines exactly what taking
    // each read at once gives: also past the bounds of what waits, and where the older reads are only followed
    // for what they carry over to the next.
    void outputTakenLaterAsAtOnce_data()
    {
        QTest::addColumn<Stream>("stream");
        QTest::newRow("coloured flood past the unread bytes")
            << Stream{cut(colouredLines(0, 100000), 16384, 40000, 1), {}};
        QTest::newRow("coloured flood past the unread bytes twice over")
            << Stream{cut(colouredLines(0, 250000), 16384, 40000, 14), {}};
        QTest::newRow("coloured lines in small reads past the unread reads")
            << Stream{cut(colouredLines(0, 12000), 1, 200, 15), {}};
        // More reads than wait at most, each the same: where the lines of a read are fewer than its line ends
        // show, the reads before the newest are still needed for the last output lines.
        const auto past = [](const QByteArray& first, const QByteArray& each) {
            Stream s{cut(colouredLines(0, 1000), 100, 3000, 16), {}};
            s.reads.append(first);
            s.reads += QList<QByteArray>(TerminalContextRegistry::maxUnreadReads + 10, each);
            return s;
        };
        QTest::newRow("past the unread reads: a quoted secret runs on over line ends")
            << past("x\r\n", "a\r\ntoken=\"q\r\nb\r\nc\r\n");
        QTest::newRow("past the unread reads: a secret's value on the next line")
            << past("x\r\n", "password:\r\nb\r\npassword:\r\n  hunter2\r\n");
        QTest::newRow("past the unread reads: a secret's name on the line before its '='")
            << past("x\r\n", "PASSWORD\r\n=b\r\nPASSWORD\r\n=hunter2\r\n");
        QTest::newRow("past the unread reads: line ends inside window titles") << past("x\r\n",
                                                                                       "a\r\n\x1b]0;x\r\ny\r\n\x07"
                                                                                       "b\r\nc\r\n");
        QTest::newRow("past the unread reads: each ends inside a window title")
            << past("x\r\n", "a\r\nb\r\nc\r\n\x1b]0;t");
        QTest::newRow("past the unread reads: blank lines and lines of colours only")
            << past("x\r\n", "a\r\n\r\n  \r\n\x1b[0m\r\n\x1b[1m \x1b[0m\r\n");
        QTest::newRow("past the unread reads: inside a private-key block")
            << past("x\r\n-----BEGIN RSA PRIVATE KEY-----\r\n", "b3Bl\r\nAAAA\r\nCCCC\r\n");
        QTest::newRow("past the unread reads: a private-key block in each")
            << past("x\r\n", "a\r\n-----BEGIN RSA PRIVATE KEY-----\r\nb\r\n-----END RSA PRIVATE KEY-----\r\nc\r\n");
        QTest::newRow("past the unread reads: control sequences across reads")
            << past("x\x1b[1", ";31mb\r\nc\r\nd\x1b[0");
        QTest::newRow("private key opened early in a flood, ended thousands of lines later")
            << Stream{cut(colouredLines(0, 3000) + "cat key\r\n-----BEGIN RSA PRIVATE KEY-----\r\n" +
                              QByteArray("MIIEowIBAAKCAQEAvbN0\r\n").repeated(3000) +
                              "-----END RSA PRIVATE KEY-----\r\n" + colouredLines(3000, 500),
                          8000, 33000, 2),
                      {}};
        QTest::newRow("private key opened in a flood and never ended")
            << Stream{cut(colouredLines(0, 2000) + "\x1b[1m-----BEGIN OPENSSH PRIVATE KEY-----\x1b[0m\r\n" +
                              QByteArray("b3BlbnNzaC1rZXkt\r\n").repeated(4000),
                          1000, 33000, 3),
                      {}};
        QTest::newRow("private key lines split by colours, opened early in a flood, ended thousands of lines later")
            << Stream{cut(colouredLines(0, 2000) + "\x1b[1m--\x1b[0m---BEGIN OPENSSH PRIVATE KEY----\x1b[0m-\r\n" +
                              QByteArray("b3BlbnNzaC1rZXkt\r\n").repeated(4000) +
                              "-\x1b[1m----END OPENSSH PRIVATE KEY--\x1b[0m---\r\n" + colouredLines(2000, 300),
                          16384, 33000, 12),
                      {}};
        QTest::newRow("key lines split by colours, in small reads") << Stream{
            cut(colouredLines(0, 900) + "--\x1b[0m---BEGIN OPENSSH PRIVATE KEY-----\n" + colouredLines(900, 900) +
                    "-----END OPENSSH\x1b[m PRIVATE KEY-----\n" + colouredLines(1800, 900),
                1, 300, 4),
            {}};
        // Reads whose ends decide how the next read begins, each group's first one after coloured lines.
        const QList<QList<QByteArray>> ends{
            {"x\x1bO\x1b]0;ti", "tle\x07rest\n"},
            {"x\x1b\x1b]0;ti", "tle\x07rest\n"},
            {"x\x1b]0;" + QByteArray(4100, 't') + "\x1b\xe2", "\x82\xac after\n"},
            {"x\x1b", "\x1b[0mabc\n"},
            {"x\xe2", "\x1b[0mabc\n"},
            {"x\x1b", "\x1b]0;ti", "tle\x07rest\n"},
            {"x\xe2", "\x1b]0;ti", "tle\x07rest\n"},
            {"x\x1b]0;ti", "plain text without escapes ", "more\x07 after\n"},
            {"x\x1b]2;t\x1b", "\\rest\n"},
            {"x\x1b[1;", "5Ay\n"},
            {"x\xf0\x9f", "\x98\x80 z\n"},
            {"x\x1bP1$rq", "\x1b\\after\n"},
            {"x\x1bO", "\x1bOA b\n"},
            {"x\xef\xbb", "\xbf y\n"},
            {"x -----BEGIN RSA PRIVATE KEY-----\n", "body\n", "-----END RSA PRIVATE KEY-----\nafter\n"},
        };
        Stream boundaries;
        for (int round = 0; round < 10; ++round) {
            for (const QList<QByteArray>& group : ends) {
                boundaries.reads.append(colouredLines(round, 2) + group.first());
                boundaries.reads.append(group.mid(1));
            }
        }
        QTest::newRow("read ends that decide how the next read begins") << boundaries;
        QByteArray titles;
        for (int i = 0; i < 3000; ++i) {
            titles +=
                "\x1b]0;user@host: ~/" + QByteArray(i % 90, 'd') + "\x07$ ls\r\nfile" + QByteArray::number(i) + "\r\n";
            if (i % 500 == 0)
                titles += "\x1b]0;" + QByteArray(5000, 't') + "\r\n";
        }
        QTest::newRow("window titles across reads, and strings never ended") << Stream{cut(titles, 1, 5000, 5), {}};
        QByteArray plain("\xef\xbb\xbf");
        for (int i = 0; i < 6000; ++i)
            plain += "gr\xc3\xbc\xc3\x9f"
                     "e \xf0\x9f\x98\x80 " +
                QByteArray::number(i) + (i % 7 ? "\n" : " \x80\xc0 -\n");
        QTest::newRow("plain text past the unread reads") << Stream{cut(plain, 1, 8, 6), {}};
        QTest::newRow("plain text in reads of a flood") << Stream{cut(plain.repeated(60), 30000, 33000, 7), {}};
        for (quint32 seed : {11, 12, 13}) {
            QTest::addRow("pieces that split what carries over, small reads, seed %u", seed)
                << Stream{cut(soup(40000, seed), 1, 4096, seed), {}};
            QTest::addRow("pieces that split what carries over, large reads, seed %u", seed)
                << Stream{cut(soup(400000, seed), 16384, 40000, seed), {}};
        }
        Stream typed;
        typed.reads = cut(colouredLines(0, 2000), 16384, 33000, 8);
        typed.typedBefore[int(typed.reads.size())] = QStringLiteral("ls -l\r");
        typed.reads += cut("ls -l\r\n" + colouredLines(2000, 2000) + "$ ", 16384, 33000, 9);
        typed.typedBefore[int(typed.reads.size())] = QStringLiteral("sudo x\r");
        typed.reads += cut("sudo x\r\n" + colouredLines(4000, 1000) + "[sudo] password for bob: ", 16384, 33000, 10);
        typed.typedBefore[int(typed.reads.size())] = QStringLiteral("hunter2\r");
        typed.reads += cut("\r\n" + colouredLines(5000, 2000), 16384, 33000, 11);
        QTest::newRow("typed lines between floods") << typed;
        // Keys typed while a flood goes on (split characters and sequences among it), the line's Enter after it:
        // the watch follows each read as it comes, the lines wait.
        for (const auto& [min, max] : {std::pair(1, 300), std::pair(16384, 33000)}) {
            Stream ahead;
            ahead.typedBefore[0] = QStringLiteral("mak");
            ahead.reads = cut(soup(40000, 17) + colouredLines(0, 3000) + "\x1b[0m$ mak", min, max, 17);
            ahead.typedBefore[int(ahead.reads.size())] = QStringLiteral("e");
            ahead.reads.append("e");
            ahead.typedBefore[int(ahead.reads.size())] = QStringLiteral("\r");
            ahead.reads += cut("\r\n" + colouredLines(3000, 1000), min, max, 18);
            ahead.commands = QStringList{QStringLiteral("make")};
            QTest::addRow("a line typed during a flood, reads of %d to %d bytes", min, max) << ahead;
        }
        // The same, where what looks like the line's echo is inside a window title that an earlier read of the
        // flood began: no echo, no command.
        Stream titled;
        titled.typedBefore[0] = QStringLiteral("mak");
        titled.reads = cut(colouredLines(0, 3000), 16384, 33000, 19);
        titled.reads += QList<QByteArray>{"$ \x1b]0;", "mak\x07"};
        titled.typedBefore[int(titled.reads.size())] = QStringLiteral("e\r");
        titled.reads += QList<QByteArray>{"e\r\n", colouredLines(3000, 10)};
        titled.commands = QStringList{};
        QTest::newRow("a line typed during a flood, its letters inside a window title") << titled;
    }
    void outputTakenLaterAsAtOnce()
    {
        QFETCH(Stream, stream);
        const QString t = QStringLiteral("t");
        TerminalContextRegistry later;
        TerminalContextRegistry atOnce;
        for (int k = 0; k < stream.reads.size(); ++k) {
            if (stream.typedBefore.contains(k)) {
                later.recordInput(t, stream.typedBefore[k]);
                atOnce.recordInput(t, stream.typedBefore[k]);
            }
            QCOMPARE(later.recordOutputBytes(t, stream.reads[k]), atOnce.recordOutputBytes(t, stream.reads[k]));
            atOnce.recentOutput(t, 0); // takes the read now
        }
        // What carries over shows in the output after it: the rest of a split character, the end of a string,
        // the end line of a private key, then a prompt.
        const QList<QByteArray> probes{"\x80\x80 a\n", "b\x07 c\x1b\\ d\n", "-----END RSA PRIVATE KEY-----\ne\n",
                                       "-----END OPENSSH PRIVATE KEY-----\nf\n", "Password: "};
        for (qsizetype p = -1; p < probes.size(); ++p) {
            if (p >= 0) {
                later.recordOutputBytes(t, probes[p]);
                atOnce.recordOutputBytes(t, probes[p]);
            }
            QCOMPARE(later.recentOutput(t, TerminalContextRegistry::maxOutputLines),
                     atOnce.recentOutput(t, TerminalContextRegistry::maxOutputLines));
            QCOMPARE(later.awaitingSecret(t), atOnce.awaitingSecret(t));
        }
        QCOMPARE(later.recentCommands(t, TerminalContextRegistry::maxCommands),
                 atOnce.recentCommands(t, TerminalContextRegistry::maxCommands));
        if (stream.commands)
            QCOMPARE(later.recentCommands(t, TerminalContextRegistry::maxCommands), *stream.commands);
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
