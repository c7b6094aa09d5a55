#pragma once

#include "models/HostGroup.h"
#include "providers/state/StateHolder.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class GroupsNotifier;
class SentryReporter;

struct GroupDialogState {
    QString name;
    QString color = QString::fromLatin1("#6366f1");
    bool saving = false;
    std::optional<QString> nameError;
};

// The holder behind GroupDialog: adds a group or edits one ({"name": trimmed name, "color"}). A save while one
// runs is ignored, so a second Enter sends nothing. A failure is reported ("hosts" / "groups.create" or
// "groups.update", context {"group_id"}) and told through snack(); the form stays as it was. Texts come from the
// localization scope above it. UI thread only.
class GroupDialogNotifier : public StateHolder<GroupDialogState> {
    Q_OBJECT
public:
    // What the dialog uses: the groups store and the crash reporter.
    struct Dependencies {
        GroupsNotifier& groups;
        SentryReporter& reporter;
    };

    GroupDialogNotifier(Dependencies deps, std::optional<HostGroup> group, QObject* parent);

    // Typing removes a shown error.
    void setName(const QString& name);
    void setColor(const QString& color);
    QCoro::Task<> save();

signals:
    void closeRequested();
    void snack(QString text);

private:
    Dependencies _deps;
    std::optional<HostGroup> _group;
};

} // namespace korvane
