#pragma once

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>

class QAbstractButton;

namespace korvane {

// The add menu of the tab strip: a pop-up 30 px below its button with three entries, each 72 by 360 px with
// an icon, a title and a description: "Open Local Terminal", "Open SSH", "Open SFTP" ("workspace-add-<action>"
// with action localTerminal, ssh, sftp). Up and Down move between them, Enter or a click runs one, Escape or a
// click outside closes. Opened from a button, readers meet it as that button's menu (PopupMenuAccess.h).
class WorkspaceAddMenu : public QFrame {
    Q_OBJECT
public:
    struct Entry {
        QString action; // "localTerminal", "ssh", "sftp"
        char16_t icon;
        QString title;
        QString description;
        std::function<void()> run;
    };

    WorkspaceAddMenu(QList<Entry> entries, bool dark, QWidget* anchor);
    // Opens it 30 px below the top of `anchor`, focused on the first entry.
    void popupBelow(QWidget* anchor);

    QList<QAbstractButton*> entries() const { return _buttons; }
    // The menu open at the moment, if any.
    static WorkspaceAddMenu* current();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<QAbstractButton*> _buttons;
};

} // namespace korvane
