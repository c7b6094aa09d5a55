// The first-frame signal of the views: due comes once, on the turn after the watched widget's first paint; a widget
// shown without being painted gets it after a delay (without any paint in the log); one never shown, or gone
// first, gets nothing.
#include "PaintLog.h"

#include "widgets/common/FirstPaint.h"

#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

using namespace korvane;

namespace {

enum class Case { Painted, ShownWithoutRoom, NeverShown, GoneBeforeItsPaint };

} // namespace

Q_DECLARE_METATYPE(Case)

class TestFirstPaint : public QObject {
    Q_OBJECT
private slots:
    void dueOnceAfterTheFirstFrame_data();
    void dueOnceAfterTheFirstFrame();
};

void TestFirstPaint::dueOnceAfterTheFirstFrame_data()
{
    QTest::addColumn<Case>("shape");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("painted: due on the next turn, once") << Case::Painted << QStringList{"paint", "due"};
    QTest::addRow("shown without room: due after the delay") << Case::ShownWithoutRoom << QStringList{"due"};
    QTest::addRow("never shown: nothing") << Case::NeverShown << QStringList();
    QTest::addRow("gone before its paint: nothing") << Case::GoneBeforeItsPaint << QStringList();
}

void TestFirstPaint::dueOnceAfterTheFirstFrame()
{
    QFETCH(Case, shape);
    QFETCH(QStringList, expected);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* watched = new QWidget(&window);
    layout->addWidget(watched, 1);
    if (shape == Case::ShownWithoutRoom)
        watched->setFixedSize(0, 0);
    else
        watched->setAutoFillBackground(true);
    QStringList log;
    auto* first = new FirstPaint(watched);
    connect(first, &FirstPaint::due, first, [&log, first] {
        log << QStringLiteral("due");
        QVERIFY(first->done());
    });
    new PaintLog(watched, log, QStringLiteral("paint")); // installed last, so it sees each event before FirstPaint does
    QPointer<QWidget> alive(watched);
    window.resize(300, 200);
    if (shape != Case::NeverShown)
        window.show();
    if (shape == Case::GoneBeforeItsPaint)
        delete watched;
    QCOMPARE(log, QStringList()); // nothing before the event loop runs
    if (expected.contains(QStringLiteral("due")))
        QVERIFY(QTest::qWaitFor([&] { return log.contains(QStringLiteral("due")); }, 120000));
    if (alive) {
        // Later frames bring nothing more.
        alive->repaint();
        alive->update();
    }
    QTest::qWait(FirstPaint::kUnpaintedDelayMs + 100);
    QCOMPARE(log, expected);
}

QTEST_MAIN(TestFirstPaint)
#include "tst_firstpaint.moc"
