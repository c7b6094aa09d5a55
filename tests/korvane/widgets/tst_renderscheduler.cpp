// The shared render scheduler: however many holders change in one event-loop turn, the view renders once, on
// the next turn; a change during a render renders once more; a view that went renders nothing.
#include "providers/state/StateHolder.h"
#include "widgets/common/RenderScheduler.h"

#include <QPointer>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace korvane;

namespace {

// A view over three holders that counts its renders; `duringRender` runs inside each render.
class CountingView : public QWidget {
public:
    CountingView(ValueHolder<int>& a, ValueHolder<int>& b, ValueHolder<QString>& c)
    {
        _renderer = new RenderScheduler(this);
        connect(_renderer, &RenderScheduler::renderDue, this, [this] {
            ++renders;
            if (duringRender)
                duringRender();
        });
        for (StateHolderBase* holder :
             {static_cast<StateHolderBase*>(&a), static_cast<StateHolderBase*>(&b), static_cast<StateHolderBase*>(&c)})
            connect(holder, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    }
    RenderScheduler& renderer() const { return *_renderer; }

    int renders = 0;
    std::function<void()> duringRender;

private:
    RenderScheduler* _renderer = nullptr;
};

// One event-loop turn.
void nextTurn()
{
    QCoreApplication::processEvents();
}

} // namespace

class TestRenderScheduler : public QObject {
    Q_OBJECT
private slots:
    void burstRendersOnceOnTheNextTurn_data();
    void burstRendersOnceOnTheNextTurn();
    void changeDuringRenderRendersOnceMore();
    void renderNowTakesThePendingRequest();
    void goneViewRendersNothing();

private:
    ValueHolder<int> _a;
    ValueHolder<int> _b;
    ValueHolder<QString> _c;
};

void TestRenderScheduler::burstRendersOnceOnTheNextTurn_data()
{
    QTest::addColumn<std::function<void(ValueHolder<int>&, ValueHolder<int>&, ValueHolder<QString>&)>>("changes");
    QTest::addColumn<int>("renders");
    using Changes = std::function<void(ValueHolder<int>&, ValueHolder<int>&, ValueHolder<QString>&)>;
    QTest::addRow("nothing changes: no render") << Changes([](auto&, auto&, auto&) {}) << 0;
    QTest::addRow("one holder changes: one render")
        << Changes([](auto& a, auto&, auto&) { a.set(a.value() + 1); }) << 1;
    QTest::addRow("one holder changes five times: one render") << Changes([](auto& a, auto&, auto&) {
        for (int i = 0; i < 5; ++i)
            a.set(a.value() + 1);
    }) << 1;
    QTest::addRow("three holders change: one render") << Changes([](auto& a, auto& b, auto& c) {
        a.set(a.value() + 1);
        b.set(b.value() + 1);
        c.set(c.value() + QLatin1Char('x'));
    }) << 1;
}

void TestRenderScheduler::burstRendersOnceOnTheNextTurn()
{
    QFETCH(std::function<void(ValueHolder<int>&, ValueHolder<int>&, ValueHolder<QString>&)>, changes);
    CountingView view(_a, _b, _c);
    changes(_a, _b, _c);
    QCOMPARE(view.renders, 0); // never inside the caller's call
    nextTurn();
    QTEST(view.renders, "renders");
    nextTurn();
    QTEST(view.renders, "renders"); // and nothing left for a later turn
}

void TestRenderScheduler::changeDuringRenderRendersOnceMore()
{
    CountingView view(_a, _b, _c);
    view.duringRender = [this, &view] {
        if (view.renders == 1) { // a holder publishes again under the first render
            _a.set(_a.value() + 1);
            _b.set(_b.value() + 1);
        }
    };
    _a.set(_a.value() + 1);
    nextTurn();
    QCOMPARE(view.renders, 1);
    QVERIFY(view.renderer().pending());
    nextTurn();
    QCOMPARE(view.renders, 2);
    nextTurn();
    QCOMPARE(view.renders, 2);
}

void TestRenderScheduler::renderNowTakesThePendingRequest()
{
    CountingView view(_a, _b, _c);
    _a.set(_a.value() + 1);
    view.renderer().renderNow();
    QCOMPARE(view.renders, 1);
    nextTurn();
    QCOMPARE(view.renders, 1);
}

void TestRenderScheduler::goneViewRendersNothing()
{
    int renders = 0;
    {
        CountingView view(_a, _b, _c);
        view.duringRender = [&renders] { ++renders; };
        _a.set(_a.value() + 1);
        _c.set(_c.value() + QLatin1Char('y'));
        QVERIFY(view.renderer().pending());
    }
    _b.set(_b.value() + 1); // after the view went: nobody listens
    nextTurn();
    nextTurn();
    QCOMPARE(renders, 0);
}

QTEST_MAIN(TestRenderScheduler)
#include "tst_renderscheduler.moc"
