/*
 * Spreads a numeric code over a row of single-digit boxes that behave like one field. A user's
 * edit in a box goes to the row, which drops other characters, moves the focus and hands two or
 * more digits to the same filling step the paste entry uses. The row keeps its own copy of each
 * box's text, to tell a real change from a rejected character. It emits filled when an edit or a
 * paste leaves the row complete, and completed when Enter is pressed on a complete row.
 */
#include "screens/auth/CodeBoxes.h"

#include "widgets/common/PopupPlacement.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>

namespace korvane {

namespace {

// Accepts ASCII 0 to 9 only, so digits of other scripts are dropped too: "12-3 4" becomes "1234".
QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    return digits;
}

} // namespace

CodeBox::CodeBox(CodeBoxes* row, int index)
    : QLineEdit(row)
    , _row(row)
    , _index(index)
{
    // Reads the row's object name, so the row must be named before its boxes are made.
    setObjectName(row->objectName() + QStringLiteral("-") + QString::number(index + 1));
    setAlignment(Qt::AlignCenter);
    setInputMethodHints(Qt::ImhDigitsOnly);
    setMinimumWidth(36);
    setMaximumWidth(56);
    QFont large = font();
    large.setPixelSize(22);
    setFont(large);
    setProperty("role", QStringLiteral("codeBox"));
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { _row->_edited(_index, text); });
}

void CodeBox::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = _row->contextMenuFor(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    popupMenu(menu, event->globalPos(), this);
    event->accept();
}

void CodeBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter is consumed even when the row is disabled or incomplete, so neither the line edit
        // nor a parent widget acts on it.
        if (_row->isEnabled() && _row->isComplete())
            emit _row->completed();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CodeBox::mousePressEvent(QMouseEvent* event)
{
    QLineEdit::mousePressEvent(event);
    // Selected after the base class has placed the cursor, which would clear the selection; the
    // next digit typed then replaces the old one.
    if (event->button() == Qt::LeftButton)
        selectAll();
}

CodeBoxes::CodeBoxes(const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (int i = 0; i < kCount; ++i) {
        auto* box = new CodeBox(this, i);
        _boxes.append(box);
        _texts.append(QString());
        row->addWidget(box);
    }
    setFocusProxy(_boxes.first());
}

QString CodeBoxes::code() const
{
    // An empty box adds nothing, so boxes 1, empty, 3 give "13" and the gap does not show.
    QString joined;
    for (const CodeBox* box : _boxes)
        joined += box->text();
    return joined;
}

void CodeBoxes::clear()
{
    for (int i = 0; i < kCount; ++i)
        _setText(i, QString());
}

void CodeBoxes::focusFirst()
{
    _boxes.first()->setFocus(Qt::OtherFocusReason);
}

void CodeBoxes::setTexts(const QString& name, const QString& pasteLabel)
{
    _pasteLabel = pasteLabel;
    for (int i = 0; i < kCount; ++i)
        _boxes[i]->setAccessibleName(QStringLiteral("%1 %2").arg(name).arg(i + 1));
}

void CodeBoxes::_setText(int index, const QString& text)
{
    _filling = true;
    // The stored copy changes together with the box, since _edited compares the next input with
    // it.
    _texts[index] = text;
    _boxes[index]->setText(text);
    _boxes[index]->setCursorPosition(text.size());
    _filling = false;
}

// Always starts at the first box. Surplus digits are cut, boxes beyond the last digit are emptied,
// and text without digits leaves the row as it was.
void CodeBoxes::fill(const QString& text)
{
    const QString digits = digitsOf(text).left(kCount);
    if (digits.isEmpty())
        return;
    for (int i = 0; i < kCount; ++i)
        _setText(i, i < digits.size() ? QString(digits.at(i)) : QString());
    // Three digits put the focus on the fourth box; a full code keeps it on the last.
    _boxes[std::min<int>(digits.size(), kCount - 1)]->setFocus(Qt::OtherFocusReason);
    if (digits.size() == kCount)
        emit filled();
}

void CodeBoxes::_edited(int index, const QString& text)
{
    if (_filling)
        return;
    const QString digits = digitsOf(text);
    if (digits.size() >= 2) {
        fill(digits);
        return;
    }
    if (digits != text) {
        // Typing "a" after a 5 gives "5a", whose digits equal the stored "5": the box is restored
        // and the focus stays. Replacing a selected 5 with "a" empties the box and carries on
        // below.
        const bool unchanged = digits == _texts[index];
        _setText(index, digits); // other characters are dropped as they are typed
        if (unchanged)
            return; // only letters came in: nothing changed
    }
    // A digit moves the focus forward and an emptied box moves it back; at either end of the row
    // it stays.
    _texts[index] = digits;
    if (!digits.isEmpty() && index < kCount - 1)
        _boxes[index + 1]->setFocus(Qt::OtherFocusReason);
    else if (digits.isEmpty() && index > 0)
        _boxes[index - 1]->setFocus(Qt::OtherFocusReason);
    if (isComplete())
        emit filled();
}

// Swaps the standard paste entry for one that fills the whole row. The caller has to see to the
// menu's deletion, as contextMenuEvent does with WA_DeleteOnClose.
QMenu* CodeBoxes::contextMenuFor(CodeBox* box)
{
    QMenu* menu = box->createStandardContextMenu();
    menu->setObjectName(QStringLiteral("code-box-menu"));
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QStringLiteral("edit-paste"))
            menu->removeAction(action);
    }
    auto* paste = new QAction(_pasteLabel, menu);
    paste->setObjectName(QStringLiteral("code-paste"));
    connect(paste, &QAction::triggered, this, [this, menu] {
        menu->close();
        fill(QApplication::clipboard()->text());
    });
    const QList<QAction*> actions = menu->actions();
    menu->insertAction(actions.isEmpty() ? nullptr : actions.first(), paste);
    return menu;
}

} // namespace korvane
