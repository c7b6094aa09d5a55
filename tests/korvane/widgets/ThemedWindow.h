#pragma once

#include "TestPaths.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "widgets/ThemeStyle.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// A small window as the application's root sets it up: the theme's look and the interface texts of one
// language, holding a text field, a button and a window shortcut (Ctrl+D) that counts its activations.
struct ThemedWindow {
    explicit ThemedWindow(bool dark = false, const QString& language = QStringLiteral("en"))
    {
        using namespace korvane;
        window.setObjectName(QStringLiteral("themed-window"));
        window.setAutoFillBackground(true);
        new LocalizationScope(AppLocale{language, {}, {}}, &window);
        theme = new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), &window);
        auto* layout = new QVBoxLayout(&window);
        auto* title = new QLabel(QStringLiteral("Hosts"), &window);
        title->setProperty("role", QStringLiteral("title"));
        field = new QLineEdit(&window);
        field->setAccessibleName(QStringLiteral("Search"));
        field->setPlaceholderText(QStringLiteral("Search hosts"));
        button = new QPushButton(QStringLiteral("Delete host"), &window);
        layout->addWidget(title);
        layout->addWidget(field);
        layout->addWidget(button);
        layout->addStretch(1);
        auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+D")), &window);
        QObject::connect(shortcut, &QShortcut::activated, [this] { ++shortcutActivations; });
        window.resize(640, 420);
        window.move(40, 40);
    }

    // Shows the window, waits until it is the active one and puts the focus into the text field.
    [[nodiscard]] bool showAndFocus()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        field->setFocus();
        return true;
    }

    // A data tag as a file name: "caller's label, dark" -> "callers-label-dark".
    static QString slug(const char* tag)
    {
        QString s = QString::fromUtf8(tag).toLower();
        s.remove(QRegularExpression(QStringLiteral("[^a-z0-9 -]")));
        return s.simplified().replace(QLatin1Char(' '), QLatin1Char('-'));
    }

    // Saves what the window shows under <build>/test-artifacts/widgets/<name>.png.
    static void render(QWidget& widget, const QString& name)
    {
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/widgets");
        QDir().mkpath(dir);
        widget.grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    QWidget window;
    korvane::ThemeScope* theme = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    int shortcutActivations = 0;
};
