#pragma once
// The phone key bar below an SSH terminal and its commands sheet (keys the on-screen keyboard lacks, with
// sticky Ctrl, Alt, Shift and Fn). Only the tab layout of a phone builds them (isPhoneLayout in
// providers/tabs/PhoneKeys.h); a desktop never shows them.
//
// Wiring in the tab view:
//   bar->rawBytes        -> session.writeTerminalInput(bytes, typed): the same path as keyboard input
//   bar->sheetOpening    -> set the tab's "sheet open" flag, controller.unfocus()
//   bar->sheetClosed     -> clear it, give the focus back (PhoneFocusGate, forced)

#include "providers/tabs/PhoneKeys.h"

#include <QByteArray>
#include <QDialog>
#include <QFrame>
#include <QList>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QToolButton;

namespace korvane {

class PhoneKeyBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int sheetDelayMs = 180;

    explicit PhoneKeyBar(QWidget* parent = nullptr);

    // The keys from left to right, "⋯" last.
    const QList<QToolButton*>& keys() const { return _keys; }

    // The "⋯" key: hides the on-screen keyboard, waits a moment, shows the commands sheet and sends the key
    // chosen there. Completes when the sheet has closed.
    QCoro::Task<> openCommandsSheet();

signals:
    void rawBytes(const QByteArray& bytes);
    void sheetOpening();
    void sheetClosed();

private:
    QList<QToolButton*> _keys;
};

// The commands sheet: modifier toggles, the armed line and the letter, digit and arrow keys. Every key press
// closes it with that key's bytes under the modifiers; the modifiers start clear for every sheet.
class CommandsSheet : public QDialog {
    Q_OBJECT
public:
    explicit CommandsSheet(QWidget* parent = nullptr);

    const SheetModifiers& modifiers() const { return _modifiers; }
    QPushButton* toggle(const QString& name) const;
    QPushButton* key(const QString& section, const QString& label) const;
    QLabel* armedLine() const { return _armed; }
    // The bytes of the key that closed the sheet; none when it was dismissed.
    const std::optional<QByteArray>& chosen() const { return _chosen; }

signals:
    // Emitted once by a key press, before the sheet closes.
    void keyChosen(const QByteArray& bytes);

private:
    void _fire(const SheetKey& key);
    void _refreshArmed();

    SheetModifiers _modifiers;
    QList<QPushButton*> _toggles;
    QList<QPushButton*> _keyButtons;
    QLabel* _armed = nullptr;
    std::optional<QByteArray> _chosen;
};

// Shows a commands sheet at the bottom of the window of `context` and answers the bytes chosen, or none when it
// was dismissed (or the window went away).
QCoro::Task<std::optional<QByteArray>> showCommandsSheet(QWidget* context);

} // namespace korvane
