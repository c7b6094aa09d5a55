/*
 * Keeps four grid numbers in step with their text in the local preferences. Reading runs once,
 * from the constructor: the two readers return null for an absent key and throw for text that does
 * not fit, and a throw leaves _load before it publishes. Writing goes the other way: a setter
 * publishes a changed copy of the record, then its value goes as text through _write, the one
 * place that stores anything.
 */
#include "providers/workspaces/WorkspaceGridSettings.h"

#include "models/JsonFields.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/workspaces/WorkspacesProviders.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace korvane {

namespace {

const QString kFeature = QStringLiteral("workspaces");

QString keyText(const char* key)
{
    return QString::fromLatin1(key);
}

WorkspaceGridSettingsFormatError wrongType(const char* key, const char* expected)
{
    return WorkspaceGridSettingsFormatError(std::string(key) + " does not hold " + expected);
}

// Null means the key is absent and lets the caller use its default; text that is present but wrong
// throws instead, so the two cases stay apart.
std::optional<int> readInteger(const Preferences& preferences, const char* key)
{
    const std::optional<QString> text = preferences.text(keyText(key));
    if (!text)
        return std::nullopt;
    const std::optional<qint64> value = json_fields::wholeNumber(text->trimmed());
    // The range is tested on the 64-bit value before narrowing: 3000000000 fits qint64 but would
    // become another number as an int.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        throw wrongType(key, "an integer");
    return int(*value);
}

std::optional<double> readNumber(const Preferences& preferences, const char* key)
{
    const std::optional<QString> text = preferences.text(keyText(key));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    // "inf" and "nan" parse with ok set, so they need their own test; a NaN would spread through
    // the grid's arithmetic. The parse uses the C locale, so "10,5" is refused.
    if (!ok || !std::isfinite(value))
        throw wrongType(key, "a number");
    return value;
}

} // namespace

// An unset field differs from a zero: {.columns = 0} does set 0, the automatic count, and keeps
// the other three.
WorkspaceGridSettings WorkspaceGridSettings::copyWith(const Changes& changes) const
{
    WorkspaceGridSettings next = *this;
    next.columns = changes.columns.value_or(columns);
    next.cardHeight = changes.cardHeight.value_or(cardHeight);
    next.columnSpacing = changes.columnSpacing.value_or(columnSpacing);
    next.rowSpacing = changes.rowSpacing.value_or(rowSpacing);
    return next;
}

WorkspaceGridSettingsNotifier::WorkspaceGridSettingsNotifier(Dependencies deps, QObject* parent)
    : StateHolder<WorkspaceGridSettings>(WorkspaceGridSettings{}, parent)
    , _deps(deps)
{
    // A QCoro task starts at once and _load awaits nothing, so after a good load the stored values
    // are in place when the constructor returns. An await added before its publish could let a
    // setter run in between and have its value overwritten.
    runDetached(_deps.reporter, kFeature, QStringLiteral("workspaceGridSettings.load"), _load());
}

QCoro::Task<> WorkspaceGridSettingsNotifier::_load()
{
    // All four are read before anything is published: one unreadable value keeps every default.
    const WorkspaceGridSettings defaults;
    WorkspaceGridSettings loaded;
    loaded.columns = readInteger(_deps.preferences, WorkspaceGridSettings::columnsKey).value_or(defaults.columns);
    loaded.cardHeight =
        readNumber(_deps.preferences, WorkspaceGridSettings::cardHeightKey).value_or(defaults.cardHeight);
    loaded.columnSpacing =
        readNumber(_deps.preferences, WorkspaceGridSettings::columnSpacingKey).value_or(defaults.columnSpacing);
    loaded.rowSpacing =
        readNumber(_deps.preferences, WorkspaceGridSettings::rowSpacingKey).value_or(defaults.rowSpacing);
    publish(loaded);
    co_return;
}

void WorkspaceGridSettingsNotifier::setColumns(int columns)
{
    // Publishing must come first: _writeColumns takes the count from state() and would otherwise
    // store the old one.
    publish(state().copyWith({.columns = columns}));
    _writeColumns();
}

void WorkspaceGridSettingsNotifier::setCardHeight(double cardHeight)
{
    publish(state().copyWith({.cardHeight = cardHeight}));
    _writeNumber(WorkspaceGridSettings::cardHeightKey, cardHeight);
}

void WorkspaceGridSettingsNotifier::setColumnSpacing(double columnSpacing)
{
    publish(state().copyWith({.columnSpacing = columnSpacing}));
    _writeNumber(WorkspaceGridSettings::columnSpacingKey, columnSpacing);
}

void WorkspaceGridSettingsNotifier::setRowSpacing(double rowSpacing)
{
    publish(state().copyWith({.rowSpacing = rowSpacing}));
    _writeNumber(WorkspaceGridSettings::rowSpacingKey, rowSpacing);
}

// The defaults go out in one publish, so no half-reset record is seen. The writes are separate and
// each has its own failure boundary, so one that fails does not stop the next. _writeColumns again
// relies on the publish before it.
void WorkspaceGridSettingsNotifier::reset()
{
    const WorkspaceGridSettings defaults;
    publish(defaults);
    _writeColumns();
    _writeNumber(WorkspaceGridSettings::cardHeightKey, defaults.cardHeight);
    _writeNumber(WorkspaceGridSettings::columnSpacingKey, defaults.columnSpacing);
    _writeNumber(WorkspaceGridSettings::rowSpacingKey, defaults.rowSpacing);
}

void WorkspaceGridSettingsNotifier::_writeColumns()
{
    _write(WorkspaceGridSettings::columnsKey, QString::number(state().columns));
}

void WorkspaceGridSettingsNotifier::_writeNumber(const char* key, double value)
{
    // The shortest text that reads back as the same number: 400 as "400", 10.5 as "10.5".
    _write(key, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

void WorkspaceGridSettingsNotifier::_write(const char* key, const QString& text)
{
    catchAndReport(_deps.reporter, kFeature, QStringLiteral("workspaceGridSettings.write"),
                   [&] { _deps.preferences.setText(keyText(key), text); }, {{QStringLiteral("key"), keyText(key)}});
}

const Provider<WorkspaceGridSettingsNotifier> workspaceGridSettingsProvider{
    "workspaceGridSettingsProvider", [](ProviderRegistry& r) {
        // The notifier keeps references to both objects and owns neither.
        return std::make_unique<WorkspaceGridSettingsNotifier>(WorkspaceGridSettingsNotifier::Dependencies{
            .preferences = r.read(preferencesProvider), .reporter = r.read(sentryReporterProvider)});
    }};

} // namespace korvane
