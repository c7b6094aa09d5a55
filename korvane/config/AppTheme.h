#pragma once

#include <QColor>
#include <QMarginsF>
#include <QString>

namespace korvane {

// The two visual themes, light and dark, as plain data. The widgets layer turns a theme into a QPalette and
// a style sheet; nothing here needs Qt Widgets. Both themes share one shape and differ only in their colours.

struct ThemeColors {
    QColor accent; // primary and secondary colour, focus, filled and text buttons
    QColor error;
    QColor background; // the window
    QColor surface;    // surfaces and cards
    QColor border;     // borders and dividers
    QColor inputFill;
    QColor inputLabel;
    QColor inputHint;
    QColor text;
    QColor onPrimary;   // text on the accent and on the error colour
    QColor onSecondary; // text on the secondary accent
    QColor onSurface;
};

// A text style: size in points and weight (QFont::Weight values).
struct ThemeTextStyle {
    double pointSize = 14;
    int weight = 400;
};

struct InputTheme {
    qreal cornerRadius = 4;
    qreal borderWidth = 1;
    ThemeTextStyle label{13, 400};
    ThemeTextStyle hint{14, 400};
    QMarginsF contentPadding{12, 10, 12, 10};
    bool floatingLabel = true; // the label floats above the text once there is some, aligned at the start
};

struct ButtonTheme {
    ThemeTextStyle text;
    QMarginsF padding;
    qreal cornerRadius = 0;
};

struct AppTheme {
    bool dark = false;
    QString fontFamily; // the interface font
    ThemeColors colors;
    InputTheme input;
    ButtonTheme filledButton; // accent background, onPrimary text
    ButtonTheme textButton;   // accent text, no background
    ButtonTheme outlinedButton;
    qreal cardCornerRadius = 8;
    qreal cardBorderWidth = 1;
};

// The tones a badge, a tinted icon or an icon button takes: what it says, which the widgets layer paints in the
// theme's colour for it (widgets/ThemeStyle.h, toneColor).
enum class Tone {
    Plain,    // the text colour
    Neutral,  // grey: nothing to note
    Accent,   // the accent: the owner, a member not shared yet, the team's icon
    Positive, // green: active, shared, an administrator, a step that worked
    Caution,  // amber: a vault still to set up
    Error,    // the error colour: a failure, a removal
};

AppTheme buildLightTheme();
AppTheme buildDarkTheme();

} // namespace korvane
