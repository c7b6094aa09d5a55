#pragma once

#include "providers/teams/AuditLog.h"
#include "utils/Json.h"

#include <QDialog>
#include <QList>

#include <optional>

#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace korvane {

class RenderScheduler;
class TeamsPanel;

// An audit log viewer: a modal dialog over the teams panel that loads up to 500 events of a team or of one
// grant, with a search field and two filters, shows each event as a card and copies what it shows as CSV.
// Every text from the service is shown as plain text. The viewer's state lives as long as the dialog; a load
// that ends after the dialog went changes nothing. The first load starts when the dialog is first shown.
class AuditLogDialog : public QDialog {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString subtitle;
        QSize size;
    };

    AuditLogDialog(AuditLogLoader::Dependencies deps, AuditLogLoader::Kind kind, qint64 id, SentryContext context,
                   Texts texts, QWidget* parent);

    AuditLogLoader& loader() { return *_loader; }
    QToolButton* refreshButton() const { return _refresh; }
    QToolButton* copyButton() const { return _copy; }
    QLineEdit* searchField() const { return _search; }
    QComboBox* eventTypeBox() const { return _eventType; }
    QComboBox* statusBox() const { return _status; }
    // The body's face: "loading", "cards" or "empty".
    QString face() const;
    // Renders what the loader holds now (the scheduler does it on the next turn otherwise).
    void renderNow();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _render();
    void _copyCsv();
    QWidget* _card(const Json& entry);

    AuditLogLoader* _loader;
    RenderScheduler* _scheduler;
    QToolButton* _refresh = nullptr;
    QStackedWidget* _refreshSlot = nullptr;
    QToolButton* _copy = nullptr;
    QLineEdit* _search = nullptr;
    QComboBox* _eventType = nullptr;
    QComboBox* _status = nullptr;
    QStackedWidget* _body = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _cards = nullptr;
    QList<Json> _shown;
    bool _started = false;
};

// What the viewers need from the teams panel.
struct AuditViewerDependencies {
    ApiService& api;
    SentryReporter& reporter;
    // The team open in the panel, reported beside every failure.
    std::optional<qint64> selectedTeamId;
};

// The team viewer ("Team Audit Log", 900 x 640) of a Team record; nothing happens when its id does not read
// as a whole number. A failed load is shown as a transient message in `panel`'s window while the panel is
// shown. Completes when the dialog closes.
QCoro::Task<> showTeamAuditLog(QWidget* panel, Team team, AuditViewerDependencies deps);
// The grant viewer ("Audit Log", 860 x 620) of a HostAccessGrant record, the same way.
QCoro::Task<> showHostAccessAuditLog(QWidget* panel, Grant grant, AuditViewerDependencies deps);
// The teams panel's opener of the team viewer (its "Team audit" button), for addTeamsSection.
void openTeamAuditLog(TeamsPanel& panel, const Team& team);

} // namespace korvane
