// The password-reset screen reached from a start address with "reset_token", against the fake account service.

#include "ScreenHost.h"
#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "screens/auth/ResetPasswordScreen.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace korvane;

// Types passwords into the reset screen, submits them and compares what the screen shows with what
// the fake account service received. Each data row starts from a freshly reset service with one
// seeded token, so rows don't depend on each other. resets() checks behaviour: which inputs are
// refused before a request is made, which reach the service, and when the done callback runs.
// renders() puts the same screen into its mismatch or done state and writes a picture for each
// theme and width.
class TestResetPassword : public QObject {
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the remaining test functions, so none of them runs without
    // a service to talk to.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // Qt Test calls this before each data row, not once per function, so a row that resets the
    // password leaves nothing behind for the next.
    void init()
    {
        QVERIFY(_fake.reset());
        // Only "rt-good" is known to the service, tied to the demo account. The "rt-bad" row
        // relies on its token being absent here.
        QVERIFY(_fake.seed(QJsonObject{{"reset_tokens", QJsonObject{{"rt-good", FakeAccountService::demoEmail()}}}}));
        // Emptied last, so the number of posts counted in resets() starts from zero.
        QVERIFY(_fake.clearRequests());
    }

    // The checks run before anything is sent; a refused token shows the service's text and the form stays.
    void resets_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message"); // empty: done; "*": the service's own text
        QTest::addColumn<int>("posts");
        // One character below the limit of six. Both fields match, so only the length check can
        // refuse it, and zero posts shows that it did so locally.
        QTest::addRow("five characters") << "rt-good"
                                         << "12345"
                                         << "12345"
                                         << "Password must be at least 6 characters." << 0;
        // Both are eight characters long, so the length check passes and the comparison must be
        // case-sensitive to refuse them.
        QTest::addRow("differs in case") << "rt-good"
                                         << "Secret-1"
                                         << "secret-1"
                                         << "Passwords do not match." << 0;
        // Six blanks meet the minimum only if nothing is trimmed, and the body sent must hold them
        // unchanged.
        QTest::addRow("six blanks, sent as typed") << "rt-good"
                                                   << "      "
                                                   << "      " << QString() << 1;
        QTest::addRow("invalid token") << "rt-bad"
                                       << "secret-1"
                                       << "secret-1"
                                       << "*" << 1;
    }

    void resets()
    {
        QFETCH(QString, token);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        QFETCH(int, posts);
        StartupHarness h(_fake.apiUrl());
        // Declared after the harness and therefore destroyed before it, so the screen is gone
        // before the registry it was given.
        ScreenHost host;
        int doneRuns = 0;
        auto* screen = host.make<ResetPasswordScreen>(*h.registry, token, std::function<void()>([&] { ++doneRuns; }));
        QVERIFY(host.show(screen));
        auto* first = screen->findChild<QLineEdit*>("reset-new-password-edit");
        auto* second = screen->findChild<QLineEdit*>("reset-confirm-password-edit");
        QVERIFY(first->hasFocus());
        QCOMPARE(first->echoMode(), QLineEdit::Password);
        QTest::keyClicks(first, password);
        QTest::keyClick(first, Qt::Key_Tab);
        QVERIFY(second->hasFocus());
        QTest::keyClicks(second, confirmation);
        QTest::keyClick(second, Qt::Key_Return);
        auto* submit = screen->findChild<QPushButton*>("reset-submit");
        // Waits for either outcome. An error counts only once the submit button is enabled again,
        // so the checks below don't run in the middle of a request.
        QTRY_VERIFY(screen->isDone() || (!screen->error().isEmpty() && submit->isEnabled()));
        const QList<QJsonObject> sent = bodiesOf(_fake, QStringLiteral("/api/auth/reset-password"));
        QCOMPARE(sent.size(), posts);
        // The guard keeps sent[0] from being read when nothing was sent. Comparing the whole
        // object also fails on extra keys, such as the confirmation.
        if (posts)
            QCOMPARE(sent[0], (QJsonObject{{"token", token}, {"password", password}}));
        if (message.isEmpty()) {
            QVERIFY(screen->isDone());
            QCOMPARE(screen->findChild<QLabel*>("reset-done")->text(), QStringLiteral("Password reset successfully!"));
            // The callback is counted after this button is pressed; exactly one run is expected.
            QTest::mouseClick(screen->findChild<QPushButton*>("reset-go-to-login"), Qt::LeftButton);
            QCOMPARE(doneRuns, 1);
        } else {
            QVERIFY(!screen->isDone());
            // The service's wording is not pinned here; it only has to be non-empty. The screen's
            // own texts are compared word for word.
            if (message == QLatin1String("*"))
                QVERIFY(!screen->error().isEmpty());
            else
                QCOMPARE(screen->error(), message);
            QCOMPARE(first->text(), password); // the form keeps both fields
            QCOMPARE(doneRuns, 0);
        }
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("done");
        // Two themes, two widths and two outcomes give eight rows. A tag such as "dark-480-done"
        // also becomes part of the picture's name in renders().
        for (const bool dark : {false, true})
            for (const int width : {1280, 480})
                for (const bool done : {false, true})
                    QTest::addRow("%s-%d%s", dark ? "dark" : "light", width, done ? "-done" : "")
                        << dark << width << done;
    }

    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(int, width);
        QFETCH(bool, done);
        StartupHarness h(_fake.apiUrl());
        ScreenHost host(dark);
        // The callback can stay empty because this test never presses the go-to-login button.
        auto* screen = host.make<ResetPasswordScreen>(*h.registry, QStringLiteral("rt-good"), std::function<void()>());
        auto* first = screen->findChild<QLineEdit*>("reset-new-password-edit");
        first->setText(QStringLiteral("secret-1"));
        // "secret-2" differs from "secret-1", so the rows without "-done" picture the form after a
        // refused submit.
        screen->findChild<QLineEdit*>("reset-confirm-password-edit")->setText(done ? "secret-1" : "secret-2");
        QTest::mouseClick(screen->findChild<QPushButton*>("reset-submit"), Qt::LeftButton);
        if (done)
            QTRY_VERIFY(screen->isDone());
        host.render(QStringLiteral("reset-%1").arg(QString::fromLatin1(QTest::currentDataTag())), width);
    }

private:
    FakeAccountService _fake;
};

// The .moc include below is needed because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestResetPassword)
#include "tst_resetpassword.moc"
