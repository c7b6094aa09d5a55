/*
 * Assembles a caption, a control and an error line into one column, with an optional eye button
 * beside the control. Both constructors go through _build, which creates the shared parts; only
 * the text-field constructor fills _edit, so the methods test _edit and _eye before using them.
 * labelledFieldRow sets several fields side by side and moves their error lines into a column of
 * its own.
 */
#include "widgets/common/LabelledField.h"

#include "widgets/ThemeStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Sends Enter in a line edit out as `submitted` of its field.
class EnterFilter : public QObject {
public:
    // The field is also the filter's parent, so the filter dies with it and _field stays valid
    // throughout.
    EnterFilter(LabelledField* field)
        : QObject(field)
        , _field(field)
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Key_Return is the main key, Key_Enter the one on the keypad.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                emit _field->submitted();
                // Consumes the key: the line edit does not see it, so it emits no returnPressed
                // and a dialog's default button is not triggered.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    LabelledField* _field;
};

} // namespace

LabelledField::LabelledField(const QString& objectName, bool masked, bool eyeButton, QWidget* parent)
    : QWidget(parent)
    , _masked(masked)
{
    _edit = new QLineEdit(this);
    _edit->setObjectName(objectName + QStringLiteral("-edit"));
    _edit->installEventFilter(new EnterFilter(this));
    _build(objectName, _edit, eyeButton);
    // Must follow _build, which creates the eye: this call masks the text and gives the eye its
    // first icon.
    setShown(false);
}

LabelledField::LabelledField(const QString& objectName, QWidget* field, QWidget* parent)
    : QWidget(parent)
{
    field->setParent(this);
    // _edit and _eye stay null here, so setTexts ignores the hint and setShown has no effect.
    _build(objectName, field, false);
}

void LabelledField::_build(const QString& objectName, QWidget* field, bool eyeButton)
{
    setObjectName(objectName);
    _field = field;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::PlainText);
    _label->setProperty("role", QStringLiteral("fieldLabel"));
    _label->setBuddy(field);
    column->addWidget(_label);
    if (eyeButton) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(field, 1);
        _eye = new QToolButton(this);
        _eye->setObjectName(objectName + QStringLiteral("-eye"));
        _eye->setProperty("variant", QStringLiteral("icon"));
        _eye->setFocusPolicy(Qt::StrongFocus);
        _eye->setFont(iconFont(20));
        row->addWidget(_eye);
        column->addLayout(row);
    } else {
        column->addWidget(field);
    }
    _error = new QLabel(this);
    _error->setObjectName(objectName + QStringLiteral("-error"));
    _error->setTextFormat(Qt::PlainText);
    _error->setProperty("role", QStringLiteral("error"));
    _error->setWordWrap(true);
    // A hidden widget takes no room in a layout, so no gap is left while there is no error.
    _error->hide();
    column->addWidget(_error);
}

void LabelledField::setTexts(const QString& label, const QString& hint)
{
    _label->setText(label);
    _field->setAccessibleName(label);
    if (_edit)
        _edit->setPlaceholderText(hint);
}

void LabelledField::setShown(bool shown)
{
    if (_edit && _masked)
        _edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    if (_eye)
        _eye->setText(QString(QChar(shown ? MaterialIcon::visibilityOff : MaterialIcon::visibility)));
}

void LabelledField::setError(const std::optional<QString>& error)
{
    _error->setText(error.value_or(QString()));
    // Presence decides, not length: an empty string still shows an empty line, while nullopt
    // clears the text and hides it.
    _error->setVisible(error.has_value());
    _field->setAccessibleDescription(error.value_or(QString()));
}

void LabelledField::placeErrorLineIn(QBoxLayout* layout)
{
    // `this->` is needed because the parameter hides the method of the same name.
    this->layout()->removeWidget(_error);
    layout->addWidget(_error);
}

void LabelledField::placeEyeAfter(QWidget* last)
{
    // Qt orders only widgets of the same window, so call this once the form is assembled.
    if (_eye)
        QWidget::setTabOrder(last, _eye);
}

QWidget* labelledFieldRow(std::initializer_list<std::pair<LabelledField*, int>> fields, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    column->addLayout(line);
    for (const auto& [field, stretch] : fields) {
        field->setParent(row);
        // Top alignment keeps the captions level when the fields differ in height.
        line->addWidget(field, stretch, Qt::AlignTop);
    }
    // A second pass, after the line is in the column, so that the errors stand below it in field
    // order.
    for (const auto& entry : fields)
        entry.first->placeErrorLineIn(column);
    return row;
}

} // namespace korvane
