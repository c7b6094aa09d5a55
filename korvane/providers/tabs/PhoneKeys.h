#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace korvane {

// The keys a phone's on-screen keyboard lacks: the quick-key bar below an SSH terminal and the commands sheet
// with sticky modifiers. Both produce raw bytes for the tab's input path, treated like keyboard input.

// Whether the key bar is shown: a phone platform (iOS, Android) and a window narrower than 700. The desktop
// build never reports a phone platform; views and tests can force the flag.
bool isPhoneLayout(bool phonePlatform, int windowWidth);
// Whether this build runs on iOS or Android (never on the desktop platforms).
bool isPhonePlatform();

// A key of the bar; `bytes` is none for "⋯", which opens the commands sheet.
struct QuickKey {
    QString label;
    std::optional<QByteArray> bytes;
    QString accessibleName;
};
// "^C", "Esc", "Tab", "↑", "↓", "⏎", "⋯" from left to right.
const QList<QuickKey>& quickKeys();

enum class SheetKeyKind { letter, digit, arrow };

struct SheetKey {
    QString label;
    QByteArray bytes;
    SheetKeyKind kind;
};
const QList<SheetKey>& sheetLetters(); // "a" .. "z"
const QList<SheetKey>& sheetDigits();  // "0" .. "9"
const QList<SheetKey>& sheetArrows();  // "←", "↓", "↑", "→"

// The sticky modifiers of one opened sheet; all clear whenever a sheet opens.
struct SheetModifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool fn = false;

    bool any() const { return ctrl || alt || shift || fn; }
    // The names of the set flags joined with " + ", in the order Ctrl, Alt, Shift, Fn.
    QString armedLabel() const;
};

// The bytes of a sheet key under the modifiers: Fn turns a digit into F1..F10 (0 is F10) and wins over Ctrl
// and Shift; Ctrl masks a letter to its control code and maps digits 2..8 to their control bytes; Shift gives
// upper-case letters, the shifted digits of a US keyboard and ESC [ 1 ; 2 arrows; Alt puts ESC in front.
QByteArray composeSheetKey(const SheetKey& key, const SheetModifiers& modifiers);

// When a phone tab gives the keyboard focus back to its terminal: never while the commands sheet is open or
// on a desktop platform; at most once per 750 ms unless forced; not while a request is pending (it ends when
// the next frame has been drawn).
class PhoneFocusGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds minInterval{750};

    // True when the focus should be requested now; the request is then pending until frameDone().
    bool request(bool phonePlatform, bool sheetOpen, Clock::time_point now, bool force = false);
    void frameDone() { _pending = false; }
    bool pending() const { return _pending; }

private:
    bool _pending = false;
    std::optional<Clock::time_point> _last;
};

} // namespace korvane
