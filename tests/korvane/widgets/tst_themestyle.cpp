// The style sheet built from the theme data: every role a view can name comes out in its theme colour, the
// sheet is complete and parses, the fonts it names are installed, and the theme of a view is found from it.

#include "DrawnContrast.h"
#include "ThemedWindow.h"

#include "widgets/ThemeStyle.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

#include <fontconfig/fontconfig.h>

#include <map>

using namespace korvane;

namespace {

// The colour most used inside `rect` of `image`.
QColor dominantColor(const QImage& image, const QRect& rect)
{
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor(best);
}

using ColorOf = QColor (*)(const AppTheme&);

// Whether some pixel of `image` is within a small distance of `color` (the core of a glyph stroke).
bool showsColor(const QImage& image, const QColor& color)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - color.red()) + qAbs(c.green() - color.green()) + qAbs(c.blue() - color.blue()) <= 12)
                return true;
        }
    }
    return false;
}

} // namespace

class TestThemeStyle : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A style sheet Qt cannot read is only a warning: make it a failure in every test here.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("(?i)style ?sheet")));
    }

    // The sheets of each theme (the window's and the assistant's parts') name no placeholder they failed to fill,
    // and Qt reads them.
    void sheetIsComplete_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("sheet");
        QTest::addRow("light") << false << QStringLiteral("window");
        QTest::addRow("dark") << true << QStringLiteral("window");
        for (const bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("assistant panel %s", theme) << dark << QStringLiteral("panel");
            QTest::addRow("assistant messages %s", theme) << dark << QStringLiteral("messages");
            QTest::addRow("assistant composer %s", theme) << dark << QStringLiteral("composer");
        }
    }

    void sheetIsComplete()
    {
        QFETCH(bool, dark);
        QFETCH(QString, sheet);
        const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
        const std::map<QString, AssistantPart> parts = {{QStringLiteral("panel"), AssistantPart::Panel},
                                                        {QStringLiteral("messages"), AssistantPart::Messages},
                                                        {QStringLiteral("composer"), AssistantPart::Composer}};
        const bool window = sheet == QStringLiteral("window");
        const QString rules = window ? themeStyleSheet(theme) : assistantStyleSheet(theme, parts.at(sheet));
        QVERIFY2(!rules.contains(QLatin1Char('@')), qPrintable(rules.mid(rules.indexOf(QLatin1Char('@')), 40)));
        if (window) {
            QVERIFY(rules.contains(theme.colors.accent.name()));
            QVERIFY(rules.contains(theme.colors.error.name()));
        }
        // Applying it raises no "Could not parse stylesheet" warning (failOnWarning above).
        ThemedWindow themed(dark);
        auto* part = new QWidget(&themed.window);
        part->setStyleSheet(rules);
        new QLabel(QStringLiteral("text"), part);
        themed.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&themed.window));
    }

    // A widget in a role is painted in the role's colour of the theme.
    void rolesAreThemed_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("kind"); // what to build
        QTest::addColumn<QString>("variant");
        QTest::addColumn<ColorOf>("expected");

        // Filled buttons are of the accent and the error colour, as dark as their white text needs.
        const ColorOf accent = [](const AppTheme& t) { return readableFill(t.colors.accent, Qt::white); };
        const ColorOf error = [](const AppTheme& t) { return readableFill(t.colors.error, Qt::white); };
        const ColorOf surface = [](const AppTheme& t) { return t.colors.surface; };
        const ColorOf inputFill = [](const AppTheme& t) { return t.colors.inputFill; };
        const ColorOf background = [](const AppTheme& t) { return t.colors.background; };
        for (const bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("%s: a plain button is filled with the accent", theme) << dark << "button"
                                                                                 << "" << accent;
            QTest::addRow("%s: a danger button is filled with the error colour", theme) << dark << "button"
                                                                                        << "danger" << error;
            QTest::addRow("%s: a text button has no fill of its own", theme) << dark << "button"
                                                                             << "text" << background;
            QTest::addRow("%s: a card is on the surface colour", theme) << dark << "card"
                                                                        << "" << surface;
            QTest::addRow("%s: a text field is filled with the input colour", theme) << dark << "field"
                                                                                     << "" << inputFill;
            QTest::addRow("%s: the window has the background colour", theme) << dark << "window"
                                                                             << "" << background;
        }
    }

    void rolesAreThemed()
    {
        QFETCH(bool, dark);
        QFETCH(QString, kind);
        QFETCH(QString, variant);
        QFETCH(ColorOf, expected);

        ThemedWindow themed(dark);
        QWidget* subject = &themed.window;
        if (kind == u"button") {
            auto* b = new QPushButton(QStringLiteral("OK"), &themed.window);
            if (!variant.isEmpty())
                b->setProperty("variant", variant);
            subject = b;
        } else if (kind == u"card") {
            auto* card = new QFrame(&themed.window);
            card->setProperty("role", QStringLiteral("card"));
            subject = card;
        } else if (kind == u"field") {
            subject = new QLineEdit(&themed.window);
        }
        if (subject != &themed.window) {
            themed.window.layout()->addWidget(subject);
            subject->setMinimumSize(120, 48);
            subject->setFocusPolicy(Qt::NoFocus); // sample the plain look, without the focus outline
        }
        themed.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&themed.window));
        const QImage image = themed.window.grab().toImage();
        const QRect rect(subject->mapTo(&themed.window, QPoint(0, 0)), subject->size());
        QCOMPARE(dominantColor(image, rect.adjusted(6, 6, -6, -6)),
                 expected(dark ? buildDarkTheme() : buildLightTheme()));
    }

    // A label is written in the colour of its tone, and in that of a new tone set while it is shown.
    void toneFollowsChanges_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Tone>("first");
        QTest::addColumn<Tone>("then");
        QTest::addRow("light: positive, then error") << false << Tone::Positive << Tone::Error;
        QTest::addRow("dark: neutral, then accent") << true << Tone::Neutral << Tone::Accent;
        QTest::addRow("dark: caution, then the text colour") << true << Tone::Caution << Tone::Plain;
    }

    void toneFollowsChanges()
    {
        QFETCH(bool, dark);
        QFETCH(Tone, first);
        QFETCH(Tone, then);
        const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
        ThemedWindow themed(dark);
        auto* label = new QLabel(QStringLiteral("Status"), &themed.window);
        themed.window.layout()->addWidget(label);
        setTone(label, first);
        themed.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&themed.window));
        QCOMPARE(label->palette().color(label->foregroundRole()), toneColor(theme, first));
        setTone(label, then);
        QCOMPARE(label->palette().color(label->foregroundRole()), toneColor(theme, then));
    }

    // Every tone has its rules in the sheet: a status dot is filled with its colour, a tag and a disabled icon button
    // are written in it.
    void everyToneColoursDotTagAndIconButton_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Tone>("tone");
        QTest::addRow("light: plain") << false << Tone::Plain;
        QTest::addRow("dark: neutral") << true << Tone::Neutral;
        QTest::addRow("light: accent") << false << Tone::Accent;
        QTest::addRow("dark: positive") << true << Tone::Positive;
        QTest::addRow("light: success") << false << Tone::Success;
        QTest::addRow("dark: caution") << true << Tone::Caution;
        QTest::addRow("light: error") << false << Tone::Error;
        QTest::addRow("light: danger") << false << Tone::Danger;
        QTest::addRow("dark: idle") << true << Tone::Idle;
        QTest::addRow("light: violet") << false << Tone::Violet;
    }

    void everyToneColoursDotTagAndIconButton()
    {
        QFETCH(bool, dark);
        QFETCH(Tone, tone);
        const QColor colour = toneColor(dark ? buildDarkTheme() : buildLightTheme(), tone);
        ThemedWindow themed(dark);
        auto* dot = new QLabel(&themed.window);
        dot->setProperty("role", QStringLiteral("dot"));
        dot->setFixedSize(24, 24);
        auto* tag = new QLabel(QStringLiteral("Local"), &themed.window);
        tag->setProperty("role", QStringLiteral("tag"));
        auto* button = new QToolButton(&themed.window);
        button->setProperty("variant", QStringLiteral("icon"));
        button->setText(QString(QChar(MaterialIcon::playArrow)));
        button->setEnabled(false);
        for (QWidget* w : {static_cast<QWidget*>(dot), static_cast<QWidget*>(tag), static_cast<QWidget*>(button)}) {
            themed.window.layout()->addWidget(w);
            setTone(w, tone);
        }
        themed.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&themed.window));
        const QImage image = themed.window.grab().toImage();
        const QRect rect(dot->mapTo(&themed.window, QPoint(0, 0)), dot->size());
        QCOMPARE(dominantColor(image, rect.adjusted(6, 6, -6, -6)), colour);
        QCOMPARE(tag->palette().color(tag->foregroundRole()), colour);
        QCOMPARE(button->palette().color(QPalette::Disabled, button->foregroundRole()), colour);
    }

    // Texts in a role are written in the role's colour; a sample of every role is saved as a PNG to look at.
    void textRoles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }

    void textRoles()
    {
        QFETCH(bool, dark);
        const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
        ThemedWindow themed(dark);
        QLayout* layout = themed.window.layout();
        const std::pair<const char*, QColor> roles[] = {
            {"", theme.colors.text},
            {"title", theme.colors.text},
            {"subtitle", readableText(theme, theme.colors.inputLabel)},
            {"fieldLabel", readableText(theme, theme.colors.inputLabel)},
            {"error", textRoleColor(theme, TextRole::Error)},
            {"muted", mutedColor(theme)},
            {"link", textRoleColor(theme, TextRole::Accent)},
        };
        QList<QLabel*> labels;
        for (const auto& [role, color] : roles) {
            auto* label = new QLabel(QStringLiteral("Label in role '%1' HEH").arg(QLatin1String(role)), &themed.window);
            if (*role)
                label->setProperty("role", QLatin1String(role));
            layout->addWidget(label);
            labels << label;
        }
        auto* card = new QFrame(&themed.window);
        card->setProperty("role", QStringLiteral("card"));
        auto* inCard = new QVBoxLayout(card);
        inCard->addWidget(new QLabel(QStringLiteral("A card with a checkbox and a divider"), card));
        inCard->addWidget(new QCheckBox(QStringLiteral("Remember on this device"), card));
        auto* ticked = new QCheckBox(QStringLiteral("Keep after sign-out"), card);
        ticked->setChecked(true);
        inCard->addWidget(ticked);
        auto* divider = new QFrame(card);
        divider->setProperty("role", QStringLiteral("divider"));
        inCard->addWidget(divider);
        auto* row = new QHBoxLayout;
        for (const char* variant : {"", "danger", "text", "outlined"}) {
            auto* b = new QPushButton(*variant ? QLatin1String(variant) : QLatin1String("filled"), card);
            if (*variant)
                b->setProperty("variant", QLatin1String(variant));
            row->addWidget(b);
        }
        auto* disabled = new QPushButton(QStringLiteral("disabled"), card);
        disabled->setEnabled(false);
        row->addWidget(disabled);
        auto* eye = new QToolButton(card);
        eye->setProperty("variant", QStringLiteral("icon"));
        eye->setFont(iconFont(20));
        eye->setText(QString(QChar(MaterialIcon::visibility)));
        row->addWidget(eye);
        inCard->addLayout(row);
        layout->addWidget(card);
        themed.window.resize(640, 720);
        themed.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&themed.window));
        ThemedWindow::render(themed.window,
                             QStringLiteral("style-sample-") + QString::fromLatin1(QTest::currentDataTag()));

        for (qsizetype i = 0; i < labels.size(); ++i) {
            const QImage image = labels[i]->grab().toImage();
            QVERIFY2(showsColor(image, roles[i].second), roles[i].first);
        }
    }

    // setTextRole takes the colour from the theme of the window the widget is in, for controls the sheet's
    // roles do not cover (a check box, a tool button) as well as for labels.
    void setTextRoleTakesTheWindowTheme_data() { textRoles_data(); }

    void setTextRoleTakesTheWindowTheme()
    {
        QFETCH(bool, dark);
        const AppTheme theme = dark ? buildDarkTheme() : buildLightTheme();
        ThemedWindow themed(dark);
        const std::pair<TextRole, QColor> roles[] = {
            {TextRole::Muted, mutedColor(theme)},
            {TextRole::Accent, textRoleColor(theme, TextRole::Accent)},
            {TextRole::Error, textRoleColor(theme, TextRole::Error)},
            {TextRole::Success, successColor(theme)},
            {TextRole::Warning, textRoleColor(theme, TextRole::Warning)},
            {TextRole::Plain, theme.colors.text},
        };
        QList<QWidget*> widgets;
        for (const auto& [role, color] : roles) {
            QWidget* widget = role == TextRole::Error
                ? static_cast<QWidget*>(new QCheckBox(QStringLiteral("Delete all HEH"), &themed.window))
                : new QLabel(QStringLiteral("Text in a role HEH"), &themed.window);
            themed.window.layout()->addWidget(widget);
            setTextRole(widget, TextRole::Error); // a role taken back must not stay
            setTextRole(widget, role);
            widgets << widget;
        }
        themed.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&themed.window));
        for (qsizetype i = 0; i < widgets.size(); ++i)
            QVERIFY2(showsColor(widgets[i]->grab().toImage(), roles[i].second), qPrintable(QString::number(i)));
    }

    // Every text of the theme reads at 4.5:1 or more as drawn (WCAG AA for small text), in both themes: labels in
    // each role of the sheet and each text role, on the window and on a card, buttons of every variant (hovered
    // too), a field's text and the hints of empty fields.
    void everyTextReads_data() { textRoles_data(); }

    void everyTextReads()
    {
        QFETCH(bool, dark);
        ThemedWindow themed(dark);
        themed.button->hide();
        themed.field->hide();
        QLayout* layout = themed.window.layout();
        QList<QWidget*> texts;
        const auto addTo = [&texts](QWidget* parent, QLayout* into) {
            for (const char* role :
                 {"", "subtitle", "fieldLabel", "error", "muted", "link", "success", "sectionLabel"}) {
                auto* label = new QLabel(QStringLiteral("Role '%1' HEH").arg(QLatin1String(role)), parent);
                label->setProperty("role", QLatin1String(role));
                into->addWidget(label);
                texts << label;
            }
            for (const TextRole role :
                 {TextRole::Muted, TextRole::Accent, TextRole::Error, TextRole::Success, TextRole::Warning}) {
                auto* label = new QLabel(QStringLiteral("Text role %1 HEH").arg(int(role)), parent);
                setTextRole(label, role);
                into->addWidget(label);
                texts << label;
            }
            auto* row = new QHBoxLayout;
            for (const char* variant : {"", "danger", "text", "outlined"}) {
                auto* b = new QPushButton(QStringLiteral("Revoke HEH"), parent);
                b->setProperty("variant", QLatin1String(variant));
                b->setFocusPolicy(Qt::NoFocus);
                row->addWidget(b);
                texts << b;
            }
            into->addItem(row);
            // Empty fields with their hints.
            auto* hinted = new QLineEdit(parent);
            hinted->setPlaceholderText(QStringLiteral("Search hosts HEH"));
            auto* hintedBox = new QPlainTextEdit(parent);
            hintedBox->setPlaceholderText(QStringLiteral("Paste the key HEH"));
            hintedBox->setFixedHeight(60);
            for (QWidget* field : {static_cast<QWidget*>(hinted), static_cast<QWidget*>(hintedBox)}) {
                field->setObjectName(QStringLiteral("placeholder"));
                field->setFocusPolicy(Qt::NoFocus);
                into->addWidget(field);
                texts << field;
            }
        };
        addTo(&themed.window, layout);
        auto* card = new QFrame(&themed.window);
        card->setProperty("role", QStringLiteral("card"));
        addTo(card, new QVBoxLayout(card));
        layout->addWidget(card);
        auto* typed = new QLineEdit(QStringLiteral("typed HEH"), &themed.window);
        typed->setObjectName(QStringLiteral("typed"));
        typed->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(typed);
        texts << typed;
        themed.window.resize(900, 1300);
        themed.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&themed.window));

        const auto check = [&](QWidget* text, const QString& state) {
            // Inside the control's border, where its text is, in a picture of the whole window.
            const QImage shot = themed.window.grab().toImage();
            const qreal ratio = shot.devicePixelRatio();
            const QRect inside = QRect(text->mapTo(&themed.window, QPoint(0, 0)), text->size()).adjusted(3, 3, -3, -3);
            const double got =
                drawncontrast::drawnContrast(shot, QRect(inside.topLeft() * ratio, inside.size() * ratio));
            const QString what = QString::fromLatin1(text->metaObject()->className()) + u' ' + text->objectName() +
                u' ' + text->property("role").toString() + text->property("variant").toString() + u' ' +
                text->styleSheet() + u' ' + state + (text->parent() == card ? QStringLiteral(" on a card") : QString());
            QVERIFY2(got >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(what).arg(got, 0, 'f', 2)));
        };
        // The picture first, so that a failure leaves one to look at.
        ThemedWindow::render(themed.window,
                             QStringLiteral("text-contrast-") + QString::fromLatin1(QTest::currentDataTag()));
        for (QWidget* text : texts) {
            check(text, QStringLiteral("plain"));
            if (QTest::currentTestFailed())
                return;
        }
        // Hovered buttons: the washes and the darker fills.
        for (QWidget* text : texts) {
            if (!qobject_cast<QPushButton*>(text))
                continue;
            text->setAttribute(Qt::WA_UnderMouse, true);
            text->update();
            check(text, QStringLiteral("hovered"));
            text->setAttribute(Qt::WA_UnderMouse, false);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The interface and icon fonts are installed and the icons the views use are in the icon font.
    void fontsAreInstalled()
    {
        QString missing;
        QVERIFY2(interfaceFontsAvailable(&missing),
                 qPrintable(QStringLiteral("missing font families: %1: run scripts/install-deps.sh").arg(missing)));
        const QFontMetrics icons(iconFont(20));
        for (const char16_t icon : {MaterialIcon::visibility, MaterialIcon::visibilityOff, MaterialIcon::lock,
                                    MaterialIcon::close, MaterialIcon::contentPaste})
            QVERIFY2(icons.inFont(QChar(icon)), qPrintable(QString::number(icon, 16)));
        QCOMPARE(QFontInfo(interfaceFont(buildLightTheme())).family(), QStringLiteral("Inter"));
    }

    // A smaller or larger line of text keeps the unit its font was sized in: the theme's fonts are sized in pixels
    // (a point size read from them is -1), a widget's default font in points.
    void scaledFontKeepsTheUnit()
    {
        const QFont pixels = scaledFont(interfaceFont(buildDarkTheme()), 0.8);
        QCOMPARE(pixels.pixelSize(), 11);
        QCOMPARE(pixels.family(), interfaceFont(buildDarkTheme()).family());
        QFont ten;
        ten.setPointSizeF(10);
        QCOMPARE(scaledFont(ten, 1.25).pointSizeF(), 12.5);
        QCOMPARE(scaledFont(ten, 1.25).pixelSize(), -1);
    }
    // The font list the application starts with still has the icon font, and no web-font copy of it (a copy the
    // toolkit would decompress whole to draw the first icon).
    void fontListLeavesOutWebCopies()
    {
        QVERIFY(leaveOutWebFontCopies());
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Material Icons"));
        FcObjectSet* fields = FcObjectSetBuild(FC_FILE, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, pattern, fields);
        QStringList files;
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                files << QString::fromUtf8(reinterpret_cast<const char*>(file));
        }
        if (fonts)
            FcFontSetDestroy(fonts);
        FcObjectSetDestroy(fields);
        FcPatternDestroy(pattern);
        QVERIFY2(!files.isEmpty(), "no icon font: run scripts/install-deps.sh");
        for (const QString& file : std::as_const(files))
            QVERIFY2(!file.endsWith(QStringLiteral(".woff")) && !file.endsWith(QStringLiteral(".woff2")),
                     qPrintable(file));
        QVERIFY(QFontMetrics(iconFont(20)).inFont(QChar(MaterialIcon::close)));
    }

    // A view finds the theme of the nearest scope above it; a new theme reaches the window and its children.
    void scopeAppliesAndIsFound()
    {
        ThemedWindow themed(false);
        auto* child = new QCheckBox(QStringLiteral("Remember"), &themed.window);
        themed.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&themed.window));
        QCOMPARE(ThemeScope::themeOf(child).dark, false);
        QSignalSpy changed(themed.theme, &ThemeScope::themeChanged);
        themed.theme->setTheme(buildDarkTheme());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(ThemeScope::themeOf(child).dark, true);
        QCOMPARE(themed.window.palette().color(QPalette::Window), buildDarkTheme().colors.background);
        QCOMPARE(child->palette().color(QPalette::WindowText), buildDarkTheme().colors.text);

        QWidget lone;
        QCOMPARE(ThemeScope::nearest(&lone), nullptr);
        QCOMPARE(ThemeScope::themeOf(&lone).dark, false); // no scope: the light theme
    }
};

QTEST_MAIN(TestThemeStyle)
#include "tst_themestyle.moc"
