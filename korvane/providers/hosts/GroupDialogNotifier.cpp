#include "providers/hosts/GroupDialogNotifier.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/hosts/GroupsNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"

#include <QPointer>

namespace korvane {

GroupDialogNotifier::GroupDialogNotifier(Dependencies deps, std::optional<HostGroup> group, QObject* parent)
    : StateHolder<GroupDialogState>(GroupDialogState{}, parent)
    , _deps(deps)
    , _group(std::move(group))
{
    if (_group)
        publish(GroupDialogState{_group->name, _group->color, false, std::nullopt});
}

void GroupDialogNotifier::setName(const QString& name)
{
    if (name == state().name)
        return;
    GroupDialogState next = state();
    next.name = name;
    next.nameError.reset();
    publish(std::move(next));
}

void GroupDialogNotifier::setColor(const QString& color)
{
    GroupDialogState next = state();
    next.color = color;
    publish(std::move(next));
}

QCoro::Task<> GroupDialogNotifier::save()
{
    if (state().saving)
        co_return;
    const QPointer<GroupDialogNotifier> self(this);
    const QString name = state().name.trimmed();
    {
        GroupDialogState next = state();
        next.nameError = name.isEmpty() ? std::optional(AppLocalizations::of(this).nameRequired()) : std::nullopt;
        publish(next);
    }
    if (name.isEmpty())
        co_return;
    {
        GroupDialogState next = state();
        next.saving = true;
        publish(next);
    }
    Json record = Json::object();
    record["name"] = name.toStdString();
    record["color"] = state().color.toStdString();
    SentryReporter& reporter = _deps.reporter;
    GroupsNotifier& groups = _deps.groups;
    const std::optional<qint64> id = _group ? std::optional(_group->id) : std::nullopt;
    co_await runUserOperation(
        {reporter,
         QStringLiteral("hosts"),
         id ? QStringLiteral("groups.update") : QStringLiteral("groups.create"),
         nullptr,
         {{QStringLiteral("group_id"), id ? QVariant(*id) : QVariant()}}},
        [&]() -> QCoro::Task<> {
            if (id)
                co_await groups.update(*id, std::move(record));
            else
                co_await groups.create(std::move(record));
            if (!self)
                co_return;
            GroupDialogState next = state();
            next.saving = false;
            publish(next);
            emit closeRequested();
        },
        [&](const UserFailure& failed) {
            if (!self)
                return;
            GroupDialogState next = state();
            next.saving = false;
            publish(next);
            emit snack(failed.text);
        });
}

} // namespace korvane
