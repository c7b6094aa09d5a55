#pragma once

#include "TestPaths.h"

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "widgets/ThemeStyle.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// A window set up as the root view sets up its screens (English texts, the theme's look), holding one screen.
struct ScreenHost {
    explicit ScreenHost(bool dark = false)
    {
        using namespace korvane;
        window.setObjectName(QStringLiteral("screen-host"));
        window.setAutoFillBackground(true);
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
        theme = new ThemeScope(dark ? buildDarkTheme() : buildLightTheme(), &window);
        layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(1280, 800);
    }

    template <typename Screen, typename... Args>
    Screen* make(Args&&... args)
    {
        auto* screen = new Screen(std::forward<Args>(args)..., &window);
        layout->addWidget(screen);
        return screen;
    }

    // Shows the window, waits until it is active and gives the screen the focus, as the root view does.
    [[nodiscard]] bool show(QWidget* screen)
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        screen->setFocus(Qt::OtherFocusReason);
        return true;
    }

    // Saves what the window shows at `width` under <build>/test-artifacts/screens/<name>.png.
    void render(const QString& name, int width, int height = 860)
    {
        window.resize(width, height);
        window.show();
        QApplication::processEvents();
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/screens");
        QDir().mkpath(dir);
        window.grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    QWidget window;
    korvane::ThemeScope* theme = nullptr;
    QVBoxLayout* layout = nullptr;
};

// The latest code the fake "mailed" to `email` of `kind` ("registration", "password-reset"), empty if none.
template <typename Fake>
QString mailedCode(Fake& fake, const QString& email, const QString& kind)
{
    QString code;
    for (const QJsonValue& m : fake.state().value(QStringLiteral("outbox")).toArray()) {
        const QJsonObject mail = m.toObject();
        if (mail.value(QStringLiteral("to")).toString() == email &&
            (kind.isEmpty() || mail.value(QStringLiteral("kind")).toString() == kind))
            code = mail.value(QStringLiteral("code")).toString();
    }
    return code;
}

// The JSON bodies of the requests the fake received for `path` (e.g. "/api/auth/login"), in order.
template <typename Fake>
QList<QJsonObject> bodiesOf(Fake& fake, const QString& path)
{
    QList<QJsonObject> bodies;
    for (const QJsonValue& r : fake.requests()) {
        const QJsonObject request = r.toObject();
        if (request.value(QStringLiteral("path")).toString() == path)
            bodies << QJsonDocument::fromJson(request.value(QStringLiteral("body")).toString().toUtf8()).object();
    }
    return bodies;
}
