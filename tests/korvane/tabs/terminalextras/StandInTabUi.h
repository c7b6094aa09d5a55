#pragma once
// A recording stand-in for the SSH tab's view: every request the tab's flows make is written to `events` as
// one line ("confirm <message> | <label>", "notice <text>", "restriction <label>", "focus", "ask <canExpand>",
// "expand", "paste <text>"), and the questions answer what the test set. With a paste target set, pastes go
// there (a real terminal controller) instead of being only recorded.

#include "providers/tabs/TerminalTabUi.h"

#include <QStringList>

#include <functional>

class StandInTabUi final : public korvane::TerminalTabUi {
public:
    QStringList events;
    bool shown = true;
    bool confirmAnswer = true;
    korvane::AiGridAction gridAnswer = korvane::AiGridAction::cancel;
    std::function<void(const QString&)> pasteTarget;

    bool isShown() const override { return shown; }
    QCoro::Task<bool> ask(korvane::Question question) override
    {
        events << QStringLiteral("confirm ") + question.message + QStringLiteral(" | ") + question.confirmLabel +
                (question.danger ? QString() : QStringLiteral(" (not dangerous)"));
        co_return confirmAnswer;
    }
    void notify(QString text, int displayMs) override
    {
        events << QStringLiteral("notice ") + text + QStringLiteral(" (%1 ms)").arg(displayMs);
    }
    void showCommandRestriction(QString label) override { events << QStringLiteral("restriction ") + label; }
    void focusTerminal() override { events << QStringLiteral("focus"); }
    QCoro::Task<korvane::AiGridAction> askAiTabsLayout(bool canExpand) override
    {
        events << QStringLiteral("ask %1").arg(canExpand ? "expandable" : "fixed");
        co_return gridAnswer;
    }
    void expand() override { events << QStringLiteral("expand"); }
    void paste(const QString& text) override
    {
        events << QStringLiteral("paste ") + text;
        if (pasteTarget)
            pasteTarget(text);
    }
};
