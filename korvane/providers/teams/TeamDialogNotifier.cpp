/*
 * Runs the creation of a team from the typed name through to the refreshed list behind the dialog.
 * The creating flag, set before the request goes out, is what turns a second call away until the
 * first has finished. Once the dialog has been asked to close, the remaining steps work without
 * this object.
 */
#include "providers/teams/TeamDialogNotifier.h"

#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace korvane {

TeamDialogNotifier::TeamDialogNotifier(Dependencies deps, QString nameRequired, QObject* parent)
    : StateHolder<TeamDialogState>(TeamDialogState{}, parent)
    , _deps(deps)
    , _nameRequired(std::move(nameRequired))
{}

void TeamDialogNotifier::nameEdited()
{
    // Without a shown error nothing is published, so ordinary typing causes no state change.
    if (!state().nameError)
        return;
    TeamDialogState next = state();
    next.nameError.reset();
    publish(std::move(next));
}

QCoro::Task<> TeamDialogNotifier::create(QString typed)
{
    const QString name = typed.trimmed();
    {
        // The state is published even when the call stops here, because that is how the name error
        // appears or goes away.
        TeamDialogState next = state();
        next.nameError = name.isEmpty() ? std::optional<QString>(_nameRequired) : std::nullopt;
        const bool stop = next.nameError || next.creating;
        if (!stop)
            next.creating = true;
        publish(std::move(next));
        if (stop)
            co_return;
    }
    const QPointer<TeamDialogNotifier> self(this);
    // These references are taken out of _deps before the wait because the steps after
    // closeRequested() still use them when this object may already be destroyed.
    ApiService& api = _deps.api;
    SentryReporter& reporter = _deps.reporter;
    ValueHolder<Section>& sidebar = _deps.sidebarView;
    ValueHolder<int>& rebuild = _deps.teamsRebuild;
    co_await runUserOperation(
        {reporter, QStringLiteral("teams"), QStringLiteral("teams.createDialog"), nullptr},
        [&]() -> QCoro::Task<> {
            co_await api.post(QStringLiteral("/teams"), Json{{"name", name.toStdString()}});
            if (!self)
                co_return;
            emit closeRequested();
            // The dialog is gone from here on; the section behind it starts afresh and lists the new team.
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            sidebar.set(Section::teams);
            rebuild.update([](int n) { return n + 1; });
        },
        [&](const UserFailure& failed) {
            if (self)
                emit snack(failed.text);
        });
    // Success and failure both arrive here; a dialog that is still open must have the flag cleared
    // before it can send again.
    if (!self)
        co_return;
    TeamDialogState next = state();
    next.creating = false;
    publish(std::move(next));
}

} // namespace korvane
