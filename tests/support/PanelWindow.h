#pragma once

// A management panel of the home screen in a window of its own, set up as the application sets up its window
// (English texts, a theme), with the helpers its tests share: the rows of its pictures, choosing an entry of a
// record's menu, and saving what the window shows. Header only; the test links korvane_widgets.

#include "TestPaths.h"

#include "l10n/LocalizationScope.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ContextMenu.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace korvane::panelwindow {

// A window `width` wide holding the panel that `make` builds in it, shown and exposed.
inline std::unique_ptr<QWidget> show(const std::function<QWidget*(QWidget* window)>& make, int width, int height,
                                     bool dark)
{
    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, window.get());
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), window.get());
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(make(window.get()));
    window->resize(width, height);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the panel's window was not exposed");
    return window;
}

// The rows of the pictures: list and grid, 1280 and 480 pixels, light and dark ("list-1280-light", ...).
inline void pictureRows()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dark");
    for (const char* layout : {"list", "grid"})
        for (int width : {1280, 480})
            for (bool dark : {false, true})
                QTest::addRow("%s-%d-%s", layout, width, dark ? "dark" : "light") << layout << width << dark;
}

// Opens a record's menu with its button and chooses the entry with that text; false when there is none.
inline bool chooseMenuEntry(QToolButton* menuButton, const QString& entry)
{
    // The menu chosen from before must have gone, or its entries would be taken for the new one's.
    if (!QTest::qWaitFor([] { return !ContextMenu::current(); }))
        return false;
    menuButton->click();
    if (!QTest::qWaitFor([] { return ContextMenu::current() != nullptr; }))
        return false;
    for (QAction* a : ContextMenu::current()->actions()) {
        if (a->text() != entry)
            continue;
        a->trigger();
        if (ContextMenu* open = ContextMenu::current())
            open->close(); // as the menu does for a chosen entry
        return true;
    }
    return false;
}

// Saves what `widget` shows as <build>/test-artifacts/<area>/<name>.png.
inline bool savePicture(QWidget& widget, const QString& area, const QString& name)
{
    const QString dir = testpaths::artifactsDir() + u'/' + area;
    QDir().mkpath(dir);
    return widget.grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

// The controls shown in `root` that the keyboard cannot reach or that have no accessible name: every button,
// text field and other widget that takes the focus (scroll areas and their parts aside), as "objectName Class".
inline QStringList controlsWithoutKeyboardOrName(QWidget* root)
{
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || qobject_cast<QAbstractScrollArea*>(w) ||
            qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
            continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) || w->focusPolicy() != Qt::NoFocus;
        if (control && (!(w->focusPolicy() & Qt::TabFocus) || w->accessibleName().isEmpty()))
            out << w->objectName() + u' ' + QString::fromLatin1(w->metaObject()->className());
    }
    return out;
}

} // namespace korvane::panelwindow
