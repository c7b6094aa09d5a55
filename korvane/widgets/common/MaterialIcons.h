/*
 * Names the icon font's characters as compile-time constants for the views and the icon-building
 * functions. Entries stand in alphabetical order of their names, not of their codes, and no two
 * share a code. Each code lies in the private-use range 0xE000 to 0xF8FF that isIconGlyph tests in
 * IconGlyphAccess.cpp; an icon outside it would be left in the text that screen readers get.
 */
#pragma once

namespace korvane {

// The one table of the Material icons' code points the views use, each named as the icon font names it; show one
// with iconFont() (widgets/ThemeStyle.h) as the widget's font. A view that gives an icon a meaning of its own
// (its "menu", its "host") names it after an entry here, never after a number.
namespace MaterialIcon {
// A char16_t is enough because each code fits one UTF-16 unit, so QString(QChar(icon)) is a
// complete one-character string with no surrogate pair. `inline` lets every source file that
// includes the table share one definition.
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t apps = 0xE5C3;
inline constexpr char16_t archive = 0xE149;
inline constexpr char16_t arrowBack = 0xE5C4;
inline constexpr char16_t arrowUpward = 0xE5D8;
inline constexpr char16_t autoAwesome = 0xE65F;
inline constexpr char16_t block = 0xE14B;
inline constexpr char16_t cancel = 0xE5C9;
inline constexpr char16_t chatBubbleOutline = 0xE0CB;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t checkCircle = 0xE86C;
inline constexpr char16_t chevronLeft = 0xE5CB;
inline constexpr char16_t chevronRight = 0xE5CC;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t code = 0xE86F;
inline constexpr char16_t computer = 0xE30A;
inline constexpr char16_t contentCopy = 0xE14D;
inline constexpr char16_t contentPaste = 0xE14F;
inline constexpr char16_t createNewFolder = 0xE2CC;
// Carries a suffix because `delete` is a C++ keyword.
inline constexpr char16_t deleteIcon = 0xE872;
inline constexpr char16_t deleteSweep = 0xE16C;
inline constexpr char16_t desktopWindows = 0xE30C;
inline constexpr char16_t devices = 0xE1B1;
inline constexpr char16_t dns = 0xE875;
inline constexpr char16_t edit = 0xE3C9;
// The lowest code in the table and exactly the first value isIconGlyph accepts; raising that bound
// would make this icon count as ordinary text.
inline constexpr char16_t error = 0xE000;
inline constexpr char16_t errorOutline = 0xE001;
inline constexpr char16_t expandMore = 0xE5CF;
inline constexpr char16_t fileDownload = 0xE2C4;
inline constexpr char16_t fileUpload = 0xE2C6;
inline constexpr char16_t folder = 0xE2C7;
inline constexpr char16_t fullscreen = 0xE5D0;
inline constexpr char16_t fullscreenExit = 0xE5D1;
inline constexpr char16_t gridView = 0xE9B0;
inline constexpr char16_t group = 0xE7EF;
inline constexpr char16_t helpOutline = 0xE8FD;
inline constexpr char16_t history = 0xE889;
inline constexpr char16_t info = 0xE88E;
inline constexpr char16_t insertDriveFile = 0xE24D;
inline constexpr char16_t key = 0xE73C;
inline constexpr char16_t keyboardTab = 0xE31C;
inline constexpr char16_t language = 0xE894;
inline constexpr char16_t laptop = 0xE31E;
inline constexpr char16_t layers = 0xE53B;
inline constexpr char16_t linkOff = 0xE16F;
inline constexpr char16_t listAlt = 0xE0EE;
inline constexpr char16_t lock = 0xE897;
inline constexpr char16_t lockOpen = 0xE898;
inline constexpr char16_t lockOutline = 0xE899;
inline constexpr char16_t message = 0xE0C9;
inline constexpr char16_t moreVert = 0xE5D4;
inline constexpr char16_t openInNew = 0xE89E;
inline constexpr char16_t people = 0xE7FB;
inline constexpr char16_t personAdd = 0xE7FE;
inline constexpr char16_t phoneAndroid = 0xE324;
inline constexpr char16_t playArrow = 0xE037;
inline constexpr char16_t publicGlobe = 0xE80B; // "public" in the font
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t router = 0xE328;
inline constexpr char16_t search = 0xE8B6;
inline constexpr char16_t security = 0xE32A;
inline constexpr char16_t send = 0xE163;
inline constexpr char16_t settings = 0xE8B8;
inline constexpr char16_t shield = 0xE9E0;
inline constexpr char16_t smartphone = 0xE32C;
inline constexpr char16_t stop = 0xE047;
inline constexpr char16_t supervisorAccount = 0xE8D3;
inline constexpr char16_t swapHoriz = 0xE8D4;
inline constexpr char16_t swapVert = 0xE8D5;
inline constexpr char16_t tab = 0xE8D8;
// The highest code in the table, still well below the upper bound 0xF8FF.
inline constexpr char16_t terminal = 0xEB8E;
inline constexpr char16_t verifiedUser = 0xE8E8;
inline constexpr char16_t viewList = 0xE8EF;
inline constexpr char16_t viewModule = 0xE8F0;
// LabelledField::setShown puts this one on the eye while the text is masked, and visibilityOff
// while it is readable.
inline constexpr char16_t visibility = 0xE8F4;
inline constexpr char16_t visibilityOff = 0xE8F5;
inline constexpr char16_t vpnKey = 0xE0DA;
inline constexpr char16_t vpnLock = 0xE62F;
inline constexpr char16_t warning = 0xE002;
inline constexpr char16_t workspaces = 0xE1A0;
} // namespace MaterialIcon

} // namespace korvane
