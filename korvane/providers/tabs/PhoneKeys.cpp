/*
 * Supplies the byte sequences behind a phone's extra terminal keys and limits how often focus is
 * asked back. The key tables are built on first use and then shared by reference. A sheet key goes
 * with the current modifiers into composeSheetKey, which changes a copy and leaves the table
 * alone. PhoneFocusGate keeps its own state and relies on its caller to report the drawn frame.
 */
#include "providers/tabs/PhoneKeys.h"

#include <QStringList>
#include <QSysInfo>

namespace korvane {

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Both ends are included, so 'a' to 'z' gives 26 keys. `last` must be below the largest char
// value, since ++c has to step past it to end the loop.
QList<SheetKey> range(char first, char last, SheetKeyKind kind)
{
    QList<SheetKey> out;
    for (char c = first; c <= last; ++c)
        out.append(SheetKey{QString(QLatin1Char(c)), QByteArray(1, c), kind});
    return out;
}

} // namespace

bool isPhonePlatform()
{
    const QString os = QSysInfo::productType();
    return os == QLatin1String("android") || os == QLatin1String("ios");
}

bool isPhoneLayout(bool phonePlatform, int windowWidth)
{
    return phonePlatform && windowWidth < 700;
}

const QList<QuickKey>& quickKeys()
{
    static const QList<QuickKey> keys{
        {QStringLiteral("^C"), bytes({3}), QStringLiteral("Control C")},
        {QStringLiteral("Esc"), bytes({27}), QStringLiteral("Escape")},
        {QStringLiteral("Tab"), bytes({9}), QStringLiteral("Tab")},
        {QStringLiteral("↑"), bytes({27, 91, 65}), QStringLiteral("Arrow up")},
        {QStringLiteral("↓"), bytes({27, 91, 66}), QStringLiteral("Arrow down")},
        {QStringLiteral("⏎"), bytes({13}), QStringLiteral("Enter")},
        {QStringLiteral("⋯"), std::nullopt, QStringLiteral("More keys")},
    };
    return keys;
}

const QList<SheetKey>& sheetLetters()
{
    static const QList<SheetKey> keys = range('a', 'z', SheetKeyKind::letter);
    return keys;
}

const QList<SheetKey>& sheetDigits()
{
    static const QList<SheetKey> keys = range('0', '9', SheetKeyKind::digit);
    return keys;
}

const QList<SheetKey>& sheetArrows()
{
    static const QList<SheetKey> keys{
        {QStringLiteral("←"), bytes({27, 91, 68}), SheetKeyKind::arrow},
        {QStringLiteral("↓"), bytes({27, 91, 66}), SheetKeyKind::arrow},
        {QStringLiteral("↑"), bytes({27, 91, 65}), SheetKeyKind::arrow},
        {QStringLiteral("→"), bytes({27, 91, 67}), SheetKeyKind::arrow},
    };
    return keys;
}

QString SheetModifiers::armedLabel() const
{
    QStringList names;
    if (ctrl)
        names << QStringLiteral("Ctrl");
    if (alt)
        names << QStringLiteral("Alt");
    if (shift)
        names << QStringLiteral("Shift");
    if (fn)
        names << QStringLiteral("Fn");
    return names.join(QStringLiteral(" + "));
}

QByteArray composeSheetKey(const SheetKey& key, const SheetModifiers& m)
{
    const QByteArray& b = key.bytes;
    QByteArray out = b;
    const bool single = b.size() == 1;
    if (m.fn && key.kind == SheetKeyKind::digit && single) {
        static const QList<QByteArray> functionKeys{
            bytes({27, 91, 50, 49, 126}), // 0: F10
            bytes({27, 79, 80}),          bytes({27, 79, 81}),          bytes({27, 79, 82}),
            bytes({27, 79, 83}),          bytes({27, 91, 49, 53, 126}), bytes({27, 91, 49, 55, 126}),
            bytes({27, 91, 49, 56, 126}), bytes({27, 91, 49, 57, 126}), bytes({27, 91, 50, 48, 126}),
        };
        // The digit's value is the index: '3' (51) minus '0' (48) gives 3, the entry for F3. A
        // digit key must therefore hold '0' to '9'.
        out = functionKeys.at(b.at(0) - '0');
    } else if (key.kind == SheetKeyKind::letter && single) {
        // Ctrl wins over Shift: 'c' is 99, and 99 & 0x1f is 3. With Shift alone 'a' (97) becomes
        // 65, 'A'.
        if (m.ctrl)
            out = QByteArray(1, char(b.at(0) & 0x1f));
        else if (m.shift)
            out = QByteArray(1, char(b.at(0) - 32));
    } else if (key.kind == SheetKeyKind::digit && single) {
        const int d = b.at(0) - '0';
        if (m.ctrl) {
            // Digits 0, 1 and 9 keep their own character. Digit 2 gives one zero byte, so the
            // result has length 1 and is not empty.
            static const int ctrlDigits[10] = {'0', '1', 0, 27, 28, 29, 30, 31, 127, '9'};
            out = QByteArray(1, char(ctrlDigits[d]));
        } else if (m.shift) {
            static const char shiftDigits[11] = ")!@#$%^&*(";
            out = QByteArray(1, shiftDigits[d]);
        }
    } else if (key.kind == SheetKeyKind::arrow && m.shift && !b.isEmpty()) {
        // The last byte names the direction and is kept: ESC [ A becomes ESC [ 1 ; 2 A.
        out = bytes({27, 91, 49, 59, 50}) + b.right(1);
    }
    if (m.alt)
        out.prepend(char(27));
    return out;
}

bool PhoneFocusGate::request(bool phonePlatform, bool sheetOpen, Clock::time_point now, bool force)
{
    if (sheetOpen || !phonePlatform)
        return false;
    // The first request has no earlier time and passes; later ones are refused at 749 ms and pass
    // at 750. A refusal leaves _last alone, so repeated asking does not prolong the wait.
    if (!force && _last && now - *_last < minInterval)
        return false;
    // `force` skips the interval but not this check, so frameDone() has to come before another
    // request can succeed.
    if (_pending)
        return false;
    _last = now;
    _pending = true;
    return true;
}

} // namespace korvane
