#pragma once

#include "models/Section.h"
#include "providers/state/StateHolder.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;

// What the create-team dialog holds besides its text field.
struct TeamDialogState {
    bool creating = false;
    std::optional<QString> nameError;
};

// The holder behind TeamDialog: creates a team from the typed name.
//
// create() trims the name; an empty one shows `nameRequired` and sends nothing; while a creation runs a second
// one is ignored (one POST however often Enter or Create is pressed). POST "/teams" {"name"}; when the dialog
// is still there it is asked to close (closeRequested), and 50 ms later the teams section starts afresh at its
// list (the sidebar shows "teams", teamsRebuildProvider counts up), so the new team is listed. A failure is
// reported ("teams" / "teams.createDialog", no context) and told through snack(); the dialog stays open with its
// text. Owned by its dialog; every step checks after a wait that it still exists. UI thread only.
class TeamDialogNotifier : public StateHolder<TeamDialogState> {
    Q_OBJECT
public:
    struct Dependencies {
        ApiService& api;
        SentryReporter& reporter;
        ValueHolder<Section>& sidebarView;
        ValueHolder<int>& teamsRebuild;
    };

    // `nameRequired` is the localized "Name is required".
    TeamDialogNotifier(Dependencies deps, QString nameRequired, QObject* parent = nullptr);

    // Typing in the field clears a shown error.
    void nameEdited();
    QCoro::Task<> create(QString typed);

signals:
    void closeRequested();
    void snack(QString text);

private:
    Dependencies _deps;
    QString _nameRequired;
};

} // namespace korvane
