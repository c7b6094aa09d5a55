/*
 * Shows a row of terminal keys and, from one of them, a sheet with modifiers and more keys, and
 * sends what is pressed out as raw bytes. A plain key emits its bytes straight away. The sheet's
 * key runs openCommandsSheet, which puts the on-screen keyboard away, waits a moment and then
 * awaits showCommandsSheet. In the sheet the toggles write into one set of modifiers, and a
 * pressed key is composed with them and closes it. The bytes return through a relay to the bar,
 * which emits them like those of its own keys.
 */
#include "widgets/terminal/PhoneKeyBar.h"

#include "utils/SignalWait.h"
#include "widgets/ThemeStyle.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace korvane {

namespace {

// Carries the sheet's answer to the waiting coroutine, which owns it: a sheet deleted with its window still
// answers (none).
class SheetRelay final : public QObject {
    Q_OBJECT
public:
    void deliver(std::optional<QByteArray> bytes)
    {
        // The first delivery stands. A chosen key is followed by the sheet's finished and
        // destroyed signals, both carrying no bytes, which would otherwise wipe it out.
        if (_done)
            return;
        _done = true;
        _bytes = std::move(bytes);
        emit delivered();
    }
    std::optional<QByteArray> bytes() const { return _bytes; }
    bool done() const { return _done; }

signals:
    void delivered();

private:
    bool _done = false;
    // Empty both before an answer and after a dismissal; _done tells the two apart.
    std::optional<QByteArray> _bytes;
};

} // namespace

PhoneKeyBar::PhoneKeyBar(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("phone-key-bar"));
    setAccessibleName(QStringLiteral("Terminal keys"));
    // Its keys: monospace labels on the surface colour, the accent around the focused key (the sheet's
    // #phone-key-bar).
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    for (const QuickKey& quick : quickKeys()) {
        auto* b = new QToolButton(this);
        b->setText(quick.label);
        b->setMinimumWidth(32);
        b->setAccessibleName(quick.accessibleName);
        b->setToolTip(quick.accessibleName);
        // Reachable with Tab; a tap does not take the focus from the terminal.
        b->setFocusPolicy(Qt::TabFocus);
        // An entry without bytes is the one that opens the sheet; the stretch added before it
        // pushes it to the far end of the row.
        if (quick.bytes) {
            const QByteArray bytes = *quick.bytes;
            connect(b, &QToolButton::clicked, this, [this, bytes] { emit rawBytes(bytes); });
        } else {
            row->addStretch(1);
            // The returned task is dropped here: a QCoro task starts at once and runs to its end
            // without being awaited.
            connect(b, &QToolButton::clicked, this, [this] { openCommandsSheet(); });
        }
        row->addWidget(b);
        _keys.append(b);
    }
}

// Emits sheetOpening first and sheetClosed last, also when the sheet was dismissed or not shown,
// so a listener can pair the two. The pair stays open only if the bar is deleted meanwhile.
QCoro::Task<> PhoneKeyBar::openCommandsSheet()
{
    // The bar can be deleted during either wait below, so this pointer is tested after each one
    // before a member is touched.
    QPointer<PhoneKeyBar> self(this);
    emit sheetOpening();
    if (QInputMethod* im = QGuiApplication::inputMethod())
        im->hide();
    co_await QCoro::sleepFor(std::chrono::milliseconds(sheetDelayMs));
    if (!self)
        co_return;
    std::optional<QByteArray> chosen;
    // The bar may have been hidden during the delay; then no sheet opens and nothing is chosen.
    if (isVisible()) {
        chosen = co_await showCommandsSheet(this);
        if (!self)
            co_return;
    }
    // The bytes go out before sheetClosed, so a listener has them by the time it learns that the
    // sheet is gone.
    if (chosen)
        emit rawBytes(*chosen);
    emit sheetClosed();
}

CommandsSheet::CommandsSheet(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("commands-sheet"));
    setAccessibleName(QStringLiteral("Terminal commands"));
    setModal(true);
    // A dialog is a window of its own: it paints the surface of its window's theme itself (the sheet's
    // #commands-sheet, with its chosen keys in the accent).
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QPushButton[sheetKey=\"true\"] { padding: 0; }"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(10);
    auto* handle = new QFrame(this);
    handle->setProperty("role", QStringLiteral("divider"));
    handle->setFixedSize(44, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);

    auto* toggles = new QHBoxLayout;
    toggles->setSpacing(8);
    // Pairs each name with the member it switches, so that one lambda serves all the toggles. The
    // names become object names too, which toggle() searches by.
    const QList<std::pair<QString, bool SheetModifiers::*>> flags{{QStringLiteral("Ctrl"), &SheetModifiers::ctrl},
                                                                  {QStringLiteral("Alt"), &SheetModifiers::alt},
                                                                  {QStringLiteral("Shift"), &SheetModifiers::shift},
                                                                  {QStringLiteral("Fn"), &SheetModifiers::fn}};
    for (const auto& [name, member] : flags) {
        auto* t = new QPushButton(name, this);
        t->setObjectName(name);
        t->setProperty("variant", QStringLiteral("outlined"));
        t->setCheckable(true);
        t->setAccessibleName(name);
        connect(t, &QPushButton::toggled, this, [this, member](bool on) {
            _modifiers.*member = on;
            _refreshArmed();
        });
        toggles->addWidget(t);
        _toggles.append(t);
    }
    toggles->addStretch(1);
    column->addLayout(toggles);

    _armed = new QLabel(this);
    _armed->setObjectName(QStringLiteral("armed-line"));
    setTextRole(_armed, TextRole::Accent, ThemeScope::themeOf(parent ? parent : this));
    _armed->hide();
    column->addWidget(_armed);

    const QList<std::pair<QString, const QList<SheetKey>*>> sections{{QStringLiteral("Letters"), &sheetLetters()},
                                                                     {QStringLiteral("Digits"), &sheetDigits()},
                                                                     {QStringLiteral("Arrows"), &sheetArrows()}};
    for (const auto& [title, keys] : sections) {
        auto* heading = new QLabel(title.toUpper(), this);
        heading->setProperty("role", QStringLiteral("muted"));
        column->addWidget(heading);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(8);
        constexpr int perRow = 9;
        for (int i = 0; i < keys->size(); ++i) {
            // Copied, because the click handler keeps the key after this loop has moved on.
            const SheetKey key = keys->at(i);
            auto* b = new QPushButton(key.label, this);
            // key() finds the button by this name. The section is part of it, so equal labels in
            // two sections stay distinct.
            b->setObjectName(title + QLatin1Char(':') + key.label);
            b->setProperty("variant", QStringLiteral("outlined"));
            b->setProperty("sheetKey", true);
            b->setFixedSize(40, 36);
            b->setAccessibleName(key.label);
            connect(b, &QPushButton::clicked, this, [this, key] { _fire(key); });
            // Fills the rows from the left: with nine to a row, key 10 (counted from 0) lands in
            // row 1, column 1.
            grid->addWidget(b, i / perRow, i % perRow);
            _keyButtons.append(b);
        }
        // The column after the last key is empty and takes the spare width, so the keys stay
        // together on the left.
        grid->setColumnStretch(perRow, 1);
        column->addLayout(grid);
    }
}

QPushButton* CommandsSheet::toggle(const QString& name) const
{
    for (QPushButton* t : _toggles)
        if (t->objectName() == name)
            return t;
    return nullptr;
}

// The section is the title as given in the constructor ("Letters"), not the capitals shown in the
// heading; an unknown pair gives null.
QPushButton* CommandsSheet::key(const QString& section, const QString& label) const
{
    const QString name = section + QLatin1Char(':') + label;
    for (QPushButton* b : _keyButtons)
        if (b->objectName() == name)
            return b;
    return nullptr;
}

void CommandsSheet::_fire(const SheetKey& key)
{
    // The modifiers are read at the press, so toggles may be set in any order before it. Emitting
    // comes before accept(), whose finished signal counts as a dismissal for the waiting
    // coroutine.
    _chosen = composeSheetKey(key, _modifiers);
    emit keyChosen(*_chosen);
    accept();
}

void CommandsSheet::_refreshArmed()
{
    // With no modifier on, the line is hidden and its text cleared, so the last combination does
    // not linger.
    _armed->setVisible(_modifiers.any());
    _armed->setText(_modifiers.any() ? _modifiers.armedLabel() + QStringLiteral(" — press a key") : QString());
}

QCoro::Task<std::optional<QByteArray>> showCommandsSheet(QWidget* context)
{
    // Declared in the coroutine, outside the sheet, because the sheet deletes itself on closing
    // and the result is read after that.
    SheetRelay relay;
    QWidget* window = context ? context->window() : nullptr;
    auto* sheet = new CommandsSheet(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(sheet, &CommandsSheet::keyChosen, &relay, [&relay](const QByteArray& b) { relay.deliver(b); });
    QObject::connect(sheet, &QDialog::finished, &relay, [&relay] { relay.deliver(std::nullopt); });
    QObject::connect(sheet, &QObject::destroyed, &relay, [&relay] { relay.deliver(std::nullopt); });
    if (window) {
        const QSize hint = sheet->sizeHint();
        const QRect area = window->geometry();
        // Lies along the window's lower edge at full width. QRect::bottom() is the last row
        // inside, hence the + 1: for a window from 0 with height 800 and a sheet 300 high, 799 -
        // 300 + 1 = 500, and the sheet ends at 799 too.
        sheet->setGeometry(area.x(), area.bottom() - hint.height() + 1, area.width(), hint.height());
    }
    sheet->open();
    // If the answer is already in, delivered has been emitted and waiting for it would not end.
    if (!relay.done())
        co_await waitForSignal(&relay, &SheetRelay::delivered);
    co_return relay.bytes();
}

} // namespace korvane

#include "PhoneKeyBar.moc"
