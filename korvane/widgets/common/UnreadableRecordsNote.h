#pragma once

#include <QWidget>

class QLabel;

namespace korvane {

// The line a record list shows above its records while some of the account's records could not be read and
// are left out of it (the holders' unreadable rows): "2 record(s) from your account could not be read and are
// not shown." The whole note, margins included, is hidden while there are none. Its text is also its
// accessible name, so a screen reader reads it with the list. The text follows the interface language and the
// colours the theme each time the count is set and when the palette changes.
class UnreadableRecordsNote : public QWidget {
    Q_OBJECT
public:
    explicit UnreadableRecordsNote(QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return _count; }
    QString text() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void _show();

    QLabel* _text = nullptr;
    int _count = 0;
};

} // namespace korvane
