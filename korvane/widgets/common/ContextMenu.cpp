#include "widgets/common/ContextMenu.h"

#include "widgets/common/PlainText.h"

#include "widgets/ThemeStyle.h"
#include "widgets/common/AnswerRelay.h"
#include "widgets/common/PopupPlacement.h"

#include <QApplication>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <memory>

namespace korvane {

namespace {

const char* const kDanger = "korvaneDanger";

} // namespace

const ContextMenuItem ContextMenuItem::divider{QString(), ContextMenuItem::_noop, false, true, false};

ContextMenu::ContextMenu(const AppTheme& theme, const QList<ContextMenuItem>& items, QWidget* context)
    : QMenu(nullptr) // outside the window's style sheet, whose text colour would paint every entry alike
    , _theme(theme)
    , _context(context)
{
    setObjectName(QStringLiteral("context-menu"));
    setStyleSheet(contextMenuStyleSheet(theme));
    setPalette(themePalette(theme));
    setFont(interfaceFont(theme));
    // The menu belongs to the view it was opened from: it closes when that view goes.
    if (context)
        connect(context, &QObject::destroyed, this, &QMenu::close);
    // Gone once closed; the chosen entry's action runs before that, inside the closing call.
    connect(this, &QMenu::aboutToHide, this, &QObject::deleteLater);
    for (const ContextMenuItem& item : items) {
        if (item.isDivider) {
            addSeparator()->setEnabled(false); // a click on the line neither runs anything nor closes the menu
            continue;
        }
        // "&" would mark a shortcut letter and vanish from a label such as a host named "R&D".
        QAction* action = addAction(literalButtonText(item.label));
        action->setProperty(kDanger, item.danger);
        action->setEnabled(item.enabled);
        // A disabled entry gets no action at all: nothing can run it, not even a trigger from code.
        if (item.enabled && item.onTap)
            connect(action, &QAction::triggered, this, item.onTap);
    }
}

void ContextMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    const QColor color = !action->isEnabled() ? mutedColor(_theme)
        : action->property(kDanger).toBool()  ? _theme.colors.error
                                              : _theme.colors.text;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText, QPalette::HighlightedText})
            option->palette.setColor(group, role, color);
    }
}

ContextMenu* ContextMenu::current()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<ContextMenu*>(w); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

QPoint ContextMenu::placement(QPoint position, QSize menuSize, QRect window)
{
    return popupPosition(position, menuSize, window);
}

void ContextMenu::popupInside(QPoint position)
{
    if (!_context) {
        popup(position);
        return;
    }
    // Inside the window, and of the window only what the screen shows.
    const QRect inside = globalRect(_context->window()).intersected(availableScreenArea(_context));
    popup(placement(position, sizeHint(), inside));
}

QCoro::Task<> showContextMenu(QWidget* context, QPoint position, QList<ContextMenuItem> items)
{
    auto relay = std::make_unique<AnswerRelay>();
    auto* menu = new ContextMenu(ThemeScope::themeOf(context), items, context);
    QObject::connect(menu, &QMenu::aboutToHide, relay.get(), [r = relay.get()] { r->deliver(true); });
    QObject::connect(menu, &QObject::destroyed, relay.get(), [r = relay.get()] { r->deliver(true); });
    menu->popupInside(position);
    co_await relay->answer();
}

} // namespace korvane
