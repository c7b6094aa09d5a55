/*
 * Shows a popup with one button per entry and runs the chosen entry's function once the popup is
 * closed. The constructor builds the buttons and records the menu in a file-wide pointer that
 * current() returns; popupBelow then sizes, places and shows it and focuses the first entry.
 * Entries paint themselves and answer Return and Enter, and keys they leave unhandled come to the
 * menu. A menu deletes itself after closing, so it must be made anew for each opening.
 */
#include "screens/workspaces/WorkspaceAddMenu.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/workspaces/WorkspaceStripLook.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/PopupMenuAccess.h"
#include "widgets/common/PopupPlacement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Turns null by itself when the menu is deleted. Deletion waits for the event loop, so a menu just
// closed can still be found here for a moment. A newer menu replaces an older one.
QPointer<WorkspaceAddMenu> g_openAddMenu;

// One entry of the add menu: icon, title and a description under it.
class AddMenuEntry final : public QAbstractButton {
public:
    AddMenuEntry(const WorkspaceAddMenu::Entry& entry, bool dark, QWidget* parent)
        : QAbstractButton(parent)
        , _entry(entry)
        , _dark(dark)
    {
        setObjectName(QStringLiteral("workspace-add-") + entry.action);
        setFixedSize(360, 72);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(entry.title);
        setAccessibleDescription(entry.description);
        setText(entry.title);
        // Makes the button repaint when the pointer enters or leaves, which the underMouse() test
        // in paintEvent depends on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppTheme theme = strip::themeFor(_dark);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hasFocus() || underMouse())
            p.fillRect(rect(), strip::activeFill(theme));
        p.setFont(iconFont(24));
        p.setPen(theme.colors.accent);
        p.drawText(QRect(12, 0, 28, height()), Qt::AlignCenter, QString(QChar(_entry.icon)));
        QFont title = interfaceFont(theme);
        title.setWeight(QFont::DemiBold);
        p.setFont(title);
        p.setPen(theme.colors.text);
        // Text starts at 52, right of the icon's column (12 to 40), and ends 10 px before the
        // edge: 360 - 62 = 298 px wide.
        const QRect text(52, 8, width() - 62, 22);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(title).elidedText(_entry.title, Qt::ElideRight, text.width()));
        p.setFont(scaledFont(interfaceFont(theme), 0.8));
        p.setPen(mutedColor(theme));
        // Up to two lines under the title.
        const QRect desc(52, 30, width() - 62, 36);
        p.drawText(desc, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, _entry.description);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Handled here so that both keys press the entry as Space does.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusInEvent(event);
        // The highlight depends on the focus, so each change of it needs a repaint.
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QAbstractButton::focusOutEvent(event);
        update();
    }

private:
    WorkspaceAddMenu::Entry _entry;
    bool _dark;
};

} // namespace

WorkspaceAddMenu::WorkspaceAddMenu(QList<Entry> entries, bool dark, QWidget* anchor)
    : QFrame(anchor, Qt::Popup)
{
    setObjectName(QStringLiteral("workspace-add-menu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(AppLocalizations::of(anchor).add());
    const AppTheme theme = strip::themeFor(dark);
    setAutoFillBackground(true);
    QPalette palette = themePalette(theme);
    palette.setColor(QPalette::Window, theme.colors.surface);
    setPalette(palette);
    setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 4, 1, 4);
    layout->setSpacing(0);
    for (const Entry& entry : entries) {
        auto* button = new AddMenuEntry(entry, dark, this);
        layout->addWidget(button);
        _buttons << button;
        // Closes first, so that anything run() opens does not compete with an open popup. The
        // deletion that closing asks for is deferred, so this function and its own copy of run
        // stay alive during the call. An entry without a function only closes the menu.
        connect(button, &QAbstractButton::clicked, this, [this, run = entry.run] {
            close();
            if (run)
                run();
        });
    }
    if (auto* button = qobject_cast<QAbstractButton*>(anchor))
        exposeAsMenu(this, button, _buttons);
    g_openAddMenu = this;
}

WorkspaceAddMenu* WorkspaceAddMenu::current()
{
    return g_openAddMenu;
}

void WorkspaceAddMenu::popupBelow(QWidget* anchor)
{
    // The size has to be final before the popup is placed. The wished position is 30 px below the
    // anchor's top edge, whatever the anchor's height.
    adjustSize();
    placePopup(this, anchor->mapToGlobal(QPoint(0, 30)), anchor, globalRect(anchor));
    show();
    if (!_buttons.isEmpty())
        _buttons.first()->setFocus(Qt::PopupFocusReason);
}

void WorkspaceAddMenu::keyPressEvent(QKeyEvent* event)
{
    // -1 when the focus is on no entry. Down then goes to the first, (-1 + 1) % 3 = 0, and Up to
    // the last, 3 - 1 = 2. Both wrap around: with three entries, Down from 2 gives 0 and Up from 0
    // gives 2. The checks for an empty list keep the remainder from dividing by zero.
    const int at = _buttons.indexOf(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Down:
    case Qt::Key_Tab:
        if (!_buttons.isEmpty())
            _buttons.at((at + 1) % _buttons.size())->setFocus(Qt::TabFocusReason);
        return;
    case Qt::Key_Up:
    case Qt::Key_Backtab:
        if (!_buttons.isEmpty())
            _buttons.at((at <= 0 ? _buttons.size() : at) - 1)->setFocus(Qt::BacktabFocusReason);
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

} // namespace korvane
