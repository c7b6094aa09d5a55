#pragma once
// What the workspace view tests share: a window set up as the application's root sets it up (the theme's
// look and the English texts), and saving what a widget shows under <build>/test-artifacts/workspaces.

#include "TestPaths.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "widgets/ThemeStyle.h"

#include <QDir>
#include <QWidget>
#include <QtTest>

namespace workspace_views {

// Installs the texts and the theme on `window`.
inline void setUpWindow(QWidget& window, bool dark)
{
    using namespace korvane;
    new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
    new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), &window);
    window.setAutoFillBackground(true);
}

inline void savePng(QWidget& widget, const QString& name)
{
    const QString dir = testpaths::artifactsDir() + QStringLiteral("/workspaces");
    QDir().mkpath(dir);
    QVERIFY(widget.grab().save(dir + u'/' + name + QStringLiteral(".png")));
}

} // namespace workspace_views
