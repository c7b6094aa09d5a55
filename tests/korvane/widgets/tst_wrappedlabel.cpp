// The wrapped label remembers the heights it measured: after any change of what a height comes from (text, font,
// a sheet's font or padding, margins, indent, wrapping) it answers what a plain label in the same state answers,
// never a remembered height of before.
#include "widgets/common/WrappedLabel.h"

#include <QTest>

#include <functional>

using namespace korvane;

using Change = std::function<void(QLabel*)>;
// QTest carries data columns as meta types, and a std::function is not one until it is declared
// here.
Q_DECLARE_METATYPE(Change)

class TestWrappedLabel : public QObject {
    Q_OBJECT
private slots:
    void heightsFollowEveryChange_data();
    void heightsFollowEveryChange();
};

// Each row is one change that alters a label's height. It takes a QLabel pointer so that the same
// function can be run on the wrapped label and on the plain one.
void TestWrappedLabel::heightsFollowEveryChange_data()
{
    QTest::addColumn<Change>("change");
    const QString sentence = QStringLiteral("Install the desktop or mobile app and sign in there to create your key.");
    QTest::addRow("longer text") << Change(
        [sentence](QLabel* l) { l->setText(sentence + QLatin1Char(' ') + sentence); });
    QTest::addRow("larger font") << Change([](QLabel* l) {
        QFont font = l->font();
        font.setPixelSize(26);
        l->setFont(font);
    });
    QTest::addRow("font from a sheet") << Change(
        [](QLabel* l) { l->setStyleSheet(QStringLiteral("font-size: 22px;")); });
    QTest::addRow("padding from a sheet")
        << Change([](QLabel* l) { l->setStyleSheet(QStringLiteral("padding: 10px 30px; border: 2px solid red;")); });
    QTest::addRow("contents margins") << Change([](QLabel* l) { l->setContentsMargins(40, 6, 40, 6); });
    QTest::addRow("margin") << Change([](QLabel* l) { l->setMargin(25); });
    QTest::addRow("indent") << Change([](QLabel* l) { l->setIndent(60); });
    QTest::addRow("no wrapping") << Change([](QLabel* l) { l->setWordWrap(false); });
}

void TestWrappedLabel::heightsFollowEveryChange()
{
    QFETCH(Change, change);
    const QString text = QStringLiteral("An overview of your account, your teams and your setup status.");
    WrappedLabel wrapped(text);
    QLabel plain(text);
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    const QList<int> widths{90, 160, 400};
    // This first round also makes the wrapped label measure all three widths before the change.
    // Without it the second round would find nothing remembered and could not catch a stale
    // height.
    for (int width : widths)
        QCOMPARE(wrapped.heightForWidth(width), plain.heightForWidth(width));

    for (QLabel* label : {static_cast<QLabel*>(&wrapped), &plain}) {
        change(label);
        // The labels are never shown, so a sheet's font and padding would not be in effect yet;
        // polishing applies them now.
        label->ensurePolished();
    }
    for (int width : widths) {
        QCOMPARE(wrapped.heightForWidth(width), plain.heightForWidth(width));
        // Equal answers would also pass if both labels gave 0, so a real height is asked for as
        // well.
        QVERIFY(wrapped.heightForWidth(width) != 0);
    }
}

QTEST_MAIN(TestWrappedLabel)
#include "tst_wrappedlabel.moc"
