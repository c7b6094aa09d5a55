#include "AwaitTask.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

// Every shape below awaits a task that really suspends (on a timer or on a queued signal) and yields a Reply,
// which owns heap memory; the awaited calls take their arguments as temporaries built in place (an aggregate, a
// lambda holding copies of strings, a braced list), as application code writes them. A compiler that mishandles
// the temporaries of a co_await expression (g++ 12 destroyed such arguments twice and rejected braced lists)
// crashes, hands back corrupted text, or destroys a Reply twice or never: each row checks the transcript its
// shape wrote and that every Reply made was destroyed exactly once.

namespace {

// Counts the Replies alive and the destructions of something that was not a live Reply.
struct Ledger {
    int live = 0;
    int badDestructions = 0;
};
Ledger ledger;

struct Reply {
    std::string text;
    QString label;
    bool failure = false;

    Reply(std::string t, QString l, bool f)
        : text(std::move(t))
        , label(std::move(l))
        , failure(f)
    {
        ++ledger.live;
    }
    Reply(const Reply& other)
        : text(other.text)
        , label(other.label)
        , failure(other.failure)
    {
        ++ledger.live;
    }
    Reply(Reply&& other) noexcept
        : text(std::move(other.text))
        , label(std::move(other.label))
        , failure(other.failure)
    {
        ++ledger.live;
    }
    Reply& operator=(const Reply&) = default;
    Reply& operator=(Reply&&) = default;
    ~Reply()
    {
        if (_mark != kAlive)
            ++ledger.badDestructions;
        _mark = 0;
        --ledger.live;
    }

private:
    static constexpr unsigned kAlive = 0x5EC0DE;
    unsigned _mark = kAlive;
};

// What a fetch asks for; an aggregate, so that callers build it in place.
struct Request {
    std::string text;
    bool failure = false;
};

// Longer than any small-string buffer, so that the text lives on the heap.
std::string longText(const char* tag)
{
    return std::string(tag) + std::string(48, '.') + "end";
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

enum class Suspend { Timer, QueuedSignal };

class Courier : public QObject {
    Q_OBJECT
signals:
    void delivered(QString what);
};

// Suspends the caller until the event loop comes round again; returns what travelled through the suspension.
QCoro::Task<QString> suspendOnce(Suspend how)
{
    if (how == Suspend::Timer) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        co_return QStringLiteral("timer fired");
    }
    Courier courier;
    QMetaObject::invokeMethod(
        &courier, [&courier] { emit courier.delivered(QStringLiteral("signal delivered")); }, Qt::QueuedConnection);
    co_return co_await qCoro(&courier, &Courier::delivered);
}

QCoro::Task<Reply> fetch(Suspend how, Request request)
{
    const QString label = co_await suspendOnce(how);
    co_return Reply(std::move(request.text), label, request.failure);
}

// Throws after it has suspended when the request asks for a failure.
QCoro::Task<Reply> fetchOrThrow(Suspend how, Request request)
{
    const QString label = co_await suspendOnce(how);
    if (request.failure)
        throw std::runtime_error(longText("nothing to fetch"));
    co_return Reply(std::move(request.text), label, request.failure);
}

QCoro::Task<QString> lookUp(Suspend how, QString key)
{
    co_await suspendOnce(how);
    if (key.isEmpty())
        throw std::runtime_error("no key");
    co_return key + QStringLiteral(" -> found");
}

// Runs one step; a failure it throws comes back as a failed Reply.
QCoro::Task<Reply> attempt(std::function<QCoro::Task<Reply>()> step)
{
    try {
        co_return co_await step();
    } catch (const std::exception& e) {
        co_return Reply(e.what(), QStringLiteral("caught"), true);
    }
}

// ---- the shapes

QCoro::Task<QStringList> awaitInIfCondition(Suspend how)
{
    QStringList seen;
    if ((co_await fetch(how, Request{longText("a"), true})).failure)
        seen << QStringLiteral("failure seen");
    if (!(co_await fetch(how, Request{longText("b")})).failure)
        seen << QStringLiteral("success seen");
    if ((co_await fetch(how, Request{longText("c")})).text == longText("c"))
        seen << QStringLiteral("text intact");
    const QString owned = QStringLiteral(" and a copy held by the step");
    if ((co_await attempt([how, owned, text = longText("d")] {
            return fetch(how, Request{text + owned.toStdString()});
        })).text == longText("d") + owned.toStdString())
        seen << QStringLiteral("step result intact");
    if ((co_await attempt([how, text = longText("e")] { return fetchOrThrow(how, Request{text, true}); })).failure)
        seen << QStringLiteral("step failure seen");
    if (const Reply r = co_await fetch(how, Request{longText("f")}); !r.failure)
        seen << q(r.text) << r.label;
    co_return seen;
}

QCoro::Task<QStringList> awaitInWhileCondition(Suspend how)
{
    QStringList seen;
    int round = 0;
    while (!(co_await fetch(how, Request{longText("round"), round == 3})).failure)
        seen << QStringLiteral("round %1").arg(++round);
    int more = 0;
    while ((co_await attempt([how, text = longText("more")] { return fetch(how, Request{text}); })).text ==
               longText("more") &&
           more < 2)
        seen << QStringLiteral("more %1").arg(++more);
    co_return seen;
}

QCoro::Task<Reply> relay(Suspend how, Request request)
{
    try {
        co_return co_await fetchOrThrow(how, std::move(request));
    } catch (const std::runtime_error& e) {
        co_return Reply(std::string("recovered: ") + e.what(), QStringLiteral("catch"), true);
    }
}

QCoro::Task<Reply> relayTwice(Suspend how, Request request)
{
    try {
        co_return co_await relay(how, Request{std::move(request.text)});
    } catch (...) {
        co_return Reply("unreachable", QString(), true);
    }
}

QCoro::Task<QString> guardedLookUp(Suspend how, QString key)
{
    try {
        co_return co_await lookUp(how, key);
    } catch (const std::runtime_error&) {
        co_return QStringLiteral("(none)");
    }
}

QCoro::Task<QStringList> returnAwaitInTry(Suspend how)
{
    QStringList seen;
    const Reply ok = co_await relay(how, Request{longText("value")});
    seen << q(ok.text) << ok.label;
    const Reply recovered = co_await relay(how, Request{longText("gone"), true});
    seen << q(recovered.text) << recovered.label;
    const Reply nested = co_await relayTwice(how, Request{longText("nested")});
    seen << q(nested.text);
    seen << co_await guardedLookUp(how, QStringLiteral("machine-id")) << co_await guardedLookUp(how, QString());
    co_return seen;
}

QCoro::Task<QString> joined(Suspend how, std::vector<std::string> parts)
{
    co_await suspendOnce(how);
    QStringList texts;
    for (const std::string& p : parts)
        texts << q(p);
    co_return texts.join(u'|');
}

QCoro::Task<QStringList> bracedListArgument(Suspend how)
{
    co_return QStringList{co_await joined(how, {longText("x"), longText("y")})};
}

using Shape = std::function<QCoro::Task<QStringList>(Suspend)>;

} // namespace

Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(Suspend)

class TestCoroutines : public QObject {
    Q_OBJECT

private slots:
    void shapesKeepTheirValues_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<Suspend>("how");
        QTest::addColumn<QStringList>("expected");

        const auto text = [](const char* tag) { return q(longText(tag)); };
        const QString timer = QStringLiteral("timer fired");
        const QString signal = QStringLiteral("signal delivered");
        const QString recovered = QStringLiteral("recovered: ") + text("nothing to fetch");

        for (const auto& [how, name, label] :
             {std::tuple{Suspend::Timer, "timer", timer}, std::tuple{Suspend::QueuedSignal, "queued signal", signal}}) {
            QTest::addRow("co_await in an if condition, %s", name)
                << Shape(awaitInIfCondition) << how
                << QStringList{"failure seen",      "success seen", "text intact", "step result intact",
                               "step failure seen", text("f"),      label};
            QTest::addRow("co_await in a while condition, %s", name)
                << Shape(awaitInWhileCondition) << how
                << QStringList{"round 1", "round 2", "round 3", "more 1", "more 2"};
            QTest::addRow("co_return co_await inside try, value and failure, %s", name)
                << Shape(returnAwaitInTry) << how
                << QStringList{text("value"),         label,   recovered, "catch", text("nested"),
                               "machine-id -> found", "(none)"};
            QTest::addRow("braced list as the argument of an awaited call, %s", name)
                << Shape(bracedListArgument) << how << QStringList{text("x") + u'|' + text("y")};
        }
    }

    void shapesKeepTheirValues()
    {
        QFETCH(Shape, shape);
        QFETCH(Suspend, how);
        QFETCH(QStringList, expected);
        ledger = {};

        {
            QCoro::Task<QStringList> task = shape(how);
            QVERIFY2(!task.isReady(), "the shape must really suspend for the row to mean anything");
            QCOMPARE(testwait::await(task), expected);
        }
        QCOMPARE(ledger.badDestructions, 0);
        QCOMPARE(ledger.live, 0);
    }
};

QTEST_GUILESS_MAIN(TestCoroutines)
#include "tst_coroutines.moc"
