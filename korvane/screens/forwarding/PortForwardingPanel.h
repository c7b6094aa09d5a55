#pragma once

#include "models/PortForwardingRule.h"
#include "providers/forwarding/PortForwardingActions.h"
#include "providers/state/ProviderRegistry.h"
#include "widgets/common/RecordPanel.h"
#include "widgets/common/RecordTile.h"
#include "widgets/common/ViewPrompts.h"

#include <QFrame>

class QToolButton;

namespace korvane {

class HomeSections;
class PortForwardingNotifier;
class PortForwardingPanel;
class SentryReporter;

// One rule as a list row or a card (a record tile laid out by the rule): status dot, icon, label, type badge,
// host, summary, and on rows the start/stop button; the "more" button opens the rule's menu. Double-click or
// Enter starts or stops a rule whose target is open; a secondary click, the menu key or Shift+F10 open the menu.
class RuleTile : public RecordTile {
    Q_OBJECT
public:
    RuleTile(PortForwardingPanel& panel, PortForwardingRule rule, RuleRowStatus status, Form form, int cardWidth,
             bool narrowCard, QWidget* parent);
    const PortForwardingRule& rule() const { return _rule; }
    RuleRowStatus status() const { return _status; }
    QToolButton* toggleButton() const { return _toggle; }
    QSize sizeHint() const override;

private:
    PortForwardingRule _rule;
    RuleRowStatus _status;
    QToolButton* _toggle = nullptr;
};

// The port forwarding section: the account's rules as rows or cards with their forwards' state, started and
// stopped from here, edited, duplicated and deleted through each rule's menu. It fetches the rules once after
// its first frame and re-renders at most once per event-loop turn; the flows are its PortForwardingActions.
class PortForwardingPanel : public RecordPanel, public ViewPrompts, public PortForwardingPanelView {
    Q_OBJECT
public:
    explicit PortForwardingPanel(ProviderRegistry& registry, QWidget* parent = nullptr);
    ~PortForwardingPanel() override;

    PortForwardingActions& actions() const { return *_actions; }

    // Gestures of the tiles.
    void toggleRule(const PortForwardingRule& rule);
    void showRuleMenu(QPoint globalPosition, const PortForwardingRule& rule);
    void addRule();

    // PortForwardingPanelView (its questions and notices are ViewPrompts'). Shown until it starts to go away.
    bool isShown() const override { return !_destroying; }
    QCoro::Task<std::optional<Json>> openDialog(std::optional<PortForwardingRule> rule, bool wasRunning) override;

protected:
    void render() override;
    // A rule's tile stands for the rule.
    QVariant recordOf(const QWidget* widget) const override;
    void showEvent(QShowEvent* event) override;

private:
    ProviderRegistry& _registry;
    SentryReporter& _reporter;
    PortForwardingNotifier& _rules;
    ValueHolder<QString>& _viewLayout;
    PortForwardControl* _control = nullptr;
    PortForwardingActions* _actions = nullptr;
    bool _fetched = false;
    bool _destroying = false;
};

// Adds the home screen's "portForwarding" section: this panel and the "portForward" add dialog.
void addPortForwardingSection(HomeSections& sections);

} // namespace korvane
