#pragma once

#include <QAbstractButton>
#include <QString>

namespace korvane {

// The glyph (a Material icon code point) of a command restriction category; "Custom Commands" shares the
// Shells icon, any other name gets a generic one.
char16_t commandRestrictionIcon(const QString& category);

// One card of the Command Restrictions dialog: the category's icon in a small square box, its title on one
// line, the subtitle (commandRestrictionCardSubtitle), a status icon (amber while active, muted otherwise, a
// different glyph each) and a chevron. Active: accent border 1.5 wide and an accent-tinted icon box. Clicking
// (or Space/Enter) emits clicked(); the dialog ignores it while restrictions are off.
class CommandRestrictionCard : public QAbstractButton {
    Q_OBJECT
public:
    CommandRestrictionCard(const QString& title, int blocked, int total, bool enabled, QWidget* parent);

    void setCounts(int blocked, int total, bool enabled);
    QString subtitle() const;
    bool active() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString _title;
    int _blocked;
    int _total;
    bool _enabled;
};

} // namespace korvane
