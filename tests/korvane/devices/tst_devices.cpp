// The devices section as a user meets it, against the fake account service: the "last seen" texts on an injected
// clock, this computer's device marked by an injected private-network address, plain-text device data, renaming
// and removing a device (and their failures), and the add-device dialog from its error view to Done. Renders PNGs
// of the panel and the dialog under <build>/test-artifacts/devices.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "RecordingUrlOpener.h"
#include "TestPaths.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "providers/app/AppProviders.h"
#include "providers/devices/AddDeviceNotifier.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/devices/DevicesProviders.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "screens/devices/AddDeviceDialog.h"
#include "screens/devices/DevicesPanel.h"
#include "screens/devices/RenameDeviceDialog.h"
#include "screens/home/HomeSections.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/TimerClock.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/SnackBar.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace korvane;
using testwait::await;

namespace {

// Timers that fire only when the test moves the time on, and that time as the current moment.
class ManualClock final : public TimerClock {
public:
    // Fixed start of the test's time. The texts and "lastSeen" values in the seeds are worked out
    // against this moment, so changing it changes what the "ago" texts are expected to say.
    QDateTime current = QDateTime(QDate(2025, 3, 7), QTime(12, 0), Qt::UTC);
    // One pending timer. The due time is absolute, so moving the clock needs no countdown to be
    // updated in each entry.
    struct Timer {
        int handle;
        QDateTime due;
        std::function<void()> action;
    };
    QList<Timer> running;

    // One-shot timers only: nothing here asks for a repeating one.
    int start(std::chrono::milliseconds delay, bool, std::function<void()> action) override
    {
        // Handles count up from 1 and are not reused, so cancelling an old handle cannot hit a
        // newer timer. The action is moved in, and the value returned is the handle just stored.
        running.append(Timer{++_next, current.addMSecs(delay.count()), std::move(action)});
        return _next;
    }
    void cancel(int handle) override
    {
        // A handle that has already fired or was cancelled before matches nothing, and the call
        // then changes nothing.
        running.removeIf([handle](const Timer& t) { return t.handle == handle; });
    }
    // Inside a timer's action this is the timer's own due time, not the end of the running
    // advance().
    QDateTime now() const override { return current; }
    // Moves the time on by `ms`, firing each timer that falls due on the way when its moment comes.
    void advance(qint64 ms)
    {
        // The end is fixed before any action runs. Example: with a timer due in 2000 ms,
        // advance(2500) sets the time to +2000, fires the timer, and then sets the time to +2500.
        const QDateTime end = current.addMSecs(ms);
        for (;;) {
            // The search starts afresh on each pass, because an action may start or cancel timers.
            // A timer started by an action also fires in this call if it falls due by the end. Of
            // two timers due together, the one started first goes first, since min_element returns
            // the first smallest entry.
            auto next = std::min_element(running.begin(), running.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (next == running.end() || next->due > end)
                break;
            // The entry is copied and erased before its action runs: the action may change the
            // list, which would invalidate the iterator, and a fired timer must not be found again
            // by the next pass.
            const Timer due = *next;
            running.erase(next);
            // The time moves to the due moment before the action, so a timer started from it
            // counts its delay from there and not from where advance() began.
            current = due.due;
            due.action();
        }
        // The rest of the interval passes even when no timer was due in it.
        current = end;
    }

private:
    int _next = 0;
};

// A long list, the user down it with the focus on a device, and a change that re-renders the list.
struct PlaceCase {
    // The defaults describe the commonest row, and a row names just the fields that differ.
    // Designated initializers have to follow the declaration order, and rerenderKeepsPlace()
    // unpacks the fields by position, so a field added or moved here must be moved there too.
    QString layout = QStringLiteral("list");
    int count = 30; // devices "m00", "m01", ...
    QString focusedId = QStringLiteral("m20");
    bool menu = false; // the focus on the device's menu button, else on its tile
    // "status": another device comes online; "address": this computer's address arrives and marks "m03";
    // "reread": the list is fetched again; "removed": the focused device is dropped.
    QString change;
    // The device whose tile (or menu button) has the focus afterwards; empty: the list itself.
    QString focusAfter = QStringLiteral("m20");
    // Changes the theme and with it the picture, not what the test expects.
    bool dark = false;
};

} // namespace

// Lets PlaceCase travel through QTest::addColumn and QFETCH. The macro specializes a Qt template
// and has to stand at global scope, which is why the unnamed namespace is closed before it and
// opened again after it.
Q_DECLARE_METATYPE(PlaceCase)

namespace {

// Reads JSON written with single quotes, which saves escaping in the C++ literals. Each single
// quote becomes a double one, so no value can contain an apostrophe. Text that does not parse
// gives an empty object, without an error.
QJsonObject jo(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// Turns a data tag into a file name. Example: "list, this computer's address arrives: same tile"
// loses its comma, apostrophe and colon and becomes
// "list-this-computers-address-arrives-same-tile".
QString slug(const char* tag)
{
    QString s = QString::fromUtf8(tag).toLower();
    s.remove(QRegularExpression(QStringLiteral("[^a-z0-9 -]")));
    // simplified() folds runs of blanks left by the removed characters, so they give one dash and
    // not several.
    return s.simplified().replace(QLatin1Char(' '), QLatin1Char('-'));
}

// A failed save is recorded as a failure of the running test, but the QVERIFY leaves just this
// helper, so the caller goes on.
void render(QWidget& widget, const QString& name)
{
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/devices");
    QDir().mkpath(dir);
    QVERIFY(widget.grab().save(dir + u'/' + name + QStringLiteral(".png")));
}

// The application core of one test: the fake signed in, the real device store, a recording crash reporter and
// browser, the manual clock, and this computer's private-network address as the test sets it.
struct DevicesCore {
    // The registry is given plain pointers and references to the members declared above it, so
    // they have to outlive it. The fake belongs to the test class and is shared by the cores built
    // one after another.
    FakeAccountService& fake;
    // Not owned: the object belongs to the reporter and can be read as long as the reporter lives.
    RecordingSentrySink* sink = nullptr;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<ApiService> api;
    RecordingUrlOpener opener;
    ManualClock clock;
    std::unique_ptr<ProviderRegistry> registry;

    DevicesCore(FakeAccountService& f, const QString& effectiveAddress)
        : fake(f)
    {
        auto recording = std::make_unique<RecordingSentrySink>();
        // The pointer is taken before the move on the next line, after which the unique_ptr here
        // is empty.
        sink = recording.get();
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(recording));
        api = std::make_unique<ApiService>(fake.apiUrl());
        // The token is read once, when the core is built, so the fake has to be running and reset
        // by then.
        api->setToken(fake.signedInToken());
        registry = std::make_unique<ProviderRegistry>();
        provideCore(*registry, CoreFacilities{.reporter = reporter.get(), .api = api.get(), .urlOpener = &opener});
        // The cast makes the argument a TimerClock reference, the interface through which the
        // notifiers and widgets see the manual clock.
        registry->overrideWith(devicesClockProvider, static_cast<TimerClock&>(clock));
        // The address is captured by value in both lambdas, since the registry may run them after
        // the constructor's argument is gone. An empty address stands for a computer that has
        // none.
        registry->override(effectiveMeshIpProvider, [effectiveAddress](ProviderRegistry&) {
            auto holder = std::make_unique<AsyncHolder<QString>>();
            holder->load([effectiveAddress]() -> QCoro::Task<QString> { co_return effectiveAddress; });
            return holder;
        });
    }
    // The registry goes first, while the reporter, the service, the opener and the clock it was
    // given still exist. As the last member it would go first anyway; the explicit reset keeps
    // that so if members are moved.
    ~DevicesCore() { registry.reset(); }

    // The same store the panel shows, so a fetch or change made through it reaches the tiles.
    DevicesNotifier& devices() { return registry->read(devicesProvider); }

    QList<SentryEvent> reportsOf(const QString& operation) const
    {
        // The operation is compared whole: asking for "machines.rename" does not return the
        // reports of "machines.renameFromDialog", and failures() counts the two separately.
        QList<SentryEvent> out;
        for (const SentryEvent& e : sink->events)
            if (e.operation == operation)
                out << e;
        return out;
    }
    // "METHOD raw-path" of the requests below /api, without the sign-in.
    QStringList requests()
    {
        QStringList out;
        // The filter needs a slash on both sides: "/api/auth/providers" is left out, while
        // "/api/machines/auth-key" stays in the list and can be counted.
        for (const QString& line : fake.requestLines())
            if (!line.contains(QStringLiteral("/auth/")))
                out << line;
        return out;
    }
    QString lastBody(const QString& method)
    {
        const QJsonArray all = fake.requests();
        // Walks from the newest request back, so the result is the body of the latest one with
        // that method. It is empty when there was none, which a comparison against a JSON object
        // with members then shows.
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].toObject().value("method").toString() == method)
                return all[i].toObject().value("body").toString();
        return {};
    }
};

// The window as the application sets it up: English texts and a theme above whatever it shows.
std::unique_ptr<QWidget> themedWindow(int width, bool dark, int height = 640)
{
    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    // Both scopes are children of the window and are deleted with it, so nothing holds on to them
    // here.
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, window.get());
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), window.get());
    auto* layout = new QVBoxLayout(window.get());
    // Without margins the panel is exactly as wide as the window, and the widths in the layout
    // tests are therefore the panel's own.
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(width, height);
    return window;
}

QString snackText(QWidget* context)
{
    // Looks just at the direct children of the context's own window. A dialog is a window of its
    // own, so a message shown in it is not mistaken for one shown in the window behind it. No bar
    // reads as an empty text.
    auto* bar = context->window()->findChild<SnackBar*>(QStringLiteral("snack"), Qt::FindDirectChildrenOnly);
    return bar ? bar->text() : QString();
}

} // namespace

// Drives the real panel and dialogs against one fake service that runs for the whole test program.
// Each test and each data row starts with a reset fake and a new core. A test then calls useCore()
// if it needs an address, seeds devices, and shows the panel or dialog, in that order, because a
// new core starts with an empty store and takes the window away. Checks read the widgets, the
// requests the fake recorded, the crash reports and the opened addresses.
class TestDevices : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Declared before the window so that, on destruction, the widgets go before the registry they
    // read.
    std::unique_ptr<DevicesCore> _core;
    std::unique_ptr<QWidget> _window;
    // Owned by the window. It is set by showPanel() and is valid until the window is replaced or
    // reset, which openAddDevice() and useCore() also do.
    DevicesPanel* _panel = nullptr;

    // Four devices: "b" holds 100.64.0.7 as its second address, "c" has no address, no os and no last-seen.
    void seedDevices()
    {
        // The first id holds a slash and a blank to show that it is encoded in request paths, and
        // its name and system hold markup. The third device has a name of blanks and a text for
        // "online", to show how odd data from the service is read.
        QVERIFY(_fake.seed(QJsonObject{
            {"machines",
             QJsonArray{jo("{'id':'a/b c','name':'build <b>box</b>','ipAddresses':['100.64.0.5'],'online':true,"
                           "'lastSeen':'2025-03-07T11:58:00Z','os':'linux <i>6.1</i>'}"),
                        jo("{'id':'b','name':'laptop','ipAddresses':['fd7a::1','100.64.0.7'],'online':false,"
                           "'lastSeen':'2025-03-05T09:00:00Z','os':'macOS'}"),
                        jo("{'id':'c','name':'  ','online':'yes'}"),
                        jo("{'id':'d','name':'Pixel 8','ipAddresses':['100.64.0.9'],'online':true,"
                           "'lastSeen':'2025-03-07T12:00:00Z','os':'Android 14'}")}}}));
        // The panel does not fetch by itself, so the store is filled here. The request made for it
        // is then cleared, and tests can compare requests() with exactly what the user's actions
        // sent.
        await(_core->devices().fetch());
        QVERIFY(_fake.clearRequests());
    }
    void useCore(const QString& effectiveAddress)
    {
        // The window goes first because its widgets use the old core. The new core is built before
        // the assignment destroys the old one. The new store is empty, so seeding has to follow.
        _window.reset();
        _core = std::make_unique<DevicesCore>(_fake, effectiveAddress);
    }
    // `count` devices "m00", "m01", ... named "host-00", "host-01", ..., offline, each at 100.64.1.<its number>.
    void seedNumberedDevices(int count)
    {
        // The numbers tie the three values together: "m03" is "host-03" at 100.64.1.3. The
        // re-rendering test changes that device once by its name and once by its address.
        QJsonArray rows;
        for (int i = 0; i < count; ++i)
            rows.append(QJsonObject{{"id", QString::asprintf("m%02d", i)},
                                    {"name", QString::asprintf("host-%02d", i)},
                                    {"ipAddresses", QJsonArray{QStringLiteral("100.64.1.%1").arg(i)}},
                                    {"online", false},
                                    {"os", "linux"}});
        QVERIFY(_fake.seed(QJsonObject{{"machines", rows}}));
        // Unlike seedDevices() this leaves the fetch among the recorded requests, so a test that
        // compares requests has to clear them first.
        await(_core->devices().fetch());
    }
    void showPanel(const QString& layout, int width, bool dark = false, int height = 640)
    {
        // The layout is chosen before the panel exists, so its first rendering already uses it.
        // The value is passed on unchecked, which lets layouts() try one that is neither "list"
        // nor "grid".
        _core->registry->read(viewLayoutProvider).set(layout);
        // Replacing the window deletes the previous panel with it, so a test may call this once
        // for each layout. Tiles from the earlier call must not be used afterwards.
        _window = themedWindow(width, dark, height);
        _panel = new DevicesPanel(*_core->registry, _window.get());
        _window->layout()->addWidget(_panel);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Callers look tiles up as soon as this returns, so the rendering is asked for here and
        // not left to the event loop.
        _panel->renderNow();
    }
    DeviceTile* tile(const QString& id) const
    {
        // Searched anew on each call, since a change in the list replaces the tiles. A pointer
        // kept across a fetch may be dangling; call this again or hold a QPointer. The result is
        // null when no tile has the id.
        for (DeviceTile* t : _panel->findChildren<DeviceTile*>())
            if (t->facts().device.id == id)
                return t;
        return nullptr;
    }
    // The entries of a device's menu, opened with its menu button; the menu stays open.
    QStringList openMenu(const QString& id)
    {
        // The device must have a tile at this point, as the result of tile() is used unchecked.
        QTest::mouseClick(tile(id)->menuButton(), Qt::LeftButton);
        // A menu that does not appear gives a label no real menu has, so the caller's comparison
        // fails with a readable text and the null menu is not touched.
        if (!QTest::qWaitFor([] { return ContextMenu::current() != nullptr; }, 120000))
            return {QStringLiteral("<no menu>")};
        QStringList labels;
        for (QAction* a : ContextMenu::current()->actions())
            labels << a->text();
        return labels;
    }
    void choose(const QString& label)
    {
        // Works on the menu that is open now, so openMenu() has to come first.
        ContextMenu* menu = ContextMenu::current();
        QVERIFY(menu);
        for (QAction* a : menu->actions())
            if (a->text() == label) {
                // Triggering the action runs the entry without depending on where it lies on the
                // screen, but it does not close the popup, so that is done next. The function
                // returns at once because the menu may not outlive its closing.
                a->trigger();
                menu->close();
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no menu entry ") + label));
    }
    RenameDeviceDialog* openRename(const QString& id)
    {
        openMenu(id);
        choose(QStringLiteral("Edit"));
        // Stays null if the dialog does not appear in time, and callers check for that. The wait's
        // own result can be dropped because the pointer says the same.
        RenameDeviceDialog* dialog = nullptr;
        (void)QTest::qWaitFor([&] { return (dialog = _panel->findChild<RenameDeviceDialog*>()) != nullptr; },
                              testwait::kTryLimitMs);
        return dialog;
    }
    ConfirmDialog* confirmRemove(const QString& id)
    {
        openMenu(id);
        choose(QStringLiteral("Remove"));
        // Looked up below the window and not below the panel as the rename dialog is; null again
        // means that none appeared.
        ConfirmDialog* confirm = nullptr;
        (void)QTest::qWaitFor([&] { return (confirm = _window->findChild<ConfirmDialog*>()) != nullptr; },
                              testwait::kTryLimitMs);
        return confirm;
    }
    AddDeviceDialog* openAddDevice(int width, bool dark = false, int height = 700)
    {
        // This replaces the window, so a panel shown earlier is gone and _panel must not be used
        // until the next showPanel().
        _window = themedWindow(width, dark, height);
        _window->show();
        // QVERIFY returns without a value and cannot stand in a function that returns a pointer,
        // so a missing exposure is a warning here.
        if (!QTest::qWaitForWindowExposed(_window.get()))
            qWarning("the window was not exposed");
        auto* dialog = new AddDeviceDialog(*_core->registry, _window.get());
        // Shown without exec(), so control comes back to the test and no nested event loop runs.
        // The dialog is a child of the window and goes with it unless the test deletes it earlier.
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog))
            qWarning("the dialog was not exposed");
        return dialog;
    }

private slots:
    void initTestCase()
    {
        // The service is started once for all tests. If this function fails, Qt Test runs none of
        // the test functions.
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
        QString missing;
        // Elided texts and the pictures depend on the fonts, so a missing font stops the run here
        // and is named in the message.
        QVERIFY2(interfaceFontsAvailable(&missing), qPrintable(missing + ": run scripts/install-deps.sh"));
    }
    void init()
    {
        // Runs before each test function and each data row. The reset comes first because the new
        // core reads its token from the fake.
        QVERIFY(_fake.reset());
        // The default is a computer without a private-network address. A test that wants one calls
        // useCore() again before it seeds.
        useCore(QString());
    }
    void cleanup()
    {
        // Same order as in useCore(): the widgets are gone before the registry they use.
        _window.reset();
        _core.reset();
    }

    // ---- the panel

    void lastSeen_data()
    {
        QTest::addColumn<QString>("lastSeen"); // relative to the clock's 2025-03-07 12:00 UTC
        QTest::addColumn<QString>("shown");    // empty: no text
        // A clock made just for its starting time, which equals that of the core's clock, as
        // neither has been moved.
        const QDateTime now = ManualClock().current;
        const auto ago = [now](qint64 seconds) { return now.addSecs(-seconds).toString(Qt::ISODate); };
        // 59 and 60 seconds stand on both sides of the first limit.
        QTest::addRow("59 s ago is just now") << ago(59) << "just now";
        QTest::addRow("60 s ago is 1m") << ago(60) << "1m ago";
        // Parts of a unit are dropped, not rounded: 3599 s are 59.98 minutes and read as 59.
        QTest::addRow("3599 s ago is 59m") << ago(3599) << "59m ago";
        // 86,340 s are 23.98 hours and still read as 23h; the next row, 86,400 s, is the first to
        // count in days.
        QTest::addRow("23 h 59 min ago is 23h") << ago(23 * 3600 + 59 * 60) << "23h ago";
        QTest::addRow("24 h ago is 1d") << ago(24 * 3600) << "1d ago";
        // Ten minutes ahead, as a device with a clock running fast would report; no negative age
        // is shown.
        QTest::addRow("in the future is just now") << now.addSecs(600).toString(Qt::ISODate) << "just now";
        // 13:58:30.123456 at +02:00 is 11:58:30.123456 UTC, almost 90 s before noon, hence 1m. If
        // the offset were ignored the time would lie in the future and read "just now".
        QTest::addRow("offset and microseconds") << "2025-03-07T13:58:30.123456+02:00"
                                                 << "1m ago";
        QTest::addRow("no zone reads as local time")
            << now.toLocalTime().addSecs(-2 * 3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) << "2h ago";
        QTest::addRow("unparsable shows nothing") << "last tuesday"
                                                  << "";
        QTest::addRow("empty shows nothing") << ""
                                             << "";
    }
    // The "last seen" text of a wide row and of a card, on the panel's clock.
    void lastSeen()
    {
        QFETCH(QString, lastSeen);
        QFETCH(QString, shown);
        // The row has no "lastSeen" of its own, so the value of the data row is the one the
        // service sends, the empty text included.
        QJsonObject row = jo("{'id':'x','name':'box','ipAddresses':['100.64.0.5']}");
        row.insert("lastSeen", lastSeen);
        QVERIFY(_fake.seed(QJsonObject{{"machines", QJsonArray{row}}}));
        await(_core->devices().fetch());
        // One fetch serves both layouts; just the window and the panel are built again.
        for (const QString& layout : {QStringLiteral("list"), QStringLiteral("grid")}) {
            showPanel(layout, 1280);
            auto* label = tile("x")->findChild<QLabel*>(QStringLiteral("device-last-seen"));
            const QString prefix =
                layout == QStringLiteral("list") ? QStringLiteral("• ") : QStringLiteral("Last seen ");
            // A missing label and an empty one both count as no text. The prefix is expected only
            // together with a time, so a lone bullet or a lone "Last seen" fails.
            QCOMPARE(label ? label->text() : QString(), shown.isEmpty() ? QString() : prefix + shown);
        }
    }

    void layouts_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("form");
        // 0 means that the width is not checked, as rows fill the list.
        QTest::addColumn<int>("cardWidth");
        // 768 and 767 are the two sides of the limit between the wide and the compact row, as 500
        // and 499 are for the cards below.
        QTest::addRow("list at 768 is wide") << "list" << 768 << "wide" << 0;
        QTest::addRow("list at 767 is compact") << "list" << 767 << "compact" << 0;
        QTest::addRow("grid at 500") << "grid" << 500 << "card" << 180;
        // One pixel below the limit the card is no longer 180 wide but takes the window's width
        // less 20: 499 - 20 = 479.
        QTest::addRow("grid at 499 fills the width") << "grid" << 499 << "card" << 479;
        QTest::addRow("other layout values are the list") << "table" << 1280 << "wide" << 0;
    }
    void layouts()
    {
        QFETCH(QString, layout);
        QFETCH(int, width);
        QFETCH(QString, form);
        QFETCH(int, cardWidth);
        seedDevices();
        showPanel(layout, width);
        const QList<DeviceTile*> tiles = _panel->findChildren<DeviceTile*>();
        QStringList order;
        // Collects the ids in the order the tiles were created, which is then compared with the
        // order of the seed.
        for (DeviceTile* t : tiles) {
            order << t->facts().device.id;
            QCOMPARE(t->property("form").toString(), form);
            // Each form has its own measure: cards are checked for width, wide rows for their
            // height of 32. A compact row is checked for its form alone.
            if (cardWidth)
                QCOMPARE(t->width(), cardWidth);
            else if (form == QStringLiteral("wide"))
                QCOMPARE(t->height(), 32);
        }
        QCOMPARE(order, QStringList({"a/b c", "b", "c", "d"})); // the service's order
        // A device without addresses, os or last-seen: an empty address, nothing else.
        QCOMPARE(tile("c")->findChild<QLabel*>(QStringLiteral("device-address"))->text(), QString());
        // The labels for the system and the time are not created at all, while the address label
        // exists and is empty.
        QVERIFY(!tile("c")->findChild<QLabel*>(QStringLiteral("device-os")));
        QVERIFY(!tile("c")->findChild<QLabel*>(QStringLiteral("device-last-seen")));
        QCOMPARE(tile("c")->facts().device.name, QStringLiteral("Unknown device"));
        QVERIFY(tile("c")->findChild<QLabel*>(QStringLiteral("status-offline"))); // "yes" is not true
        QVERIFY(tile("a/b c")->findChild<QLabel*>(QStringLiteral("status-online")));
    }

    void emptyList_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addRow("list") << "list";
        QTest::addRow("grid") << "grid";
    }
    void emptyList()
    {
        QFETCH(QString, layout);
        // Nothing was seeded or fetched after the reset, so the store is empty as it is before the
        // first answer.
        showPanel(layout, 1280);
        auto* empty = _panel->findChild<QLabel*>(QStringLiteral("machines-empty"));
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("No devices connected. Click \"Add Device\" to connect one."));
        QVERIFY(_panel->findChildren<DeviceTile*>().isEmpty());
        QVERIFY(_core->requests().isEmpty()); // the panel never fetches
    }

    void thisDevice_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("current"); // the id of the device marked, or empty
        QTest::addRow("no address on Linux: no device marked, list") << ""
                                                                     << "list"
                                                                     << "";
        QTest::addRow("no address on Linux: no device marked, grid") << ""
                                                                     << "grid"
                                                                     << "";
        QTest::addRow("second address matches, list") << "100.64.0.7"
                                                      << "list"
                                                      << "b";
        QTest::addRow("second address matches, grid") << "100.64.0.7"
                                                      << "grid"
                                                      << "b";
        // "100.64.0" begins the addresses of three seeded devices; a comparison by prefix would
        // mark them, a comparison of whole addresses marks none.
        QTest::addRow("a prefix is no match") << "100.64.0"
                                              << "list"
                                              << "";
    }
    // The marked device shows the badge (list) or the ribbon (grid), and its menu has no "Remove"; the breadcrumb
    // of the menu says whether it was this computer's device.
    void thisDevice()
    {
        QFETCH(QString, address);
        QFETCH(QString, layout);
        QFETCH(QString, current);
        // Replaces the core made by init(), so the address is in place before the panel is first
        // rendered.
        useCore(address);
        seedDevices();
        showPanel(layout, 1280);
        // The two layouts mark the device with different widgets, and each is looked up by its own
        // object name.
        const char* mark = layout == QStringLiteral("grid") ? "you-ribbon" : "current-badge";
        // "c" has no address at all. In the rows with an empty address it shows that having none
        // on both sides is not taken for a match.
        for (const QString& id : {QStringLiteral("a/b c"), QStringLiteral("b"), QStringLiteral("c")}) {
            const bool marked = id == current;
            QCOMPARE(tile(id)->findChild<QWidget*>(QString::fromLatin1(mark)) != nullptr, marked);
            QCOMPARE(openMenu(id), marked ? QStringList{"Edit"} : QStringList({"Edit", "Remove"}));
            // The menu has to be gone before the next turn, since openMenu() waits for any current
            // menu and would otherwise pick up this one.
            ContextMenu::current()->close();
            QTRY_VERIFY(!ContextMenu::current());
            // The newest breadcrumb is the one left by the menu just opened; each turn of the loop
            // adds its own, so it must name this turn's device.
            const SentryBreadcrumb& crumb = _core->reporter->breadcrumbs().back();
            QCOMPARE(crumb.category, QStringLiteral("machines"));
            QCOMPARE(crumb.message, QStringLiteral("Machine context menu opened"));
            QCOMPARE(crumb.data["machine_id"].get<std::string>(), id.toStdString());
            QCOMPARE(crumb.data["is_current_device"].get<bool>(), marked);
        }
        if (!current.isEmpty() && layout == QStringLiteral("list"))
            QCOMPARE(tile(current)->findChild<QLabel*>(QStringLiteral("current-badge"))->text(),
                     QStringLiteral("This device"));
    }

    // Names, addresses and systems from the service are shown as typed, never read as markup.
    void deviceTextsArePlain()
    {
        seedDevices();
        for (const QString& layout : {QStringLiteral("list"), QStringLiteral("grid")}) {
            showPanel(layout, 1280);
            QCOMPARE(tile("a/b c")->findChild<QLabel*>(QStringLiteral("device-name"))->text(),
                     QStringLiteral("build <b>box</b>"));
            QCOMPARE(tile("a/b c")->findChild<QLabel*>(QStringLiteral("device-os"))->text(),
                     QStringLiteral("linux <i>6.1</i>"));
            // Goes through all labels of the panel, so a label added later is covered without a
            // change here. An empty label has nothing to read as markup and may keep its default
            // format.
            for (QLabel* label : _panel->findChildren<QLabel*>())
                QVERIFY2(label->textFormat() == Qt::PlainText || label->text().isEmpty(),
                         qPrintable(label->objectName() + ": " + label->text()));
        }
    }

    void longTextsElide_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("width");
        QTest::addRow("wide list") << "list" << 1280;
        QTest::addRow("compact list") << "list" << 480;
        QTest::addRow("grid") << "grid" << 1280;
    }
    // A 2,000-character name and address: the badge and the menu button stay in sight and the texts end in an
    // ellipsis inside their labels.
    void longTextsElide()
    {
        QFETCH(QString, layout);
        QFETCH(int, width);
        // The device has to be marked as this computer's, so that the badge also competes with the
        // long texts for room.
        useCore(QStringLiteral("100.64.0.7"));
        QJsonObject row = jo("{'id':'long','online':true,'lastSeen':'2025-03-07T11:00:00Z','os':'linux'}");
        row.insert("name", QString(2000, QLatin1Char('n')));
        // The long text is the first address and the matching one the second, so the address label
        // has 2,000 characters to show while the device is still recognized.
        row.insert("ipAddresses", QJsonArray{QString(2000, QLatin1Char('1')), QStringLiteral("100.64.0.7")});
        QVERIFY(_fake.seed(QJsonObject{{"machines", QJsonArray{row}}}));
        await(_core->devices().fetch());
        showPanel(layout, width);
        DeviceTile* long_ = tile(QStringLiteral("long"));
        QVERIFY(long_);
        const QRect panel = _panel->rect();
        // Widgets sit at different depths, so each rectangle is brought into the panel's
        // coordinates before it is compared.
        const auto inside = [this, &panel](QWidget* w) {
            return panel.contains(QRect(w->mapTo(_panel, QPoint()), w->size()));
        };
        // As the layouts settle (each level's request posted by the one below, a turn each).
        QTRY_VERIFY(inside(long_->menuButton()));
        // The badge belongs to the list; a card carries a ribbon instead, and then there is
        // nothing to check here.
        if (QWidget* badge = long_->findChild<QWidget*>(QStringLiteral("current-badge")))
            QTRY_VERIFY(inside(badge));
        for (const char* name : {"device-name", "device-address"}) {
            auto* label = qobject_cast<ElidedLabel*>(long_->findChild<QLabel*>(QString::fromLatin1(name)));
            QVERIFY2(label, name);
            // shownText() is the text after shortening, U+2026 the ellipsis character. The
            // condition is tried repeatedly because the label shortens its text again when the
            // layout gives it another width.
            QTRY_VERIFY2(label->shownText().endsWith(QChar(0x2026)), name);
            QTRY_VERIFY(inside(label));
        }
    }

    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: nothing sent and the dialog stays
        QTest::addRow("blanks around the name are trimmed") << "  Build server  "
                                                            << "Build server";
        QTest::addRow("only blanks: nothing happens") << "   "
                                                      << "";
        QTest::addRow("the unchanged name is still sent") << "build <b>box</b>"
                                                          << "build <b>box</b>";
    }
    // Through the menu's Edit: the name goes to the device's own path segment ("a/b c" percent-encoded), the
    // list is read again and the dialog closes.
    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        seedDevices();
        showPanel(QStringLiteral("list"), 1280);
        RenameDeviceDialog* dialog = openRename(QStringLiteral("a/b c"));
        QVERIFY(dialog);
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("build <b>box</b>"));
        // Focus arrives through events after the dialog is shown, so it is waited for and not read
        // once.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->nameField()));
        dialog->nameField()->setText(typed);
        // At this moment nothing may have been sent, whatever was typed; the requests that follow
        // come from the save button alone.
        QTest::keyClick(dialog->nameField(), Qt::Key_Return); // Enter does nothing
        QCOMPARE(_core->requests(), QStringList());
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        if (sent.isEmpty()) {
            // Gives a request or a close that was merely queued the chance to happen, so the
            // checks below do not pass just for being early.
            QCoreApplication::processEvents();
            QCOMPARE(_core->requests(), QStringList());
            QVERIFY(dialog->isVisible());
            return;
        }
        // The dialog may be deleted once it closes. The QPointer turns null then, and both null
        // and hidden count as closed.
        const QPointer<RenameDeviceDialog> d(dialog);
        QTRY_VERIFY(!d || !d->isVisible());
        // The slash becomes %2F and the blank %20. Left as it is, the slash would split the id
        // into two path segments. The order also shows that the list is read after the rename.
        QCOMPARE(_core->requests(), QStringList({"PUT /api/machines/a%2Fb%20c/rename", "GET /api/machines"}));
        const QJsonObject body{{"name", sent}};
        // The objects are compared whole, so the body may hold the name and nothing else.
        QCOMPARE(QJsonDocument::fromJson(_core->lastBody(QStringLiteral("PUT")).toUtf8()).object(), body);
        // The tile is looked up on each try because the reread replaces it.
        QTRY_COMPARE(tile("a/b c")->facts().device.name, sent);
    }

    // Remove asks first; Cancel sends nothing, Confirm deletes the device by its encoded id and rereads the list.
    void remove()
    {
        seedDevices();
        showPanel(QStringLiteral("list"), 1280);
        ConfirmDialog* confirm = confirmRemove(QStringLiteral("a/b c"));
        QVERIFY(confirm);
        QCOMPARE(confirm->messageLabel()->text(), QStringLiteral("Remove \"build <b>box</b>\" from your network?"));
        // The device's name is part of this text, so the label must not read it as markup.
        QCOMPARE(confirm->messageLabel()->textFormat(), Qt::PlainText);
        QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
        // The first dialog has to be gone before the second is asked for, or confirmRemove() would
        // find the old one and the test would press a button of it.
        QTRY_VERIFY(!_window->findChild<ConfirmDialog*>());
        QCoreApplication::processEvents();
        QCOMPARE(_core->requests(), QStringList());
        confirm = confirmRemove(QStringLiteral("a/b c"));
        QVERIFY(confirm);
        QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
        // The tile disappears once the store has dropped the device.
        QTRY_VERIFY(!tile("a/b c"));
        QCOMPARE(_core->requests(), QStringList({"DELETE /api/machines/a%2Fb%20c", "GET /api/machines"}));
        QCOMPARE(_panel->findChildren<DeviceTile*>().size(), 3);
    }

    // What the panel does with the user's place when a change arrives while they are down a long list: every
    // change re-renders the whole list.
    void rerenderKeepsPlace_data()
    {
        // The focus expected by default is "m20", the device focused at the start. Rows that
        // remove a device name another one or, with an empty text, the scroll area.
        QTest::addColumn<PlaceCase>("c");
        QTest::addRow("list, another device comes online: same tile") << PlaceCase{.change = "status"};
        QTest::addRow("list, this computer's address arrives: same tile")
            << PlaceCase{.change = "address", .dark = true};
        QTest::addRow("list, a reread: same menu button") << PlaceCase{.menu = true, .change = "reread"};
        QTest::addRow("grid, another device comes online: same card")
            << PlaceCase{.layout = "grid", .change = "status", .dark = true};
        QTest::addRow("list, the focused device goes: the next one")
            << PlaceCase{.change = "removed", .focusAfter = "m21"};
        QTest::addRow("list, the device of the focused menu goes: the next one's menu")
            << PlaceCase{.menu = true, .change = "removed", .focusAfter = "m21", .dark = true};
        QTest::addRow("grid, the last device goes: the one before it")
            << PlaceCase{.layout = "grid", .focusedId = "m29", .change = "removed", .focusAfter = "m28"};
        // With a single device there is no neighbour to take the focus and nothing to scroll, so
        // the scroll checks below make an exception for a count of 1.
        QTest::addRow("list, the only device goes: the list")
            << PlaceCase{.count = 1, .focusedId = "m00", .change = "removed", .focusAfter = ""};
    }
    void rerenderKeepsPlace()
    {
        QFETCH(PlaceCase, c);
        // Bound by position: the names must stand in the order in which PlaceCase declares its
        // fields.
        const auto& [layout, count, focusedId, menu, change, focusAfter, dark] = c;
        seedNumberedDevices(count);
        // A height of 300 makes the list overflow. Thirty wide rows of 32 pixels need at least
        // 960.
        showPanel(layout, 1280, dark, 300);
        // QApplication::focusWidget() is null while no window of the program is active, so the
        // focus checks need an active window.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        // Looks the tile up at each call, so the same lambda gives the old control before the
        // change and the new one after it. It is null when the device has no tile.
        const auto controlOf = [&](const QString& id) -> QWidget* {
            DeviceTile* t = tile(id);
            return !t ? nullptr : menu ? static_cast<QWidget*>(t->menuButton()) : t;
        };
        auto* scroll = _panel->findChild<QScrollArea*>(QStringLiteral("machines-scroll"));
        QVERIFY(scroll);
        // Once the layouts have settled (each level's request posted by the one below, a turn each).
        QTRY_VERIFY(count == 1 || scroll->verticalScrollBar()->maximum() > 0);
        scroll->ensureWidgetVisible(tile(focusedId));
        // Remembered as the place to come back to. The focused device lies below the first screen,
        // so it is above 0; a position of 0 would hide a rebuilt list that jumped to the top.
        const int scrolled = scroll->verticalScrollBar()->value();
        QVERIFY(count == 1 || scrolled > 0);
        // The reason is that of the Tab key, as when the user walks there with the keyboard.
        controlOf(focusedId)->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), controlOf(focusedId));

        // Turns null when the tile is deleted, which is how the test knows that the list was
        // rebuilt and that the later checks do not look at the old tiles.
        const QPointer<DeviceTile> before = tile(focusedId);
        if (change == QStringLiteral("status")) {
            // Given by name, this brings "m03" online, a device other than the focused one.
            _core->devices().updateVpnStatus(QStringLiteral("host-03"), QStringLiteral("connected"), QString());
        } else if (change == QStringLiteral("address")) {
            // The core started with an empty address; this loads the holder again with the one of
            // "m03", as when the address becomes known after the list is on screen.
            _core->registry->read(effectiveMeshIpProvider).load([]() -> QCoro::Task<QString> {
                co_return QStringLiteral("100.64.1.3");
            });
        } else if (change == QStringLiteral("reread")) {
            // The data is the same as before, and the list is still expected to be rebuilt.
            await(_core->devices().fetch());
        } else {
            // Every other change value lands here, so a misspelt one would remove the focused
            // device. The device is given by the name on its tile.
            _core->devices().removeVpnDevice(tile(focusedId)->facts().device.name, QString());
        }
        QTRY_VERIFY(!before); // the list was built again
        // Waits for the change itself to show and not just for a rebuild, because the place must
        // hold with the new data on screen.
        if (change == QStringLiteral("status") || change == QStringLiteral("address"))
            QTRY_VERIFY(change == QStringLiteral("status") ? tile("m03")->facts().device.online
                                                           : tile("m03")->facts().isCurrentDevice);
        // Where the rebuilt list's layout settles: the place it had, or the end of a list that got shorter (it
        // still runs past the window but for the only device's row).
        QTRY_VERIFY(count == 1 || scroll->verticalScrollBar()->maximum() > 0);
        // A shorter list may end above the old position. The expected place is then the new
        // maximum, otherwise exactly the old value.
        QTRY_COMPARE(scroll->verticalScrollBar()->value(), std::min(scrolled, scroll->verticalScrollBar()->maximum()));
        // An empty id means that the scroll area itself takes the focus, so the keyboard still has
        // a place in the list.
        QWidget* expected = focusAfter.isEmpty() ? static_cast<QWidget*>(scroll) : controlOf(focusAfter);
        QVERIFY(expected);
        QTRY_COMPARE(QApplication::focusWidget(), expected);
        render(*_window, QStringLiteral("place-") + slug(QTest::currentDataTag()));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("action"); // "rename" or "remove"
        QTest::addColumn<QString>("address");
        QTest::addRow("rename fails") << "rename"
                                      << "";
        QTest::addRow("rename of this computer's device fails") << "rename"
                                                                << "100.64.0.7";
        QTest::addRow("remove fails") << "remove"
                                      << "";
    }
    // One report with the panel's operation and the device context (the store reports its own as well), then
    // "Something went wrong."; the list stays and the rename dialog keeps the typed name.
    void failures()
    {
        QFETCH(QString, action);
        QFETCH(QString, address);
        useCore(address);
        seedDevices();
        showPanel(QStringLiteral("list"), 1280);
        const bool rename = action == QStringLiteral("rename");
        // The override has to be set before the dialog sends anything. Device "b" is used because
        // its id needs no encoding and it is the one holding the address of the second row.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", rename ? "PUT" : "DELETE"},
                                           {"path", rename ? "/api/machines/b/rename" : "/api/machines/b"},
                                           {"status", 500},
                                           {"json", QJsonObject{{"message", "storage is down"}}}})
                     .isEmpty());
        // The message appears where the user is: in the panel's window after a failed removal, in
        // the rename dialog after a failed rename.
        QWidget* snackContext = _panel;
        QPointer<RenameDeviceDialog> dialog;
        if (rename) {
            dialog = openRename(QStringLiteral("b"));
            QVERIFY(dialog);
            dialog->nameField()->setText(QStringLiteral("new name"));
            QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
            snackContext = dialog;
        } else {
            // No pointer to this dialog is kept beyond the click; the result is read from the
            // panel's window.
            ConfirmDialog* confirm = confirmRemove(QStringLiteral("b"));
            QVERIFY(confirm);
            QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
        }
        const QString operation =
            rename ? QStringLiteral("machines.renameFromDialog") : QStringLiteral("machines.removeFromContextMenu");
        // The answer comes back through the event loop, so the report is waited for. By the time
        // it exists the request has failed.
        QTRY_COMPARE(_core->reportsOf(operation).size(), 1);
        QTRY_COMPARE(snackText(snackContext), QStringLiteral("Something went wrong."));
        const SentryEvent report = _core->reportsOf(operation).first();
        QCOMPARE(report.feature, std::optional<QString>(QStringLiteral("machines")));
        // The service's own message goes into the report, while the user sees just the general
        // text.
        QCOMPARE(report.exceptionValue, QStringLiteral("storage is down"));
        QVERIFY(report.korvaneContext);
        QCOMPARE((*report.korvaneContext)["machine_id"].get<std::string>(), std::string("b"));
        // The two addresses seeded for "b": the count is reported.
        QCOMPARE((*report.korvaneContext)["machine_ip_count"].get<int>(), 2);
        // The address is set in a single row, where it equals the second address of "b", so here a
        // set address means this computer's device.
        QCOMPARE((*report.korvaneContext)["is_current_device"].get<bool>(), !address.isEmpty());
        QCOMPARE(
            _core->reportsOf(rename ? QStringLiteral("machines.rename") : QStringLiteral("machines.delete")).size(), 1);
        // All four devices are still listed: a failed removal does not take the tile away early.
        QCOMPARE(_panel->findChildren<DeviceTile*>().size(), 4);
        if (rename) {
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(dialog->nameField()->text(), QStringLiteral("new name"));
        }
    }

    // ---- the add-device dialog

    // A failed request shows its text in the error view (plain, selectable) with Copy Log; the green button can
    // be pressed again.
    void errorViewAndCopyLog()
    {
        // "times" limits the failure to the first request, so the second press further down gets
        // the fake's normal answer with a key.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", "POST"},
                                           {"path", "/api/machines/auth-key"},
                                           {"status", 503},
                                           {"times", 1},
                                           {"json", QJsonObject{{"message", "Network <b>offline</b>"}}}})
                     .isEmpty());
        AddDeviceDialog* dialog = openAddDevice(1280);
        auto* error = dialog->findChild<QPlainTextEdit*>(QStringLiteral("add-device-error"));
        // Asks whether the view would be seen within the dialog, whatever the state of the windows
        // around it.
        QVERIFY(!error->isVisibleTo(dialog));
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        QTRY_VERIFY(error->isVisibleTo(dialog));
        QCOMPARE(error->toPlainText(), QStringLiteral("Network <b>offline</b>"));
        QVERIFY(error->isReadOnly());
        QVERIFY(error->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(error->maximumHeight() <= 300);
        QCOMPARE(_core->reportsOf(QStringLiteral("addDevice.generateAuthKey")).size(), 1);
        QCOMPARE(_core->reportsOf(QStringLiteral("addDevice.generateAuthKey")).first().feature,
                 std::optional<QString>(QStringLiteral("devices")));
        // The store reports the failure under its own operation next to the dialog's, so one
        // failure gives two reports with different names.
        QCOMPARE(_core->reportsOf(QStringLiteral("machines.generateAuthKey")).size(), 1);
        // A button left disabled or still reading "Generating..." would keep the user from trying
        // again.
        QVERIFY(dialog->generateButton()->isEnabled());
        QCOMPARE(dialog->generateButton()->text(), QStringLiteral("Generate Auth Key"));
        render(*dialog, QStringLiteral("add-device-error-light-1280"));

        // Emptied first, so the text found afterwards must come from the button.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("add-device-copy-log")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Network <b>offline</b>"));
        QCOMPARE(snackText(dialog), QStringLiteral("Log copied to clipboard"));

        // The second try succeeds: the key view replaces the main view for good.
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        // keyField() is null until the key view has been built, and the dialog tests use it as the
        // sign that a key has arrived.
        QTRY_VERIFY(dialog->keyField());
        // The fake makes up the rest of the key, so just its beginning is compared.
        QVERIFY(dialog->keyField()->textLabel()->fullText().startsWith(QStringLiteral("kvn-auth-")));
        QCOMPARE(_core->requests(), QStringList({"POST /api/machines/auth-key", "POST /api/machines/auth-key"}));
    }

    // The button is disabled while a request runs, so a double press gives one POST.
    void doublePressGivesOnePost()
    {
        // The delay of 300 ms keeps the first request open while the button's state is checked and
        // the second press is made.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", "POST"},
                                           {"path", "/api/machines/auth-key"},
                                           {"status", 201},
                                           {"delay_ms", 300},
                                           {"json", jo("{'key':'k1','expiresAt':'soon'}")}})
                     .isEmpty());
        AddDeviceDialog* dialog = openAddDevice(1280);
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        // Read without waiting: the state has to change within the click itself, or a fast second
        // press would find the button still enabled.
        QCOMPARE(dialog->generateButton()->text(), QStringLiteral("Generating..."));
        QVERIFY(!dialog->generateButton()->isEnabled());
        render(*dialog, QStringLiteral("add-device-generating-light-1280"));
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        // Calls the notifier directly, past the disabled button, so the guard in the notifier is
        // tested too.
        await(dialog->notifier().generate()); // a call behind the button's back is ignored too
        QTRY_VERIFY(dialog->keyField());
        // Checked after the key has arrived, when a second request would already have been
        // recorded.
        QCOMPARE(_core->requests(), QStringList{"POST /api/machines/auth-key"});
    }

    void answerMembers_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expires");
        QTest::addColumn<QString>("command");
        QTest::addRow("all three, markup shown as text")
            << jo("{'key':'<i>k</i>','expiresAt':'2025-03-08T12:00:00Z','linuxCommand':'<b>curl</b> x | sh'}")
            << "<i>k</i>"
            << "Expires: 2025-03-08T12:00:00Z"
            << "<b>curl</b> x | sh";
        QTest::addRow("missing expiry and command read as empty") << jo("{'key':'k'}") << "k"
                                                                  << "Expires: "
                                                                  << "";
        QTest::addRow("a number is its text form, null is empty")
            << jo("{'key':null,'expiresAt':1741435200,'linuxCommand':null}") << ""
            << "Expires: 1741435200"
            << "";
    }
    void answerMembers()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, key);
        QFETCH(QString, expires);
        QFETCH(QString, command);
        QVERIFY(!_fake
                     .override(QJsonObject{
                         {"method", "POST"}, {"path", "/api/machines/auth-key"}, {"status", 201}, {"json", answer}})
                     .isEmpty());
        AddDeviceDialog* dialog = openAddDevice(1280);
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog->keyField());
        QCOMPARE(dialog->keyField()->textLabel()->text(), key);
        QCOMPARE(dialog->commandField()->textLabel()->text(), command);
        auto* expiry = dialog->findChild<QLabel*>(QStringLiteral("add-device-expires"));
        QCOMPARE(expiry->text(), expires);
        // Covers each label of the dialog, those holding the service's values included, so the
        // first row's markup cannot be read as such anywhere.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
        // The command's copy button copies its text, empty or not.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // The clipboard was filled with "before", so in the rows with an empty command the
        // comparison shows that the empty text really was copied.
        QTest::mouseClick(dialog->commandField()->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
    }

    // Copy the key, and one second later the command: the command's mark goes one second after it was copied,
    // with the key's timer.
    void copyMarksOnTheClock()
    {
        AddDeviceDialog* dialog = openAddDevice(1280);
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog->keyField());
        // Puts both marks into one text, with 1 for shown and 0 for not, so a failed comparison
        // tells the state of both at once.
        const auto marks = [dialog] {
            return QStringLiteral("key:%1 cmd:%2")
                .arg(dialog->keyField()->copyButton()->property("copied").toBool())
                .arg(dialog->commandField()->copyButton()->property("copied").toBool());
        };
        QCOMPARE(marks(), QStringLiteral("key:0 cmd:0"));
        QTest::mouseClick(dialog->keyField()->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), dialog->keyField()->textLabel()->fullText());
        QCOMPARE(marks(), QStringLiteral("key:1 cmd:0"));
        QCOMPARE(dialog->keyField()->copyButton()->text(), QString(QChar(0xE5CA))); // the check mark
        // Timeline from the first copy: at 0 the key is marked with a timer of two seconds. At
        // 1000 ms the command is copied and takes the mark over. At 1999 ms it still stands, and
        // at 2000 ms the key's timer clears it.
        _core->clock.advance(1000);
        QTest::mouseClick(dialog->commandField()->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), dialog->commandField()->textLabel()->fullText());
        // Copying the command takes the mark from the key at once, so at most one of the two shows
        // it.
        QCOMPARE(marks(), QStringLiteral("key:0 cmd:1"));
        _core->clock.advance(999);
        QCOMPARE(marks(), QStringLiteral("key:0 cmd:1"));
        _core->clock.advance(1); // two seconds after the key was copied
        QCOMPARE(marks(), QStringLiteral("key:0 cmd:0"));
        // Goes on to 4000 ms, past the 3000 ms at which two seconds from the command's copy would
        // end; nothing may come back.
        _core->clock.advance(2000);
        QCOMPARE(marks(), QStringLiteral("key:0 cmd:0"));
        // A dialog that went leaves no timer behind.
        QTest::mouseClick(dialog->keyField()->copyButton(), Qt::LeftButton);
        QCOMPARE(_core->clock.running.size(), 1);
        // Deleting the dialog must cancel its timer, or the clock would later call an action for a
        // dialog that no longer exists. The window drops its child on deletion, so cleanup() does
        // not delete it again.
        delete dialog;
        QCOMPARE(_core->clock.running.size(), 0);
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("after"); // the requests after the key was shown
        QTest::addRow("Done refetches the device list") << "done" << QStringList{"GET /api/machines"};
        QTest::addRow("Escape does not") << "escape" << QStringList{};
    }
    void closing()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, after);
        // Seeded but not fetched: the store stays empty until Done reads the list, so its size
        // tells whether that happened.
        QVERIFY(_fake.seed(QJsonObject{{"machines", QJsonArray{jo("{'id':'n','name':'new box'}")}}}));
        AddDeviceDialog* dialog = openAddDevice(1280);
        const QPointer<AddDeviceDialog> d(dialog);
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog->keyField());
        // Drops the request for the key, leaving just what closing the dialog causes.
        QVERIFY(_fake.clearRequests());
        if (how == QStringLiteral("done"))
            QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!d->isVisible());
        QCOMPARE(d->result(), how == QStringLiteral("done") ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // Done closes the dialog before the list has to be there, so the store is waited for. With
        // Escape there is nothing to wait for.
        if (!after.isEmpty())
            QTRY_COMPARE(_core->devices().state().size(), 1);
        // Lets queued work run, so that an unwanted request in the Escape case would be recorded
        // before the comparison.
        QCoreApplication::processEvents();
        QCOMPARE(_core->requests(), after);
    }

    // The red button closes without a request and without refetching.
    void closeButtonSendsNothing()
    {
        AddDeviceDialog* dialog = openAddDevice(1280);
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog->isVisible());
        // A request that was merely queued would be sent now and be seen by the next check.
        QCoreApplication::processEvents();
        QCOMPARE(_core->requests(), QStringList());
    }

    void downloadLink_data()
    {
        QTest::addColumn<QString>("downloadUrl"); // empty: the runtime configuration as the fake sends it
        QTest::addColumn<bool>("opened");
        QTest::addRow("the configured page opens in the browser") << "" << true;
        QTest::addRow("a file address is not opened") << "file:///etc/passwd" << false;
    }
    void downloadLink()
    {
        QFETCH(QString, downloadUrl);
        QFETCH(bool, opened);
        // Just the row with an address replaces the configuration; the other row uses the one the
        // fake serves.
        if (!downloadUrl.isEmpty()) {
            QJsonObject config = jo("{'google':{'enabled':false},'app':{}}");
            QJsonObject app;
            app.insert("downloadUrl", downloadUrl);
            config.insert("app", app);
            QVERIFY(!_fake.override(QJsonObject{{"method", "GET"}, {"path", "/api/auth/providers"}, {"json", config}})
                         .isEmpty());
        }
        // Loaded after the override and before the dialog is opened, so the dialog finds this
        // row's configuration.
        await(_core->registry->read(runtimeConfigProvider).load());
        AddDeviceDialog* dialog = openAddDevice(1280);
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog->keyField());
        // The recording opener takes the call, so no browser starts and the address can be
        // compared. Being opened, or not, is decided within the click, without a wait.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("add-device-download")), Qt::LeftButton);
        if (opened)
            QCOMPARE(_core->opener.opened, QList<QUrl>{QUrl(_fake.baseUrl() + QStringLiteral("/web/download"))});
        else
            QCOMPARE(_core->opener.opened, QList<QUrl>());
    }

    void dialogSizes_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("covers");
        QTest::addColumn<int>("mainWidth");
        QTest::addColumn<int>("keyWidth");
        // At 499 both views are as wide as the window.
        QTest::addRow("499 covers the window") << 499 << true << 499 << 499;
        // One pixel more, and the dialog has sizes of its own: 600 for the main view, even beyond
        // the 500 of the window, and 500 - 40 = 460 for the key view.
        QTest::addRow("500 is a 600-pixel dialog") << 500 << false << 600 << 460;
    }
    void dialogSizes()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, covers);
        QFETCH(int, mainWidth);
        QFETCH(int, keyWidth);
        AddDeviceDialog* dialog = openAddDevice(windowWidth, false, 640);
        QCOMPARE(dialog->width(), mainWidth);
        if (covers)
            QCOMPARE(dialog->height(), 640);
        // Both rectangles are taken in the dialog's coordinates, as the buttons may have different
        // parents.
        const QRect red(dialog->closeButton()->mapTo(dialog, QPoint()), dialog->closeButton()->size());
        const QRect green(dialog->generateButton()->mapTo(dialog, QPoint()), dialog->generateButton()->size());
        if (covers) {
            QVERIFY2(green.bottom() < red.top(), "the green button sits above the red one");
            QCOMPARE(red.width(), green.width());
        } else {
            QVERIFY2(red.right() < green.left() && red.top() == green.top(), "the red button is on the left");
            // Two equal shares of an odd width differ by one pixel, which is allowed here.
            QVERIFY(qAbs(red.width() - green.width()) <= 1);
        }
        QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog->keyField());
        // The dialog takes its second width when the key view replaces the main one.
        QCOMPARE(dialog->width(), keyWidth);
    }

    // ---- every control, the section and the pictures

    void everyControlHasKeyboardAndName()
    {
        useCore(QStringLiteral("100.64.0.7"));
        seedDevices();
        showPanel(QStringLiteral("grid"), 1280);
        // Four roots cover the states in which controls exist: the panel, the rename dialog, and
        // the add-device dialog before and after a key. None of the dialogs has to be shown for
        // this.
        QList<QWidget*> roots{_panel};
        auto* rename = new RenameDeviceDialog(_panel->actions(), *_core->reporter, tile("b")->facts().device, _panel);
        roots << rename;
        // Lives on the stack although it has a parent. It is destroyed at the end of this test,
        // before cleanup() deletes the window, and so is not deleted twice.
        AddDeviceDialog main(*_core->registry, _window.get());
        roots << &main;
        auto* withKey = new AddDeviceDialog(*_core->registry, _window.get());
        // Makes the key through the notifier, without a click, and returns when the answer is in,
        // so the key view can be checked at once.
        await(withKey->notifier().generate());
        QVERIFY(withKey->keyField());
        roots << withKey;
        for (QWidget* root : roots) {
            for (QWidget* w : root->findChildren<QWidget*>()) {
                // Tiles count as controls as well, since they take the focus and open the menu
                // from the keyboard.
                const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                    qobject_cast<QPlainTextEdit*>(w) || qobject_cast<DeviceTile*>(w);
                if (!control)
                    continue;
                // Tests the Tab bit of the policy, so a control that takes the focus by Tab and by
                // click passes too.
                QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName() + " takes no keyboard focus"));
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName() + " has no accessible name"));
            }
        }
        // The keyboard opens a device's menu too.
        tile("a/b c")->setFocus();
        QTest::keyClick(tile("a/b c"), Qt::Key_Menu);
        QTRY_VERIFY(ContextMenu::current());
        ContextMenu::current()->close();
    }

    // The section brings the panel and the "addDevice" dialog.
    void sectionRegistered()
    {
        HomeSections sections;
        addDevicesSection(sections);
        // Checked before they are called, as an empty entry could not be.
        QVERIFY(sections.panel(Section::devices));
        QVERIFY(sections.addDialog(QStringLiteral("addDevice")));
        _window = themedWindow(1280, false);
        QWidget* panel = sections.panel(Section::devices)(*_core->registry, _window.get());
        QVERIFY(qobject_cast<DevicesPanel*>(panel));
        sections.addDialog(QStringLiteral("addDevice"))(*_core->registry, _window.get());
        // Found below the window it was opened for, and waited for because it need not be there
        // when the call returns.
        QTRY_VERIFY(_window->findChild<AddDeviceDialog*>());
    }

    void renderPanel_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        // Two layouts, two widths and two themes give 8 rows. The tag also names the file: "grid
        // 480 dark" becomes panel-grid-480-dark.png, so tags must stay distinct.
        for (const char* layout : {"list", "grid"})
            for (int width : {1280, 480})
                for (bool dark : {false, true})
                    QTest::addRow("%s %d %s", layout, width, dark ? "dark" : "light")
                        << QString::fromLatin1(layout) << width << dark;
    }
    void renderPanel()
    {
        QFETCH(QString, layout);
        QFETCH(int, width);
        QFETCH(bool, dark);
        // With this address "b" is marked, so the pictures show the badge and the ribbon.
        useCore(QStringLiteral("100.64.0.7"));
        seedDevices();
        showPanel(layout, width, dark);
        QTest::qWait(1); // the layout settles as it does in the running program
        render(*_window, QStringLiteral("panel-") + slug(QTest::currentDataTag()));
    }

    void renderDialog_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        // Three states, two widths and two themes give 12 pictures.
        for (const char* state : {"idle", "error", "key"})
            for (int width : {1280, 480})
                for (bool dark : {false, true})
                    QTest::addRow("%s %d %s", state, width, dark ? "dark" : "light")
                        << QString::fromLatin1(state) << width << dark;
    }
    void renderDialog()
    {
        QFETCH(QString, state);
        QFETCH(int, width);
        QFETCH(bool, dark);
        // Set before the click, and only for this state; in the others the fake answers with a
        // key.
        if (state == QStringLiteral("error"))
            QVERIFY(!_fake
                         .override(QJsonObject{{"method", "POST"},
                                               {"path", "/api/machines/auth-key"},
                                               {"status", 503},
                                               {"json", QJsonObject{{"message", "Auth key service unavailable"}}}})
                         .isEmpty());
        AddDeviceDialog* dialog = openAddDevice(width, dark);
        if (state != QStringLiteral("idle")) {
            QTest::mouseClick(dialog->generateButton(), Qt::LeftButton);
            // Waits for the end of the request and not for the key view, because the same line
            // serves the failing state, where no key view comes.
            QTRY_VERIFY(!dialog->notifier().state().generating);
        }
        // Copying first puts the check mark into the picture. The manual clock does not move, so
        // the mark cannot expire before it is taken.
        if (state == QStringLiteral("key"))
            QTest::mouseClick(dialog->keyField()->copyButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        render(*dialog, QStringLiteral("add-device-") + slug(QTest::currentDataTag()));
        // The picture of the rename dialog does not depend on the data, so a single row makes it.
        // showPanel() replaces the window and deletes the add-device dialog with it, so that
        // pointer must not be used from here on.
        if (width == 1280 && !dark && state == QStringLiteral("idle")) {
            showPanel(QStringLiteral("list"), 1280);
            // The device is made by hand: the dialog takes it as an argument, and the store can
            // stay empty.
            auto* rename =
                new RenameDeviceDialog(_panel->actions(), *_core->reporter, Device{.id = "x", .name = "box"}, _panel);
            rename->show();
            QVERIFY(QTest::qWaitForWindowExposed(rename));
            render(*rename, QStringLiteral("rename-device"));
        }
    }
};

// Provides main() with the application object the widgets need. The include after it brings in the
// meta-object code for a Q_OBJECT class declared in a source file; without it the program does not
// link.
QTEST_MAIN(TestDevices)
#include "tst_devices.moc"
