// The sign-in screen's decisions, without widgets, against the fake account service: the e-mail check,
// registration, the second factor, password recovery and the message rules.

#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace korvane;
using Problem = LoginFlowState::Problem;
using Focus = LoginFlowState::Focus;
// Lets registration_data() keep a Problem in a column and QFETCH read it back. The macro
// specializes a Qt template, so it has to stay at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(Problem)

namespace {

// The account init() seeds with a second factor. Signing in to it with the right password leads to
// the code step instead of a session.
const QString k2faEmail = QStringLiteral("2fa@korvane.test");

// Gives the last word of the "<mode> busy|idle <problem>" entries that signIn() compares.
QString problemName(Problem problem)
{
    switch (problem) {
    case Problem::none:
        return QStringLiteral("none");
    case Problem::invalidEmail:
        return QStringLiteral("invalidEmail");
    case Problem::failed:
        return QStringLiteral("failed");
    default:
        // A problem without a word of its own still shows up by number, so an unexpected one makes
        // the comparison fail with a readable entry. A new signIn() row that expects another
        // problem needs a case above.
        return QStringLiteral("other:%1").arg(int(problem));
    }
}

} // namespace

// One fake service lives through the whole run, while the harness and the flow are rebuilt for
// each test function and each data row. What a test leaves behind therefore has to be undone on
// the service by init(), and on the client by throwing the objects away.
class TestLoginFlow : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. When the service does not start, QtTest skips the test
    // functions, so they need not check for it.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // QtTest runs this before each data row as well as each plain test. The order matters: the
    // service is put in its starting state first, then the harness is pointed at it, then the flow
    // is built from the harness.
    void init()
    {
        QVERIFY(_fake.reset());
        // Only the second-factor account is added here; the demo account is used by the tests
        // without being seeded. The recovery code is stored in upper case, which twoFactor()
        // relies on when it types it in lower case.
        QVERIFY(_fake.seed(QJsonObject{{"users",
                                        QJsonArray{QJsonObject{{"email", k2faEmail},
                                                               {"password", "secret-1"},
                                                               {"two_factor_code", "123456"},
                                                               {"recovery_codes", QJsonArray{"RC-1"}}}}}}));
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        _h->registry->read(authProvider).endFailedStartupCheck();
        // The dependencies come from the registry inside the harness, so the harness must exist
        // before the flow and outlive it.
        _flow = std::make_unique<LoginFlow>(loginFlowDependencies(*_h->registry));
        // Comes last so that the log holds just what the test itself causes. Several tests require
        // an empty log for a path or an exact number of requests.
        QVERIFY(_fake.clearRequests());
    }

    // The flow goes before the harness whose registry supplied its dependencies. QtTest calls this
    // after a failed test too, so no row inherits the flow of another.
    void cleanup()
    {
        _flow.reset();
        _h.reset();
    }

    void emailCheck_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::addRow("plain address") << "ana@example.com" << true;
        // Outer blanks are tolerated, while the last two rows refuse blanks inside the address:
        // the check may trim the ends but must not strip blanks everywhere.
        QTest::addRow("blanks around it") << "  ana@example.com  " << true;
        QTest::addRow("sub-domain") << "a.b@mail.example.org" << true;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("no at sign") << "ana.example.com" << false;
        // The part after the last at sign would pass as a domain by itself, so this row fails only
        // if the number of at signs is checked.
        QTest::addRow("two at signs") << "ana@b@example.com" << false;
        QTest::addRow("empty local part") << "@example.com" << false;
        QTest::addRow("no dot in the domain") << "ana@localhost" << false;
        // The domain does contain a dot here and in the next row, so looking for one anywhere is
        // not enough: it needs text on both sides.
        QTest::addRow("dot first in the domain") << "ana@.example" << false;
        QTest::addRow("dot last in the domain") << "ana@example." << false;
        QTest::addRow("blank inside") << "an a@example.com" << false;
        QTest::addRow("blank in the domain") << "ana@exa mple.com" << false;
    }

    void emailCheck()
    {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        QCOMPARE(LoginFlow::emailLooksValid(email), valid);
    }

    // Signing in as a list of what the flow publishes ("<mode> busy|idle <problem>") and the session's end.
    void signIn_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("published");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QJsonObject>("answer"); // the service's answer to the sign-in, when not its own
        QTest::addRow("demo account: busy, then idle and signed in")
            << FakeAccountService::demoEmail() << FakeAccountService::demoPassword()
            << QStringList{"login busy none", "login idle none"} << true << QJsonObject();
        // signIn() compares the sent address with the typed one, leading blank included, so
        // trimming it before sending would break this row.
        QTest::addRow("e-mail with blanks around it is sent as typed and accepted")
            << (QStringLiteral(" ") + FakeAccountService::demoEmail()) << FakeAccountService::demoPassword()
            << QStringList{"login busy none", "login idle none"} << true << QJsonObject();
        // The new mode and the end of loading arrive in one publication. An extra "login idle
        // none" in between would be a third entry and fail the row.
        QTest::addRow("second factor asked: on to its mode, not signed in")
            << k2faEmail << "secret-1" << QStringList{"login busy none", "twoFactor idle none"} << false
            << QJsonObject();
        QTest::addRow("wrong password: the service's text")
            << FakeAccountService::demoEmail() << "wrong-1" << QStringList{"login busy none", "login idle failed"}
            << false << QJsonObject();
        // "demo@korvane" has no dot in its domain. The refusal is published without ever turning
        // busy, and signIn() takes a list of one entry as the sign that no request may have been
        // sent.
        QTest::addRow("invalid e-mail: refused before anything is sent")
            << "demo@korvane"
            << "secret-1" << QStringList{"login idle invalidEmail"} << false << QJsonObject();
        // The credentials are the right ones, so the overriding answer alone causes the failure.
        // Entering the code step here would leave the user with no challenge to verify against.
        QTest::addRow("an empty two-factor challenge is no challenge: a failure, not the code step")
            << FakeAccountService::demoEmail() << FakeAccountService::demoPassword()
            << QStringList{"login busy none", "login idle failed"} << false
            << QJsonObject{{"requiresTwoFactor", true}, {"loginChallenge", ""}};
    }

    void signIn()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QStringList, published);
        QFETCH(bool, signedIn);
        QFETCH(QJsonObject, answer);
        // Rows with an empty object keep the service's own answer. The override has to be in place
        // before submit() sends the request.
        if (!answer.isEmpty())
            QVERIFY(!_fake.override(QJsonObject{{"method", "POST"}, {"path", "/api/auth/login"}, {"json", answer}})
                         .isEmpty());
        // Both fields are filled before the watcher is attached, so changes made by typing do not
        // get into the list.
        _flow->setEmail(email);
        _flow->setPassword(password);
        QStringList seen;
        _flow->watch(_flow.get(), [&](const LoginFlowState& s) {
            seen << QStringLiteral("%1 %2 %3")
                        .arg(s.mode, s.loading ? QStringLiteral("busy") : QStringLiteral("idle"),
                             problemName(s.problem));
        });
        testwait::await(_flow->submit());
        QCOMPARE(seen, published);
        QCOMPARE(_h->registry->read(authProvider).state().token.has_value(), signedIn);
        // More than one publication means the flow turned busy and must have sent the address as
        // typed. value(0) yields an empty object when nothing was sent, so a missing request fails
        // the comparison instead of reading past the end.
        const QList<QJsonObject> sent = bodiesOf(QStringLiteral("/api/auth/login"));
        if (published.size() > 1)
            QCOMPARE(sent.value(0).value("email").toString(), email);
        else
            QVERIFY(sent.isEmpty());
    }

    // The checks of registration and what is sent once they pass; a requested code leads to its boxes.
    void registration_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<Problem>("problem");
        QTest::addColumn<QString>("sentName"); // empty: nothing is sent
        QTest::addColumn<QString>("sentEmail");
        // With the next row this pins the limit: five characters are refused, six pass. The six
        // are blanks, so the password is neither trimmed before it is measured nor before it is
        // sent.
        QTest::addRow("five characters") << "Ana"
                                         << "ana@korvane.test"
                                         << "12345" << Problem::passwordTooShort << QString() << QString();
        QTest::addRow("six blanks pass") << "Ana"
                                         << "ana@korvane.test"
                                         << "      " << Problem::none << "Ana"
                                         << "ana@korvane.test";
        QTest::addRow("name of blanks") << "   "
                                        << "ana@korvane.test"
                                        << "secret-1" << Problem::nameMissing << QString() << QString();
        // Both the name and the e-mail are bad, and the expected problem shows that the e-mail is
        // checked first.
        QTest::addRow("invalid e-mail before the name")
            << ""
            << "ana@korvane"
            << "secret-1" << Problem::invalidEmail << QString() << QString();
        QTest::addRow("name and e-mail sent trimmed") << " Ana "
                                                      << "  ana@korvane.test "
                                                      << "secret-1" << Problem::none << "Ana"
                                                      << "ana@korvane.test";
        // The local checks pass here, so the request does go out and the refusal comes from the
        // service. That is why the sent columns are filled although the row ends in a problem.
        QTest::addRow("taken e-mail: the service's text")
            << "Ana" << FakeAccountService::demoEmail() << "secret-1" << Problem::failed << "Ana"
            << FakeAccountService::demoEmail();
    }

    void registration()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(Problem, problem);
        QFETCH(QString, sentName);
        QFETCH(QString, sentEmail);
        // Gives the mode change something to clear; without it the check for an empty e-mail below
        // would prove nothing.
        _flow->setEmail(QStringLiteral("typed@before.test"));
        _flow->switchMode(LoginFlow::kRegister);
        QVERIFY(_flow->state().email.isEmpty()); // a mode change empties the form
        QCOMPARE(_flow->state().focus, Focus::name);
        _flow->setName(name);
        _flow->setEmail(email);
        _flow->setPassword(password);
        testwait::await(_flow->submit());
        const LoginFlowState& s = _flow->state();
        QCOMPARE(s.problem, problem);
        QVERIFY(!s.loading);
        // The failure text accompanies Problem::failed alone. The problems found by the local
        // checks leave it empty.
        QCOMPARE(s.failure.isEmpty(), problem != Problem::failed);
        const QList<QJsonObject> sent = bodiesOf(QStringLiteral("/api/auth/register/request-code"));
        if (sentName.isEmpty()) {
            QVERIFY(sent.isEmpty());
        } else {
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent[0].value("name").toString(), sentName);
            QCOMPARE(sent[0].value("email").toString(), sentEmail);
            QCOMPARE(sent[0].value("password").toString(), password);
        }
        // The flow moves on to the code boxes only when the request succeeded; a refused check and
        // a refusal by the service both stay on the form.
        QCOMPARE(s.mode, problem == Problem::none ? LoginFlow::kRegisterVerify : LoginFlow::kRegister);
        if (problem == Problem::none)
            QCOMPARE(s.focus, Focus::firstCode);
    }

    // Registration completed by the code: five digits say what is missing and send nothing; six sign in.
    void registrationCode()
    {
        const QString email = QStringLiteral("new@korvane.test");
        _flow->switchMode(LoginFlow::kRegister);
        _flow->setName(QStringLiteral("New"));
        _flow->setEmail(email);
        _flow->setPassword(QStringLiteral("secret-1"));
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().mode, LoginFlow::kRegisterVerify);
        // The code is made by the service, so the test reads it from the fake's outbox, as a user
        // would from the mail.
        const QString code = mailedCode(email, QStringLiteral("registration-code"));
        QCOMPARE(code.size(), 6);
        _flow->setCode(code.left(5));
        testwait::await(_flow->codeCompleted());
        QCOMPARE(_flow->state().problem, Problem::codeIncomplete);
        // bodiesOf() compares whole paths, so the request to ".../register/request-code" sent
        // above does not count here.
        QVERIFY(bodiesOf(QStringLiteral("/api/auth/register")).isEmpty());
        _flow->setCode(code);
        testwait::await(_flow->codeCompleted());
        AuthNotifier& auth = _h->registry->read(authProvider);
        QVERIFY(auth.state().token.has_value());
        QCOMPARE(auth.state().user->email, email);
        QCOMPARE(_flow->state().problem, Problem::none);
    }

    // The second factor: verify waits for six digits; a wrong code gives the service's text and keeps the
    // digits; the recovery switch enables verify at once, empties both inputs, and the recovery code is
    // upper-cased as typed and sent trimmed.
    void twoFactor()
    {
        _flow->setEmail(k2faEmail);
        _flow->setPassword(QStringLiteral("secret-1"));
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().mode, LoginFlow::kTwoFactor);
        QVERIFY(_flow->state().loginChallenge.has_value());
        QVERIFY(_flow->state().password.isEmpty());
        QCOMPARE(_flow->state().focus, Focus::firstCode);
        QVERIFY(!_flow->state().canSubmit());
        _flow->setCode(QStringLiteral("11111"));
        QVERIFY(!_flow->state().canSubmit());
        // Six digits, so it can be submitted, but not the seeded "123456", so the service refuses
        // it.
        _flow->setCode(QStringLiteral("111111"));
        QVERIFY(_flow->state().canSubmit());
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().problem, Problem::failed);
        QCOMPARE(_flow->state().mode, LoginFlow::kTwoFactor);
        QCOMPARE(_flow->state().code, QStringLiteral("111111"));

        _flow->setUseRecoveryCode(true);
        QCOMPARE(_flow->state().problem, Problem::none);
        QVERIFY(_flow->state().code.isEmpty());
        // Unlike the digits, an empty recovery code does not disable the button. The check happens
        // on submitting instead, which the next step shows with recoveryCodeMissing.
        QVERIFY(_flow->state().canSubmit());
        QCOMPARE(_flow->state().focus, Focus::recoveryCode);
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().problem, Problem::recoveryCodeMissing);
        // Followed through: " rc-1 " is held as " RC-1 ", blanks kept, and goes out as "RC-1",
        // which matches the seeded code.
        _flow->setRecoveryCode(QStringLiteral(" rc-1 "));
        QCOMPARE(_flow->state().recoveryCode, QStringLiteral(" RC-1 "));
        testwait::await(_flow->enter());
        QVERIFY(_h->registry->read(authProvider).state().token.has_value());
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/2fa/recovery")).last().value("recoveryCode").toString(),
                 QStringLiteral("RC-1"));
    }

    // Leaving the two-factor mode forgets the challenge: verifying later asks to sign in again, sends nothing.
    void backForgetsTheChallenge()
    {
        _flow->setEmail(k2faEmail);
        _flow->setPassword(QStringLiteral("secret-1"));
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().mode, LoginFlow::kTwoFactor);
        _flow->switchMode(LoginFlow::kLogin);
        // Going straight back puts the flow in the code step without a fresh sign-in, so no
        // challenge is there.
        _flow->switchMode(LoginFlow::kTwoFactor);
        // This is the account's correct code, which leaves the missing challenge as the only
        // reason to fail.
        _flow->setCode(QStringLiteral("123456"));
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().problem, Problem::challengeMissing);
        QVERIFY(bodiesOf(QStringLiteral("/api/auth/2fa")).isEmpty());
    }

    // The sign-in state's error (a failed sign-in, a revoked device) stays until a mode change clears it.
    void modeChangeClearsTheSignInError()
    {
        AuthNotifier& auth = _h->registry->read(authProvider);
        _flow->setEmail(FakeAccountService::demoEmail());
        _flow->setPassword(QStringLiteral("wrong"));
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().problem, Problem::failed);
        QVERIFY(auth.state().error.has_value());
        // Typing alone must not clear the error in the sign-in state; the mode change below does.
        _flow->setPassword(QStringLiteral("still wrong"));
        QVERIFY(auth.state().error.has_value());
        _flow->switchMode(LoginFlow::kForgot);
        QVERIFY(!auth.state().error.has_value());
        QCOMPARE(_flow->state().problem, Problem::none);
    }

    // Password recovery: the e-mail goes out as typed for the code and trimmed for its check; "Back to Code"
    // keeps the digits and forgets the token, so verifying again asks for a new one; the new password's checks;
    // done, and the main button leads back to "login". It never signs in by itself.
    void passwordRecovery()
    {
        const QString typed = QStringLiteral("  ") + FakeAccountService::demoEmail() + QStringLiteral(" ");
        _flow->switchMode(LoginFlow::kForgot);
        QVERIFY(_flow->state().forgotEmailStep());
        _flow->setEmail(typed);
        testwait::await(_flow->enter());
        QVERIFY(_flow->state().forgotCodeStep());
        QCOMPARE(_flow->state().focus, Focus::firstCode);
        // Comparing the whole list checks three things at once: one request was sent, it has no
        // field besides the e-mail, and the blanks are still there.
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/forgot-password")),
                 (QList<QJsonObject>{QJsonObject{{"email", typed}}}));

        const QString code = mailedCode(FakeAccountService::demoEmail(), QStringLiteral("password-reset"));
        QCOMPARE(code.size(), 6);
        _flow->setCode(code.left(5));
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().problem, Problem::codeIncomplete);
        testwait::await(_flow->enter()); // Enter has no text field to submit in the code step
        QVERIFY(bodiesOf(QStringLiteral("/api/auth/reset-password/verify-code")).isEmpty());
        _flow->setCode(code);
        testwait::await(_flow->codeCompleted());
        QVERIFY(_flow->state().forgotNewPasswordStep());
        QCOMPARE(_flow->state().focus, Focus::password);
        // The same address now goes out trimmed, unlike in the first request.
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/reset-password/verify-code")),
                 (QList<QJsonObject>{QJsonObject{{"email", FakeAccountService::demoEmail()}, {"code", code}}}));

        _flow->backToCode();
        QVERIFY(_flow->state().forgotCodeStep());
        QVERIFY(!_flow->state().resetToken);
        QCOMPARE(_flow->state().code, code);
        // No digits are typed again: the kept code is enough to verify a second time, which the
        // count of two requests confirms.
        testwait::await(_flow->submit());
        QVERIFY(_flow->state().forgotNewPasswordStep());
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/reset-password/verify-code")).size(), 2);

        // Both fields match, so the length is the only thing wrong. The next pair is long enough
        // and differs only in the case of one letter, so the comparison must respect case.
        _flow->setPassword(QStringLiteral("12345"));
        _flow->setConfirmPassword(QStringLiteral("12345"));
        testwait::await(_flow->enter());
        QCOMPARE(_flow->state().problem, Problem::passwordTooShort);
        _flow->setPassword(QStringLiteral("New-pass"));
        _flow->setConfirmPassword(QStringLiteral("new-pass"));
        testwait::await(_flow->enter());
        QCOMPARE(_flow->state().problem, Problem::passwordsDiffer);
        QVERIFY(bodiesOf(QStringLiteral("/api/auth/reset-password")).isEmpty());
        _flow->setConfirmPassword(QStringLiteral("New-pass"));
        testwait::await(_flow->submit());
        QVERIFY(_flow->state().forgotDone());
        QCOMPARE(_flow->state().focus, Focus::submit);
        QVERIFY(_flow->state().canSubmit());
        QCOMPARE(bodiesOf(QStringLiteral("/api/auth/reset-password")).size(), 1);
        QVERIFY(!_h->registry->read(authProvider).state().token);
        // In the finished step submitting sends the user back to the login mode, and as with other
        // mode changes the form is emptied.
        testwait::await(_flow->submit());
        QCOMPARE(_flow->state().mode, LoginFlow::kLogin);
        QVERIFY(_flow->state().email.isEmpty());
    }

    // Without a desktop client id the Google button says so and opens nothing.
    void googleWithoutClientId()
    {
        testwait::await(_flow->googleSignIn());
        QCOMPARE(_flow->state().problem, Problem::googleNotConfigured);
        QVERIFY(!_flow->state().loading && !_flow->state().googleLoading);
        // The harness supplies its own browser, which records the addresses it is asked to open.
        QVERIFY(_h->browser.opened.isEmpty());
    }

private:
    // The JSON bodies sent to exactly `path`, in the order of the fake's log. A body that is not a
    // JSON object appears as an empty object, so the request is still counted.
    QList<QJsonObject> bodiesOf(const QString& path)
    {
        QList<QJsonObject> bodies;
        for (const QJsonValue& r : _fake.requests()) {
            const QJsonObject request = r.toObject();
            if (request.value(QStringLiteral("path")).toString() == path)
                bodies << QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
        }
        return bodies;
    }

    // The latest code the fake "mailed" to `email` of `kind`.
    QString mailedCode(const QString& email, const QString& kind)
    {
        // The loop runs to the end on purpose: a later match replaces an earlier one. With no
        // match the result is empty, which the callers catch by checking for six characters.
        QString code;
        for (const QJsonValue& m : _fake.state().value(QStringLiteral("outbox")).toArray()) {
            const QJsonObject mail = m.toObject();
            if (mail.value(QStringLiteral("to")).toString() == email &&
                mail.value(QStringLiteral("kind")).toString() == kind)
                code = mail.value(QStringLiteral("code")).toString();
        }
        return code;
    }

    // Declared first, so it is destroyed last, after a flow or harness that might still point at
    // its address.
    FakeAccountService _fake;
    std::unique_ptr<StartupHarness> _h;
    std::unique_ptr<LoginFlow> _flow;
};

QTEST_MAIN(TestLoginFlow)
#include "tst_loginflow.moc"
