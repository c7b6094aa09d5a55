// The sign-in screen against the fake account service: registration, the second factor, the six code boxes,
// password recovery, the message line and the Google button as a person uses them (focus, keys, texts); each
// mode rendered to PNG. The decisions behind them are tested without widgets in tests/korvane/auth/signin
// (tst_loginflow).

#include "ScreenHost.h"
#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "screens/auth/CodeBoxes.h"
#include "screens/auth/LoginScreen.h"
#include "services/UrlOpener.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

using namespace korvane;

namespace {

// The account init() seeds with a second factor and one recovery code: its right password leads to
// the twoFactor mode, not yet to a token.
const QString k2faEmail = QStringLiteral("2fa@korvane.test");

// Looks the input up by object name among all descendants of the screen, with a suffix added:
// "login-email" finds "login-email-edit". An unknown name gives null, and the callers use the
// result unchecked, so the names must match those the screen sets.
QLineEdit* edit(QWidget* screen, const char* name)
{
    return screen->findChild<QLineEdit*>(QString::fromLatin1(name) + QStringLiteral("-edit"));
}

// Unlike edit(), this takes the object name as it is, without a suffix. "login-submit" serves
// every mode; only its text and enabled state change.
QPushButton* button(QWidget* screen, const char* name)
{
    return screen->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Empty boxes are kept as empty strings, so the list can be compared position by position: a 4 in
// the first box alone gives "4" and five empty texts.
QStringList boxTexts(CodeBoxes* boxes)
{
    QStringList texts;
    for (int i = 0; i < CodeBoxes::kCount; ++i)
        texts << boxes->box(i)->text();
    return texts;
}

// The box that has the keyboard focus, -1 when none of them has it.
int focusedBox(CodeBoxes* boxes)
{
    for (int i = 0; i < CodeBoxes::kCount; ++i) {
        // hasFocus() is true only while the window is active, which is why init() insists on
        // ScreenHost::show() having succeeded before any test asks for the focus.
        if (boxes->box(i)->hasFocus())
            return i;
    }
    return -1;
}

// Plays the browser of a Google sign-in: follows the redirect with the expected state and `code`.
class RedirectingBrowser final : public UrlOpener {
public:
    // Must be a key of the "google_codes" that googleSignIn() seeds, since the fake maps the code
    // to the account to sign in.
    QString code = QStringLiteral("gc-1");
    bool redirects = true; // false: the user never finishes in the browser
    // Filled even when the redirect is withheld, so a test can wait for the browser to be asked
    // and then read the address it was given.
    QList<QUrl> opened;

protected:
    // Answers true in both cases, as a browser that opened says nothing about whether the user
    // finishes there. All that the redirect needs is read from the sign-in address itself.
    bool _openInBrowser(const QUrl& url) override
    {
        opened << url;
        if (!redirects)
            return true;
        const QUrlQuery query(url);
        // The redirect address travels percent-encoded inside another URL; full decoding turns it
        // back into an address that can be requested.
        QUrl target(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrlQuery back;
        // The state goes back exactly as it came, because the receiver of an OAuth redirect uses
        // it to tell its own request from others.
        back.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
        back.addQueryItem(QStringLiteral("code"), code);
        target.setQuery(back);
        // The request waits for the next turn of the event loop, so this method has returned
        // before the redirect arrives. The address is captured by value because the local is gone
        // by then, and `_nam` as the context object drops the pending call if the browser is
        // destroyed first.
        QTimer::singleShot(0, &_nam, [this, target] {
            QNetworkReply* reply = _nam.get(QNetworkRequest(target));
            // The caller owns a QNetworkReply, and it must not be deleted directly inside its
            // finished() handler, hence deleteLater().
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        });
        return true;
    }

private:
    QNetworkAccessManager _nam;
};

} // namespace

// One fake service runs for the whole class, while init() gives each test, and each data row, a
// reset account database, a new core and a new focused screen. Tests therefore do not depend on
// each other's order.
class TestLoginScreen : public QObject {
    Q_OBJECT

private slots:
    // A failed check here makes Qt Test skip all the test functions, so none of them has to ask
    // whether the service is running.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // Runs before every data row as well. The order counts: the accounts exist before the core
    // talks to the service, and the core exists before the screen that is built on its registry.
    void init()
    {
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{{"users",
                                        QJsonArray{QJsonObject{{"email", k2faEmail},
                                                               {"password", "secret-1"},
                                                               {"two_factor_code", "123456"},
                                                               {"recovery_codes", QJsonArray{"RC-1"}}}}}}));
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        // No test here runs the root's start-up, so the end of its check is reported by hand
        // before the screen reads the sign-in state.
        _h->registry->read(authProvider).endFailedStartupCheck();
        _host = std::make_unique<ScreenHost>();
        _screen = _host->make<LoginScreen>(*_h->registry);
        QVERIFY(_host->show(_screen));
        // Drops the requests made while setting up, so that counts and lists of request bodies
        // cover only what the test itself causes.
        QVERIFY(_fake.clearRequests());
    }

    void cleanup()
    {
        // The screen was built on the harness's registry, so the window holding it has to go
        // before the harness does.
        _host.reset();
        _h.reset();
    }

    // The first field has the focus; Enter in the password field submits.
    void keyboardSignIn()
    {
        // ScreenHost::show() focuses the screen, not a field; the e-mail field having the focus
        // shows that the screen passes it on.
        QVERIFY(edit(_screen, "login-email")->hasFocus());
        QTest::keyClicks(edit(_screen, "login-email"), FakeAccountService::demoEmail());
        QTest::keyClick(edit(_screen, "login-email"), Qt::Key_Tab);
        QVERIFY(edit(_screen, "login-password")->hasFocus());
        QTest::keyClicks(edit(_screen, "login-password"), FakeAccountService::demoPassword());
        QTest::keyClick(edit(_screen, "login-password"), Qt::Key_Return);
        AuthNotifier& auth = _h->registry->read(authProvider);
        // Sign-in goes over the network, so the token is waited for; the user is read only after
        // it, since dereferencing it needs a signed-in state.
        QTRY_VERIFY(auth.state().token.has_value());
        QCOMPARE(auth.state().user->email, FakeAccountService::demoEmail());
    }

    // What registration shows: each refusal's message, the service's text, and the code step once it passes.
    // The rules themselves (blanks, trimming, what is sent) are tested through the flow (tst_loginflow).
    void registration_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");   // empty: the code is requested
        QTest::addColumn<QString>("sentEmail"); // what the request carries
        // One character below the minimum of six; name and e-mail are fine, so only the password
        // can cause the refusal.
        QTest::addRow("five characters") << "Ana"
                                         << "ana@korvane.test"
                                         << "12345"
                                         << "Password must be at least 6 characters." << QString();
        // Three blanks count as no name at all, so the refusal comes before any request.
        QTest::addRow("name of blanks") << "   "
                                        << "ana@korvane.test"
                                        << "secret-1"
                                        << "Please enter your name." << QString();
        // The part after the @ has no dot, which is enough for the screen to refuse the address by
        // itself.
        QTest::addRow("invalid e-mail") << "Ana"
                                        << "ana@korvane"
                                        << "secret-1"
                                        << "Please enter a valid email address." << QString();
        QTest::addRow("accepted: on to the code") << "Ana"
                                                  << "ana@korvane.test"
                                                  << "secret-1" << QString() << "ana@korvane.test";
        // The "*" is a marker, not a text: registration() then asks only for some message. The
        // address is listed as sent because this refusal comes from the service, after the
        // request, and not from the screen's own checks.
        QTest::addRow("taken e-mail: the service's text") << "Ana" << FakeAccountService::demoEmail() << "secret-1"
                                                          << "*" << FakeAccountService::demoEmail();
    }

    // Goes through the screen as a person would: switch the mode, fill the fields, press the
    // button. It then checks two things apart, what reached the service and what the screen shows,
    // since a local refusal must show its message without a request.
    void registration()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, sentEmail);
        // Something has to be in the field before the switch, or finding it empty afterwards would
        // prove nothing.
        edit(_screen, "login-email")->setText(QStringLiteral("typed@before.test"));
        QTest::mouseClick(button(_screen, "login-switch"), Qt::LeftButton);
        QCOMPARE(_screen->mode(), QStringLiteral("register"));
        QVERIFY(edit(_screen, "login-email")->text().isEmpty()); // a mode change empties the fields
        QVERIFY(edit(_screen, "login-name")->hasFocus());
        edit(_screen, "login-name")->setText(name);
        edit(_screen, "login-email")->setText(email);
        edit(_screen, "login-password")->setText(password);
        QTest::mouseClick(button(_screen, "login-submit"), Qt::LeftButton);
        // A local refusal passes at once; when a request was sent, this waits for its answer, so
        // the list read next is complete.
        QTRY_VERIFY(!_screen->isLoading());
        const QList<QJsonObject> sent = bodiesOf(_fake, QStringLiteral("/api/auth/register/request-code"));
        if (sentEmail.isEmpty()) {
            QVERIFY(sent.isEmpty());
        } else {
            // A failed QCOMPARE leaves the function, so `sent[0]` is reached only when there is
            // exactly one entry.
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent[0].value("email").toString(), sentEmail);
            QCOMPARE(sent[0].value("password").toString(), password);
        }
        if (message == QLatin1String("*")) { // the account service's own text
            QVERIFY(!_screen->message().isEmpty());
            QCOMPARE(_screen->mode(), QStringLiteral("register"));
        } else if (!message.isEmpty()) {
            QCOMPARE(_screen->message(), message);
            QCOMPARE(_screen->mode(), QStringLiteral("register"));
        } else {
            QCOMPARE(_screen->mode(), QStringLiteral("registerVerify"));
            // The address can be written out because only the "accepted" row gets this far.
            QTRY_COMPARE(_screen->findChild<QLabel*>("login-instruction")->text(),
                         QStringLiteral("Enter the 6-digit code we sent to ana@korvane.test."));
            QTRY_COMPARE(focusedBox(_screen->findChild<CodeBoxes*>()), 0);
        }
    }

    // Registration completed through the code boxes: Enter in a full row verifies, the session is signed in.
    void registrationCode()
    {
        // This address is not among the seeded accounts, so the service accepts the registration
        // and the signed-in user can only be the new one.
        const QString email = QStringLiteral("new@korvane.test");
        _screen->switchMode(QStringLiteral("register"));
        edit(_screen, "login-name")->setText(QStringLiteral("New"));
        edit(_screen, "login-email")->setText(email);
        edit(_screen, "login-password")->setText(QStringLiteral("secret-1"));
        QTest::mouseClick(button(_screen, "login-submit"), Qt::LeftButton);
        QTRY_COMPARE(_screen->mode(), QStringLiteral("registerVerify"));
        // The screen shows the new mode on its next render: the code boxes and "Verify Code", ready for a click.
        QTRY_VERIFY(_screen->findChild<CodeBoxes*>() && _screen->findChild<CodeBoxes*>()->isVisible());
        // The same button object serves both steps, so the check below looks at its text too:
        // visible and enabled alone would also fit the earlier step.
        QAbstractButton* submit = button(_screen, "login-submit");
        QTRY_VERIFY(submit->isVisible() && submit->isEnabled() &&
                    submit->text().contains(QStringLiteral("Verify Code")));
        auto* boxes = _screen->findChild<CodeBoxes*>();
        // Five digits: "Verify Code" says what is missing and sends nothing.
        boxes->fill(QStringLiteral("12345"));
        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_COMPARE(_screen->message(), QStringLiteral("Enter the 6-digit code from your email."));
        // Takes the last mail in the fake's outbox that matches address and kind; the kind is
        // compared as a whole, so it must be spelled just as the fake writes it.
        const QString code = mailedCode(_fake, email, QStringLiteral("registration-code"));
        // With no matching mail the code is empty; stopping here is clearer than a sign-in that
        // never comes.
        QCOMPARE(code.size(), 6);
        boxes->fill(code);
        // keyClick() delivers to the widget it is given, so this tests Enter in the last box
        // wherever the focus went after fill().
        QTest::keyClick(boxes->box(5), Qt::Key_Return);
        AuthNotifier& auth = _h->registry->read(authProvider);
        QTRY_VERIFY(auth.state().token.has_value());
        QCOMPARE(auth.state().user->email, email);
    }

    // The second factor: the verify button waits for six digits, a wrong code shows the service's text and
    // keeps the mode; the recovery switch enables verify at once and the recovery code is upper-cased as typed.
    void twoFactor()
    {
        edit(_screen, "login-email")->setText(k2faEmail);
        edit(_screen, "login-password")->setText(QStringLiteral("secret-1"));
        QTest::mouseClick(button(_screen, "login-submit"), Qt::LeftButton);
        // The password alone is accepted but leads only to the next step; the mode changes once
        // the service has answered.
        QTRY_COMPARE(_screen->mode(), QStringLiteral("twoFactor"));
        QTRY_VERIFY(edit(_screen, "login-password")->text().isEmpty());
        auto* boxes = _screen->findChild<CodeBoxes*>();
        QTRY_COMPARE(focusedBox(boxes), 0);
        QPushButton* verify = button(_screen, "login-submit");
        QVERIFY(!verify->isEnabled());
        // Each digit is sent to its own box instead of using fill(), so the button can be checked
        // with five digits and again with six.
        QTest::keyClicks(boxes->box(0), QStringLiteral("1"));
        QTest::keyClicks(boxes->box(1), QStringLiteral("1"));
        QTest::keyClicks(boxes->box(2), QStringLiteral("1"));
        QTest::keyClicks(boxes->box(3), QStringLiteral("1"));
        QTest::keyClicks(boxes->box(4), QStringLiteral("1"));
        QVERIFY(!verify->isEnabled());
        QTest::keyClicks(boxes->box(5), QStringLiteral("1"));
        // The button is enabled on a later render, not within the key press, so this waits; the
        // focus check after it relies on that render.
        QTRY_VERIFY(verify->isEnabled());
        QVERIFY(verify->hasFocus()); // the full row hands the focus on, once verify is enabled, so Enter verifies
        QTest::keyClick(verify, Qt::Key_Return);
        QTRY_VERIFY(!_screen->isLoading() && !_screen->message().isEmpty());
        QCOMPARE(_screen->mode(), QStringLiteral("twoFactor"));
        QCOMPARE(boxes->code(), QStringLiteral("111111")); // kept for a correction

        auto* recovery = _screen->findChild<QCheckBox*>("login-use-recovery");
        QTRY_VERIFY(recovery->isEnabled()); // the screen shows the end of loading on its next turn
        QTest::mouseClick(recovery, Qt::LeftButton, {}, QPoint(8, recovery->height() / 2)); // on its box
        // The screen's own text is cleared; the sign-in state's text of the failed verification stays.
        QCOMPARE(_screen->message(), _h->registry->read(authProvider).state().error.value_or(QString()));
        // Switching to the recovery code discards the 111111 that was kept for a correction.
        QTRY_VERIFY(boxes->code().isEmpty());
        // In recovery mode the button does not wait for input; the empty field is refused on the
        // press instead, with a message that is there at once.
        QVERIFY(verify->isEnabled());
        QTest::mouseClick(verify, Qt::LeftButton);
        QCOMPARE(_screen->message(), QStringLiteral("Enter a recovery code"));
        QLineEdit* code = edit(_screen, "login-recovery-code");
        QTest::keyClicks(code, QStringLiteral("rc-"));
        // Typing in the middle shows that upper-casing keeps the cursor. From "RC-" with the
        // cursor after the R, an x gives "RXC-" with the cursor at 2; a plain setText() would
        // leave it at the end, 4.
        code->setCursorPosition(1);
        QTest::keyClicks(code, QStringLiteral("x"));
        QTRY_COMPARE(code->text(), QStringLiteral("RXC-"));
        QCOMPARE(code->cursorPosition(), 2);
        // QLineEdit sends no textEdited() for setText(), so this is not typing. Deleting the last
        // character and typing it again makes a real edit, after which the whole text must be
        // upper-case.
        code->setText(QStringLiteral("rc-1"));
        QTest::keyClick(code, Qt::Key_End);
        QTest::keyClick(code, Qt::Key_Backspace);
        QTest::keyClicks(code, QStringLiteral("1"));
        QTRY_COMPARE(code->text(), QStringLiteral("RC-1"));
        QTest::keyClick(code, Qt::Key_Return);
        AuthNotifier& auth = _h->registry->read(authProvider);
        QTRY_VERIFY(auth.state().token.has_value());
        // What counts is the code that was sent, not only the one shown: the service was seeded
        // with the upper-case RC-1.
        QCOMPARE(bodiesOf(_fake, QStringLiteral("/api/auth/2fa/recovery")).last().value("recoveryCode").toString(),
                 QStringLiteral("RC-1"));
    }

    // Typing and pasting into the six boxes: the texts of the boxes and where the focus is afterwards
    // (-1: out of the row).
    void codeBoxes_data()
    {
        QTest::addColumn<QStringList>("steps"); // "type <box> <text>", "back <box>", "paste <box> <clipboard>",
                                                // "menu <box> <clipboard>" (the own Paste entry); "clickBack <box>",
                                                // "clickType <box> <text>": a click at the box's left edge first
        QTest::addColumn<QStringList>("texts");
        // Index of the box expected to have the focus once all steps have run; each row starts
        // with empty boxes and the focus in the first.
        QTest::addColumn<int>("focus");
        QTest::addRow("a digit moves on") << QStringList{"type 0 4"} << QStringList{"4", "", "", "", "", ""} << 1;
        QTest::addRow("a letter is dropped") << QStringList{"type 0 a"} << QStringList{"", "", "", "", "", ""} << 0;
        // One Backspace does both: it empties box 1 and moves the focus to box 0, whose 4 stays.
        QTest::addRow("deleting moves back")
            << QStringList{"type 0 4", "type 1 2", "back 1"} << QStringList{"4", "", "", "", "", ""} << 0;
        // The 7 is typed behind the 5, so box 2 holds two digits for a moment. That is handled
        // like a paste: 5 and 7 go to boxes 0 and 1, box 2 is emptied and gets the focus as the
        // next free one.
        QTest::addRow("second digit in a box spreads from the first")
            << QStringList{"type 2 5", "type 2 7"} << QStringList{"5", "7", "", "", "", ""} << 2;
        QTest::addRow("the sixth digit takes the focus away")
            << QStringList{"type 0 1", "type 1 2", "type 2 3", "type 3 4", "type 4 5", "type 5 6"}
            << QStringList{"1", "2", "3", "4", "5", "6"} << -1;
        // Only the digits of "1-2 3 4-5 6" are kept, and they fill the row from box 0 although the
        // paste went into box 3.
        QTest::addRow("keyboard paste with a dash and blanks")
            << QStringList{"paste 3 1-2 3 4-5 6"} << QStringList{"1", "2", "3", "4", "5", "6"} << -1;
        QTest::addRow("seven digits keep six")
            << QStringList{"paste 0 1234567"} << QStringList{"1", "2", "3", "4", "5", "6"} << -1;
        // Pasted into box 4, yet the two digits land in boxes 0 and 1, so the focus goes to box 2.
        QTest::addRow("a short paste focuses the next empty box")
            << QStringList{"paste 4 98"} << QStringList{"9", "8", "", "", "", ""} << 2;
        // Without a single digit the paste is ignored: the 4 stays and the focus remains in the
        // box that was pasted into.
        QTest::addRow("letters only change nothing")
            << QStringList{"type 0 4", "paste 1 abc"} << QStringList{"4", "", "", "", "", ""} << 1;
        // The clipboard text is all that follows the box number, "code: 24-68 10"; its digits are
        // 246810.
        QTest::addRow("own Paste entry") << QStringList{"menu 5 code: 24-68 10"}
                                         << QStringList{"2", "4", "6", "8", "1", "0"} << -1;
        // The 2 in box 1 does not move up to fill the gap, and there is no box before box 0 for
        // the focus to go back to.
        QTest::addRow("a click into a filled box selects its digit: Backspace deletes it")
            << QStringList{"type 0 4", "type 1 2", "clickBack 0"} << QStringList{"", "2", "", "", "", ""} << 0;
        // Were the 4 not selected, the 7 would make "47" in one box and spread over the row, as in
        // the two-digit row above.
        QTest::addRow("a click into a filled box: a typed digit replaces it")
            << QStringList{"type 0 4", "type 1 2", "clickType 0 7"} << QStringList{"7", "2", "", "", "", ""} << 1;
        // The blank at the end matters: it gives the step an empty third part, so the clipboard is
        // set to an empty text.
        QTest::addRow("own Paste with an empty clipboard")
            << QStringList{"type 0 4", "menu 1 "} << QStringList{"4", "", "", "", "", ""} << 1;
    }

    // Plays the steps of a row one by one, then compares the texts and the focus. Nothing is
    // submitted and no sign-in is pending; the mode is set only to bring the code boxes up.
    void codeBoxes()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, texts);
        QFETCH(int, focus);
        _screen->switchMode(QStringLiteral("twoFactor"));
        auto* boxes = _screen->findChild<CodeBoxes*>();
        boxes->focusFirst();
        for (const QString& step : steps) {
            const QStringList parts = step.split(u' ');
            const QString what = parts[0];
            CodeBox* box = boxes->box(parts[1].toInt());
            // Joins the rest with the blanks it was split at, so a clipboard text may contain
            // blanks itself.
            const QString text = parts.mid(2).join(u' ');
            if (what.startsWith(QLatin1String("click"))) {
                // A click step leaves out the setFocus() and End below: End would clear the
                // selection that the click is meant to make, and that selection is what is tested.
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(3, box->height() / 2));
                if (what == QLatin1String("clickBack"))
                    QTest::keyClick(box, Qt::Key_Backspace);
                else
                    QTest::keyClicks(box, text);
                continue;
            }
            // End clears any selection and puts the cursor behind the digit, so Backspace deletes
            // that digit and a typed one is added to it.
            box->setFocus();
            QTest::keyClick(box, Qt::Key_End);
            if (what == QLatin1String("type")) {
                QTest::keyClicks(box, text);
            } else if (what == QLatin1String("back")) {
                QTest::keyClick(box, Qt::Key_Backspace);
            } else {
                QApplication::clipboard()->setText(text);
                if (what == QLatin1String("paste")) {
                    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
                } else {
                    // The caller owns the menu. It is never opened, since popping it up would
                    // block on user input; its entries are read and triggered directly.
                    std::unique_ptr<QMenu> menu(boxes->contextMenuFor(box));
                    const QList<QAction*> actions = menu->actions();
                    QCOMPARE(actions.first()->text(), QStringLiteral("Paste"));
                    // QLineEdit's standard menu names its paste action "edit-paste"; a second
                    // entry of that kind would put the text into one box without going through the
                    // row's own Paste.
                    for (QAction* a : actions.mid(1))
                        QVERIFY2(a->objectName() != QLatin1String("edit-paste"), "the toolkit's paste is left out");
                    actions.first()->trigger();
                }
            }
        }
        QCOMPARE(boxTexts(boxes), texts);
        QTRY_COMPARE(focusedBox(boxes), focus); // a full row hands the focus on after the render
    }

    // A failure left in the sign-in state shows on a fresh screen until the mode changes.
    void revokedTextUntilModeChange()
    {
        // Signing in first and then revoking the device leaves the text in the shared sign-in
        // state, so it is there before the second screen is made.
        AuthNotifier& auth = _h->registry->read(authProvider);
        testwait::await(auth.login(FakeAccountService::demoEmail(), FakeAccountService::demoPassword()));
        testwait::await(auth.handleDeviceRevoked());
        ScreenHost host;
        auto* screen = host.make<LoginScreen>(*_h->registry);
        QCOMPARE(screen->message(), QString::fromLatin1(AuthNotifier::kRevokedText));
        // This window is never shown, so isVisible() would be false for everything in it;
        // isVisibleTo() tells whether the label would show along with its window.
        QVERIFY(screen->findChild<QLabel*>("login-message")->isVisibleTo(&host.window));
        screen->switchMode(QStringLiteral("register"));
        QVERIFY(screen->message().isEmpty());
        QVERIFY(!screen->findChild<QLabel*>("login-message")->isVisibleTo(&host.window));
    }

    // Password recovery: the e-mail goes out as typed for the code and trimmed for its check; "Back to Code"
    // keeps the digits and forgets the token, so verifying again asks for a new one.
    void passwordRecovery()
    {
        // Two blanks before the address and one after it, to tell the text as typed from the
        // trimmed one in the requests and the instruction below.
        const QString typed = QStringLiteral("  ") + FakeAccountService::demoEmail() + QStringLiteral(" ");
        QTest::mouseClick(button(_screen, "login-forgot"), Qt::LeftButton);
        QCOMPARE(_screen->mode(), QStringLiteral("forgot"));
        QVERIFY(edit(_screen, "login-email")->hasFocus());
        QTest::keyClicks(edit(_screen, "login-email"), typed);
        QTest::keyClick(edit(_screen, "login-email"), Qt::Key_Return);
        auto* boxes = _screen->findChild<CodeBoxes*>();
        QTRY_VERIFY(boxes->isVisible());
        QCOMPARE(bodiesOf(_fake, QStringLiteral("/api/auth/forgot-password")),
                 (QList<QJsonObject>{QJsonObject{{"email", typed}}}));
        QCOMPARE(_screen->findChild<QLabel*>("login-instruction")->text(),
                 QStringLiteral("Enter the 6-digit code we sent to %1.").arg(FakeAccountService::demoEmail()));

        const QString code = mailedCode(_fake, FakeAccountService::demoEmail(), QStringLiteral("password-reset"));
        QCOMPARE(code.size(), 6);
        // Five of the six digits: the refusal must come from the screen, without a request.
        boxes->fill(code.left(5));
        QTest::mouseClick(button(_screen, "login-submit"), Qt::LeftButton);
        QCOMPARE(_screen->message(), QStringLiteral("Enter the 6-digit code from your email."));
        boxes->fill(code);
        QTest::keyClick(button(_screen, "login-submit"), Qt::Key_Return);
        QTRY_VERIFY(edit(_screen, "login-confirm-password")->isVisible());
        // Comparing the whole list, with its single entry, also proves that the press with five
        // digits sent nothing.
        QCOMPARE(bodiesOf(_fake, QStringLiteral("/api/auth/reset-password/verify-code")),
                 (QList<QJsonObject>{QJsonObject{{"email", FakeAccountService::demoEmail()}, {"code", code}}}));

        QTest::mouseClick(button(_screen, "login-back-to-code"), Qt::LeftButton);
        QTRY_VERIFY(boxes->isVisible());
        QCOMPARE(boxes->code(), code);
        QTest::mouseClick(button(_screen, "login-submit"), Qt::LeftButton);
        QTRY_VERIFY(edit(_screen, "login-confirm-password")->isVisible());
        // A second request for the same code shows that the earlier token was not used again.
        QCOMPARE(bodiesOf(_fake, QStringLiteral("/api/auth/reset-password/verify-code")).size(), 2);

        // The checks of the new password, then the change.
        edit(_screen, "login-password")->setText(QStringLiteral("12345"));
        // Both fields hold the same text, so only the length can be refused here.
        edit(_screen, "login-confirm-password")->setText(QStringLiteral("12345"));
        QTest::keyClick(edit(_screen, "login-confirm-password"), Qt::Key_Return);
        QTRY_COMPARE(_screen->message(), QStringLiteral("Password must be at least 6 characters."));
        // Long enough, and different from the confirmation only in the case of one letter, so the
        // comparison has to be case-sensitive.
        edit(_screen, "login-password")->setText(QStringLiteral("New-pass"));
        edit(_screen, "login-confirm-password")->setText(QStringLiteral("new-pass"));
        QTest::keyClick(edit(_screen, "login-confirm-password"), Qt::Key_Return);
        QTRY_COMPARE(_screen->message(), QStringLiteral("Passwords do not match."));
        // Covers both refusals above: neither the short password nor the mismatch reached the
        // service.
        QVERIFY(bodiesOf(_fake, QStringLiteral("/api/auth/reset-password")).isEmpty());
        edit(_screen, "login-confirm-password")->setText(QStringLiteral("New-pass"));
        QTest::mouseClick(button(_screen, "login-submit"), Qt::LeftButton);
        QTRY_COMPARE(_screen->findChild<QLabel*>("login-instruction")->text(),
                     QStringLiteral("Password updated. You can sign in now."));
        QCOMPARE(bodiesOf(_fake, QStringLiteral("/api/auth/reset-password")).size(), 1);
        QVERIFY(!_h->registry->read(authProvider).state().token); // never signs in by itself
        // After the change the same button no longer submits anything; it leads back to sign-in,
        // where the fields are emptied on the next render.
        QTest::mouseClick(button(_screen, "login-submit"), Qt::LeftButton);
        QCOMPARE(_screen->mode(), QStringLiteral("login"));
        QTRY_VERIFY(edit(_screen, "login-email")->text().isEmpty());
    }

    // The Google button, where the runtime configuration offers it: the browser's code is posted to the
    // account service with the redirect address and verifier, and the session is signed in.
    void googleSignIn_data()
    {
        QTest::addColumn<bool>("cancel"); // press the button again while the browser is open
        QTest::addRow("completed in the browser") << false;
        QTest::addRow("cancelled from the screen") << true;
    }

    // Replaces what init() built, because the browser and the runtime configuration have to be in
    // place before the screen is made. One row lets the browser redirect; the other keeps it open
    // and presses the button again.
    void googleSignIn()
    {
        QFETCH(bool, cancel);
        // The client id is seeded with blanks around it; the sign-in address must carry it
        // trimmed, as "cid-1".
        QVERIFY(_fake.seed(QJsonObject{
            {"providers", QJsonObject{{"google", QJsonObject{{"enabled", true}, {"desktopClientId", " cid-1 "}}}}},
            {"google_codes", QJsonObject{{"gc-1", FakeAccountService::demoEmail()}}}}));
        // The old screen must be gone before its harness is replaced, the same order as in
        // cleanup().
        _host.reset();
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        RedirectingBrowser browser;
        browser.redirects = !cancel;
        _h->useBrowser(browser);
        AuthNotifier& auth = _h->registry->read(authProvider);
        auth.endFailedStartupCheck();
        // Waiting for the configuration first means the button can be expected right away, without
        // a retry.
        testwait::await(_h->registry->read(runtimeConfigProvider).load());
        _host = std::make_unique<ScreenHost>();
        _screen = _host->make<LoginScreen>(*_h->registry);
        QVERIFY(_host->show(_screen));
        QPushButton* google = button(_screen, "login-google");
        QVERIFY(google->isVisible());
        QCOMPARE(google->text(), QStringLiteral("Sign in with Google"));
        QTest::mouseClick(google, Qt::LeftButton);
        if (!cancel) {
            QTRY_VERIFY(auth.state().token.has_value());
            // value(0) gives an empty address when nothing was opened, so the comparison fails
            // instead of reading past the end of the list.
            QCOMPARE(QUrlQuery(browser.opened.value(0)).queryItemValue(QStringLiteral("client_id")),
                     QStringLiteral("cid-1"));
            const QJsonObject posted = bodiesOf(_fake, QStringLiteral("/api/auth/google")).value(0);
            // QJsonObject returns its keys sorted, so the expected list is alphabetical, and it
            // also rules out any further field.
            QCOMPARE(posted.keys(), (QStringList{"code", "codeVerifier", "deviceId", "platform", "redirectUri"}));
            QCOMPARE(posted.value("code").toString(), QStringLiteral("gc-1"));
            return;
        }
        // The redirect is withheld, so the sign-in stays pending here and its waiting state can be
        // checked for as long as needed.
        QTRY_COMPARE(browser.opened.size(), 1);
        QTRY_COMPARE(google->text(), QStringLiteral("Cancel Google sign-in"));
        QVERIFY(!button(_screen, "login-submit")->isEnabled());
        QVERIFY(!edit(_screen, "login-email")->isEnabled());
        QTest::mouseClick(google, Qt::LeftButton);
        QTRY_VERIFY(!_screen->isLoading());
        QCOMPARE(_screen->message(), QStringLiteral("Google sign-in cancelled."));
        QCOMPARE(_screen->mode(), QStringLiteral("login"));
        QTRY_COMPARE(google->text(), QStringLiteral("Sign in with Google"));
        QVERIFY(edit(_screen, "login-email")->isEnabled());
        QVERIFY(!auth.state().token);
        // Cancelling ends the sign-in before any code exists, so nothing may have been posted.
        QVERIFY(bodiesOf(_fake, QStringLiteral("/api/auth/google")).isEmpty());
    }

    // Each mode in both themes, wide and narrow.
    void renders_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        // Five modes, two themes and two widths give 20 rows. The tag, such as
        // "twoFactor-dark-480", becomes part of the picture's name, so it has to stay unique.
        for (const char* mode : {"login", "register", "registerVerify", "twoFactor", "forgot"})
            for (const bool dark : {false, true})
                for (const int width : {1280, 480})
                    QTest::addRow("%s-%s-%d", mode, dark ? "dark" : "light", width) << mode << dark << width;
    }

    void renders()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dark);
        QFETCH(int, width);
        // A window of its own, since the theme is fixed when a ScreenHost is made; the one from
        // init() is light and stays as it is.
        ScreenHost host(dark);
        auto* screen = host.make<LoginScreen>(*_h->registry);
        screen->switchMode(mode);
        if (mode == QLatin1String("registerVerify") || mode == QLatin1String("register")) {
            // Three of six digits show filled and empty boxes in one picture.
            screen->findChild<CodeBoxes*>()->fill(QStringLiteral("123"));
            edit(screen, "login-name")->setText(QStringLiteral("Ana"));
            edit(screen, "login-email")->setText(QStringLiteral("ana@korvane.test"));
        }
        host.render(QStringLiteral("login-%1").arg(QString::fromLatin1(QTest::currentDataTag())), width);
        // The host's layout has no margins, so equal widths also show that the content can shrink
        // to 480 and does not force the window wider.
        QCOMPARE(screen->width(), width);
        // A card of 400 in a wide window; below 500 the whole width (less the page margins), without a card.
        auto* card = screen->findChild<QFrame*>(QStringLiteral("auth-card"));
        if (width >= 500) {
            QCOMPARE(card->width(), 400);
            QCOMPARE(card->property("role").toString(), QStringLiteral("card"));
        } else {
            // At 480 this is 448: 16 on each side are left for the page.
            QCOMPARE(card->width(), width - 32);
            QCOMPARE(card->property("role").toString(), QStringLiteral("plain"));
        }
    }

private:
    // Declared first and so destroyed last: the harness and the window may rely on the service
    // until they are gone.
    FakeAccountService _fake;
    std::unique_ptr<StartupHarness> _h;
    std::unique_ptr<ScreenHost> _host;
    // Owned by the window in `_host`, so it is valid only between init() and cleanup(), and has to
    // be set again whenever the host is replaced.
    LoginScreen* _screen = nullptr;
};

// The tests need widgets, focus and the clipboard, hence the main function that creates a
// QApplication.
QTEST_MAIN(TestLoginScreen)
#include "tst_loginscreen.moc"
