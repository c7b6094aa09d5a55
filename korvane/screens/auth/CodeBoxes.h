#pragma once

#include <QLineEdit>
#include <QList>
#include <QWidget>

class QMenu;

namespace korvane {

class CodeBoxes;

// One box of the row: its context menu starts with the row's own "Paste"; Enter asks the row to complete.
class CodeBox : public QLineEdit {
    Q_OBJECT
public:
    CodeBox(CodeBoxes* row, int index);
    int index() const { return _index; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A click selects the box's digit, so that Backspace or a typed digit replaces it wherever the click fell.
    void mousePressEvent(QMouseEvent* event) override;

private:
    CodeBoxes* _row;
    int _index;
};

// The row of six one-digit boxes shared by the registration code, the second factor and the password-reset code.
//
//   - a box keeps digits only; a change that leaves two or more digits in a box (a paste, or a digit typed
//     into a box that holds one) spreads them over the row from the first box on (fill);
//   - otherwise a digit typed moves the focus to the next box, a digit deleted to the previous one;
//   - once all six hold a digit the row emits `filled` (the screen moves the focus out of the row);
//   - Enter in a box emits `completed` when all six hold a digit and the row is enabled;
//   - the context menu of a box lists the own "Paste" first (the clipboard's text, through fill), then the
//     toolkit's items without its own paste.
class CodeBoxes : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCount = 6;

    explicit CodeBoxes(const QString& objectName, QWidget* parent = nullptr);

    // The six texts joined in order.
    QString code() const;
    bool isComplete() const { return code().size() == kCount; }
    CodeBox* box(int index) const { return _boxes.at(index); }
    void clear();
    // Removes every non-digit; when digits are left, box i gets digit i (of the first six) or nothing, the
    // focus goes to the box after the last filled one (the last box when all are filled), and a full row
    // emits `filled`.
    void fill(const QString& text);
    // The box's context menu as it pops up (the caller owns it).
    QMenu* contextMenuFor(CodeBox* box);
    // Sets the accessible names: "<name> 1" ... "<name> 6", and the "Paste" entry's text.
    void setTexts(const QString& name, const QString& pasteLabel);
    void focusFirst();

signals:
    void completed();
    void filled();

private:
    friend class CodeBox;
    void _edited(int index, const QString& text);
    void _setText(int index, const QString& text);

    QList<CodeBox*> _boxes;
    QStringList _texts; // the text of each box after its last change
    QString _pasteLabel = QStringLiteral("Paste");
    bool _filling = false;
};

} // namespace korvane
