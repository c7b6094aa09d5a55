#pragma once

#include <QString>
#include <QWidget>

#include <initializer_list>
#include <optional>
#include <utility>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace korvane {

// A labelled field: a small caption above the field and, below it, an error line that shows only while there is
// an error. The caption is the field's buddy and its accessible name; the field's accessible description carries
// the error. The field is a text field (a hint inside it; a masked one shows "•" for each character; with
// `eyeButton`, a trailing icon button beside it toggles masking: the caller connects it and sets its tooltip),
// or any other control handed in (a drop-down).
class LabelledField : public QWidget {
    Q_OBJECT
public:
    LabelledField(const QString& objectName, bool masked, bool eyeButton, QWidget* parent = nullptr);
    // A caption and error line around `field`, which the labelled field takes over.
    LabelledField(const QString& objectName, QWidget* field, QWidget* parent = nullptr);

    // The text field; none when the labelled field was built around another control.
    QLineEdit* edit() const { return _edit; }
    QWidget* field() const { return _field; }
    QToolButton* eye() const { return _eye; }
    QLabel* label() const { return _label; }
    QLabel* errorLine() const { return _error; }
    // Sets the caption (also the accessible name) and the hint.
    void setTexts(const QString& label, const QString& hint = QString());
    // Masked or shown; the eye shows the icon of the current state.
    void setShown(bool shown);
    // Shows the error line with `error` (plain text), or hides it.
    void setError(const std::optional<QString>& error);
    // Moves the error line out of the field into `layout` (whose widget becomes its parent); setError keeps
    // showing it there.
    void placeErrorLineIn(QBoxLayout* layout);
    // Puts the eye after `last` in the tab order (the form's last button), so that Tab leads from this field
    // straight to the next one.
    void placeEyeAfter(QWidget* last);

signals:
    // Enter pressed in the text field.
    void submitted();

private:
    void _build(const QString& objectName, QWidget* field, bool eyeButton);

    QLabel* _label = nullptr;
    QWidget* _field = nullptr;
    QLineEdit* _edit = nullptr;
    QToolButton* _eye = nullptr;
    QLabel* _error = nullptr;
    bool _masked = false;
};

// Labelled fields side by side in one row, each with its horizontal stretch, their error lines below the whole row
// and as wide as it: a long error never wraps inside a narrow field nor moves the captions and fields beside it.
QWidget* labelledFieldRow(std::initializer_list<std::pair<LabelledField*, int>> fields, QWidget* parent);

} // namespace korvane
