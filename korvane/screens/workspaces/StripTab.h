#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

namespace korvane {

// One tab of either strip: an icon, the label cut with an ellipsis, and optionally a small close button; between
// `minWidth` and `maxWidth` wide. The active tab has a filled background and a 2 px underline in the accent
// colour. A click (or Enter/Space) emits tapped; a released secondary click (or the Menu key, Shift+F10) emits
// menuRequested at the pointer (or below the tab). Readers meet it as a page tab, selected while active, whose
// Press is tapped and ShowMenu its menu.
class StripTab : public QWidget {
    Q_OBJECT
public:
    StripTab(char16_t icon, int minWidth, int maxWidth, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setActive(bool active);
    void setDark(bool dark);
    // Adds the close button (or changes it): `enabled` false draws it at 35 % opacity and makes it do nothing.
    void setCloseButton(const QString& accessibleName, const QString& toolTip, bool enabled);

    QString label() const { return _labelText; }
    bool isActive() const { return _active; }
    // The close button, or null without one.
    QToolButton* closeButton() const { return _close; }

signals:
    void tapped();
    void closeClicked();
    void menuRequested(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _restyle();
    void _elide();

    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    QToolButton* _close = nullptr;
    QString _labelText;
    int _minWidth;
    int _maxWidth;
    bool _active = false;
    bool _dark = false;
    bool _closeEnabled = true;
};

} // namespace korvane
