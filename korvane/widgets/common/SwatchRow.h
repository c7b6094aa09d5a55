#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QPushButton;

namespace korvane {

// The eight colour swatches; the chosen one has a ring. Arrow keys and Space choose with the keyboard, a reader by
// a swatch's Toggle.
class SwatchRow : public QWidget {
    Q_OBJECT
public:
    explicit SwatchRow(QWidget* parent);
    void setCurrent(const QString& color);

signals:
    void chosen(QString color);

private:
    QList<QPushButton*> _buttons;
};

} // namespace korvane
