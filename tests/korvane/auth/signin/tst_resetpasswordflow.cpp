// The password-reset form's decisions, without widgets, against the fake account service.

#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/ResetPasswordFlow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace korvane;
using Problem = ResetPasswordState::Problem;
// Qt Test carries column values in QVariant, so the enum must be known to the meta-type system
// before a row can hold it. The macro specializes a Qt template and therefore stands outside every
// namespace.
Q_DECLARE_METATYPE(Problem)

namespace {

// Picks the reset posts out of the fake's request log by exact path, in log order. The log holds
// each body as text, so it is parsed here. A body that is no JSON object still adds an empty
// object, so the count stays right.
QList<QJsonObject> resetBodies(FakeAccountService& fake)
{
    QList<QJsonObject> bodies;
    for (const QJsonValue& r : fake.requests()) {
        const QJsonObject request = r.toObject();
        if (request.value(QStringLiteral("path")).toString() == QLatin1String("/api/auth/reset-password"))
            bodies << QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
    }
    return bodies;
}

} // namespace

class TestResetPasswordFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    void init()
    {
        // The log is cleared last, so that the counts in submit() begin at zero whatever the
        // arranging did.
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{{"reset_tokens", QJsonObject{{"rt-good", FakeAccountService::demoEmail()}}}}));
        QVERIFY(_fake.clearRequests());
    }

    // The checks run before anything is sent; a refused token gives the service's text and the form stays
    // usable (a second try is sent again); success is final.
    void submit_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<Problem>("problem");
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("posts");
        QTest::addRow("five characters") << "rt-good"
                                         << "12345"
                                         << "12345" << Problem::passwordTooShort << false << 0;
        // Both rules are broken here, five characters and no match, so the row pins which problem
        // is shown when two apply.
        QTest::addRow("short and different: the length first") << "rt-good"
                                                               << "12345"
                                                               << "54321" << Problem::passwordTooShort << false << 0;
        QTest::addRow("differs in case") << "rt-good"
                                         << "Secret-1"
                                         << "secret-1" << Problem::passwordsDiffer << false << 0;
        // Six is the shortest accepted length, and blanks count towards it. Trimming anywhere on
        // the way would fail the length check or change the posted body.
        QTest::addRow("six blanks, sent as typed") << "rt-good"
                                                   << "      "
                                                   << "      " << Problem::none << true << 1;
        QTest::addRow("invalid token") << "rt-bad"
                                       << "secret-1"
                                       << "secret-1" << Problem::failed << false << 1;
    }

    void submit()
    {
        QFETCH(QString, token);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(Problem, problem);
        QFETCH(bool, done);
        QFETCH(int, posts);
        StartupHarness h(_fake.apiUrl());
        ResetPasswordFlow flow(h.registry->read(apiServiceProvider), h.registry->read(sentryReporterProvider), token);
        QList<bool> loading;
        // Collects the loading flag of each published state. A refusal by the checks publishes
        // once, giving {false}; a submit that posts publishes twice, giving {true, false}.
        flow.watch(&flow, [&](const ResetPasswordState& s) { loading << s.loading; });
        testwait::await(flow.submit(password, confirmation));
        QCOMPARE(flow.state().problem, problem);
        QCOMPARE(flow.state().done, done);
        QVERIFY(!flow.state().loading);
        // Busy while the request runs, and only then.
        QCOMPARE(loading, (posts ? QList<bool>{true, false} : QList<bool>{false}));
        const QList<QJsonObject> sent = resetBodies(_fake);
        QCOMPARE(sent.size(), posts);
        // The list is empty when the checks refused the input, so its first element may be read
        // only behind this test.
        if (posts)
            QCOMPARE(sent[0], (QJsonObject{{"token", token}, {"password", password}}));
        if (problem == Problem::failed) {
            QVERIFY(!flow.state().failure.isEmpty());
            QVERIFY(h.log.contains(QStringLiteral("report:auth/auth.resetPasswordScreen")));
        }
        // Done is final; any other outcome leaves the form usable.
        testwait::await(flow.submit(QStringLiteral("another-1"), QStringLiteral("another-1")));
        // The second input passes both checks, so only the done state can hold it back. The
        // five-character row goes from 0 posts to 1 and the invalid token from 1 to 2, while the
        // six blanks stay at 1.
        QCOMPARE(resetBodies(_fake).size(), done ? posts : posts + 1);
    }

private:
    FakeAccountService _fake;
};

QTEST_MAIN(TestResetPasswordFlow)
#include "tst_resetpasswordflow.moc"
