/*
 * Asks what to do when the assistant is wanted on a grid terminal, and turns the dialog's signals
 * into one awaited answer. A button goes through _answer, which stores the action, emits it and
 * closes the dialog. The coroutine at the end listens to that signal, to the closing and to the
 * deletion through a relay, and returns the first answer to arrive.
 */
#include "widgets/terminal/AiTabsLayoutDialog.h"

#include "utils/SignalWait.h"
#include "widgets/ThemeStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Holds the first answer given and drops later ones. It lives in the coroutine's frame, so the
// answer outlasts the dialog.
class ActionRelay final : public QObject {
    Q_OBJECT
public:
    void deliver(AiGridAction action)
    {
        // One click leads to several deliveries: "Expand Terminal" delivers expandTerminal, then
        // closing delivers cancel, which must not replace it.
        if (_done)
            return;
        _done = true;
        _action = action;
        emit delivered();
    }
    bool done() const { return _done; }
    AiGridAction action() const { return _action; }

signals:
    void delivered();

private:
    bool _done = false;
    AiGridAction _action = AiGridAction::cancel;
};

} // namespace

AiTabsLayoutDialog::AiTabsLayoutDialog(bool canExpand, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ai-tabs-layout-dialog"));
    setWindowTitle(QStringLiteral("AI Agent is available in tabs layout"));
    setAccessibleName(windowTitle());
    setModal(true);
    setFixedWidth(dialogWidth);
    // A dialog is a window of its own: it paints the surface of its window's theme itself.
    setAttribute(Qt::WA_StyledBackground);
    setProperty("role", QStringLiteral("surface"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    auto* title = new QLabel(windowTitle(), this);
    title->setProperty("role", QStringLiteral("heading"));
    title->setWordWrap(true);
    auto* text = new QLabel(QStringLiteral("Switch to tabs layout to open the AI Agent panel for this terminal. You "
                                           "can also use AI Agent from an expanded grid terminal."),
                            this);
    text->setWordWrap(true);
    text->setProperty("role", QStringLiteral("muted"));
    column->addWidget(title);
    column->addWidget(text);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _cancel->setProperty("variant", QStringLiteral("text"));
    connect(_cancel, &QPushButton::clicked, this, [this] { _answer(AiGridAction::cancel); });
    row->addWidget(_cancel);
    if (canExpand) {
        _expand = new QPushButton(QStringLiteral("Expand Terminal"), this);
        _expand->setProperty("variant", QStringLiteral("outlined"));
        connect(_expand, &QPushButton::clicked, this, [this] { _answer(AiGridAction::expandTerminal); });
        row->addWidget(_expand);
    }
    _switch = new QPushButton(QStringLiteral("Switch to Tabs"), this);
    // Enter picks this button, and it also gets the first focus below, though Cancel was added
    // before it.
    _switch->setDefault(true);
    connect(_switch, &QPushButton::clicked, this, [this] { _answer(AiGridAction::switchToTabs); });
    row->addWidget(_switch);
    column->addLayout(row);
    _switch->setFocus();
}

void AiTabsLayoutDialog::_answer(AiGridAction action)
{
    _action = action;
    // This has to come before accept(), which emits finished; the relay takes that as cancel and
    // would keep it as the first answer.
    emit answered(action);
    accept();
}

QCoro::Task<AiGridAction> showAiTabsLayoutDialog(QWidget* context, bool canExpand)
{
    ActionRelay relay;
    auto* dialog = new AiTabsLayoutDialog(canExpand, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The relay is the context object of all three connections, so they end with it. The dialog is
    // deleted on close, possibly after the coroutine has returned, and its destroyed signal then
    // finds no receiver.
    QObject::connect(dialog, &AiTabsLayoutDialog::answered, &relay,
                     [&relay](AiGridAction action) { relay.deliver(action); });
    QObject::connect(dialog, &QDialog::finished, &relay, [&relay] { relay.deliver(AiGridAction::cancel); });
    QObject::connect(dialog, &QObject::destroyed, &relay, [&relay] { relay.deliver(AiGridAction::cancel); });
    dialog->open();
    // A signal emitted before the wait begins would be missed and the coroutine would never
    // resume.
    if (!relay.done())
        co_await waitForSignal(&relay, &ActionRelay::delivered);
    co_return relay.action();
}

} // namespace korvane

#include "AiTabsLayoutDialog.moc"
