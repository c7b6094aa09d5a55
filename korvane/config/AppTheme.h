#pragma once

#include <QColor>
#include <QMarginsF>
#include <QString>

namespace korvane {

// The two visual themes, light and dark, as plain data. The widgets layer turns a theme into a QPalette and
// a style sheet; nothing here needs Qt Widgets. Both themes share one shape and differ only in their colours.

struct ThemeColors {
    friend bool operator==(const ThemeColors&, const ThemeColors&) = default;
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
    friend bool operator==(const ThemeTextStyle&, const ThemeTextStyle&) = default;
    double pointSize = 14;
    int weight = 400;
};

struct InputTheme {
    friend bool operator==(const InputTheme&, const InputTheme&) = default;
    qreal cornerRadius = 4;
    qreal borderWidth = 1;
    ThemeTextStyle label{13, 400};
    ThemeTextStyle hint{14, 400};
    QMarginsF contentPadding{12, 10, 12, 10};
    bool floatingLabel = true; // the label floats above the text once there is some, aligned at the start
};

struct ButtonTheme {
    friend bool operator==(const ButtonTheme&, const ButtonTheme&) = default;
    ThemeTextStyle text;
    QMarginsF padding;
    qreal cornerRadius = 0;
};

// The assistant panel's own colours, where the shared ones above have none that fits (config/AppTheme.cpp).
struct AssistantColors {
    QColor panel;      // the panel's backdrop, beside the terminal or as a sheet over it
    QColor field;      // the composer's input box
    QColor muted;      // authors, hints, an unchosen entry's icon, the send button while a reply is pending
    QColor onAccent;   // glyphs on the accent (the send button)
    QColor userBubble; // the user's bubble: the accent washed over the surface
    QColor codeBox;    // a code block's box (dark and translucent in both themes)
    QColor codeHead;   // its head bar
    QColor codeText;   // code and the texts and icons of the head bar
    QColor shadow;     // under the slash command menu
    QColor barrier;    // darkens the window under the slash command's confirmation

    friend bool operator==(const AssistantColors&, const AssistantColors&) = default;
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
    AssistantColors assistant;

    friend bool operator==(const AppTheme&, const AppTheme&) = default;
};

// The tones a badge, a status dot, a tinted icon or an icon button takes: what it says, which the widgets layer
// paints in the theme's colour for it (widgets/ThemeStyle.h, toneColor).
enum class Tone {
    Plain,    // the text colour
    Neutral,  // grey: nothing to note, a device offline
    Accent,   // the accent (indigo): the owner, a member not shared yet, the team's icon, a local forward
    Positive, // green: active, shared, an administrator, a step that worked, a running forward, a live session
    Success,  // the green of confirmations, readable as a text: a host or a device online
    Caution,  // amber: a vault still to set up, a forward or a session starting, a remote forward
    Error,    // the error colour: a failure, a removal, a session lost
    Danger,   // the error colour, readable as a text: a stop, a host offline, a dangerous choice
    Idle,     // slate grey: a forward stopped or stopping
    Violet,   // violet: a dynamic forward, told apart from the other kinds
};

AppTheme buildLightTheme();
AppTheme buildDarkTheme();

} // namespace korvane
