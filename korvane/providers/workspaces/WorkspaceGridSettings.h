#pragma once

#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"

#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

class Preferences;
class SentryReporter;

// The workspace grid's settings of this computer: column count (0 = chosen from the width), card height and
// the gaps between cards and rows, in logical pixels. Kept in the local preferences, apart from the account's
// synced settings, under four plain keys (no "kqt-" prefix), each stored as the text of its number. Nothing
// validates or clamps a value, on load or on write: a column count of 7 reaches the grid, which clamps it to
// the number of cards.
struct WorkspaceGridSettings {
    static constexpr char columnsKey[] = "workspaceGridColumns";             // integer
    static constexpr char cardHeightKey[] = "workspaceGridCardHeight";       // number
    static constexpr char columnSpacingKey[] = "workspaceGridColumnSpacing"; // number
    static constexpr char rowSpacingKey[] = "workspaceGridRowSpacing";       // number

    int columns = 2;
    double cardHeight = 400.0;
    double columnSpacing = 10.0;
    double rowSpacing = 10.0;

    // The fields to replace in copyWith; the others are kept.
    struct Changes {
        std::optional<int> columns;
        std::optional<double> cardHeight;
        std::optional<double> columnSpacing;
        std::optional<double> rowSpacing;
    };
    WorkspaceGridSettings copyWith(const Changes& changes) const;

    friend bool operator==(const WorkspaceGridSettings&, const WorkspaceGridSettings&) = default;
};

// A stored grid setting whose text is not a number of its key's type ("abc", or "2.5" for the column count).
// The load fails with it and the defaults stay; its text names the key, never the stored value.
class WorkspaceGridSettingsFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The holder of the grid settings: one per process (workspaceGridSettingsProvider), made when the grid or the
// settings panel first needs it, never reloaded.
//
// - Construction publishes the defaults {2, 400, 10, 10}, then loads the four keys (a missing key gives its
//   default) and publishes them as one record. A value of the wrong type, or a preferences file that cannot
//   be read, fails the load: every default stays and the failure is reported ("workspaces" /
//   "workspaceGridSettings.load"); nothing is written.
// - Each setter publishes the changed record first, then writes its key; reset() publishes the defaults and
//   writes all four keys (columns, card height, column spacing, row spacing), also when nothing had changed.
//   The grid follows a change at once whether or not the write succeeds; a failed write is kept from the
//   user and reported ("workspaces" / "workspaceGridSettings.write", context "key"), and the published value
//   stays in effect for this run.
// UI thread only; the preferences and the reporter must outlive the holder.
class WorkspaceGridSettingsNotifier : public StateHolder<WorkspaceGridSettings> {
    Q_OBJECT
public:
    struct Dependencies {
        Preferences& preferences;
        SentryReporter& reporter;
    };

    explicit WorkspaceGridSettingsNotifier(Dependencies deps, QObject* parent = nullptr);

    void setColumns(int columns);
    void setCardHeight(double cardHeight);
    void setColumnSpacing(double columnSpacing);
    void setRowSpacing(double rowSpacing);
    void reset();

private:
    QCoro::Task<> _load();
    void _writeColumns();
    void _writeNumber(const char* key, double value);
    void _write(const char* key, const QString& text);

    Dependencies _deps;
};

} // namespace korvane
