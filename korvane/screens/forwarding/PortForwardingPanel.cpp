/*
 * Shows the port-forwarding rules as rows or cards and starts, stops, adds, edits, duplicates and
 * deletes them. Changes in the rule list, the view layout, the actions or the forward control
 * request a render, which builds new tiles from the current state and swaps them in whole. A tile
 * therefore holds a snapshot of its rule and status and sends clicks back to the panel, which runs
 * the matching PortForwardingActions task detached. Menus, questions and dialogs may outlast the
 * panel, so their callbacks hold copies and a QPointer that is checked after each wait. The rules
 * are fetched when the panel is first shown.
 */
#include "screens/forwarding/PortForwardingPanel.h"

#include "config/WindowWidths.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/forwarding/PortForwardRules.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "screens/forwarding/PortForwardDialog.h"
#include "screens/home/HomeSections.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/SnackBar.h"
#include "widgets/common/WrapBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

namespace Icon {
// Each glyph is a single UTF-16 unit, so that one QChar can hold it as the toggle button's text.
constexpr char16_t forward = MaterialIcon::swapHoriz;
constexpr char16_t start = MaterialIcon::playArrow;
constexpr char16_t stop = MaterialIcon::stop;
constexpr char16_t add = MaterialIcon::add;
} // namespace Icon

// The tones of a rule's status dot, tags and start button.
constexpr Tone kRunningTone = Tone::Positive;
constexpr Tone kIdleTone = Tone::Idle;
constexpr Tone kBusyTone = Tone::Caution;

// An unknown kind gets the tone of a local forward. The switch has no default, so that a compiler
// which checks enum switches can point out a kind that was added but not handled.
Tone badgeTone(ForwardKind kind)
{
    switch (kind) {
    case ForwardKind::local:
    case ForwardKind::unknown:
        return Tone::Accent;
    case ForwardKind::remote:
        return Tone::Caution;
    case ForwardKind::dynamic:
        return Tone::Violet;
    }
    return Tone::Accent; // not reached: every kind returns above
}

QString statusText(RuleRowStatus status, const AppLocalizations& t)
{
    switch (status) {
    case RuleRowStatus::stopped:
        return t.ruleStopped();
    case RuleRowStatus::starting:
        return t.ruleStarting();
    case RuleRowStatus::stopping:
        return t.ruleStopping();
    case RuleRowStatus::running:
        return t.ruleRunning();
    case RuleRowStatus::restartNeeded:
        return t.ruleRestartNeeded();
    case RuleRowStatus::error:
        return t.ruleCannotStart();
    }
    // Reached only by a value outside the enum; every named status returns above.
    return {};
}

// The dot's tone tells three groups apart: running and restartNeeded are positive, starting is
// caution, and stopped, stopping and error all look idle. Since the last three share a tone, the
// exact state is given in the accessible name.
QLabel* dot(RuleRowStatus status, const AppLocalizations& t, QWidget* parent)
{
    const bool running = status == RuleRowStatus::running || status == RuleRowStatus::restartNeeded;
    auto* d = new QLabel(parent);
    d->setObjectName(QStringLiteral("rule-dot"));
    d->setProperty("role", "dot");
    setTone(d, running ? kRunningTone : status == RuleRowStatus::starting ? kBusyTone : kIdleTone);
    d->setFixedSize(8, 8);
    d->setAccessibleName(statusText(status, t));
    return d;
}

// Makes the small badges for type and status. The fixed size policy keeps a layout from squeezing
// or stretching them, so it is the texts beside them that give way. The name becomes the object
// name, by which a badge can be found or styled.
QLabel* tag(const QString& text, Tone tone, const QString& name, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("role", "tag");
    setTone(label, tone);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// The status words a dot alone cannot say: a start in progress, old settings still running.
QLabel* statusPill(RuleRowStatus status, const AppLocalizations& t, QWidget* parent)
{
    if (status == RuleRowStatus::starting)
        return tag(t.ruleStarting() + u'\u2026', kBusyTone, QStringLiteral("rule-status"), parent);
    if (status == RuleRowStatus::stopping)
        return tag(t.ruleStopping() + u'\u2026', kIdleTone, QStringLiteral("rule-status"), parent);
    if (status == RuleRowStatus::restartNeeded)
        return tag(t.ruleRestartNeeded(), kBusyTone, QStringLiteral("rule-status"), parent);
    // Stopped, running and error get no pill, so callers must check for null before they add the
    // result to a layout.
    return nullptr;
}

// What a screen reader says after the rule's label: its type, its state, what it forwards and through which host.
QString ruleDescription(const PortForwardingRule& rule, RuleRowStatus status, const AppLocalizations& t)
{
    // A rule without a host text ends after its summary, so that no trailing comma is read out:
    // four parts joined by three commas with a host, three parts and two commas without.
    const QString hostText = ruleHostText(rule);
    return ruleTypeBadge(rule.type.kind, t) + QStringLiteral(", ") + statusText(status, t) + QStringLiteral(", ") +
        formatRule(rule, t) + (hostText.isEmpty() ? QString() : QStringLiteral(", ") + hostText);
}

// The summary's monospace look; a style sheet of its own, since the window's sheet sets the interface font.
const QString kMonoLook = QStringLiteral("font-family:\"DejaVu Sans Mono\", monospace; font-size:12px;");

} // namespace

// ---- tiles

RuleTile::RuleTile(PortForwardingPanel& panel, PortForwardingRule rule, RuleRowStatus status, Form form, int cardWidth,
                   bool narrowCard, QWidget* parent)
    : RecordTile(RecordTileFrame{QStringLiteral("rule"), rule.label,
                                 ruleDescription(rule, status, AppLocalizations::of(&panel)), QString(), "ruleId",
                                 rule.id, AppLocalizations::of(&panel).ruleActions(rule.label),
                                 AppLocalizations::of(&panel).more(), QSize(28, 28), true},
                 form, parent)
    , _rule(std::move(rule))
    , _status(status)
{
    // Theme and texts are asked of the panel, not of the tile: while render() builds the tiles,
    // their parents lead up to a content widget that has no parent yet.
    const AppTheme theme = ThemeScope::themeOf(&panel);
    const AppLocalizations& t = AppLocalizations::of(&panel);
    const QString summary = formatRule(_rule, t);
    const QString hostText = ruleHostText(_rule);
    // Starting and stopping count as active too, so the button shows Stop as soon as a start is
    // under way and keeps it until the forward has stopped.
    const bool active = status != RuleRowStatus::stopped && status != RuleRowStatus::error;
    QToolButton* const menu = menuButton();
    // The panel is the context of these connections and the tile their sender, so they end when
    // either one goes and neither captured pointer is used after that.
    connect(this, &RecordTile::menuRequested, &panel, [&panel, this](QPoint at) { panel.showRuleMenu(at, _rule); });
    // Activating the tile does nothing for a rule that couldn't be decrypted, even while its
    // forward is active. The toggle button of the row forms is more lenient and still stops such a
    // forward.
    connect(this, &RecordTile::activated, &panel, [&panel, this] {
        if (!_rule.decryptError)
            panel.toggleRule(_rule);
    });

    QLabel* label = elidedLabel(_rule.label, form == Form::WideRow ? 220 : 0, this, QStringLiteral("rule-label"));
    QFont bold = label->font();
    bold.setWeight(QFont::DemiBold);
    label->setFont(bold);
    QLabel* badge = tag(ruleTypeBadge(_rule.type.kind, AppLocalizations::of(&panel)), badgeTone(_rule.type.kind),
                        QStringLiteral("rule-type"), this);
    QLabel* host = elidedLabel(hostText, form == Form::WideRow ? 180 : 0, this, QStringLiteral("rule-host"));
    setTextRole(host, TextRole::Muted, theme);
    QLabel* summaryLabel = elidedLabel(summary, 0, this, QStringLiteral("rule-summary"));
    setTextRole(summaryLabel, TextRole::Plain, theme, kMonoLook);

    // A card has no toggle button: this branch returns before _toggle is created. Its rule is
    // started and stopped by activating the card or from the menu.
    if (form == Form::Card) {
        setFixedWidth(cardWidth);
        // The fixed height makes the minimum and maximum equal, which is what sizeHint() looks
        // for.
        if (narrowCard)
            setFixedHeight(150);
        auto* outer = new QHBoxLayout(this);
        outer->setContentsMargins(10, 6, 4, 10);
        auto* column = new QVBoxLayout();
        column->setSpacing(4);
        auto* top = new QHBoxLayout();
        top->addStretch(1);
        top->addWidget(menu);
        auto* mark = new QHBoxLayout();
        mark->setSpacing(6);
        mark->addWidget(dot(status, t, this), 0, Qt::AlignVCenter);
        mark->addWidget(iconLabel(Icon::forward, 24, mutedColor(theme), this));
        if (narrowCard) {
            // Narrow windows: the dot and icon stand in a block at the left, the texts beside them.
            auto* block = new QVBoxLayout();
            block->addLayout(mark);
            block->addStretch(1);
            outer->addLayout(block);
        } else {
            // Both go in at index 0, the stretch last, so the line reads stretch, mark, stretch,
            // menu. The two equal stretches centre the mark in the room left of the menu button.
            top->insertLayout(0, mark);
            top->insertStretch(0, 1);
        }
        column->addLayout(top);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        auto* badges = new QHBoxLayout();
        badges->addStretch(1);
        badges->addWidget(badge);
        if (QLabel* s = statusPill(status, t, this))
            badges->addWidget(s);
        badges->addStretch(1);
        column->addLayout(badges);
        host->setAlignment(Qt::AlignHCenter);
        column->addWidget(host);
        summaryLabel->setAlignment(Qt::AlignHCenter);
        column->addWidget(summaryLabel);
        column->addStretch(1);
        outer->addLayout(column, 1);
        return;
    }

    _toggle = new QToolButton(this);
    _toggle->setObjectName(QStringLiteral("rule-toggle"));
    _toggle->setProperty("variant", "icon");
    _toggle->setFocusPolicy(Qt::StrongFocus);
    _toggle->setFixedSize(28, 28);
    // A rule that can't be decrypted can't be started, but one that is already active can still be
    // stopped. For example, with decryptError set and the status running, the button is enabled,
    // shows Stop and has the danger tone; with the status stopped it is disabled and idle.
    const bool canToggle = !_rule.decryptError || active;
    setTone(_toggle, !canToggle ? kIdleTone : active ? Tone::Danger : kRunningTone);
    _toggle->setText(QString(QChar(active ? Icon::stop : Icon::start)));
    // The glyph exists in the icon font only, so the button needs a style sheet of its own to
    // leave the interface font.
    _toggle->setStyleSheet(QStringLiteral("QToolButton { %1 }").arg(iconFontLook(18)));
    _toggle->setEnabled(canToggle);
    _toggle->setAccessibleName(active ? t.stopRule(_rule.label) : t.startRule(_rule.label));
    _toggle->setToolTip(active ? t.stop() : t.start());
    connect(_toggle, &QToolButton::clicked, this, [&panel, this] { panel.toggleRule(_rule); });

    if (form == Form::WideRow) {
        setFixedHeight(32);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 4, 0);
        row->setSpacing(8);
        row->addWidget(dot(status, t, this));
        row->addWidget(iconLabel(Icon::forward, 18, mutedColor(theme), this));
        row->addWidget(label);
        row->addWidget(badge);
        if (QLabel* s = statusPill(status, t, this))
            row->addWidget(s);
        row->addWidget(host);
        summaryLabel->setMinimumWidth(20);
        // Ignored takes the summary's text width out of the row's size, so a long summary elides
        // instead of widening the row. With the stretch of 1 it gets whatever the other parts
        // leave, and at least 20 pixels.
        summaryLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(summaryLabel, 1);
        row->addWidget(_toggle);
        row->addWidget(menu);
        return;
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 4, 4);
    row->setSpacing(8);
    row->addWidget(dot(status, t, this));
    row->addWidget(iconLabel(Icon::forward, 18, mutedColor(theme), this));
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    auto* first = new QHBoxLayout();
    // The label elides before the badges are pushed out; the badges follow it.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    first->addWidget(label);
    first->addWidget(badge);
    if (QLabel* s = statusPill(status, t, this))
        first->addWidget(s);
    first->addStretch(1);
    lines->addLayout(first);
    // The second line: the host, a dash and the summary, in one elided text.
    delete summaryLabel;
    // Both labels are already children of the tile but in no layout of this form. If they were
    // kept, they would be drawn unplaced over the row's other content.
    delete host;
    QLabel* second =
        elidedLabel(hostText + QStringLiteral(" \u2014 ") + summary, 0, this, QStringLiteral("rule-summary"));
    // As in the wide row, the text's width must not set the row's width; the line takes what there
    // is and elides the rest.
    second->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextRole(second, TextRole::Muted, theme, kMonoLook);
    lines->addWidget(second);
    row->addLayout(lines, 1);
    row->addWidget(_toggle);
    row->addWidget(menu);
}

QSize RuleTile::sizeHint() const
{
    // A card of fixed height (narrow windows) asks for exactly that, so the flow keeps its spacing.
    const QSize hint = QFrame::sizeHint();
    // setFixedHeight() sets both bounds to the same value, so a narrow card answers 150 and a wide
    // row 32, whatever their content would ask for. Where the bounds differ, the frame's own hint
    // stands.
    return minimumHeight() == maximumHeight() ? QSize(hint.width(), minimumHeight()) : hint;
}

// ---- panel

PortForwardingPanel::PortForwardingPanel(ProviderRegistry& registry, QWidget* parent)
    : RecordPanel(parent, Place::KeptWithFocus)
    , ViewPrompts(this)
    , _registry(registry)
    , _reporter(registry.read(sentryReporterProvider))
    , _rules(registry.read(portForwardingProvider))
    , _viewLayout(registry.read(viewLayoutProvider))
    , _control(&registry.read(portForwardControlProvider))
{
    setObjectName(QStringLiteral("port-forwarding-panel"));
    // Created before the connections and the first render, since both use it: render() asks it for
    // the status of each rule.
    _actions =
        new PortForwardingActions(PortForwardingActions::Dependencies{_rules, *_control, _reporter}, *this, this);
    scrollArea()->setObjectName(QStringLiteral("rules-scroll"));
    // The casts give the three holders one common type, which the list needs. The forward control
    // isn't part of the list and is connected on its own below. All of them ask the scheduler for
    // a render instead of calling render() directly.
    for (StateHolderBase* holder : {static_cast<StateHolderBase*>(&_rules), static_cast<StateHolderBase*>(&_viewLayout),
                                    static_cast<StateHolderBase*>(_actions)})
        connect(holder, &StateHolderBase::changed, scheduler(), &RenderScheduler::request);
    connect(_control, &PortForwardControl::changed, scheduler(), &RenderScheduler::request);
    // Must stay last, because render() reads the members set up above. It shows the rules that are
    // already held, before the panel has fetched anything itself.
    renderNow();
}

PortForwardingPanel::~PortForwardingPanel()
{
    // Set before the base class destructors run, which take the child widgets down.
    _destroying = true;
}

void PortForwardingPanel::showEvent(QShowEvent* event)
{
    RecordPanel::showEvent(event);
    // The flag is set before the timer is started, so a second show event can't queue another
    // fetch, and hiding and showing the panel again doesn't refetch. The zero timer lets the show
    // event finish first; with the panel as its context, it doesn't fire once the panel is gone.
    if (!_fetched) {
        _fetched = true;
        QTimer::singleShot(0, this, [this] {
            runDetached(_reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.fetch"),
                        _rules.fetch());
        });
    }
}

QVariant PortForwardingPanel::recordOf(const QWidget* widget) const
{
    // The property name has to match the one given to RecordTileFrame in RuleTile's constructor. A
    // widget without that property yields an invalid QVariant, which stands for no rule.
    return widget->property("ruleId");
}

// Builds a complete new content widget for one of three cases, no rules, a grid or a list, and
// hands it to showContent() at the end. Nothing of the earlier tiles is reused, so whatever a tile
// shows must come from the state read here.
void PortForwardingPanel::render()
{
    const int windowWidth = this->windowWidth();
    const QList<PortForwardingRule>& rules = _rules.state();
    const bool grid = _viewLayout.value() == QStringLiteral("grid");
    const AppTheme theme = ThemeScope::themeOf(this);
    setAccessibleName(AppLocalizations::of(this).portForwarding());

    const int unreadable = int(_rules.unreadable().size());
    // Called on every render, with 0 as well, so that the note follows the current count instead
    // of keeping an old one.
    showUnreadable(unreadable);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("rules-content"));
    auto* column = new QVBoxLayout(content);
    if (rules.isEmpty()) {
        // This stretch and the one after the button centre the message and the button vertically.
        column->addStretch(1);
        if (unreadable == 0) { // with unreadable ones, the note above says why none shows
            QLabel* empty = plainLabel(AppLocalizations::of(this).noForwardingRulesYet(), content);
            empty->setObjectName(QStringLiteral("rules-empty"));
            empty->setAlignment(Qt::AlignCenter);
            setTextRole(empty, TextRole::Muted, theme);
            column->addWidget(empty);
            column->addSpacing(12);
        }
        // The plus is an image of the icon font's glyph: the button's text is in the interface font, which has
        // no icons.
        auto* add = new QPushButton(AppLocalizations::of(this).addRule(), content);
        add->setIcon(glyphIcon(Icon::add, textRoleColor(theme, TextRole::Accent)));
        add->setObjectName(QStringLiteral("rules-add"));
        add->setProperty("variant", "text");
        add->setAccessibleName(AppLocalizations::of(this).addRule());
        connect(add, &QPushButton::clicked, this, &PortForwardingPanel::addRule);
        column->addWidget(add, 0, Qt::AlignHCenter);
        column->addStretch(1);
    } else if (grid) {
        const bool narrow = windowWidth < kNarrowWindowWidth;
        // Qualified because the local variable hides the method of the same name. The one width
        // goes to the WrapBox and to each card, which fixes itself to it, so the flow and the
        // cards agree.
        const int cardWidth = RecordPanel::cardWidth(windowWidth, 200);
        column->setContentsMargins(narrow ? 10 : 16, 16, narrow ? 10 : 16, 16);
        auto* wrap = new WrapBox(cardWidth, 12, content);
        for (const PortForwardingRule& rule : rules)
            wrap->add(
                new RuleTile(*this, rule, _actions->rowStatus(rule), RuleTile::Form::Card, cardWidth, narrow, wrap));
        column->addWidget(wrap);
        column->addStretch(1);
    } else {
        const bool compact = compactRows(windowWidth);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(2);
        // The 0 and false stand for card width and narrow card, which only the card form reads.
        for (const PortForwardingRule& rule : rules)
            column->addWidget(new RuleTile(*this, rule, _actions->rowStatus(rule),
                                           compact ? RuleTile::Form::CompactRow : RuleTile::Form::WideRow, 0, false,
                                           content));
        // Takes up the spare height, so a few rows stay together at the top.
        column->addStretch(1);
    }
    // A re-render (a forward started, the list refetched) keeps the focus on the same control of the rule.
    showContent(content);
}

// Serves the row's button, the activation of a tile and the menu entry alike. It returns without
// waiting for the forward to have started or stopped; the outcome shows through a later render.
void PortForwardingPanel::toggleRule(const PortForwardingRule& rule)
{
    runDetached(_reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.toggleRule"),
                _actions->toggle(rule));
}

void PortForwardingPanel::addRule()
{
    runDetached(_reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.add"), _actions->add());
}

// The entries copy the rule, because the reference may point into a tile that a render replaces
// while the menu is open. They also hold the panel weakly and do nothing if it has gone by the
// time one is chosen.
void PortForwardingPanel::showRuleMenu(QPoint globalPosition, const PortForwardingRule& rule)
{
    const QPointer<PortForwardingPanel> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    // Asked of the control when the menu opens, not taken from the tile's status. Anything but
    // stopped offers Stop, and the wording then stays as it is while the menu is open.
    const bool active = _control->status(rule.id) != ForwardStatus::stopped;
    ContextMenuItem toggle;
    toggle.label = active ? t.stop() : t.start();
    toggle.onTap = [self, rule] {
        if (self)
            self->toggleRule(rule);
    };
    ContextMenuItem edit;
    edit.label = t.edit();
    edit.onTap = [self, rule] {
        if (self)
            runDetached(self->_reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.edit"),
                        self->_actions->edit(rule));
    };
    ContextMenuItem duplicate;
    duplicate.label = t.duplicate();
    // Put together now and captured as a string, so the later callback needs neither the panel nor
    // its translations for it.
    const QString duplicateQuestion = t.duplicatePortForward(rule.label);
    duplicate.onTap = [self, rule, duplicateQuestion] {
        if (!self)
            return;
        runDetached(self->_reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.duplicate"),
                    [self, rule, duplicateQuestion]() -> QCoro::Task<> {
                        const bool yes = co_await showConfirmDialog(self, duplicateQuestion);
                        // The panel can go away while the question is open, and _actions with it,
                        // so self is checked again after the answer. A No ends here without any
                        // change.
                        if (self && yes)
                            co_await self->_actions->duplicate(rule);
                    });
    };
    ContextMenuItem remove;
    remove.label = t.delete_();
    remove.danger = true;
    const QString deleteQuestion = t.deletePortForward(rule.label);
    remove.onTap = [self, rule, deleteQuestion] {
        if (!self)
            return;
        // Follows the same order as duplicating: the panel is checked before the question is asked
        // and again after it, and only a Yes removes the rule.
        runDetached(self->_reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.delete"),
                    [self, rule, deleteQuestion]() -> QCoro::Task<> {
                        const bool yes = co_await showConfirmDialog(self, deleteQuestion);
                        if (self && yes)
                            co_await self->_actions->remove(rule);
                    });
    };
    runDetached(_reporter, QStringLiteral("port_forwarding"), QStringLiteral("portForwarding.contextMenu"),
                showContextMenu(this, globalPosition,
                                {toggle, ContextMenuItem::divider, edit, duplicate, ContextMenuItem::divider, remove}));
}

// Shows the add or edit form and waits for it. The caller gets the saved result, or nothing if the
// dialog was cancelled or was destroyed while open, for example together with the panel, its
// parent.
QCoro::Task<std::optional<Json>> PortForwardingPanel::openDialog(std::optional<PortForwardingRule> rule,
                                                                 bool wasRunning)
{
    auto* dialog = new PortForwardDialog(_registry, std::move(rule), wasRunning, this);
    const QPointer<PortForwardDialog> d(dialog);
    const int answer = co_await runDialog(dialog);
    if (!d)
        co_return std::nullopt;
    // PortForwardDialog::result() hides QDialog's integer of the same name and gives the stored
    // Json. It is copied out before the dialog is scheduled for deletion.
    const std::optional<Json> result = answer == QDialog::Accepted ? d->result() : std::nullopt;
    d->deleteLater();
    co_return result;
}

namespace {

// The add dialog of the home screen runs on its own; `parent` owns it while it is open. The list is fetched
// when it closes, whatever the result.
void showAddPortForwardDialog(ProviderRegistry& registry, QWidget* parent)
{
    auto* dialog = new PortForwardDialog(registry, std::nullopt, false, parent);
    // Looked up before the coroutine starts, so that after the dialog has closed it needs neither
    // the registry reference nor the parent.
    PortForwardingNotifier& rules = registry.read(portForwardingProvider);
    runDetached(registry.read(sentryReporterProvider), QStringLiteral("port_forwarding"),
                QStringLiteral("portForwarding.addDialog"), [dialog, &rules]() -> QCoro::Task<> {
                    const QPointer<PortForwardDialog> d(dialog);
                    co_await runDialog(dialog);
                    if (d)
                        d->deleteLater();
                    // Outside the check above, so the fetch also runs when the dialog was
                    // destroyed while it was open.
                    co_await rules.fetch();
                });
}

} // namespace

// Registers two functions that capture nothing, so they can be called long after this one has
// returned. The panel and the add dialog are created only when these are called, each with the
// parent passed in then.
void addPortForwardingSection(HomeSections& sections)
{
    sections.add(Section::portForwarding,
                 HomeSection{
                     .panel = [](ProviderRegistry& registry, QWidget* parent) -> QWidget* {
                         return new PortForwardingPanel(registry, parent);
                     },
                     .addDialogs = {{QStringLiteral("portForward"), showAddPortForwardDialog}},
                 });
}

} // namespace korvane
