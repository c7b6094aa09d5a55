// macOS and Windows provisioning: the PowerShell transport (quoting, encoding, progress filter, command-line
// length), golden texts of every script, bash -n and shellcheck on every POSIX script the engine sends, and both
// variants end to end against scripted peers behind the real sshd fixture.
// moc reads the compiler's predefined macros, among them "linux" (GNU mode), a name of the OS enumeration.
#undef linux

#include "models/ConnectionDetails.h"
#include "services/ApiService.h"
#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/MacosAccess.h"
#include "services/provisioning/MacosPolicy.h"
#include "services/provisioning/PowerShell.h"
#include "services/provisioning/RemoteHostUserService.h"
#include "services/provisioning/WindowsAccess.h"
#include "services/provisioning/WindowsPolicy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "SshdFixture.h"
#include "TestPaths.h"

using namespace korvane;
using testwait::await;

namespace {

// One fixed key line, so the script texts come out the same on every run. Golden files that hold
// the line or its fingerprint change with it, and so does the fingerprint the lifecycle rows let
// the peer report as recorded.
const QString kKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5 "
                                    "korvane-4-23-9");

// Sets the three broad switches and leaves each further field at its default. A row that needs a
// finer permission sets it afterwards, as windowsKeyLine_data does with allowPortForwardLocal.
RemoteHostAccessCapabilities capsWith(bool terminal, bool sftp, bool forwarding)
{
    RemoteHostAccessCapabilities c;
    c.allowTerminal = terminal;
    c.allowSftp = sftp;
    c.allowPortForwarding = forwarding;
    return c;
}

// The bytes the PowerShell transport must carry, made independently of it: UTF-16LE code units, no BOM.
QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        // A QChar is one UTF-16 code unit, so a character beyond U+FFFF passes here as two units.
        // The smiley U+1F642 is D83D DE42 and yields the bytes 3D D8 42 DE.
        const char16_t unit = c.unicode();
        // Low byte first makes it little-endian: U+00FC becomes FC 00. With the two appends
        // exchanged, the comparison in encodingRoundTrip would fail for every script.
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    return bytes;
}

// The exit code stays -1 when the tool did not start or did not finish, and the output then holds
// the reason. A caller that tests for 0 and prints the output thus covers all three outcomes.
struct ToolVerdict {
    int exitCode = -1;
    QString output;
};

// Runs a program to its end with the input on its standard input and gives back what it wrote to
// both channels, merged in one text. Findings and error messages therefore reach the failure
// message whichever channel a tool uses.
ToolVerdict runTool(const QString& program, const QStringList& args, const QString& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // The limits are in milliseconds: two minutes to start and five to finish. They are wide
    // enough for a busy machine and still end a run whose tool hangs.
    if (!process.waitForStarted(120000))
        return {-1, program + QStringLiteral(" did not start: run scripts/install-deps.sh")};
    process.write(input.toUtf8());
    // bash and shellcheck read their script up to the end of input. Without closing the channel
    // they would wait for more text, and waitForFinished would run into its limit.
    process.closeWriteChannel();
    // After a timeout the QProcess goes out of scope with the tool still running, and its
    // destructor kills the tool, so no process is left behind by an early return.
    if (!process.waitForFinished(300000))
        return {-1, program + QStringLiteral(" did not finish")};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// A named script or command text of the engine.
struct NamedText {
    // Serves as the golden file's name and as the row's name, so it has to be unique over the
    // macOS and the Windows list together. Two entries with one name would be compared with, or
    // written over, the same file.
    QString name;
    QString text;
};

// Every macOS script text, with the inputs that change its shape, plus the command texts the steps send.
QList<NamedText> macosTexts()
{
    using namespace macospolicy;
    // The four numbers are the ones _provisionRequest and _hostRecord use further down: team 4,
    // member 17, host 9, user 23. They differ from each other, so two ids that change places show
    // up in the golden texts.
    const QString marker = grantMarker(4, 17, 9, 23);
    // With terminal, SFTP and forwarding all refused and an address list given, the key line
    // carries restrictions in front of the key, which puts the quoting of such a line into the
    // scripts that hold it.
    const QString line = linuxpolicy::authorizedKeyLine(QStringLiteral("alice"), kKey, capsWith(false, false, false),
                                                        {QStringLiteral("10.0.0.0/8")});
    // A flag that changes a script's shape gets an entry for each side, as with the confirmed and
    // unconfirmed creation or the refused and allowed SFTP. The last entry joins the results of
    // several command builders with line breaks, so one golden file and one shellcheck run cover
    // them together.
    return {
        {QStringLiteral("macos-create-user.sh"),
         createUserScript(QStringLiteral("alice"), QStringLiteral("admin"), false, marker)},
        {QStringLiteral("macos-create-user-confirmed.sh"),
         createUserScript(QStringLiteral("alice"), QStringLiteral("admin"), true, marker)},
        {QStringLiteral("macos-check-grant-mark.sh"), checkGrantMarkScript(QStringLiteral("alice"), marker)},
        {QStringLiteral("macos-restore-account.sh"), restoreAccountScript(QStringLiteral("alice"), true)},
        {QStringLiteral("macos-remove-account-files.sh"), restoreAccountScript(QStringLiteral("alice"), false)},
        {QStringLiteral("macos-install-key.sh"), installAuthorizedKeyScript(QStringLiteral("alice"), line, marker)},
        {QStringLiteral("macos-account-policy-sftp-refused.sh"),
         accountPolicyScript(QStringLiteral("alice"), capsWith(true, false, true))},
        {QStringLiteral("macos-account-policy-sftp-allowed.sh"),
         accountPolicyScript(QStringLiteral("alice"), capsWith(true, true, true))},
        {QStringLiteral("macos-remove-sudo-policy.sh"), removeSudoPolicyScript(QStringLiteral("alice"))},
        {QStringLiteral("macos-verify-remote-policy.sh"), verifyRemoteAccessScript(QStringLiteral("alice"), marker)},
        {QStringLiteral("macos-diagnose-login.sh"), diagnoseLoginScript(QStringLiteral("alice"))},
        {QStringLiteral("macos-remove-key.sh"), removeAuthorizedKeyScript(QStringLiteral("alice"), marker)},
        {QStringLiteral("macos-add-rotated-key.sh"),
         macospolicy::addExtraBlockScript(QStringLiteral("alice"), linuxpolicy::ExtraBlock::rotationNext, line,
                                          marker)},
        {QStringLiteral("macos-add-login-check.sh"),
         macospolicy::addExtraBlockScript(QStringLiteral("alice"), linuxpolicy::ExtraBlock::loginCheck,
                                          linuxpolicy::loginCheckKeyLine(kKey), marker)},
        {QStringLiteral("macos-remove-rotated-key.sh"),
         macospolicy::removeExtraBlockScript(QStringLiteral("alice"), linuxpolicy::ExtraBlock::rotationNext, marker)},
        {QStringLiteral("macos-delete-user.sh"), deleteUserScript(QStringLiteral("alice"))},
        {QStringLiteral("macos-end-sessions.sh"), endSessionsScript(QStringLiteral("alice"))},
        {QStringLiteral("macos-commands.sh"),
         QStringList{userProbeCommand(QStringLiteral("alice")),
                     installAuthorizedKeyCommand(QStringLiteral("alice"), line, marker),
                     addAdminGroupCommand(QStringLiteral("alice")), enableAccountCommand(QStringLiteral("alice")),
                     disableAccountCommand(QStringLiteral("alice")),
                     linuxpolicy::asRoot(linuxpolicy::applySudoersMainPolicyScript(
                         QStringLiteral("alice"),
                         sudoRule(QStringLiteral("alice"), SudoLevel::limitedPasswordless,
                                  {QStringLiteral("/usr/bin/systemctl"), QStringLiteral("/usr/bin/journalctl")}),
                         {QStringLiteral("/usr/bin/systemctl"), QStringLiteral("/usr/bin/journalctl")}))}
             .join(QLatin1Char('\n'))},
    };
}

// The counterpart for Windows. The entries hold the plain PowerShell text before powershellCommand
// encodes it, which keeps the golden files readable; windowsCommandLinesFit_data takes the same
// list to check the encoded length.
QList<NamedText> windowsTexts()
{
    using namespace windowspolicy;
    const QString marker = grantMarker(4, 17, 9, 23);
    // An SFTP-only grant with an address list: the line gets from= and the four no- options, so
    // the double quotes around the address list have to survive inside a PowerShell literal.
    const QString line = authorizedKeyLine(kKey, capsWith(false, true, false), {QStringLiteral("10.0.0.0/8")});
    // The key scripts appear with the last argument false and true, because an ordinary user's key
    // and an administrator's key go to different files on Windows, and the two texts differ
    // accordingly.
    return {
        {QStringLiteral("windows-openssh-server.ps1"), ensureOpenSshServerScript()},
        {QStringLiteral("windows-user-probe.ps1"), userProbeScript(QStringLiteral("alice"))},
        {QStringLiteral("windows-create-user.ps1"),
         createUserScript(QStringLiteral("alice"), QStringLiteral("admin"), false, marker)},
        {QStringLiteral("windows-check-grant-mark.ps1"), checkGrantMarkScript(QStringLiteral("alice"), marker)},
        {QStringLiteral("windows-record-managed-key.ps1"),
         recordManagedKeyScript(QStringLiteral("alice"), marker, managedKeyFingerprint(kKey))},
        {QStringLiteral("windows-read-grant-mark.ps1"), readGrantMarkScript(QStringLiteral("alice"))},
        {QStringLiteral("windows-restore-account.ps1"), restoreAccountScript(QStringLiteral("alice"), true)},
        {QStringLiteral("windows-remove-account-mark.ps1"), restoreAccountScript(QStringLiteral("alice"), false)},
        {QStringLiteral("windows-install-key-user.ps1"),
         installAuthorizedKeyScript(QStringLiteral("alice"), line, marker, false)},
        {QStringLiteral("windows-install-key-admin.ps1"),
         installAuthorizedKeyScript(QStringLiteral("alice"), line, marker, true)},
        {QStringLiteral("windows-account-policy.ps1"), accountPolicyScript(QStringLiteral("alice"), false)},
        {QStringLiteral("windows-apply-admin.ps1"), applyAdminPolicyScript(QStringLiteral("alice"))},
        {QStringLiteral("windows-remove-admin-best-effort.ps1"),
         removeAdminPolicyScript(QStringLiteral("alice"), true)},
        {QStringLiteral("windows-remove-admin.ps1"), removeAdminPolicyScript(QStringLiteral("alice"), false)},
        {QStringLiteral("windows-verify-remote-policy.ps1"),
         verifyRemoteAccessScript(QStringLiteral("alice"), marker, true)},
        {QStringLiteral("windows-verify-admin.ps1"), verifyAdminPolicyScript(QStringLiteral("alice"))},
        {QStringLiteral("windows-remove-key.ps1"), removeAuthorizedKeyScript(QStringLiteral("alice"), marker)},
        {QStringLiteral("windows-add-rotated-key-admin.ps1"),
         windowspolicy::addExtraBlockScript(QStringLiteral("alice"), linuxpolicy::ExtraBlock::rotationNext, line,
                                            marker, true)},
        {QStringLiteral("windows-add-login-check-user.ps1"),
         windowspolicy::addExtraBlockScript(QStringLiteral("alice"), linuxpolicy::ExtraBlock::loginCheck,
                                            linuxpolicy::loginCheckKeyLine(kKey), marker, false)},
        {QStringLiteral("windows-remove-login-check.ps1"),
         windowspolicy::removeExtraBlockScript(QStringLiteral("alice"), linuxpolicy::ExtraBlock::loginCheck, marker)},
        {QStringLiteral("windows-delete-user.ps1"), deleteUserScript(QStringLiteral("alice"))},
        {QStringLiteral("windows-enable-user.ps1"), enableUserScript(QStringLiteral("alice"))},
        {QStringLiteral("windows-disable-user.ps1"), disableUserScript(QStringLiteral("alice"))},
        {QStringLiteral("windows-end-sessions.ps1"), endSessionsScript(QStringLiteral("alice"))},
        {QStringLiteral("windows-whoami.ps1"), whoamiScript()},
    };
}

QString goldenDir()
{
    // The folder lies in the source tree and not in the build folder, so a run that updates the
    // golden files changes the very files later runs compare with.
    return testpaths::sourceDir() + QStringLiteral("/tests/korvane/provisioning/golden");
}

} // namespace

// QTest keeps the cells of a data table in QVariants, which need the type declared to Qt's
// metatype system. The macro specialises a template of Qt's, so it has to stand at global scope,
// outside the anonymous namespace.
Q_DECLARE_METATYPE(RemoteHostAccessCapabilities)

// ---------------------------------------------------------------------------------------------------------------

class TestPowerShellTransport : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the private slots through moc and runs them in the order declared. For a slot
    // with a partner ending in _data it calls the partner first and then the slot once for each
    // row the partner added.
    void singleQuote_data();
    void singleQuote();
    void encodingRoundTrip_data();
    void encodingRoundTrip();
    void progressFilter_data();
    void progressFilter();
    void lineLengthLimit();
};

void TestPowerShellTransport::singleQuote_data()
{
    // Column names and types are matched with QFETCH at run time only. A name or type that differs
    // between the table and the test compiles and then aborts the test.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    QTest::addRow("plain text is only wrapped") << "alice"
                                                << "'alice'";
    QTest::addRow("empty text") << ""
                                << "''";
    QTest::addRow("an apostrophe is doubled") << "o'brien"
                                              << "'o''brien'";
    // PowerShell accepts the typographic single quotes U+2018, U+2019, U+201A and U+201B as string
    // delimiters just like the ASCII apostrophe. Each of them could end a literal, so each has to
    // be doubled, and each has a row here.
    QTest::addRow("left single quotation mark is doubled")
        << QString::fromUtf8("a\u2018b") << QString::fromUtf8("'a\u2018\u2018b'");
    QTest::addRow("right single quotation mark is doubled")
        << QString::fromUtf8("a\u2019b") << QString::fromUtf8("'a\u2019\u2019b'");
    QTest::addRow("low-9 quotation mark is doubled")
        << QString::fromUtf8("a\u201Ab") << QString::fromUtf8("'a\u201A\u201Ab'");
    QTest::addRow("reversed-9 quotation mark is doubled")
        << QString::fromUtf8("a\u201Bb") << QString::fromUtf8("'a\u201B\u201Bb'");
    // The closing quote in the text would end the literal and leave Remove-Item as a statement of
    // its own. Doubled, both quotes are characters of the string, and the whole text from x to the
    // last quote stays one value.
    QTest::addRow("an escape attempt stays inside the literal")
        << QString::fromUtf8("x\u2019; Remove-Item C:\\ -Recurse; \u2019")
        << QString::fromUtf8("'x\u2019\u2019; Remove-Item C:\\ -Recurse; \u2019\u2019'");
    // PowerShell expands variables and backtick escapes in double-quoted strings but not in
    // single-quoted ones. These characters must therefore come through unchanged; escaping them
    // would alter the value.
    QTest::addRow("double quotes, dollars and backticks are plain inside single quotes") << "\"$x`"
                                                                                         << "'\"$x`'";
}

void TestPowerShellTransport::singleQuote()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(psSingleQuote(text), quoted);
}

void TestPowerShellTransport::encodingRoundTrip_data()
{
    QTest::addColumn<QString>("script");
    QTest::addRow("ASCII script") << "Get-Service -Name sshd";
    QTest::addRow("empty script") << "";
    // Covers characters that take one byte in ASCII, two or more in UTF-8, and two UTF-16 units,
    // together with a line break inside the script. An encoder that went through Latin-1 or UTF-8
    // would fail on this row.
    QTest::addRow("non-ASCII and a surrogate pair") << QString::fromUtf8("'Grüße ✓ 🙂'\n'zweite Zeile'");
}

void TestPowerShellTransport::encodingRoundTrip()
{
    QFETCH(QString, script);
    const QString line = powershellCommand(script);
    // The prefix is written out here and not taken from the engine, so a change of the options
    // breaks the test. What follows it must be the payload alone, because the rest of the line is
    // decoded as base64.
    const QString prefix =
        QStringLiteral("powershell -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand ");
    QVERIFY(line.startsWith(prefix));
    const QByteArray payload = line.mid(prefix.size()).toLatin1();
    // The strict option matters: the default decoder skips characters outside the alphabet, so a
    // blank or a quote in the payload would go unnoticed. Here such a character makes the result
    // false.
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    // Standard alphabet with padding: re-encoding gives the same text.
    QCOMPARE(decoded.decoded.toBase64(), payload);
    // The transport puts the progress preference before the script and a line break after it. For
    // the empty script the host thus receives the preference line followed by one empty line.
    const QString full = QStringLiteral("$ProgressPreference = 'SilentlyContinue'\n") + script + QLatin1Char('\n');
    // Compares bytes with the test's own encoder, so an error in the engine's encoder cannot
    // cancel itself out as it could in a comparison through the engine's decoder.
    QCOMPARE(*decoded, utf16le(full));
    QVERIFY(!decoded.decoded.startsWith("\xff\xfe"));
    // decodePowershellCommand has to undo powershellCommand completely, preference line included.
    // windowsCommandLinesFit relies on this pair to show that a long script was not cut.
    QCOMPARE(decodePowershellCommand(line), full);
}

void TestPowerShellTransport::progressFilter_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrText");
    QTest::addColumn<QString>("recorded");
    // PowerShell writes progress records as CLIXML to the error stream when that stream is
    // redirected, even if nothing went wrong. Left in the result, such a record would look like an
    // error message of a step that succeeded.
    const QString progress = QStringLiteral(
        "#< CLIXML\r\n<Objs Version=\"1.1.0.1\"><Obj S=\"progress\" RefId=\"0\"><TN>...</TN></Obj></Objs>");
    QTest::addRow("success: a progress record is dropped") << 0 << progress << "";
    QTest::addRow("success: blank lines before it") << 0 << QStringLiteral("\r\n \n") + progress << "";
    // After a failure nothing is dropped, not even a pure progress record, since the text may be
    // the only hint at the cause.
    QTest::addRow("failure: kept as received") << 1 << progress << progress;
    const QString error = QStringLiteral("#< CLIXML\r\n<Objs><S S=\"Error\">boom</S></Objs>");
    // The header alone is not enough to drop a text: this record is of the kind Error, and it
    // stays although the command reported success. The two rows after it show that ordinary text
    // is neither trimmed nor searched for the progress mark.
    QTest::addRow("success: CLIXML without progress is kept") << 0 << error << error;
    QTest::addRow("success: plain text is not trimmed") << 0 << " note \n"
                                                        << " note \n";
    QTest::addRow("success: progress mentioned in plain text is kept") << 0 << "S=\"progress\" appears here"
                                                                       << "S=\"progress\" appears here";
}

void TestPowerShellTransport::progressFilter()
{
    QFETCH(int, exitCode);
    QFETCH(QString, stderrText);
    QFETCH(QString, recorded);
    // The same text goes in as standard output and as standard error, and both are expected back
    // in the same form, which shows that the filter treats the two streams alike.
    const RemoteCommandResult result = normalizeWindowsCommandResult({exitCode, stderrText, stderrText});
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.stderrText, recorded);
    QCOMPARE(result.stdoutText, recorded);
}

void TestPowerShellTransport::lineLengthLimit()
{
    // The longest script whose line still fits, then one character more.
    QString script;
    // Grows the script by one character until the builder refuses, so the loop ends only through
    // the exception. The prefix has 86 characters and the preference line with both line breaks
    // 42, so n characters give 86 + 4 * ceil((2n + 84) / 3).
    while (true) {
        const QString longer = script + QLatin1Char('x');
        try {
            powershellCommand(longer);
        } catch (const WindowsCommandTooLong&) {
            break;
        }
        script = longer;
    }
    // By that sum 2997 characters make 6078 bytes, 8104 base64 characters and a line of exactly
    // 8190; one more gives 8194. Base64 grows in steps of four, so the longest line that fits can
    // end a little under the limit, which the lower bound of 8180 leaves room for.
    QVERIFY(powershellCommand(script).size() <= 8190);
    QVERIFY(powershellCommand(script).size() > 8180);
    try {
        // Three characters more than the longest script that fits, 3000 by the sum above, would
        // make a line of 8198. The builder has to throw and must not return a shortened line,
        // because a cut script could still run in part.
        powershellCommand(script + QStringLiteral("xxx"));
        QFAIL("a line over the limit was built");
    } catch (const WindowsCommandTooLong& e) {
        QVERIFY(e.length() > 8190);
        // The script consists of nothing but x, so three of them in the message would mean that
        // script text was quoted. Scripts carry account names and key lines, which do not belong
        // in an error text.
        QVERIFY(!QString::fromUtf8(e.what()).contains(QLatin1String("xxx")));
    }
}

// ---------------------------------------------------------------------------------------------------------------

class TestOsScripts : public QObject {
    Q_OBJECT
private slots:
    void golden_data();
    void golden();
    void posixScriptsPassBashAndShellcheck_data();
    void posixScriptsPassBashAndShellcheck();
    void macosHomeRepairLeavesWhatIsInTheHomeAlone_data();
    void macosHomeRepairLeavesWhatIsInTheHomeAlone();
    void windowsCommandLinesFit_data();
    void windowsCommandLinesFit();
    void windowsKeyLine_data();
    void windowsKeyLine();
    void macosSudoRule_data();
    void macosSudoRule();
    void removalDropsEveryBlockOfTheGrant_data();
    void removalDropsEveryBlockOfTheGrant();
};

void TestOsScripts::golden_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    // addRow takes a printf format, so the name is passed as an argument and not as the format
    // itself. The same name becomes the file cell, which ties a failing row to its golden file.
    for (const auto& named : macosTexts() + windowsTexts())
        QTest::addRow("%s", qPrintable(named.name)) << named.name << named.text;
}

void TestOsScripts::golden()
{
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFile golden(goldenDir() + QLatin1Char('/') + file);
    // With the variable set, even to an empty value, each row writes its text and returns without
    // comparing. Such a run passes whatever the engine builds, so the changed files have to be
    // read before they are kept.
    if (qEnvironmentVariableIsSet("KORVANE_UPDATE_GOLDEN")) {
        // Creates the folder when it is not there yet; opening a file for writing does not create
        // the folders above it.
        QDir().mkpath(goldenDir());
        QVERIFY(golden.open(QIODevice::WriteOnly | QIODevice::Truncate));
        golden.write(text.toUtf8());
        return;
    }
    QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(golden.fileName()));
    // The file is opened without the text flag, so line breaks are compared as stored. A golden
    // file saved with CRLF line ends would no longer match a script that has plain ones.
    QCOMPARE(text, QString::fromUtf8(golden.readAll()));
}

void TestOsScripts::posixScriptsPassBashAndShellcheck_data()
{
    QTest::addColumn<QString>("script");
    using namespace macospolicy;
    // Takes the macOS list only; the Windows texts are PowerShell, which neither bash nor
    // shellcheck can parse.
    for (const auto& named : macosTexts())
        QTest::addRow("%s", qPrintable(named.name)) << named.text;
    // The command texts as the runner sends them: behind the sudo function, and on the one-time password path.
    const QString command = installAuthorizedKeyCommand(QStringLiteral("alice"), kKey, grantMarker(4, 17, 9, 23));
    // The same key step goes out in two wrappings, one with a sudo function defined in front of it
    // and one for the one-time password. Each adds a layer of quoting, so each is checked as the
    // complete text and not as the inner script.
    QTest::addRow("macOS key step behind the sudo function") << withSudoFunction(command);
    QTest::addRow("macOS key step on the password path") << sudoPasswordCommand(command);
    // The command in the list has arguments, so the check script must quote a text with blanks in
    // it.
    QTest::addRow("macOS sudo check, limited level") << withSudoFunction(linuxpolicy::verifySudoScript(
        QStringLiteral("alice"), SudoLevel::limitedPasswordless, {QStringLiteral("/usr/bin/systemctl restart nginx")}));
    // The Linux scripts the macOS steps run as they are.
    QTest::addRow("main sudoers block") << linuxpolicy::applySudoersMainPolicyScript(
        QStringLiteral("alice"), sudoRule(QStringLiteral("alice"), SudoLevel::passwordless, {}));
    QTest::addRow("main sudoers block removal") << linuxpolicy::removeSudoersScript(QStringLiteral("alice"));
    {
        // With a limited list the host checks every command first.
        const QStringList limited{QStringLiteral("/usr/bin/systemctl restart nginx"),
                                  QStringLiteral("/usr/bin/journalctl -u nginx")};
        QTest::addRow("main sudoers block, limited commands checked") << linuxpolicy::applySudoersMainPolicyScript(
            QStringLiteral("alice"), sudoRule(QStringLiteral("alice"), SudoLevel::limitedPasswordless, limited),
            limited);
        // Names linuxpolicy::sudoRule in full, because the plain name above finds the one of
        // macospolicy. The list is passed twice: once inside the rule and once as the commands the
        // script checks on the host.
        QTest::addRow("Linux sudoers file, limited commands checked") << linuxpolicy::applySudoPolicyScript(
            QStringLiteral("alice"),
            linuxpolicy::sudoRule(QStringLiteral("alice"), SudoLevel::limitedPasswordless, limited), limited);
    }
    // The Linux scripts that touch the key folder, the limits file and the wrapper.
    {
        using linuxpolicy::ExtraBlock;
        const QString marker = grantMarker(4, 17, 9, 23);
        // The locked and the open capabilities are the two ends of the policy script. Parsing both
        // covers the branches that appear only when something is refused.
        RemoteHostAccessCapabilities locked = capsWith(false, false, false);
        QTest::addRow("Linux key install")
            << linuxpolicy::installAuthorizedKeyScript(QStringLiteral("alice"), kKey, marker);
        QTest::addRow("Linux account policy, keys locked, no SFTP")
            << linuxpolicy::accountPolicyScript(QStringLiteral("alice"), locked);
        QTest::addRow("Linux account policy, open")
            << linuxpolicy::accountPolicyScript(QStringLiteral("alice"), capsWith(true, true, true));
        QTest::addRow("Linux key removal") << linuxpolicy::removeAuthorizedKeyScript(QStringLiteral("alice"), marker);
        QTest::addRow("Linux key folder release") << linuxpolicy::releaseKeyFolderScript(QStringLiteral("alice"));
        // Both kinds of extra block occur, the login check being added and the rotation block
        // being removed. The kind decides the marker lines, so a quoting error in either would
        // show in one of the two rows.
        QTest::addRow("Linux login check block")
            << linuxpolicy::addExtraBlockScript(QStringLiteral("alice"), ExtraBlock::loginCheck, kKey, marker);
        QTest::addRow("Linux rotation block removal")
            << linuxpolicy::removeExtraBlockScript(QStringLiteral("alice"), ExtraBlock::rotationNext, marker);
        QTest::addRow("Linux limits") << linuxpolicy::applyResourceLimitsScript(QStringLiteral("alice"),
                                                                                {QStringLiteral("alice hard nproc 4")});
        QTest::addRow("Linux grant mark check") << linuxpolicy::checkGrantMarkScript(
            QStringLiteral("alice"), marker, linuxpolicy::accountMarkPath(QStringLiteral("alice")), false);
        QTest::addRow("Linux grant mark") << linuxpolicy::markAccountScript(QStringLiteral("alice"), marker, false);
        QTest::addRow("managed key recorded in the mark") << linuxpolicy::recordManagedKeyScript(
            marker, linuxpolicy::accountMarkPath(QStringLiteral("alice")), managedKeyFingerprint(kKey));
        QTest::addRow("grant mark read") << linuxpolicy::readGrantMarkScript(
            linuxpolicy::accountMarkPath(QStringLiteral("alice")));
        QTest::addRow("Linux account restored") << linuxpolicy::restoreAccountScript(QStringLiteral("alice"), true);
        QTest::addRow("Linux sudoers file") << linuxpolicy::applySudoPolicyScript(
            QStringLiteral("alice"), QStringLiteral("alice ALL=(ALL:ALL) NOPASSWD: ALL"));
    }
    // The wrapper is a complete script that stays on the host and not a command of one step, so it
    // is checked by itself, without a wrapping.
    QTest::addRow("session wrapper") << linuxpolicy::sessionWrapperText();
}

void TestOsScripts::posixScriptsPassBashAndShellcheck()
{
    QFETCH(QString, script);
    // With -n bash parses the script and runs nothing, so scripts that create or delete accounts
    // can be checked on any computer. It finds syntax errors; mistakes in quoting or expansion are
    // left to shellcheck.
    const ToolVerdict bash = runTool(QStringLiteral("bash"), {QStringLiteral("-n")}, script);
    QVERIFY2(bash.exitCode == 0, qPrintable(bash.output));
    // The dash makes shellcheck read standard input, and the shell is named because the texts need
    // not start with a shebang line. With severity warning, its info and style remarks do not fail
    // the test.
    const ToolVerdict check = runTool(QStringLiteral("shellcheck"),
                                      {QStringLiteral("--shell=bash"), QStringLiteral("--severity=warning"),
                                       QStringLiteral("--format=gcc"), QStringLiteral("-")},
                                      script);
    // shellcheck points to line numbers of what it read from standard input, which exists in no
    // file, so the script is printed below the findings.
    QVERIFY2(check.exitCode == 0, qPrintable(check.output + QStringLiteral("\n--- script ---\n") + script));
}

void TestOsScripts::macosHomeRepairLeavesWhatIsInTheHomeAlone_data()
{
    QTest::addColumn<QString>("plant"); // run by sh in the copy of the home folder; $root names root's file
    // A hard link is the same file under a second name, so its owner and mode are those of root's
    // file. A recursive chown or chmod over the home folder would hand that file to the account.
    QTest::addRow("a hard link to a file of root's") << QStringLiteral("ln \"$root\" planted");
    // The link lies one level deeper. A repair that spares the entries directly in the home but
    // walks into its folders would pass the first row and fail this one.
    QTest::addRow("a hard link in a folder of hers") << QStringLiteral("mkdir sub && ln \"$root\" sub/planted");
}

// Run Setup on macOS makes the home folder the account's. It runs as root on a folder whose content the account
// may have chosen: the part of the creation script that does it, run on a copy of a home folder where a link to
// a file of root's was planted, changes the folder and leaves root's file as it was. (Root, as the throw-away host
// tests; Debian has the group staff as macOS does.)
void TestOsScripts::macosHomeRepairLeavesWhatIsInTheHomeAlone()
{
    QFETCH(QString, plant);
    // Only root can give a folder to another account. Without root the test fails with this
    // message and is not skipped, so it cannot be left out unnoticed.
    QVERIFY2(::geteuid() == 0, "changing owners needs root (as the throw-away host tests do)");
    const QString script = macospolicy::createUserScript(QStringLiteral("alice"), QStringLiteral("admin"), false,
                                                         grantMarker(4, 17, 9, 23));
    // The test cuts the home folder part out of the real creation script, from this line up to and
    // including the chmod line. If the engine words either line differently, the check below fails
    // and the two texts here have to follow.
    const QString from = QStringLiteral("mkdir -p \"/Users/$user\"\n");
    const QString to = QStringLiteral("chmod 755 \"/Users/$user\"\n");
    const qsizetype begin = script.indexOf(from);
    const qsizetype end = script.indexOf(to, begin);
    QVERIFY2(begin >= 0 && end > begin, "the creation script makes no home folder");
    // The second position points at the start of the chmod line, so its length is added to keep
    // that line in the piece. Without it the mode check at the end would not test what the script
    // does.
    QString homeLines = script.mid(begin, end + to.size() - begin);
    // The quotes around the path stay as they are, so mkdir -p "/Users/$user" becomes mkdir -p
    // "$copy". What runs is thus the engine's text, aimed at the temporary folder and not at a
    // real home.
    homeLines.replace(QStringLiteral("/Users/$user"), QStringLiteral("$copy"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Root's file and the copied home lie in the same temporary folder, and so on one file system,
    // which a hard link between them requires.
    const QString root = dir.filePath(QStringLiteral("roots-file"));
    const QString copy = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(copy));
    {
        QFile f(root);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("root's own\n");
    }
    // Sets mode 0600 explicitly, so the mode compared at the end does not depend on the umask of
    // the computer that runs the test.
    QVERIFY(QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // After sh -c the first further argument becomes $0 and the next two $1 and $2, so the paths
    // reach the shell as arguments and need no quoting. The planting command itself then runs
    // inside the copied home with root's file in $root.
    const ToolVerdict planted = runTool(QStringLiteral("sh"),
                                        {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && root=\"$2\" && ") + plant,
                                         QStringLiteral("sh"), copy, root},
                                        QString());
    QVERIFY2(planted.exitCode == 0, qPrintable(planted.output));
    // The three lines in front supply what the cut piece expects: stop at the first failing
    // command, an account name and the target folder. The piece is added after arg(), so a percent
    // sign in it is never taken for a placeholder.
    const ToolVerdict ran = runTool(QStringLiteral("bash"), {QStringLiteral("-s")},
                                    QStringLiteral("set -e\nuser=nobody\ncopy=%1\n").arg(shellQuote(copy)) + homeLines);
    QVERIFY2(ran.exitCode == 0, qPrintable(ran.output + homeLines));

    struct stat home {};
    QCOMPARE(::stat(QFile::encodeName(copy).constData(), &home), 0);
    // The account nobody and the group staff have to exist on the computer that runs the test, as
    // the script names the first through $user and uses the second as the group on macOS.
    QCOMPARE(home.st_uid, ::getpwnam("nobody")->pw_uid);
    QCOMPARE(home.st_gid, ::getgrnam("staff")->gr_gid);
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
    // drops the file type. A stray special bit would therefore fail the comparison as well.
    QCOMPARE(home.st_mode & 07777, 0755u);
    struct stat file {};
    // The planted link shares this file's inode, so looking at it under its own name shows
    // whatever was done through the link. Owner, group and mode are checked separately because
    // chown and chmod change them independently.
    QCOMPARE(::stat(QFile::encodeName(root).constData(), &file), 0);
    QCOMPARE(file.st_uid, 0u);
    QCOMPARE(file.st_gid, 0u);
    QCOMPARE(file.st_mode & 07777, 0600u);
}

void TestOsScripts::windowsCommandLinesFit_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("fits");
    using namespace windowspolicy;
    // The longest values a grant can carry: a 32-character name, ids at their largest, an address list of
    // twelve IPv6 networks and a long key comment.
    const QString user = QStringLiteral("a") + QString(31, QLatin1Char('z'));
    // Each id has 19 digits, 9223372036854775807, and the marker holds four of them. The marker
    // goes into every script that has to find the grant's own lines, so its length counts more
    // than once.
    const qint64 big = std::numeric_limits<qint64>::max();
    const QString marker = grantMarker(big, big, big, big);
    QStringList ips;
    // Numbers from 1000 to 1011 give twelve different networks of equal length, each written out
    // without the short form for zeros.
    for (int i = 0; i < 12; ++i)
        ips << QStringLiteral("2001:db8:%1:ffff:ffff:ffff:ffff:0/112").arg(1000 + i);
    // The hundred characters lengthen the comment at the end of the key line; the key itself keeps
    // its fixed size.
    const QString key = kKey + QString(100, QLatin1Char('c'));
    const QString line = authorizedKeyLine(key, capsWith(false, true, false), ips);
    // The ordinary texts of the golden list have to fit too, so a script that grows over the limit
    // fails here and not first on a Windows host.
    for (const auto& named : windowsTexts())
        QTest::addRow("%s", qPrintable(named.name)) << named.text << true;
    QTest::addRow("create user, longest values")
        << createUserScript(user, QString(64, QLatin1Char('m')), true, marker) << true;
    QTest::addRow("check grant mark, longest values") << checkGrantMarkScript(user, marker) << true;
    QTest::addRow("install key, longest values") << installAuthorizedKeyScript(user, line, marker, false) << true;
    QTest::addRow("remove key, longest values") << removeAuthorizedKeyScript(user, marker) << true;
    QTest::addRow("verify, longest values") << verifyRemoteAccessScript(user, marker, true) << true;
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many << QStringLiteral("10.%1.%2.0/24").arg(i / 250).arg(i % 250);
    // That is more than the 2997 characters a script may have, so no wording of the rest could
    // make it fit. The expected outcome is the exception, since a shortened address list would
    // change who may log in.
    QTest::addRow("install key, 400 addresses: refused, never cut")
        << installAuthorizedKeyScript(user, authorizedKeyLine(key, capsWith(true, true, true), many), marker, false)
        << false;
}

void TestOsScripts::windowsCommandLinesFit()
{
    QFETCH(QString, script);
    QFETCH(bool, fits);
    try {
        const QString line = powershellCommand(script);
        // A line that was built although the row expects a refusal fails here. The opposite case,
        // a refusal where the line should fit, fails in the handler with the exception's own text.
        QVERIFY2(fits, "a line over the limit was built");
        QVERIFY(line.size() < 8191);
        // Decoding the line and comparing it with the complete script text shows that nothing was
        // cut to stay under the limit.
        QCOMPARE(decodePowershellCommand(line), powershellScriptText(script));
    } catch (const WindowsCommandTooLong& e) {
        QVERIFY2(!fits, e.what());
    }
}

void TestOsScripts::windowsKeyLine_data()
{
    QTest::addColumn<RemoteHostAccessCapabilities>("caps");
    QTest::addColumn<QStringList>("ips");
    QTest::addColumn<QString>("line");
    // When nothing is refused and no address is given the line has no option field at all, not
    // even an empty one; a leading blank would already differ from the expected text.
    QTest::addRow("terminal and forwarding allowed, no addresses: the key alone")
        << capsWith(true, true, true) << QStringList() << kKey;
    // Refusing the terminal gives no-pty, and refusing forwarding gives the other three options.
    // The last row, which refuses the terminal alone, shows the split.
    QTest::addRow("terminal and forwarding refused")
        << capsWith(false, true, false) << QStringList()
        << QStringLiteral("no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding ") + kKey;
    // On Windows the key line does not carry the SFTP refusal. Whoever reads only this line cannot
    // tell that SFTP was refused.
    QTest::addRow("SFTP refused adds no command option") << capsWith(true, false, true) << QStringList() << kKey;
    RemoteHostAccessCapabilities localOnly = capsWith(true, true, false);
    // The broad forwarding switch is off and only the local kind is on. The line then carries no
    // forwarding option, because no-port-forwarding would refuse every kind, the permitted one
    // included.
    localOnly.allowPortForwardLocal = true;
    QTest::addRow("one forwarding kind counts as forwarding allowed") << localOnly << QStringList() << kKey;
    // Blanks around an address are removed before the list is joined, and from= stands in front of
    // the other options. A blank left inside the quotes would become part of the address pattern.
    QTest::addRow("addresses come first")
        << capsWith(false, true, true) << QStringList{QStringLiteral(" 10.0.0.1 "), QStringLiteral("10.0.0.0/8")}
        << QStringLiteral("from=\"10.0.0.1,10.0.0.0/8\",no-pty ") + kKey;
}

void TestOsScripts::windowsKeyLine()
{
    QFETCH(RemoteHostAccessCapabilities, caps);
    QFETCH(QStringList, ips);
    QFETCH(QString, line);
    // The key goes in with blanks before it and a line break after it and has to come out trimmed.
    // A line break kept in place would split the entry into two lines of the key file.
    QCOMPARE(windowspolicy::authorizedKeyLine(QStringLiteral("  ") + kKey + QStringLiteral("\n"), caps, ips), line);
}

void TestOsScripts::macosSudoRule_data()
{
    QTest::addColumn<SudoLevel>("level");
    QTest::addColumn<bool>("passwordless");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QString>("rule");
    // The table checks two functions that do not know of each other: sudoGranted decides whether
    // there is a rule at all, and sudoRule only words it. A caller has to ask the first before it
    // uses the second.
    const QStringList two{QStringLiteral("/usr/bin/systemctl"), QStringLiteral("/usr/bin/journalctl")};
    QTest::addRow("limited level with commands") << SudoLevel::limitedPasswordless << false << two << true
                                                 << "alice ALL=(ALL) NOPASSWD: /usr/bin/systemctl, /usr/bin/journalctl";
    QTest::addRow("limited level without commands")
        << SudoLevel::limitedPasswordless << false << QStringList() << true << "alice ALL=(ALL) NOPASSWD: ALL";
    // At this level the command list has no effect on the rule, so a list left over from a limited
    // setting does not narrow it.
    QTest::addRow("passwordless level") << SudoLevel::passwordless << true << two << true
                                        << "alice ALL=(ALL) NOPASSWD: ALL";
    // The passwordless level needs the flag as well, while the limited level in the first row is
    // granted with the flag off. The rule's text is the same as when it is granted, so it says
    // nothing about the decision.
    QTest::addRow("passwordless level without the flag is not granted")
        << SudoLevel::passwordless << false << QStringList() << false << "alice ALL=(ALL) NOPASSWD: ALL";
    QTest::addRow("none is never granted")
        << SudoLevel::none << true << QStringList() << false << "alice ALL=(ALL) NOPASSWD: ALL";
}

void TestOsScripts::macosSudoRule()
{
    QFETCH(SudoLevel, level);
    QFETCH(bool, passwordless);
    QFETCH(QStringList, commands);
    QFETCH(bool, granted);
    QFETCH(QString, rule);
    QCOMPARE(sudoGranted(level, passwordless), granted);
    QCOMPARE(macospolicy::sudoRule(QStringLiteral("alice"), level, commands), rule);
}

void TestOsScripts::removalDropsEveryBlockOfTheGrant_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    const QString marker = grantMarker(4, 17, 9, 23);
    using linuxpolicy::ExtraBlock;
    // Each operating system gets three rows, one for each kind of block a grant can leave in a key
    // file. The extra blocks are normally temporary and stay behind only when a rotation or a
    // check breaks off.
    for (const bool windows : {false, true}) {
        const char* os = windows ? "Windows" : "macOS";
        // The lines of the main block are written out here, while those of the extra blocks come
        // from the engine. A changed wording of the main block is therefore noticed, as hosts set
        // up earlier still hold the old lines.
        QTest::addRow("%s: the main block", os) << windows << QStringLiteral("# Korvane managed access start ") + marker
                                                << QStringLiteral("# Korvane managed access end ") + marker;
        QTest::addRow("%s: a rotation's next key left by a cut-short rotation", os)
            << windows << linuxpolicy::extraStartLine(ExtraBlock::rotationNext, marker)
            << linuxpolicy::extraEndLine(ExtraBlock::rotationNext, marker);
        QTest::addRow("%s: a login-check block left by a cut-short check", os)
            << windows << linuxpolicy::extraStartLine(ExtraBlock::loginCheck, marker)
            << linuxpolicy::extraEndLine(ExtraBlock::loginCheck, marker);
    }
}

// Unshare and Revoke take every block of the grant out of the key files, not only the main one.
void TestOsScripts::removalDropsEveryBlockOfTheGrant()
{
    QFETCH(bool, windows);
    QFETCH(QString, start);
    QFETCH(QString, end);
    const QString marker = grantMarker(4, 17, 9, 23);
    if (windows) {
        const QString script = windowspolicy::removeAuthorizedKeyScript(QStringLiteral("alice"), marker);
        // The lines Strip drops and Has looks for.
        const QStringList lines = script.split(QLatin1Char('\n'));
        // Looks only at the line that begins the list of start lines, and below at the one for end
        // lines, because the marker text may also occur elsewhere in the script. If no such line
        // exists, value(0) gives an empty string and the check fails with the whole script as its
        // message.
        const QString starts = lines.filter(QRegularExpression(QStringLiteral("^\\$s=@\\("))).value(0);
        const QString ends = lines.filter(QRegularExpression(QStringLiteral("^\\$e=@\\("))).value(0);
        QVERIFY2(starts.contains(psSingleQuote(start)), qPrintable(script));
        QVERIFY2(ends.contains(psSingleQuote(end)), qPrintable(script));
    } else {
        const QString script = macospolicy::removeAuthorizedKeyScript(QStringLiteral("alice"), marker);
        // Expects the quoted line as the entire right side of an assignment, from the equals sign
        // to the line break. The name of the variable is left open, and a longer line that merely
        // contains the text does not count.
        QVERIFY2(script.contains(QLatin1Char('=') + shellQuote(start) + QLatin1Char('\n')), qPrintable(script));
        QVERIFY2(script.contains(QLatin1Char('=') + shellQuote(end) + QLatin1Char('\n')), qPrintable(script));
    }
}

// ---------------------------------------------------------------------------------------------------------------

// Both variants end to end: the real engine over real SSH to the sshd fixture, whose account answers through
// tests/fixtures/scripted-peer/peer.py (like a Mac to uname and dscl, or decoding -EncodedCommand like Windows)
// and records every command it receives.
class TestScriptedPeers : public QObject {
    Q_OBJECT
private slots:
    // initTestCase starts one sshd and one engine for the whole class, and init and cleanup run
    // around every row. Whatever a row leaves in the peer's folder has to be removed by init,
    // since the server keeps running.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void provision_data();
    void provision();
    void lifecycle_data();
    void lifecycle();
    void rotate_data();
    void rotate();
    void hostileValuesRunNothing_data();
    void hostileValuesRunNothing();

private:
    // One command as the peer recorded it. The command is what arrived over SSH, and the script is
    // the readable text the peer made of it where there was an encoded payload.
    struct Logged {
        QString kind;
        QString command;
        QString script;
        // False when the peer stored null for the script, which marks a payload it could not
        // decode. An entry without that field counts as decoded.
        bool decoded = true;
    };
    void _setRules(const QString& json);
    QList<Logged> _log() const;
    Host _hostRecord() const;
    // The login the flows hand the engine for `host`: its address, with the fixture's key.
    SshLogin _adminLogin(const Host& host) const;
    RemoteHostProvisionRequest _provisionRequest(SudoLevel sudoLevel, const RemoteHostAccessCapabilities& caps,
                                                 const QStringList& allowedIps) const;
    QString _peerPath(const QString& name) const { return _peerDir->filePath(name); }

    QTemporaryDir _tmp;
    std::unique_ptr<QTemporaryDir> _peerDir;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<Preferences> _prefs;
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<KnownHostsService> _knownHosts;
    std::unique_ptr<ApiService> _api;
    MacosAccess _macos;
    WindowsAccess _windows;
    // Holds references and pointers to the members declared above it. Members are destroyed in
    // reverse order of declaration, so the engine has to stay below all of them.
    std::unique_ptr<RemoteHostUserService> _engine;
    QString _adminKey;
};

void TestScriptedPeers::initTestCase()
{
    auto sink = std::make_unique<RecordingSentrySink>();
    _sink = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    _prefs = std::make_unique<Preferences>(_tmp.filePath(QStringLiteral("prefs.json")));
    _knownHosts = std::make_unique<KnownHostsService>(*_prefs, *_reporter);
    // The peer runs as the fixture's account: its folder is open to it (and only holds test data).
    _peerDir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/korvane-peer-XXXXXX"));
    QVERIFY(_peerDir->isValid());
    // QTemporaryDir creates its folder for the owner alone, mode 0700. In Qt's permission bits
    // 0x7777 means read, write and enter for everybody, 0777 on disk, so the peer can write its
    // log and its key file there.
    QFile::setPermissions(_peerDir->path(), QFileDevice::Permissions(0x7777));
    QVERIFY(QFile::copy(testpaths::sourceDir() + QStringLiteral("/tests/fixtures/scripted-peer/peer.py"),
                        _peerPath("peer.py")));
    // ForceCommand makes the server run peer.py whatever command a client asks for, so no engine
    // script is executed. The key file lies in the folder open to everyone, and StrictModes, which
    // would make sshd refuse a file in such a place, has to be off.
    const QString extra = QStringLiteral("ForceCommand /usr/bin/python3 %1 %2\nAuthorizedKeysFile %3\nStrictModes no\n")
                              .arg(_peerPath("peer.py"), _peerDir->path(), _peerPath("authorized_keys"));
    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why, extra);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    // A known-hosts line consists of host, key type and base64 key, so part 2 is the key blob. The
    // MD5 is taken over the decoded bytes, as the older colon-separated fingerprints are, and not
    // over the base64 text.
    const QStringList parts = _sshd->knownHostsLine().split(QLatin1Char(' '));
    const QByteArray md5 =
        QCryptographicHash::hash(QByteArray::fromBase64(parts.value(2).toLatin1()), QCryptographicHash::Md5);
    QStringList hex;
    // The cast keeps bytes from 80 upwards positive. As a signed char, the byte FF would be -1 and
    // print as a long row of f instead of two digits.
    for (const char byte : md5)
        hex << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    // Enters the server's key for its host and port before the engine connects for the first time.
    // A test has nobody who could confirm an unknown host key.
    await(_knownHosts->add(KnownHost{_sshd->host(), _sshd->port(), QStringLiteral("ssh-ed25519"),
                                     hex.join(QLatin1Char(':')), _knownHosts->nowText()}));
    _api = std::make_unique<ApiService>(QStringLiteral("http://127.0.0.1:9/api"));
    QFile key(_sshd->privateKeyPath());
    QVERIFY(key.open(QIODevice::ReadOnly));
    _adminKey = QString::fromUtf8(key.readAll());
    RemoteRunnerLimits limits;
    // Fifteen seconds each for opening a connection, finishing a command and logging in. A peer
    // that stops answering then fails its row soon instead of holding up the whole run.
    limits.open = limits.finish = limits.login = std::chrono::seconds(15);
    // The dependencies are handed over by reference or address and stay owned by the test object;
    // only the crypto service is created, in the function given here. The two access objects
    // supply the macOS and Windows variants that the engine picks from once it has detected the
    // system.
    _engine = std::make_unique<RemoteHostUserService>(
        RemoteHostUserService::Dependencies{*_reporter, *_api, *_knownHosts,
                                            []() -> QCoro::Task<std::shared_ptr<const SodiumCryptoService>> {
                                                co_return std::make_shared<const SodiumCryptoService>();
                                            },
                                            &_macos, &_windows, limits, QStringLiteral("ssh-keygen")});
}

void TestScriptedPeers::cleanupTestCase()
{
    // The engine goes first, while the server it was connected to still runs.
    _engine.reset();
    _sshd.reset();
}

void TestScriptedPeers::init()
{
    // The server lives on between rows, so the files are what carries state over. An old log would
    // add foreign commands to the texts that are searched, and an old authorized_keys would let a
    // managed login through in a row that expects it to be refused. The copy of peer.py stays.
    for (const char* name : {"log.jsonl", "uses.json", "uses.lock", "authorized_keys", "rules.json"})
        QFile::remove(_peerPath(QLatin1String(name)));
}

void TestScriptedPeers::cleanup()
{
    if (_sshd)
        _sshd->printLogIfFailed();
}

void TestScriptedPeers::_setRules(const QString& json)
{
    QFile rules(_peerPath("rules.json"));
    QVERIFY(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rules.write(json.toUtf8());
    // Closing writes the buffered text to disk. This has to happen before the engine connects,
    // because the peer reads the file from a process of its own.
    rules.close();
    // The peer runs under the fixture's account, not as the owner of the file, so others need read
    // permission. Writing stays with the owner.
    rules.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
}

QList<TestScriptedPeers::Logged> TestScriptedPeers::_log() const
{
    QList<Logged> entries;
    // No file means that the peer was never called, and the list is then empty.
    // hostileValuesRunNothing counts on this reading, since init has deleted the log before each
    // row.
    QFile log(_peerPath("log.jsonl"));
    if (!log.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : log.readAll().split('\n')) {
        // The log ends with a line break, so split gives one empty piece at the end, which is no
        // entry.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // The values follow the order of the fields in Logged. The last one is false only for an
        // explicit null; a missing field is undefined in Qt's JSON classes, and isNull is false
        // for it.
        entries.append({o.value(QLatin1String("kind")).toString(), o.value(QLatin1String("command")).toString(),
                        o.value(QLatin1String("script")).toString(), !o.value(QLatin1String("script")).isNull()});
    }
    return entries;
}

RemoteHostProvisionRequest TestScriptedPeers::_provisionRequest(SudoLevel sudoLevel,
                                                                const RemoteHostAccessCapabilities& caps,
                                                                const QStringList& allowedIps) const
{
    // The ids are those of grantMarker(4, 17, 9, 23), with 9 coming from the host record. The
    // texts a provision row finds in the log can therefore be compared with the marker that the
    // lifecycle rows use.
    RemoteHostProvisionRequest request;
    request.teamId = 4;
    request.memberId = 17;
    request.memberUserId = 23;
    request.host = _hostRecord();
    QByteArray memberKey(32, '\0');
    // Eight numbers of 32 bits fill the 32 bytes exactly. The count has to follow the array's
    // size, because fillRange writes as many numbers as it is told to.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(memberKey.data()), 8);
    request.memberPublicKey = QString::fromLatin1(memberKey.toBase64());
    request.login = _adminLogin(request.host);
    // The account to be managed is the same one the administrator logs in with, as the fixture's
    // server has a single account to offer. The managed login check therefore reaches the same
    // peer and differs only in the key it uses.
    request.remoteUsername = _sshd->user();
    request.sudoLevel = sudoLevel;
    request.passwordlessSudo = true;
    request.capabilities = caps;
    request.allowedIps = allowedIps;
    return request;
}

Host TestScriptedPeers::_hostRecord() const
{
    // The id 9 is the host number in the marker. Address, port and account come from the running
    // server, because the port can differ from run to run.
    Host host(9, QStringLiteral("scripted peer"), _sshd->host());
    host.port = _sshd->port();
    host.username = _sshd->user();
    host.keyId = 1;
    return host;
}

SshLogin TestScriptedPeers::_adminLogin(const Host& host) const
{
    return SshLogin::from(
        SshCredentials{host.hostname, int(host.port), host.username, std::nullopt, _adminKey, std::nullopt});
}

namespace {

// Answers shared by the rows: what makes the peer a Mac or a Windows host.
const QString kMacRules = QStringLiteral(R"J([
  {"match": "uname -s", "stdout": "Darwin\n"},
  {"match": "$(whoami)", "stdout": "korvane-test"}
)J");
// Failing on uname with 127 moves the detection on to the PowerShell question, which the second
// rule answers. Like the list for the Mac, the JSON array is left open: rows add texts made by
// rule() and then the closing bracket, without which the peer gets no valid JSON.
const QString kWindowsRules = QStringLiteral(R"J([
  {"match": "uname -s", "exit": 127, "stderr": "'uname' is not recognized\n"},
  {"match": "OSVersion.Platform", "stdout": "Win32NT\n"},
  {"match": "[Environment]::UserName", "stdout": "korvane-test\r\n"}
)J");
// These are pieces of the engine's own scripts, by which the peer recognises a step. When the
// wording of a script changes, its rule stops matching, and the row fails although the engine may
// be right.
const QString kMacProbe = QStringLiteral("then echo exists; else echo absent");
const QString kWindowsProbe = QStringLiteral("{'exists'}else{'absent'}");
// Both systems have this text in the script that installs a key. On Windows the script for the
// extra blocks holds it too, so one rule serves both there, whereas macOS needs kMacExtraBlock
// besides.
const QString kInstallKey = QStringLiteral("managed key marker was not written");

// Builds one further element of the rules array, with the comma in front. The first argument is
// plain text, while the second is already JSON and goes in as it stands, such as "exit": 1.
QString rule(const QString& match, const QString& extra)
{
    // Qt's JSON writer wants an array or object at the top, so the text is wrapped in an array,
    // written compactly, and freed of the two brackets. A match a"b becomes ["a\"b"] and then
    // "a\"b". Both values go through a single arg() call, so a percent sign in the first is not
    // replaced by the second.
    return QStringLiteral(R"J(, {"match": %1, %2})J")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{match}).toJson(QJsonDocument::Compact)).mid(1).chopped(1),
             extra);
}

// Reduces the recorded steps to their labels in the order they were recorded, which is what the
// rows compare. at() throws for a step without a label, so such a step cannot slip through.
QStringList labelsOf(const Json& steps)
{
    QStringList labels;
    for (const auto& step : steps)
        labels << QString::fromStdString(step.at("label").get<std::string>());
    return labels;
}

} // namespace

// One row's peer answers, request and expected outcome. Rows use designated initialisers, which
// must follow the order of these fields; fields a row leaves out keep the defaults, a passwordless
// grant with everything allowed that ends active.
struct PeerProvision {
    QString os; // "mac" or "windows"
    QString rules;
    bool withPassword = false;
    SudoLevel sudoLevel = SudoLevel::passwordless;
    QStringList labels;
    ProvisionStatus status = ProvisionStatus::active;
    QStringList absentFromScripts; // texts no script may hold (an action that must not run)
    QStringList presentInScripts;
    bool existingAccountRefused = false; // someone else's account: createAccess would ask instead of recording
    RemoteHostAccessCapabilities caps = capsWith(true, true, true);
    QStringList allowedIps;
    QStringList sudoCommands;
};
Q_DECLARE_METATYPE(PeerProvision)

namespace {

// The login check through a temporary block of its own, in place of the plain check.
QStringList withOwnLoginCheck(QStringList labels)
{
    // The label has to be in the list. Inserting behind it first leaves its index unchanged for
    // the second insertion; the other way round, the removal would land before the check. The
    // result is add, verify, remove.
    const qsizetype at = labels.indexOf(QStringLiteral("verify managed SSH login"));
    labels.insert(at + 1, QStringLiteral("remove login check key"));
    labels.insert(at, QStringLiteral("add login check key"));
    return labels;
}

// What the peer answers for a key script: the whole key line, options included, goes into what its sshd reads.
const QString kAuthorizeLine = QStringLiteral(R"J("authorize": "line")J");
// Occurs in the macOS script that writes an extra block. With the rule for it, the peer admits a
// key from a rotation or login check block without any rule for the grant's main block.
const QString kMacExtraBlock = QStringLiteral("the key block was not written");

} // namespace

void TestScriptedPeers::provision_data()
{
    QTest::addColumn<PeerProvision>("flow");
    // The full sequence of a macOS setup. Other rows are cut from it by position, so inserting a
    // step moves the indexes in mid(2), mid(0, 8) and insert(1, ...) further down.
    const QStringList macHappy{QStringLiteral("detect remote OS"),
                               QStringLiteral("create macOS user"),
                               QStringLiteral("install macOS authorized key"),
                               QStringLiteral("record managed key"),
                               QStringLiteral("apply macOS account policy"),
                               QStringLiteral("add macOS admin group"),
                               QStringLiteral("apply sudoers main policy"),
                               QStringLiteral("verify macOS remote policy"),
                               QStringLiteral("verify managed SSH login"),
                               QStringLiteral("verify macOS passwordless sudo")};
    // The rule for the key script makes the peer add the managed key to its sshd's key file, and
    // this is what lets the later login check pass. Steps without a rule of their own succeed with
    // no output.
    QTest::addRow("macOS, new account with passwordless sudo: every step passes")
        << PeerProvision{.os = QStringLiteral("mac"),
                         .rules = kMacRules + rule(kMacProbe, QStringLiteral(R"J("stdout": "absent\n")J")) +
                             rule(kInstallKey, QStringLiteral(R"J("authorize": true)J")) + QStringLiteral("]"),
                         .labels = macHappy,
                         .status = ProvisionStatus::active,
                         .presentInScripts = {QStringLiteral("dseditgroup -o edit -a"), QStringLiteral("uuidgen")}};
    QStringList macLimited = macHappy;
    // A limited grant still touches the admin group, but to take the account out of it, because a
    // member of that group could get around the list through the system's own sudo rule for
    // administrators.
    macLimited.replace(macLimited.indexOf(QStringLiteral("add macOS admin group")),
                       QStringLiteral("leave macOS admin group"));
    QTest::addRow("macOS, limited sudo: the list only, checked on the host, and never admin")
        << PeerProvision{.os = QStringLiteral("mac"),
                         .rules = kMacRules + rule(kMacProbe, QStringLiteral(R"J("stdout": "absent\n")J")) +
                             rule(kInstallKey, QStringLiteral(R"J("authorize": true)J")) + QStringLiteral("]"),
                         .sudoLevel = SudoLevel::limitedPasswordless,
                         .labels = macLimited,
                         .status = ProvisionStatus::active,
                         .absentFromScripts = {QStringLiteral("' -t user admin")},
                         .presentInScripts = {QStringLiteral("dseditgroup -o edit -d"),
                                              QStringLiteral("limited sudo command $1 is refused")},
                         .sudoCommands = {QStringLiteral("/usr/bin/id")}};
    QStringList withCheck = macHappy;
    // The password check comes directly after the detection, before anything on the host is
    // changed, so a wrong password leaves nothing to undo.
    withCheck.insert(1, QStringLiteral("check sudo password"));
    QTest::addRow("macOS, one-time password: checked first, and on no command line")
        << PeerProvision{.os = QStringLiteral("mac"),
                         .rules = kMacRules + rule(kMacProbe, QStringLiteral(R"J("stdout": "absent\n")J")) +
                             rule(kInstallKey, QStringLiteral(R"J("authorize": true)J")) + QStringLiteral("]"),
                         .withPassword = true,
                         .labels = withCheck,
                         .status = ProvisionStatus::active};
    // The refusal text is part of the creation script itself, so the rule catches that step and
    // answers as the script would on such a host. The rollback then only takes out the grant's key
    // block, and the texts that must be absent show that neither the admin group nor the account
    // was touched.
    QTest::addRow("macOS, someone else's account: refused, and the rollback leaves its groups and record alone") << PeerProvision{
        .os = QStringLiteral("mac"),
        .rules =
            kMacRules + rule(kMacProbe, QStringLiteral(R"J("stdout": "exists\n")J")) +
            rule(
                QStringLiteral("was not created by Korvane"),
                QStringLiteral(
                    R"J("exit": 1, "stderr": "remote user korvane-test already exists and was not created by Korvane\n")J")) +
            QStringLiteral("]"),
        .labels = {QStringLiteral("detect remote OS"), QStringLiteral("create macOS user"),
                   QStringLiteral("remove macOS authorized key")},
        .status = ProvisionStatus::provisioningFailed,
        .absentFromScripts = {QStringLiteral("-t user admin"), QStringLiteral("sysadminctl")},
        .existingAccountRefused = true};
    // The first probe rule answers once and then gives way to the second, and the creation step
    // closes the connection once. After reconnecting, the engine asks again, hears that the
    // account exists and goes on with the key step, which is index 2 of the full list. The
    // creation step itself leaves no label.
    QTest::addRow("macOS, transport closed while creating: reconnect, the new account is found, setup goes on")
        << PeerProvision{.os = QStringLiteral("mac"),
                         .rules = kMacRules + rule(kMacProbe, QStringLiteral(R"J("stdout": "absent\n", "times": 1)J")) +
                             rule(kMacProbe, QStringLiteral(R"J("stdout": "exists\n")J")) +
                             rule(QStringLiteral("was not created by Korvane"),
                                  QStringLiteral(R"J("close": true, "times": 1)J")) +
                             rule(kInstallKey, QStringLiteral(R"J("authorize": true)J")) + QStringLiteral("]"),
                         .labels =
                             QStringList{QStringLiteral("detect remote OS"), QStringLiteral("reconnect remote host"),
                                         QStringLiteral("verify macOS user after reconnect")} +
                             macHappy.mid(2),
                         .status = ProvisionStatus::active};
    // No rule authorises the managed key, so the peer's sshd refuses it. The first eight labels
    // run up to the policy check; then come the diagnosis and the rollback, which may delete the
    // account because the probe had called it absent.
    QTest::addRow("macOS, managed key refused: diagnosis, setup failed, the new account is deleted again")
        << PeerProvision{
               .os = QStringLiteral("mac"),
               .rules = kMacRules + rule(kMacProbe, QStringLiteral(R"J("stdout": "absent\n")J")) + QStringLiteral("]"),
               .labels = QStringList{macHappy.mid(0, 8)} +
                   QStringList{QStringLiteral("diagnose macOS SSH login"), QStringLiteral("setup failed"),
                               QStringLiteral("remove macOS authorized key"),
                               QStringLiteral("remove macOS sudo policy"), QStringLiteral("delete macOS user"),
                               QStringLiteral("remove macOS account files")},
               .status = ProvisionStatus::provisioningFailed,
               .presentInScripts = {QStringLiteral("dseditgroup -o edit -d")}};

    // The peer's sshd applies the key line's options: from= outside 127.0.0.1 refuses the grant's own line.
    QTest::addRow("macOS, addresses that exclude this computer: the login check logs in through its own block")
        << PeerProvision{.os = QStringLiteral("mac"),
                         .rules = kMacRules + rule(kMacProbe, QStringLiteral(R"J("stdout": "absent\n")J")) +
                             rule(kInstallKey, kAuthorizeLine) + rule(kMacExtraBlock, kAuthorizeLine) +
                             QStringLiteral("]"),
                         .labels = withOwnLoginCheck(macHappy),
                         .status = ProvisionStatus::active,
                         .presentInScripts = {QStringLiteral("# Korvane managed login check start")},
                         .allowedIps = {QStringLiteral("10.0.0.0/8")}};
    // The apostrophes in the expected text are written '\'' because the whole script is itself a
    // single-quoted argument at that point. The text begins right at key_line and continues with
    // no-pty, so a command= option in front of it would fail the row.
    QTest::addRow("macOS, SFTP-only grant: the login check logs in through its own block, without command=")
        << PeerProvision{
               .os = QStringLiteral("mac"),
               .rules = kMacRules + rule(kMacProbe, QStringLiteral(R"J("stdout": "absent\n")J")) +
                   rule(kInstallKey, kAuthorizeLine) + rule(kMacExtraBlock, kAuthorizeLine) + QStringLiteral("]"),
               .labels = withOwnLoginCheck(macHappy),
               .status = ProvisionStatus::active,
               .presentInScripts = {QStringLiteral("# Korvane managed login check start"),
                                    QStringLiteral("key_line='\\''no-pty,no-port-forwarding,no-X11-forwarding,"
                                                   "no-agent-forwarding ssh-ed25519 ")},
               .caps = capsWith(false, true, false)};

    // The sequence for Windows has steps of its own at the start, the OpenSSH server check and the
    // grant mark. Here too other rows cut by position, so a new step moves the index 4 used below.
    const QStringList winHappy{QStringLiteral("detect remote OS"),
                               QStringLiteral("verify Windows OpenSSH Server"),
                               QStringLiteral("create Windows user"),
                               QStringLiteral("record grant mark"),
                               QStringLiteral("install Windows authorized key"),
                               QStringLiteral("record managed key"),
                               QStringLiteral("apply Windows account policy"),
                               QStringLiteral("apply Windows administrator policy"),
                               QStringLiteral("verify Windows remote policy"),
                               QStringLiteral("verify managed SSH login"),
                               QStringLiteral("verify Windows administrator policy")};
    // Adds a progress record to a successful answer. In the raw string the \r\n and the \" are
    // still JSON escapes, which become a line break and a quote only when the peer parses the
    // rules.
    const QString progress =
        QStringLiteral(R"J("stderr": "#< CLIXML\r\n<Objs><Obj S=\"progress\" RefId=\"0\"/></Objs>")J");
    // The password given here does not add a step as it does on macOS: the expected list is the
    // plain one, without a password check.
    QTest::addRow("Windows, administrator password: a dedicated login, every step passes") << PeerProvision{
        .os = QStringLiteral("windows"),
        .rules = kWindowsRules + rule(kWindowsProbe, QStringLiteral(R"J("stdout": "absent\r\n")J")) +
            rule(QStringLiteral("Get-Service -Name sshd"), progress) +
            rule(kInstallKey, QStringLiteral(R"J("authorize": true)J")) + QStringLiteral("]"),
        .withPassword = true,
        .labels = winHappy,
        .status = ProvisionStatus::active,
        .presentInScripts = {QStringLiteral("administrators_authorized_keys"), QStringLiteral("New-LocalUser")}};
    // The limited level cannot be honoured on Windows, which only becomes known with the
    // detection. The engine has to stop there, since going on would mean an account with full
    // administrator rights where a list of commands was asked for.
    QTest::addRow("Windows, limited sudo: refused once the system is known, no account and no administrator")
        << PeerProvision{.os = QStringLiteral("windows"),
                         .rules = kWindowsRules + rule(kWindowsProbe, QStringLiteral(R"J("stdout": "absent\r\n")J")) +
                             rule(kInstallKey, QStringLiteral(R"J("authorize": true)J")) + QStringLiteral("]"),
                         .sudoLevel = SudoLevel::limitedPasswordless,
                         .labels = {QStringLiteral("detect remote OS"), QStringLiteral("setup failed")},
                         .status = ProvisionStatus::provisioningFailed,
                         .absentFromScripts = {QStringLiteral("New-LocalUser"), QStringLiteral("Add-LocalGroupMember"),
                                               QStringLiteral("administrators_authorized_keys")},
                         .sudoCommands = {QStringLiteral("/usr/bin/id")}};
    // The key step loses its connection once and is then run again in full. The interrupted
    // attempt leaves no label of its own, so the list shows the first four steps, the reconnection
    // and then the key step with all that follow.
    QTest::addRow("Windows, transport closed in a wrapped step: reconnect and the step once more")
        << PeerProvision{.os = QStringLiteral("windows"),
                         .rules = kWindowsRules + rule(kWindowsProbe, QStringLiteral(R"J("stdout": "absent\r\n")J")) +
                             rule(kInstallKey, QStringLiteral(R"J("close": true, "times": 1)J")) +
                             rule(kInstallKey, QStringLiteral(R"J("authorize": true)J")) + QStringLiteral("]"),
                         .labels = QStringList{winHappy.mid(0, 4)} +
                             QStringList{QStringLiteral("reconnect remote host")} + winHappy.mid(4),
                         .status = ProvisionStatus::active};
    // The failure comes before the account is looked up, so the engine does not know whether one
    // exists. The rollback must not delete or demote anything then, which the two absent texts
    // check.
    QTest::addRow("Windows, no OpenSSH server: failed step last, the rollback deletes nothing") << PeerProvision{
        .os = QStringLiteral("windows"),
        .rules = kWindowsRules +
            rule(QStringLiteral("Get-Service -Name sshd"),
                 QStringLiteral(R"J("exit": 1, "stderr": "Windows OpenSSH Server is not installed.\r\n")J")) +
            QStringLiteral("]"),
        .labels = {QStringLiteral("detect remote OS"), QStringLiteral("verify Windows OpenSSH Server"),
                   QStringLiteral("remove Windows authorized key")},
        .status = ProvisionStatus::provisioningFailed,
        .absentFromScripts = {QStringLiteral("Remove-LocalUser"), QStringLiteral("Remove-LocalGroupMember")}};
    // Here the probe has said that there was no account, so whatever the failed step may have left
    // behind is this grant's own. The rollback deletes the account and its mark for that reason,
    // unlike in the row above.
    QTest::addRow("Windows, creation fails for a new account: the account is deleted again") << PeerProvision{
        .os = QStringLiteral("windows"),
        .rules = kWindowsRules + rule(kWindowsProbe, QStringLiteral(R"J("stdout": "absent\r\n")J")) +
            rule(QStringLiteral("New-LocalUser"), QStringLiteral(R"J("exit": 1, "stderr": "access denied\r\n")J")) +
            QStringLiteral("]"),
        .labels = {QStringLiteral("detect remote OS"), QStringLiteral("verify Windows OpenSSH Server"),
                   QStringLiteral("create Windows user"), QStringLiteral("remove Windows authorized key"),
                   QStringLiteral("delete Windows user"), QStringLiteral("remove Windows account mark")},
        .status = ProvisionStatus::provisioningFailed};
    // One rule is enough for the grant's block and the login check's block, as both Windows
    // scripts contain the text it looks for. The peer stores each line with its from= option, and
    // sshd itself refuses the first one.
    QTest::addRow("Windows, addresses that exclude this computer: the login check logs in through its own block")
        << PeerProvision{.os = QStringLiteral("windows"),
                         .rules = kWindowsRules + rule(kWindowsProbe, QStringLiteral(R"J("stdout": "absent\r\n")J")) +
                             rule(kInstallKey, kAuthorizeLine) + QStringLiteral("]"),
                         .labels = withOwnLoginCheck(winHappy),
                         .status = ProvisionStatus::active,
                         .presentInScripts = {QStringLiteral("# Korvane managed login check start")},
                         .allowedIps = {QStringLiteral("10.0.0.0/8")}};
}

void TestScriptedPeers::provision()
{
    QFETCH(PeerProvision, flow);
    // The rules have to be in place before the engine's first command, which already asks for the
    // system.
    _setRules(flow.rules);
    RemoteHostProvisionRequest request = _provisionRequest(flow.sudoLevel, flow.caps, flow.allowedIps);
    request.limitedSudoCommands = flow.sudoCommands;
    if (flow.withPassword)
        request.sudoPassword = _sshd->password();
    QStringList reported;
    const RemoteHostProvisionResult result = await(_engine->provisionLinuxAccess(
        request, [&reported](const RemoteProvisionStep& step) { reported << step.label; }));
    // The labels are joined to one text on each side, so a failure prints both sequences in full
    // and not just the first position where they differ.
    QCOMPARE(labelsOf(result.provisioningSteps).join(QStringLiteral(" | ")), flow.labels.join(QStringLiteral(" | ")));
    QCOMPARE(result.status, flow.status);
    // Every row's account is absent at first: created exactly when the setup went through.
    QCOMPARE(result.createdRemoteUser, flow.status == ProvisionStatus::active);
    QCOMPARE(result.existingAccountRefused, flow.existingAccountRefused);
    if (flow.existingAccountRefused) {
        // createAccess asks instead: it raises, naming the account, before anything is posted (the REST client
        // here points at a closed port, so a post would fail otherwise).
        std::optional<QString> named;
        // If nothing is raised, the name stays unset and the comparison below fails, so a silent
        // success is caught as well as a wrong name.
        try {
            await(_engine->createAccess(request, {}));
        } catch (const RemoteAccountExistsError& e) {
            named = e.user();
        }
        QCOMPARE(named, std::optional<QString>(request.remoteUsername));
    }
    const QList<Logged> log = _log();
    QVERIFY(!log.isEmpty());
    QString everything;
    for (const Logged& entry : log) {
        // The peer notes how it received each command. An encoded one has to be decodable and
        // shorter than the 8191 characters cmd.exe takes as a command line.
        if (entry.kind == QLatin1String("powershell")) {
            QVERIFY2(entry.decoded, qPrintable(entry.command.left(200)));
            QVERIFY(entry.command.size() < 8191);
        }
        // Gathers both the command as sent and its decoded form, because a text hidden in base64
        // would not be found in the command alone. The recorded steps are added below, so the
        // password search covers what is kept as well as what was sent.
        everything += entry.command + QLatin1Char('\n') + entry.script + QLatin1Char('\n');
    }
    for (const auto& step : result.provisioningSteps)
        everything += QString::fromStdString(step.dump());
    if (flow.withPassword)
        QVERIFY2(!everything.contains(_sshd->password()), "the one-time password reached a command or a step");
    for (const QString& text : flow.absentFromScripts)
        QVERIFY2(!everything.contains(text), qPrintable(text));
    for (const QString& text : flow.presentInScripts)
        QVERIFY2(everything.contains(text), qPrintable(text));
    // The peer answered this step with a progress record on standard error. An empty text in the
    // recorded step shows that the filter is applied in the engine's path and not only when called
    // directly.
    for (const auto& step : result.provisioningSteps)
        if (step.at("label") == "verify Windows OpenSSH Server" && step.at("ok").get<bool>())
            QCOMPARE(step.at("stderr").get<std::string>(), std::string());
}

// One row for an operation on an account that is already set up. The operation picks the engine
// call, and the rules decide what the account's mark says, on which the expected steps depend.
struct PeerLifecycle {
    QString operation; // "revoke", "disable" or "enable"
    QString rules;
    QStringList labels;
    LifecycleStatus status = LifecycleStatus::active;
    QStringList presentInScripts;
    QStringList absentFromScripts; // texts no script may hold (an action that must not run)
    QString error;                 // a text the error names, beside the fingerprint of the request's key
};
Q_DECLARE_METATYPE(PeerLifecycle)

void TestScriptedPeers::lifecycle_data()
{
    QTest::addColumn<PeerLifecycle>("flow");
    // The peer's answer to the mark's reader: an account the grant created, with the managed key `fingerprint`.
    const auto markRecording = [](const char* match, const QString& fingerprint, const char* newline) {
        // Both newline places take the same argument, passed as a backslash sequence and not as a
        // real line break, since it ends up in a JSON string. For Windows the peer's answer
        // becomes origin=created, CR LF, key= with the fingerprint, CR LF.
        return rule(
            QLatin1String(match),
            QStringLiteral(R"J("stdout": "origin=created%1key=%2%1")J").arg(QLatin1String(newline), fingerprint));
    };
    // Whether the account may be deleted is read from the mark on the host: origin=created leads
    // to the deletion. The rows further down with origin=adopted have the same beginning and end
    // with the account restored.
    QTest::addRow("Windows revoke of an account the mark says the grant created: the key leaves both candidate files, "
                  "sessions end, account deleted")
        << PeerLifecycle{.operation = QStringLiteral("revoke"),
                         .rules = kWindowsRules + markRecording("$m.Origin", managedKeyFingerprint(kKey), "\\r\\n") +
                             QStringLiteral("]"),
                         .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                                    QStringLiteral("read grant mark"), QStringLiteral("remove Windows authorized key"),
                                    QStringLiteral("remove Windows administrator policy"),
                                    QStringLiteral("end Windows user sessions"), QStringLiteral("delete Windows user"),
                                    QStringLiteral("remove Windows account mark")},
                         .status = LifecycleStatus::revoked,
                         .presentInScripts = {QStringLiteral("ssh\\administrators_authorized_keys"),
                                              QStringLiteral(".ssh\\authorized_keys"),
                                              QStringLiteral("managed key marker is still present")}};
    // Disabling neither reads the origin nor deletes the account, so the list has no step for
    // either. The sessions are ended last, after the account is disabled, so that nobody who is
    // thrown out can log in again in between.
    QTest::addRow("macOS unshare: key and sudo block removed, admin left, account disabled, sessions ended")
        << PeerLifecycle{.operation = QStringLiteral("disable"),
                         .rules = kMacRules + QStringLiteral("]"),
                         .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                                    QStringLiteral("remove macOS authorized key"),
                                    QStringLiteral("remove macOS sudo policy"), QStringLiteral("disable macOS account"),
                                    QStringLiteral("end macOS user sessions")},
                         .status = LifecycleStatus::disabled,
                         .presentInScripts = {QStringLiteral("dseditgroup -o edit -d"), QStringLiteral("isDisabled=1"),
                                              QStringLiteral("pkill -KILL -u")}};
    // The peer's check refuses as a host does for an account without the grant's mark.
    const QString macUnmarked = rule(
        QStringLiteral("neither created nor adopted"),
        QStringLiteral(R"J("exit": 1, "stderr": "remote user korvane-test was neither created nor adopted by this )J"
                       R"J(grant (it carries no mark of it); nothing was changed\n")J"));
    // The same refusal as a Windows host words it. The text matched is in the check script and
    // again in the answer, so the engine sees what a real script would print on failing.
    const QString winUnmarked =
        rule(QStringLiteral("neither created nor adopted"),
             QStringLiteral(
                 R"J("exit": 1, "stderr": "local account korvane-test was neither created nor adopted by this grant )J"
                 R"J((it carries no mark of it); nothing was changed\r\n")J"));
    // The mark is checked before the first change, and its refusal ends the operation. The absent
    // texts belong to the scripts that would disable the account, end its sessions and rewrite its
    // key file.
    QTest::addRow("macOS unshare of an account without the grant's mark: refused, nothing changed")
        << PeerLifecycle{.operation = QStringLiteral("disable"),
                         .rules = kMacRules + macUnmarked + QStringLiteral("]"),
                         .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                                    QStringLiteral("disable_failed")},
                         .status = LifecycleStatus::failedNeedsCleanup,
                         .absentFromScripts = {QStringLiteral("isDisabled=1"), QStringLiteral("pkill"),
                                               QStringLiteral("Korvane managed access")}};
    QTest::addRow("Windows revoke of an account without the grant's mark: refused, nothing changed")
        << PeerLifecycle{.operation = QStringLiteral("revoke"),
                         .rules = kWindowsRules + winUnmarked + QStringLiteral("]"),
                         .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                                    QStringLiteral("revoke_failed")},
                         .status = LifecycleStatus::failedNeedsCleanup,
                         .absentFromScripts = {QStringLiteral("Remove-LocalUser"), QStringLiteral("Stop-Process"),
                                               QStringLiteral("Remove-LocalGroupMember")}};
    const auto markAdopted = [](const char* match, const char* newline) {
        return rule(QLatin1String(match),
                    QStringLiteral(R"J("stdout": "origin=adopted%1key=%1")J").arg(QLatin1String(newline)));
    };
    // A well-formed fingerprint that differs from that of kKey. The rows that use it expect both
    // fingerprints in the error, so the reader can tell which key the host has on record and which
    // one was asked for.
    const QString otherKey = QStringLiteral("SHA256:LzGQv0SH2mC4kDoz6bQ8yMmKC4e8Kcq3Lc0DNy0U9mA");
    // The key in the request matches the one on record, so the steps that write begin right after
    // the mark is read. The account is enabled only when key, policy and sudo rule are in place.
    QTest::addRow("macOS share with the key the mark records: checked first, then written") << PeerLifecycle{
        .operation = QStringLiteral("enable"),
        .rules =
            kMacRules + markRecording("mark_field origin", managedKeyFingerprint(kKey), "\\n") + QStringLiteral("]"),
        .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                   QStringLiteral("read grant mark"), QStringLiteral("install macOS authorized key"),
                   QStringLiteral("apply macOS account policy"), QStringLiteral("add macOS admin group"),
                   QStringLiteral("apply sudoers main policy"), QStringLiteral("enable macOS account"),
                   QStringLiteral("verify macOS remote policy"), QStringLiteral("verify macOS passwordless sudo")},
        .status = LifecycleStatus::active};
    // The mark belongs to the grant, but the key on record is another one. The operation has to
    // stop between reading and writing, or enabling would quietly replace the key that the host
    // has recorded.
    QTest::addRow("macOS share with a key other than the one the mark records: refused, nothing written")
        << PeerLifecycle{.operation = QStringLiteral("enable"),
                         .rules = kMacRules + markRecording("mark_field origin", otherKey, "\\n") + QStringLiteral("]"),
                         .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                                    QStringLiteral("read grant mark"), QStringLiteral("enable_failed")},
                         .status = LifecycleStatus::failedNeedsCleanup,
                         .absentFromScripts = {QStringLiteral("Korvane managed access start"),
                                               QStringLiteral("clearaccountpolicies"), QStringLiteral("-t user admin")},
                         .error = otherKey};
    QTest::addRow("macOS share of an account without the grant's mark: refused, nothing written") << PeerLifecycle{
        .operation = QStringLiteral("enable"),
        .rules = kMacRules + macUnmarked + QStringLiteral("]"),
        .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                   QStringLiteral("enable_failed")},
        .status = LifecycleStatus::failedNeedsCleanup,
        .absentFromScripts = {QStringLiteral("Korvane managed access start"), QStringLiteral("clearaccountpolicies"),
                              QStringLiteral("-t user admin")}};
    // The Windows form of the same refusal. The absent texts stand for the three changes that
    // enabling makes there: writing an administrator's key file, enabling the account and adding
    // it to the administrators group.
    QTest::addRow("Windows share with a key other than the one the mark records: refused, nothing written")
        << PeerLifecycle{.operation = QStringLiteral("enable"),
                         .rules = kWindowsRules + markRecording("$m.Origin", otherKey, "\\r\\n") + QStringLiteral("]"),
                         .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                                    QStringLiteral("read grant mark"), QStringLiteral("enable_failed")},
                         .status = LifecycleStatus::failedNeedsCleanup,
                         .absentFromScripts = {QStringLiteral("administrators_authorized_keys"),
                                               QStringLiteral("Enable-LocalUser"),
                                               QStringLiteral("Add-LocalGroupMember")},
                         .error = otherKey};
    QTest::addRow("Windows share of an account without the grant's mark: refused, nothing written") << PeerLifecycle{
        .operation = QStringLiteral("enable"),
        .rules = kWindowsRules + winUnmarked + QStringLiteral("]"),
        .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                   QStringLiteral("enable_failed")},
        .status = LifecycleStatus::failedNeedsCleanup,
        .absentFromScripts = {QStringLiteral("administrators_authorized_keys"), QStringLiteral("Enable-LocalUser"),
                              QStringLiteral("Add-LocalGroupMember")}};
    // An adopted account existed before the grant, so revoking takes away what the grant added and
    // leaves the account itself. The last step lifts the disabled state and removes the session
    // wrapper and the mark, after which nothing on the host refers to the grant.
    QTest::addRow("macOS revoke of an account the mark says was adopted: kept, enabled again as it was, wrapper and "
                  "mark removed")
        << PeerLifecycle{.operation = QStringLiteral("revoke"),
                         .rules = kMacRules + markAdopted("mark_field origin", "\\n") + QStringLiteral("]"),
                         .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                                    QStringLiteral("read grant mark"), QStringLiteral("remove macOS authorized key"),
                                    QStringLiteral("remove macOS sudo policy"),
                                    QStringLiteral("end macOS user sessions"), QStringLiteral("restore macOS account")},
                         .status = LifecycleStatus::revoked,
                         .presentInScripts = {QStringLiteral("-setpolicy isDisabled=0"),
                                              QStringLiteral("rm -f -- \"$wrapper\" \"$mark\""),
                                              QStringLiteral("/usr/local/bin/korvane-managed-session-korvane-test")}};
    // The values put back come from the mark, where the state before the adoption was noted. They
    // must be read before the mark file is deleted, as nothing else on the host still knows them.
    QTest::addRow("Windows revoke of an account the mark says was adopted: kept, UserMayChangePassword and the "
                  "enabled state put back")
        << PeerLifecycle{
               .operation = QStringLiteral("revoke"),
               .rules = kWindowsRules + markAdopted("$m.Origin", "\\r\\n") + QStringLiteral("]"),
               .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark"),
                          QStringLiteral("read grant mark"), QStringLiteral("remove Windows authorized key"),
                          QStringLiteral("remove Windows administrator policy"),
                          QStringLiteral("end Windows user sessions"), QStringLiteral("restore Windows account")},
               .status = LifecycleStatus::revoked,
               .presentInScripts = {QStringLiteral("-UserMayChangePassword ($m.MayChange -eq '1')"),
                                    QStringLiteral("Enable-LocalUser"), QStringLiteral("Remove-Item -LiteralPath $mk")},
               .absentFromScripts = {QStringLiteral("Remove-LocalUser")}};
}

void TestScriptedPeers::lifecycle()
{
    QFETCH(PeerLifecycle, flow);
    _setRules(flow.rules);
    // The grant is named by the marker here and not by separate ids. It is made from the same four
    // numbers as in the provisioning rows, and the rows let the peer decide whether the account
    // carries it.
    RemoteHostLifecycleRequest request;
    request.host = _hostRecord();
    request.login = _adminLogin(request.host);
    request.remoteUsername = _sshd->user();
    request.marker = grantMarker(4, 17, 9, 23);
    request.sudoLevel = SudoLevel::passwordless;
    request.passwordlessSudo = true;
    request.capabilities = capsWith(true, true, true);
    request.publicKey = kKey;
    // An operation that is neither revoke nor enable runs as disable, so a misspelt word in a row
    // would test the wrong call. The comparison of the labels would then show it.
    const RemoteHostLifecycleResult result = flow.operation == QLatin1String("revoke")
        ? await(_engine->revokeAccess(request))
        : flow.operation == QLatin1String("enable") ? await(_engine->enableAccess(request))
                                                    : await(_engine->disableAccess(request));
    // Checked before the labels, so a row with a wrong message reports the message first. Both
    // fingerprints have to be in it: the recorded one from the row and the one of the key in the
    // request.
    if (!flow.error.isEmpty())
        QVERIFY2(result.error && result.error->contains(flow.error) &&
                     result.error->contains(managedKeyFingerprint(kKey)),
                 qPrintable(result.error.value_or(QStringLiteral("no error"))));
    QCOMPARE(labelsOf(result.provisioningSteps).join(QStringLiteral(" | ")), flow.labels.join(QStringLiteral(" | ")));
    QCOMPARE(result.status, flow.status);
    QString everything;
    for (const Logged& entry : _log())
        everything += entry.command + QLatin1Char('\n') + entry.script + QLatin1Char('\n');
    for (const QString& text : flow.presentInScripts)
        QVERIFY2(everything.contains(text), qPrintable(text));
    for (const QString& text : flow.absentFromScripts)
        QVERIFY2(!everything.contains(text), qPrintable(text));
}

// One rotation row. The status and the returned key are separate expectations, because a rotation
// can fail and still have put the new key in force.
struct PeerRotate {
    QString rules;
    QStringList labels;
    LifecycleStatus status = LifecycleStatus::active;
    bool keyReturned = false; // the new key comes back with the result, to be stored
    RemoteHostAccessCapabilities caps = capsWith(true, true, true);
    QStringList allowedIps;
    bool ownerConfirmed = false;
    bool accountExists = false; // the engine raises RemoteAccountExistsError, so that the caller asks
    QStringList presentInScripts;
};
Q_DECLARE_METATYPE(PeerRotate)

void TestScriptedPeers::rotate_data()
{
    QTest::addColumn<PeerRotate>("flow");
    // The new key goes in as a second block; every check runs while the grant's own block still holds the old
    // key, and only then is the grant's block rewritten and the second one taken out.
    const QStringList macChecks{QStringLiteral("detect remote OS"),
                                QStringLiteral("check grant mark"),
                                QStringLiteral("install rotated key"),
                                QStringLiteral("apply macOS account policy"),
                                QStringLiteral("verify macOS remote policy"),
                                QStringLiteral("verify managed SSH login"),
                                QStringLiteral("verify macOS passwordless sudo")};
    // The steps that put the new key in force. The key is recorded in the mark, then the grant's
    // main block is rewritten, and the extra block that held the key during the checks goes last,
    // so the host accepts the new key at every moment in between.
    const QStringList macSwap{QStringLiteral("record managed key"), QStringLiteral("install macOS authorized key"),
                              QStringLiteral("remove rotated key")};
    // Only the extra block's script gets a rule that authorises its key. A login check that passes
    // therefore proves that the new key came in through the second block, before the main one was
    // touched.
    const QString macRules = kMacRules + rule(kMacExtraBlock, kAuthorizeLine);
    QTest::addRow("macOS, every check passes: checked beside the old key, swapped last")
        << PeerRotate{.rules = macRules + QStringLiteral("]"),
                      .labels = macChecks + macSwap,
                      .status = LifecycleStatus::active,
                      .keyReturned = true};
    // The failure comes before the swap, so the old key is still the one in force. The new key is
    // withdrawn and not returned, because storing it would replace a working key with one the host
    // no longer accepts.
    QTest::addRow("macOS, the sudo check fails: the new key is taken out, the grant's block never rewritten")
        << PeerRotate{.rules = macRules +
                          rule(QStringLiteral("sudo -n"),
                               QStringLiteral(R"J("exit": 1, "stderr": "sudo: a password is required\n")J")) +
                          QStringLiteral("]"),
                      .labels = macChecks +
                          QStringList{QStringLiteral("remove rotated key"), QStringLiteral("rotate key failed")},
                      .status = LifecycleStatus::verificationFailed};
    // Removing the extra block fails after the main block already holds the new key. The result
    // counts as failed, but the key has to come back all the same, or the caller would keep only
    // the old one, which the host no longer accepts.
    QTest::addRow("macOS, a failure after the swap: the new key still comes back")
        << PeerRotate{.rules = macRules +
                          rule(QStringLiteral("the key block is still in"),
                               QStringLiteral(R"J("exit": 1, "stderr": "disk full\n")J")) +
                          QStringLiteral("]"),
                      .labels = macChecks + macSwap,
                      .status = LifecycleStatus::verificationFailed,
                      .keyReturned = true};
    // The rotated line carries the grant's restrictions, so a plain login check cannot run through
    // it. The check gets its own temporary block between the policy check and the sudo check.
    QTest::addRow("macOS, SFTP-only grant: the login check has its own block")
        << PeerRotate{.rules = macRules + QStringLiteral("]"),
                      .labels = withOwnLoginCheck(macChecks) + macSwap,
                      .status = LifecycleStatus::active,
                      .keyReturned = true,
                      .caps = capsWith(false, true, false)};

    const QStringList winChecks{QStringLiteral("detect remote OS"),
                                QStringLiteral("check grant mark"),
                                QStringLiteral("install rotated key"),
                                QStringLiteral("apply Windows account policy"),
                                QStringLiteral("verify Windows remote policy"),
                                QStringLiteral("verify managed SSH login"),
                                QStringLiteral("verify Windows administrator policy")};
    const QStringList winSwap{QStringLiteral("record managed key"), QStringLiteral("install Windows authorized key"),
                              QStringLiteral("remove rotated key")};
    // The Windows scripts for the main and the extra blocks share the text in kInstallKey, so this
    // rule authorises the key in the second block first and again when the main block is
    // rewritten.
    const QString winRules = kWindowsRules + rule(kInstallKey, kAuthorizeLine);
    QTest::addRow("Windows, every check passes: checked beside the old key, swapped last")
        << PeerRotate{.rules = winRules + QStringLiteral("]"),
                      .labels = winChecks + winSwap,
                      .status = LifecycleStatus::active,
                      .keyReturned = true};
    // The last check fails, still before the swap. The match is the script's own error text, so
    // the rule answers the verification step and nothing before it.
    QTest::addRow("Windows, the administrator check fails: the new key is taken out, the grant's block never rewritten")
        << PeerRotate{
               .rules = winRules +
                   rule(QStringLiteral("managed user is not a local administrator"),
                        QStringLiteral(R"J("exit": 1, "stderr": "managed user is not a local administrator\r\n")J")) +
                   QStringLiteral("]"),
               .labels =
                   winChecks + QStringList{QStringLiteral("remove rotated key"), QStringLiteral("rotate key failed")},
               .status = LifecycleStatus::verificationFailed};
    // The from= option in the rotated line keeps this computer out, so the login check needs a
    // block without it. The key is still swapped in with its address list intact.
    QTest::addRow("Windows, addresses that exclude this computer: the login check has its own block")
        << PeerRotate{.rules = winRules + QStringLiteral("]"),
                      .labels = withOwnLoginCheck(winChecks) + winSwap,
                      .status = LifecycleStatus::active,
                      .keyReturned = true,
                      .allowedIps = {QStringLiteral("10.0.0.0/8")}};

    // An account that carries no mark of the grant gets no key unless the administrator agreed to adopt it.
    QTest::addRow("macOS, an account without the grant's mark: nothing rotated, the caller asks")
        << PeerRotate{.rules = macRules +
                          rule(QStringLiteral("neither created nor adopted"),
                               QStringLiteral(R"J("exit": 1, "stderr": "remote user korvane-test was neither created )J"
                                              R"J(nor adopted by this grant; nothing was changed\n")J")) +
                          QStringLiteral("]"),
                      .labels = {QStringLiteral("detect remote OS"), QStringLiteral("check grant mark")},
                      .accountExists = true};
    QStringList adopted = winChecks;
    // Both insertions use index 2, so the second one ends up in front. The list reads detect,
    // check mark, create Windows user, record grant mark, install rotated key, and so on.
    adopted.insert(2, QStringLiteral("record grant mark"));
    adopted.insert(2, QStringLiteral("create Windows user"));
    // The owner's consent turns the refused mark check into an adoption: the creation script runs
    // in its confirmed form, which the peer recognises by $ok=$true. The mark then has to record
    // the origin as adopted, so that a later revoke keeps the account.
    QTest::addRow("Windows, an account without the grant's mark, adoption agreed: adopted and marked, then rotated")
        << PeerRotate{
               .rules = winRules +
                   rule(QStringLiteral("neither created nor adopted"),
                        QStringLiteral(R"J("exit": 1, "stderr": "local account korvane-test was neither )J"
                                       R"J(created nor adopted by this grant; nothing was changed\r\n")J")) +
                   rule(QStringLiteral("$ok=$true"),
                        QStringLiteral(R"J("stdout": "adopted existing local account korvane-test unchanged\r\n")J")) +
                   QStringLiteral("]"),
               .labels = adopted + winSwap,
               .status = LifecycleStatus::active,
               .keyReturned = true,
               .ownerConfirmed = true,
               .presentInScripts = {QStringLiteral("$o='adopted'")}};
}

void TestScriptedPeers::rotate()
{
    QFETCH(PeerRotate, flow);
    _setRules(flow.rules);
    RemoteHostProvisionRequest request = _provisionRequest(SudoLevel::passwordless, flow.caps, flow.allowedIps);
    request.ownerConfirmedExistingAccount = flow.ownerConfirmed;
    // The engine raises instead of returning, so there is no result whose steps or status could be
    // compared. What is left to check is the name in the exception and what the peer heard.
    if (flow.accountExists) {
        std::optional<QString> named;
        try {
            await(_engine->rotateManagedKey(request, {}));
        } catch (const RemoteAccountExistsError& e) {
            named = e.user();
        }
        QCOMPARE(named, std::optional<QString>(request.remoteUsername));
        QString everything;
        for (const Logged& entry : _log())
            everything += entry.script + QLatin1Char('\n');
        // The start line of the main block occurs in any script that writes the grant's key, so
        // its absence from the whole log shows that the refusal came before any key was sent.
        QVERIFY2(!everything.contains(QLatin1String("Korvane managed access start")), "a key was written");
        return;
    }
    const RemoteHostLifecycleResult result = await(_engine->rotateManagedKey(request, {}));
    QCOMPARE(labelsOf(result.provisioningSteps).join(QStringLiteral(" | ")), flow.labels.join(QStringLiteral(" | ")));
    QCOMPARE(result.status, flow.status);
    // Checked in both directions: a key missing after the swap and a key returned after a
    // withdrawn rotation are both failures.
    QCOMPARE(result.managedKey.has_value(), flow.keyReturned);
    QString everything;
    for (const Logged& entry : _log())
        everything += entry.script + QLatin1Char('\n');
    for (const QString& text : flow.presentInScripts)
        QVERIFY2(everything.contains(text), qPrintable(text));
}

// A value of the request as the account service could send it, put in place of a valid one.
struct HostileValue {
    // Names the part of the request to replace. The names are matched one by one in
    // hostileValuesRunNothing; marker and key exist only in the lifecycle request, so they are
    // useful only with operations that take that one.
    QString field;
    QString text;
    Json json; // the resource limits, for the "limits" field
};
Q_DECLARE_METATYPE(HostileValue)

void TestScriptedPeers::hostileValuesRunNothing_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<HostileValue>("value");
    QTest::addColumn<QString>("error");
    // A plain record, so the table below can be written once and added for each system. The error
    // is only a part of the message, chosen to tell which rule refused the value.
    struct Row {
        const char* name;
        const char* operation;
        HostileValue value;
        const char* error;
    };
    const QString keyLine = kKey;
    const QList<Row> rows{
        {"user name with a command", "provision", {"user", "alice;reboot", {}}, "Use 1-32 lowercase"},
        {"user name with a line break after it", "provision", {"user", "alice\nreboot", {}}, "Use 1-32 lowercase"},
        {"user name ending in a line break", "provision", {"user", "alice\n", {}}, "blanks or line breaks"},
        {"user name that looks like an option", "provision", {"user", "-rf", {}}, "Use 1-32 lowercase"},
        {"user name with a quote", "provision", {"user", "alice'", {}}, "Use 1-32 lowercase"},
        {"oversize user name", "provision", {"user", QString(40, QLatin1Char('a')), {}}, "Use 1-32 lowercase"},
        {"user name on Unshare", "disable", {"user", "alice$(id)", {}}, "Use 1-32 lowercase"},
        {"user name on Revoke", "revoke", {"user", "alice`id`", {}}, "Use 1-32 lowercase"},
        {"user name on Rotate", "rotate", {"user", "alice\"", {}}, "Use 1-32 lowercase"},
        {"marker with a command", "enable", {"marker", "team:4 member:17 host:9 user:23;reboot", {}}, "marker"},
        {"key line with a second key",
         "enable",
         {"key", keyLine + "\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAAA evil", {}},
         "control characters"},
        {"key line with options", "enable", {"key", "command=\"sh\" " + keyLine, {}}, "ssh-ed25519 key line"},
        {"address closing from= early", "provision", {"address", "10.0.0.1\",command=\"sh", {}}, "Invalid IP"},
        {"address with a line break", "provision", {"address", "10.0.0.1\nssh-ed25519 x", {}}, "Invalid IP"},
        {"address as an option", "provision", {"address", "-oProxyCommand=sh", {}}, "Use an IP address"},
        {"address pattern", "enable", {"address", "*", {}}, "admits every address"},
        {"address with host bits", "verify", {"address", "10.0.0.1/8", {}}, "network address"},
        {"shell with a command", "provision", {"shell", "/bin/bash;reboot", {}}, "login shell"},
        {"shell as an option", "provision", {"shell", "-c", {}}, "login shell"},
        {"oversize shell", "provision", {"shell", "/" + QString(300, QLatin1Char('a')), {}}, "login shell"},
        {"limit with a command", "provision", {"limits", {}, Json{{"max_processes", "64;reboot"}}}, "whole numbers"},
        {"limit as an option", "enable", {"limits", {}, Json{{"cpu_minutes", "--1"}}}, "whole numbers"},
        {"negative limit", "provision", {"limits", {}, Json{{"nproc", -1}}}, "whole numbers"},
        {"oversize memory limit",
         "provision",
         {"limits", {}, Json{{"memory_mb", std::numeric_limits<qint64>::max()}}},
         "whole numbers"},
        {"fractional limit", "provision", {"limits", {}, Json{{"max_logins", 2.5}}}, "whole numbers"},
        {"limits that are no map", "provision", {"limits", {}, Json::array({1, 2})}, "not a map"},
        {"sudo command with a second rule", "provision", {"sudo", "/usr/bin/id : ALL = NOPASSWD: ALL", {}}, "Command"},
        {"sudo command with a line break", "provision", {"sudo", "/usr/bin/id\nalice ALL=(ALL) ALL", {}}, "Command"},
        {"sudo command as an option", "enable", {"sudo", "-u root /bin/sh", {}}, "absolute path"},
        {"sudo level with a line break", "provision", {"level", "passwordless_sudo\nALL", {}}, "sudo level"},
        {"administrator login with a line break", "provision", {"admin", "korvane-test\nroot", {}}, "login name"},
    };
    // The same rows run against a peer of each system. The refusal has to come before the system
    // is known, so the three results must not differ.
    for (const char* os : {"linux", "macos", "windows"})
        for (const Row& row : rows)
            QTest::addRow("%s: %s", os, row.name) << QString::fromLatin1(os) << QString::fromLatin1(row.operation)
                                                  << row.value << QString::fromLatin1(row.error);
}

// What the account service sends is checked by the dialogs' rules before any command is built, on every system:
// a hostile value refuses the operation with the rule's message, and the host never hears a command.
void TestScriptedPeers::hostileValuesRunNothing()
{
    QFETCH(QString, os);
    QFETCH(QString, operation);
    QFETCH(HostileValue, value);
    QFETCH(QString, error);
    // The peer is able to answer the detection, so an engine that failed to refuse would get an
    // answer and go on to its next commands, and all of them would be in the log.
    _setRules((os == QLatin1String("macos") ? kMacRules
                   : os == QLatin1String("windows")
                   ? kWindowsRules
                   : QStringLiteral(R"J([{"match": "uname -s", "stdout": "Linux\n"})J")) +
              QStringLiteral("]"));
    // Starts from a request that is valid throughout, with an address, a limited command and a
    // resource limit filled in. A refusal can then only come from the one value that is replaced
    // below.
    RemoteHostProvisionRequest p =
        _provisionRequest(SudoLevel::limitedPasswordless, capsWith(true, true, false), {QStringLiteral("10.0.0.0/8")});
    p.limitedSudoCommands = {QStringLiteral("/usr/bin/id")};
    p.resourceLimits = Json{{"max_processes", 64}};
    RemoteHostLifecycleRequest l;
    // Lists are extended and not replaced, so the bad address or command stands second behind a
    // valid one. A check that looks only at the first entry would fail these rows.
    if (value.field == QLatin1String("user"))
        p.remoteUsername = value.text;
    else if (value.field == QLatin1String("address"))
        p.allowedIps << value.text;
    else if (value.field == QLatin1String("shell"))
        p.shell = value.text;
    else if (value.field == QLatin1String("limits"))
        p.resourceLimits = value.json;
    else if (value.field == QLatin1String("sudo"))
        p.limitedSudoCommands << value.text;
    else if (value.field == QLatin1String("level"))
        p.sudoLevel = StoredSudoLevel::fromWord(value.text);
    else if (value.field == QLatin1String("admin")) {
        // The login is built again from the changed host record, because the request already holds
        // a login with the proper name. Host and login then carry the same hostile name.
        p.host.username = value.text;
        p.login = _adminLogin(p.host);
    }
    // Copies the provisioning request, hostile value included, so one table serves the operations
    // of both request types. The marker and the public key are chosen here because the
    // provisioning request has no field to take them from.
    l.host = p.host;
    l.login = p.login;
    l.remoteUsername = p.remoteUsername;
    l.marker = value.field == QLatin1String("marker") ? value.text : p.marker();
    l.sudoLevel = p.sudoLevel;
    l.passwordlessSudo = p.passwordlessSudo;
    l.limitedSudoCommands = p.limitedSudoCommands;
    l.allowedIps = p.allowedIps;
    l.resourceLimits = p.resourceLimits;
    l.capabilities = p.capabilities;
    l.publicKey = value.field == QLatin1String("key") ? value.text : kKey;

    // Stays empty when the call returns normally, and an empty text does not contain the expected
    // error. An operation that goes through is therefore reported as a failure.
    QString refusal;
    try {
        if (operation == QLatin1String("provision"))
            await(_engine->provisionLinuxAccess(p, {}));
        else if (operation == QLatin1String("rotate"))
            await(_engine->rotateManagedKey(p, {}));
        else if (operation == QLatin1String("enable"))
            await(_engine->enableAccess(l));
        else if (operation == QLatin1String("verify"))
            await(_engine->verifyAccess(l, {}));
        else if (operation == QLatin1String("disable"))
            await(_engine->disableAccess(l));
        else
            await(_engine->revokeAccess(l));
    } catch (const RemoteHostError& e) {
        refusal = e.message();
    }
    QVERIFY2(refusal.contains(error), qPrintable(refusal));
    const QList<Logged> heard = _log();
    // The message matters as much as the silence: the log must be empty, so not even the harmless
    // question for the system was sent. value(0) gives an empty entry for an empty list, so the
    // message can be built in either case.
    QVERIFY2(heard.isEmpty(), qPrintable(heard.value(0).command));
}

int main(int argc, char** argv)
{
    // QProcess, the network connection to sshd and the awaited tasks all depend on Qt's event
    // loop, which needs an application object. It is created before the test objects and outlives
    // them.
    QCoreApplication app(argc, argv);
    // qExec returns 0 when everything passed. Combining the results bit by bit keeps a failure of
    // one class when later classes pass; the number is not the sum of failures, as 2 and 1 give 3
    // but 1 and 1 give 1.
    int status = 0;
    {
        TestPowerShellTransport t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestOsScripts t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        // The test object lives in a block of its own, so its destructor removes the peer's folder
        // and the temporary files before main returns.
        TestScriptedPeers t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "tst_provisioning_os.moc"
