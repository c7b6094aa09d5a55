#pragma once
// The painted buttons of the assistant's composer: a pill-shaped menu face (a glyph or a progress circle, a
// text cut with an ellipsis at a maximum width, a down-chevron) and the round send button. Both take the
// keyboard focus (Space opens the menu or presses the button) and carry their text as accessible name.

#include "config/AppTheme.h"

#include <QToolButton>

namespace korvane {

class AiFaceButton : public QToolButton {
    Q_OBJECT
public:
    enum class Look {
        pill,  // accent text and glyph on an accent tint, rounded ends (the approval mode)
        plain, // muted text, no fill (the model)
        round, // a filled circle with a glyph (send)
    };

    AiFaceButton(Look look, QWidget* parent = nullptr);

    // The theme it paints in (the composer passes the one it is in).
    void setTheme(const AppTheme& theme);
    void setGlyph(char16_t glyph);
    void setFaceText(const QString& text);
    void setMaxFaceWidth(int width);
    void setChevron(bool chevron);
    // A shrinkable face may be laid out narrower than its text, which is then elided (the model); the others
    // never are (the approval mode).
    void setShrinkable(bool shrinkable);
    // A progress circle instead of the glyph, turned by `angle` degrees (a negative angle: no circle).
    void setProgress(int angle);

    QString faceText() const { return _text; }
    // The text as drawn, after eliding.
    QString shownText() const;
    bool showsProgress() const { return _progress >= 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _fixedWidth() const;
    // The text's width within an outer width (the button's, or at most the face's maximum).
    int _textWidth(int outer) const;

    Look _look;
    AppTheme _theme;
    char16_t _glyph = 0;
    QString _text;
    int _maxWidth = 10000;
    bool _chevron = false;
    bool _shrinkable = false;
    int _progress = -1;
};

} // namespace korvane
