#pragma once

#include "widgets/common/LabelledField.h"

#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <exception>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace korvane {

// The frame of the sign-in, password-reset and vault screens: the content centred in the window and scrolled
// when it does not fit. In a window at least kNarrowWindowWidth (config/WindowWidths.h) wide the content sits in a
// card of a fixed width with a rounded border; narrower, it takes the window's whole width without a card, on the
// plain background.
class AuthFrame : public QWidget {
    Q_OBJECT
public:
    AuthFrame(int cardWidth, QWidget* parent = nullptr);

    // Where the screen puts its content, top to bottom.
    QVBoxLayout* content() const { return _content; }
    QFrame* card() const { return _card; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _applyWidth();

    QScrollArea* _scroll = nullptr;
    QHBoxLayout* _row = nullptr;
    QFrame* _card = nullptr;
    QVBoxLayout* _content = nullptr;
    int _cardWidth;
    bool _narrow = false;
};

// The product logo (48 by 48), the product name and a subtitle, centred; the caller sets the subtitle.
struct AuthHeader {
    explicit AuthHeader(QWidget* parent);
    QWidget* widget = nullptr;
    QLabel* name = nullptr;
    QLabel* subtitle = nullptr;
};

// A centred label of the given role ("error", "success", "muted"), wrapping, plain text.
QLabel* makeMessageLabel(const QString& objectName, const QString& role, QWidget* parent);
// A push button of the given variant ("" for the filled look) that takes the card's whole width.
QPushButton* makeWideButton(const QString& objectName, const QString& variant, QWidget* parent);
// A centred text-only button, as a link.
QPushButton* makeLinkButton(const QString& objectName, QWidget* parent);

// Re-applies the style sheet to `widget` after one of its role or variant properties changed.
void repolish(QWidget* widget);

} // namespace korvane
