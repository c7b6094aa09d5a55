#pragma once

#include "providers/teams/access/GrantDialogRules.h"

#include <QFrame>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace korvane {

class AppLocalizations;
class ElidedLabel;

// One policy group of the grant dialogs: a bordered box with the title (semibold) above the one-line summary
// (cut with an ellipsis) and, at the right, the outlined "Configure" button; optionally a note under them
// (what the host does differently). The whole row shows its tooltip text after the pointer rests on it for
// 350 ms. The button is named "Configure <title>" for screen readers.
class AccessSummaryRow : public QFrame {
    Q_OBJECT
public:
    AccessSummaryRow(const QString& title, QWidget* parent);

    void show(const QString& summary, const QString& tooltip, const std::optional<QString>& note = std::nullopt);
    QString title() const;
    QString summary() const;
    QString note() const;

signals:
    void configure();

protected:
    bool event(QEvent* event) override;

private:
    QLabel* _title = nullptr;
    ElidedLabel* _summary = nullptr;
    QLabel* _note = nullptr;
    QPushButton* _configure = nullptr;
    QTimer* _hover = nullptr;
    QString _tooltip;
};

// The small label above a field of the grant dialogs.
QLabel* grantFieldLabel(const QString& text, QWidget* parent);
// "App Role" and "Server Privilege" side by side, each a caption over a drop-down named "<prefix>-role" and
// "<prefix>-privilege"; the roles filled from `roles`, the privileges left to the dialog (they follow the host).
QHBoxLayout* roleAndPrivilegeRow(const QList<RoleChoice>& roles, const QString& prefix, QWidget* parent,
                                 QComboBox** roleBox, QComboBox** privilegeBox);
// A wrapped plain-text note: red for `danger`, muted otherwise. Hidden while its text is none.
QLabel* grantNote(bool danger, QWidget* parent);
// A wrapped note in the warning colour (what a choice does that the administrator may not expect).
QLabel* grantWarning(QWidget* parent);
void showGrantNote(QLabel* note, const std::optional<QString>& text);
// The member's vault key as the owner compares it: "Member key" and the fingerprint (selectable), and the
// line that says where the member sees theirs; "unreadable" in red when the service sent no usable key.
QWidget* memberKeyBox(const std::optional<QString>& fingerprint, QWidget* parent);
// "Your vault key: SHA256:..." of the team detail header; the same form the member key box shows.
QString ownKeyLine(const std::optional<QString>& fingerprint, const AppLocalizations& t);

} // namespace korvane
