// The host-key trust dialog: its two forms, and what each way of closing it answers.
#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "widgets/ThemeStyle.h"
#include "widgets/dialogs/HostKeyDialog.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "AwaitTask.h"
#include "InterfaceTexts.h"
#include "TestPaths.h"

using namespace korvane;
using testwait::await;

// Builds the host-key question from given prompts and reads back its texts, accessible names,
// colours and sizes, then drives the two asking functions to their yes or no. Texts and colours
// come from scopes that are children of the window above the dialog, so these are created before
// the dialog is. The asking functions are awaited in a running event loop; the click, key press or
// deletion that answers them is therefore queued with a zero timer before the call.
class TestHostKeyDialog : public QObject {
    Q_OBJECT
private slots:
    void forms_data();
    void forms();
    void answers_data();
    void answers();
    void askedOverAWindowWithTexts_data();
    void askedOverAWindowWithTexts();
    void longFingerprintIsShortened();
};

void TestHostKeyDialog::forms_data()
{
    // A changed key has its own title, message and accept label, while the refuse label stays the
    // same within a language. The host is given as name and port, so db1 and 2222 must appear as
    // db1:2222.
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("keyHead"); // the key box's lines before the fingerprints
    QTest::addColumn<QString>("accept");
    QTest::addColumn<QString>("refuse");
    QTest::addColumn<QString>("sha256");
    const QString sha = QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s");
    QTest::addRow("unknown key") << false << "en" << false << "Unknown Host"
                                 << "The authenticity of host 'db1:2222' can't be established."
                                 << "Algorithm: ssh-ed25519\nFingerprint:"
                                 << "Trust & Connect"
                                 << "Cancel" << sha;
    QTest::addRow("changed key, German interface, dark")
        << true << "de" << true << "Host-Schlüssel geändert!"
        << "WARNUNG: Der Host-Schlüssel von db1:2222 hat sich geändert! Möglicherweise fängt jemand Ihre Verbindung "
           "ab (Man-in-the-Middle-Angriff), oder der Server wurde neu installiert."
        << "Algorithmus: ssh-ed25519\nFingerabdruck:"
        << "Trotzdem verbinden"
        << "Abbrechen" << sha;
    QTest::addRow("changed key, Russian interface")
        << true << "ru" << false << "Ключ хоста изменился!"
        << "ВНИМАНИЕ: ключ хоста db1:2222 изменился! Возможно, кто-то перехватывает ваше подключение (атака "
           "«человек посередине») или сервер был переустановлен."
        << "Алгоритм: ssh-ed25519\nОтпечаток:"
        << "Всё равно подключиться"
        << "Отмена" << sha;
    QTest::addRow("unknown key, Russian interface, dark") << false << "ru" << true << "Неизвестный хост"
                                                          << "Подлинность хоста «db1:2222» не может быть установлена."
                                                          << "Алгоритм: ssh-ed25519\nОтпечаток:"
                                                          << "Доверять и подключиться"
                                                          << "Отмена" << sha;
    // Without a SHA-256 text the fingerprint stands alone in the key box and carries no "MD5:"
    // prefix, unlike in the other rows.
    QTest::addRow("no SHA-256 digest: the MD5 form alone")
        << false << "en" << false << "Unknown Host"
        << "The authenticity of host 'db1:2222' can't be established."
        << "Algorithm: ssh-ed25519\nFingerprint:"
        << "Trust & Connect"
        << "Cancel" << QString();
}

void TestHostKeyDialog::forms()
{
    QFETCH(bool, changed);
    QFETCH(QString, language);
    QFETCH(bool, dark);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, keyHead);
    QFETCH(QString, accept);
    QFETCH(QString, refuse);
    QFETCH(QString, sha256);
    QWidget window;
    // The window owns the scope as its parent, so nothing deletes it by hand; the same holds for
    // the theme scope below.
    new LocalizationScope(AppLocale{language, {}, {}}, &window);
    const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
    new ThemeScope(theme, &window);
    const QString fp = QStringLiteral("0a:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd");
    // Given the window as parent, through which the dialog finds the language and theme set above.
    HostKeyDialog dialog({QStringLiteral("db1"), 2222, QStringLiteral("ssh-ed25519"), fp, changed, sha256}, &window);
    // Only the ending is compared, because the visible heading may have a glyph before its words.
    QVERIFY(dialog.titleLabel()->text().endsWith(title));
    QCOMPARE(dialog.messageLabel()->text(), message);
    // A screen reader names the window and its heading by their words (no glyph) and reads the message with it.
    QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(&dialog);
    QVERIFY(announced);
    QCOMPARE(announced->text(QAccessible::Name), title);
    QCOMPARE(announced->text(QAccessible::Description), message);
    QCOMPARE(QAccessible::queryAccessibleInterface(dialog.titleLabel())->text(QAccessible::Name), title);
    // The SHA-256 form as OpenSSH prints it first, the MD5 form beside it with OpenSSH's prefix.
    QCOMPARE(dialog.keyLabel()->text(),
             keyHead + u'\n' + (sha256.isEmpty() ? fp : sha256 + QStringLiteral("\nMD5:") + fp));
    // What the button shows and what a screen reader says: the "&" is text, not a mnemonic.
    QCOMPARE(dialog.acceptButton()->text().replace(QStringLiteral("&&"), QStringLiteral("&")), accept);
    // Qt shows "&&" as one ampersand and takes a single "&" as a shortcut mark. With the pairs
    // removed, any ampersand left would be such a mark and would vanish from the label.
    QVERIFY(!dialog.acceptButton()->text().remove(QStringLiteral("&&")).contains(QLatin1Char('&')));
    QCOMPARE(dialog.acceptButton()->accessibleName(), accept);
    if (language == QLatin1String("ru")) {
        // Nothing of the dialog is left in English: what is Latin is the host and what the server sent.
        static const QRegularExpression kept(QStringLiteral("\\bdb1\\b"));
        const QStringList left =
            interfacetexts::latinLeft(interfacetexts::of(&dialog, {QStringLiteral("hostkey-key")}), kept);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left: ") + left.join(QStringLiteral(" | "))));
    }
    // A window of its own in the theme of the view that opened it.
    QCOMPARE(dialog.palette().color(QPalette::Window), theme.colors.background);
    QCOMPARE(dialog.palette().color(QPalette::WindowText), theme.colors.text);
    QCOMPARE(dialog.refuseButton()->text(), refuse);
    QCOMPARE(dialog.width(), 460);
    QVERIFY(dialog.isModal());
    // Shown before measuring, because the layout gives the key box its final width only then.
    dialog.show();
    // Every line of the key box is readable whole: a fingerprint is never cut at the box's edge.
    QLabel* key = dialog.keyLabel();
    // The box has a fixed share of the 460 pixels, so the text has to fit the room and not the
    // other way round. The longest lines are the SHA-256 text with 50 characters and the MD5 text
    // with its prefix, 51.
    const int room = key->contentsRect().width() - 16; // the box's padding, left and right
    for (const QString& line : key->text().split(QLatin1Char('\n')))
        QVERIFY2(
            key->fontMetrics().horizontalAdvance(line) <= room,
            qPrintable(line + QStringLiteral(": %1 > %2").arg(key->fontMetrics().horizontalAdvance(line)).arg(room)));
    dialog.grab().save(testpaths::artifactsDir() +
                       QStringLiteral("/hostkeydialog-%1.png").arg(QTest::currentDataTag()));
}

// Only a click on the accept button may give true. Every other way out, the Enter key included,
// has to count as a refusal.
void TestHostKeyDialog::answers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("expected");
    QTest::addRow("accept button") << "accept" << true;
    QTest::addRow("cancel button") << "refuse" << false;
    QTest::addRow("Escape") << "escape" << false;
    QTest::addRow("Enter does not trust") << "enter" << false;
    QTest::addRow("window closed") << "close" << false;
    QTest::addRow("asking view goes away") << "parent" << false;
}

void TestHostKeyDialog::answers()
{
    QFETCH(QString, how);
    QFETCH(bool, expected);
    // On the heap, because the "parent" row deletes it while the question is still open.
    auto* window = new QWidget;
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, window);
    window->show();
    // Runs once await turns the event loop, when the dialog is already up. With the window as
    // context the call is dropped if the window goes first.
    QTimer::singleShot(0, window, [window, how] {
        auto* dialog = window->findChild<HostKeyDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        if (how == QLatin1String("accept"))
            dialog->acceptButton()->click();
        else if (how == QLatin1String("refuse"))
            dialog->refuseButton()->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(dialog, Qt::Key_Return);
        else if (how == QLatin1String("close"))
            dialog->close();
        else
            delete window;
    });
    // The limit of ten seconds turns a question that nobody answered into a failure instead of a
    // hang.
    const bool answer =
        await(askHostKeyTrust(window, {QStringLiteral("h"), 22, QStringLiteral("a"), QStringLiteral("f"), false}),
              std::chrono::seconds(10));
    QCOMPARE(answer, expected);
    // In the "parent" row the timer has already deleted the window, and a second delete would be
    // undefined behaviour.
    if (how != QLatin1String("parent"))
        delete window;
}

// A connection can ask while the active window is not one of ours with texts (or none is active): the question
// still opens, over the shown window that has them, and is answered there.
void TestHostKeyDialog::askedOverAWindowWithTexts_data()
{
    QTest::addColumn<bool>("otherWindowActive");
    QTest::addRow("a window without texts is active") << true;
    QTest::addRow("no window is active") << false;
}

void TestHostKeyDialog::askedOverAWindowWithTexts()
{
    QFETCH(bool, otherWindowActive);
    // The only window here with a localization scope; the other one is left without on purpose, so
    // it cannot supply the texts.
    QWidget window;
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
    window.show();
    QWidget other;
    if (otherWindowActive) {
        other.show();
        QApplication::setActiveWindow(&other);
        // Activation is asynchronous on some platforms, so the test waits for it; otherwise the
        // question could be asked while no window is active, which is the other row.
        QVERIFY(QTest::qWaitForWindowActive(&other));
    } else {
        QApplication::setActiveWindow(nullptr);
    }
    QTimer::singleShot(0, &window, [&window] {
        // Looking among the children of this window is the point of the test: a dialog opened over
        // the other window would not be found.
        auto* dialog = window.findChild<HostKeyDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        dialog->acceptButton()->click();
    });
    const bool answer =
        await(askHostKeyOverActiveWindow({QStringLiteral("h"), 22, QStringLiteral("a"), QStringLiteral("f"), false}),
              std::chrono::seconds(10));
    QVERIFY(answer);
}

void TestHostKeyDialog::longFingerprintIsShortened()
{
    // The limit is 60 characters: 61 are cut to 60 and get three dots, so the shown text has 63,
    // while exactly 60 stay as they are. A SHA-256 text of 50 characters and an MD5 text of 47
    // both pass uncut.
    QCOMPARE(shownFingerprint(QString(61, u'x')), QString(60, u'x') + QStringLiteral("..."));
    QCOMPARE(shownFingerprint(QString(60, u'x')), QString(60, u'x'));
}

QTEST_MAIN(TestHostKeyDialog)
#include "tst_hostkeydialog.moc"
