/*
 * Builds the panel of grid settings controls and the icon button that opens it in a pop-up. The
 * settings holder is the single source of truth: a click or slider move calls a setter or the
 * reset on it, its change signal asks the scheduler for a render, and the render copies the stored
 * state back into the widgets. Sliders work in whole positions, which a small table of ranges
 * converts to and from stored values. The widgets have to exist before the first render and
 * theming, since both use them without a null check.
 */
#include "screens/workspaces/GridSettingsPopover.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/workspaces/WorkspaceGridSettings.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/PopupMenuAccess.h"
#include "widgets/common/PopupPlacement.h"
#include "widgets/common/RenderScheduler.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

constexpr char16_t kGridSettingsIcon = MaterialIcon::settings;

// QSlider handles whole numbers only, so a slider runs over positions 0 to divisions and the range
// is spread evenly over them.
struct SliderSpec {
    const char* name; // object names: "grid-<name>-slider", "grid-<name>-value"
    double minimum;
    double maximum;
    int divisions;
};

// The order is that of the Slider enum and of the label array in _build: all are matched by index,
// so a new or moved entry must change in each place. The divisions give steps of (520 - 180) / 34
// = 10 and (28 - 4) / 24 = 1.
constexpr std::array<SliderSpec, 3> kSliders{{
    {"card-height", 180, 520, 34},
    {"column-spacing", 4, 28, 24},
    {"row-spacing", 4, 28, 24},
}};

const SliderSpec& specOf(GridSettingsPopover::Slider which)
{
    return kSliders[std::size_t(which)];
}

double step(const SliderSpec& spec)
{
    return (spec.maximum - spec.minimum) / spec.divisions;
}

// Returns the number as stored, even outside the slider's range. The zero after the switch is
// reached only by a value that is no enumerator.
double storedValue(const WorkspaceGridSettings& s, GridSettingsPopover::Slider which)
{
    switch (which) {
    case GridSettingsPopover::Slider::cardHeight:
        return s.cardHeight;
    case GridSettingsPopover::Slider::columnSpacing:
        return s.columnSpacing;
    case GridSettingsPopover::Slider::rowSpacing:
        return s.rowSpacing;
    }
    return 0;
}

// Rounds halves away from zero, so 12.5 reads "13pt".
QString pointsText(double value)
{
    return QString::number(std::llround(value)) + QStringLiteral("pt");
}

} // namespace

// ---- GridSettingsPopover

GridSettingsPopover::GridSettingsPopover(WorkspaceGridSettingsNotifier& settings, QWidget* parent)
    : QFrame(parent)
    , _settings(settings)
{
    setObjectName(QStringLiteral("grid-settings-panel"));
    setFixedWidth(panelWidth);
    // Comes first because _applyTheme and _render use the labels, segments and sliders it creates.
    _build();
    _renderer = new RenderScheduler(this);
    connect(_renderer, &RenderScheduler::renderDue, this, &GridSettingsPopover::_render);
    connect(&_settings, &StateHolderBase::changed, _renderer, &RenderScheduler::request);
    if (ThemeScope* scope = ThemeScope::nearest(this))
        connect(scope, &ThemeScope::themeChanged, this, &GridSettingsPopover::_applyTheme);
    _applyTheme();
    // Fills the controls at once, so the panel has its values before it is measured and shown for
    // the first time.
    _renderer->renderNow();
}

void GridSettingsPopover::_build()
{
    const AppLocalizations& texts = AppLocalizations::of(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    _title = new QLabel(texts.gridSettings(), this);
    _title->setObjectName(QStringLiteral("grid-settings-title"));
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    _title->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 14px;"));
    column->addWidget(_title);

    auto* columnsRow = new QHBoxLayout;
    columnsRow->setSpacing(12);
    _columnsLabel = new QLabel(texts.columns(), this);
    columnsRow->addWidget(_columnsLabel);
    _segmentBar = new QFrame(this);
    _segmentBar->setObjectName(QStringLiteral("grid-columns-bar"));
    _segmentBar->setFixedHeight(28);
    auto* segments = new QHBoxLayout(_segmentBar);
    segments->setContentsMargins(1, 1, 1, 1);
    segments->setSpacing(0);
    static const std::array<QString, 5> labels{QStringLiteral("Auto"), QStringLiteral("1"), QStringLiteral("2"),
                                               QStringLiteral("3"), QStringLiteral("4")};
    for (int value = 0; value < 5; ++value) {
        auto* segment = new QPushButton(labels[std::size_t(value)], _segmentBar);
        segment->setObjectName(QStringLiteral("grid-columns-") +
                               (value == 0 ? QStringLiteral("auto") : QString::number(value)));
        // The button's own text is just a digit or "Auto", so the spoken name puts the columns
        // label in front of it.
        segment->setAccessibleName(texts.columns() + QLatin1Char(' ') + labels[std::size_t(value)]);
        segment->setFocusPolicy(Qt::StrongFocus);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A tap sets the count, also the one already chosen (it is written again).
        connect(segment, &QPushButton::clicked, this, [this, value] { _settings.setColumns(value); });
        segments->addWidget(segment, 1);
        _segments[std::size_t(value)] = segment;
        // A separator follows each segment but the last: four lines between five segments.
        if (value < 4) {
            auto* separator = new QFrame(_segmentBar);
            separator->setProperty("role", QStringLiteral("separator"));
            separator->setFixedSize(1, 16);
            segments->addWidget(separator, 0, Qt::AlignVCenter);
        }
    }
    columnsRow->addWidget(_segmentBar, 1);
    column->addLayout(columnsRow);

    const std::array<QString, 3> sliderLabels{texts.cardHeight(), texts.columnSpacing(), texts.rowSpacing()};
    for (std::size_t i = 0; i < kSliders.size(); ++i) {
        const SliderSpec& spec = kSliders[i];
        const QString name = QString::fromLatin1(spec.name);
        SliderRow& row = _sliders[i];
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* line = new QHBoxLayout;
        row.label = new QLabel(sliderLabels[i], this);
        row.value = new QLabel(this);
        row.value->setObjectName(QStringLiteral("grid-") + name + QStringLiteral("-value"));
        line->addWidget(row.label);
        line->addWidget(row.value);
        line->addStretch(1);
        row.slider = new QSlider(Qt::Horizontal, this);
        row.slider->setObjectName(QStringLiteral("grid-") + name + QStringLiteral("-slider"));
        row.slider->setAccessibleName(sliderLabels[i]);
        // The range is in positions, not points: card height runs from 0 to 34, and sliderValue
        // turns a position into 180 to 520.
        row.slider->setRange(0, spec.divisions);
        row.slider->setSingleStep(1);
        row.slider->setPageStep(1);
        row.slider->setFocusPolicy(Qt::StrongFocus);
        // The index becomes the enum value and is captured by copy, so each connection keeps its
        // own setting after the loop has moved on.
        const auto which = Slider(i);
        connect(row.slider, &QSlider::valueChanged, this, [this, which](int position) { _changed(which, position); });
        block->addLayout(line);
        block->addWidget(row.slider);
        column->addLayout(block);
    }

    _reset = new QPushButton(texts.reset(), this);
    _reset->setObjectName(QStringLiteral("grid-settings-reset"));
    _reset->setProperty("variant", QStringLiteral("text"));
    // Only the holder is reset here. The controls follow through its change signal, as after any
    // other edit.
    connect(_reset, &QPushButton::clicked, this, [this] { _settings.reset(); });
    column->addWidget(_reset, 0, Qt::AlignRight);
}

// Copies the stored state into the controls and writes nothing back, so it can run any number of
// times.
void GridSettingsPopover::_render()
{
    const WorkspaceGridSettings& s = _settings.state();
    for (int value = 0; value < 5; ++value) {
        QPushButton* segment = _segments[std::size_t(value)];
        const bool selected = s.columns == value;
        // An unset property also reads as false, so the validity test lets the first render write
        // it on every segment. Later renders touch only the segments whose state has flipped, at
        // most two for a change of count.
        if (segment->property("selected").toBool() == selected && segment->property("selected").isValid())
            continue;
        segment->setProperty("selected", selected);
        // A style sheet rule that depends on a property is not applied again when the property
        // changes; unpolish and polish make the style look at it anew.
        segment->style()->unpolish(segment);
        segment->style()->polish(segment);
    }
    for (std::size_t i = 0; i < _sliders.size(); ++i) {
        const auto which = Slider(i);
        const double value = storedValue(s, which);
        _sliders[i].value->setText(pointsText(value));
        // Showing the stored value is not a change: the slider says nothing while it is moved here.
        const QSignalBlocker quiet(_sliders[i].slider);
        // With a stored card height of 525 the slider goes to position 34, which stands for 520.
        // Were its signal not blocked, _changed would store that 520 over the 525.
        _sliders[i].slider->setValue(sliderPosition(which, value));
    }
}

// Runs once at construction and again on each theme change, because the muted look is set from a
// theme passed by value.
void GridSettingsPopover::_applyTheme()
{
    const AppTheme theme = ThemeScope::themeOf(this);
    for (const SliderRow& row : _sliders)
        setTextRole(row.value, TextRole::Muted, theme);
}

// Reached by user moves alone, as _render blocks the signal. The label beside the slider is not
// set here: it changes when the holder's new state is rendered.
void GridSettingsPopover::_changed(Slider which, int position)
{
    const double value = sliderValue(which, position);
    switch (which) {
    case Slider::cardHeight:
        _settings.setCardHeight(value);
        break;
    case Slider::columnSpacing:
        _settings.setColumnSpacing(value);
        break;
    case Slider::rowSpacing:
        _settings.setRowSpacing(value);
        break;
    }
}

QPushButton* GridSettingsPopover::segment(int columns) const
{
    // Any count outside 0 to 4 gives null, so callers have to check the result.
    return columns >= 0 && columns < 5 ? _segments[std::size_t(columns)] : nullptr;
}

QSlider* GridSettingsPopover::slider(Slider which) const
{
    return _sliders[std::size_t(which)].slider;
}

QLabel* GridSettingsPopover::valueLabel(Slider which) const
{
    return _sliders[std::size_t(which)].value;
}

// Inverse of sliderPosition for values that lie on a step. Card height position 12 gives 180 + 12
// * 10 = 300; positions below 0 or above the last count as the nearest end.
double GridSettingsPopover::sliderValue(Slider which, int position)
{
    const SliderSpec& spec = specOf(which);
    return spec.minimum + std::clamp(position, 0, spec.divisions) * step(spec);
}

int GridSettingsPopover::sliderPosition(Slider which, double value)
{
    const SliderSpec& spec = specOf(which);
    // Clamping comes before the division, so the result stays within 0 to divisions whatever was
    // stored.
    const double clamped = std::clamp(value, spec.minimum, spec.maximum);
    // Picks the nearest step: a card height of 187 gives 7 / 10 = 0.7, hence position 1, where the
    // slider stands for 190 while the label still reads "187pt".
    return int(std::lround((clamped - spec.minimum) / step(spec)));
}

// ---- GridSettingsButton

GridSettingsButton::GridSettingsButton(WorkspaceGridSettingsNotifier& settings, QWidget* parent)
    : QToolButton(parent)
    , _settings(settings)
{
    const QString tip = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this).gridSettings();
    setObjectName(QStringLiteral("grid-settings-button"));
    setProperty("variant", QStringLiteral("icon"));
    setFont(iconFont(15));
    setText(QString(QChar(kGridSettingsIcon)));
    setToolTip(tip);
    setAccessibleName(tip);
    setFixedSize(30, 30);
    setStyleSheet(QStringLiteral("QToolButton { font-size: 15px; padding: 0px; }"));
    setFocusPolicy(Qt::StrongFocus);
    markAsPopupButton(this);
    connect(this, &QToolButton::clicked, this, &GridSettingsButton::openPopover);
}

void GridSettingsButton::openPopover()
{
    // The guarded pointer turns null when the window is destroyed, which is what lets a later
    // press build a new one.
    if (_popup)
        return;
    const AppTheme theme = ThemeScope::themeOf(this);
    // A pop-up window of its own, transparent around the rounded frame that holds the panel.
    auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    popup->setObjectName(QStringLiteral("grid-settings-popup"));
    // Closing destroys the window with its frame and panel, so each opening starts from a new
    // panel that reads the current settings.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAttribute(Qt::WA_TranslucentBackground);
    // A window does not take palette and font from its parent widget by default, so both are set
    // from the button's theme.
    popup->setPalette(themePalette(theme));
    popup->setFont(interfaceFont(theme));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(popup);
    frame->setObjectName(QStringLiteral("grid-settings-frame"));
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(0, 0, 0, 0);
    // Owned by the frame and therefore destroyed with the pop-up, which also clears _popover. It
    // shares the holder with the button, so edits outlast the pop-up.
    _popover = new GridSettingsPopover(_settings, frame);
    inner->addWidget(_popover);
    layout->addWidget(frame);
    _popup = popup;
    // The size has to be settled before placement, which works on the pop-up's geometry.
    popup->adjustSize();
    // The wanted corner is the button's bottom left in screen coordinates: (0, height) mapped to
    // global.
    placePopup(popup, mapToGlobal(QPoint(0, height())), this, globalRect(this));
    exposeAsPopupPanel(popup, this);
    popup->show();
}

} // namespace korvane
