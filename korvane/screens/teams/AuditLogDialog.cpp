/*
 * Shows an audit log, of a team or of a host access grant, as filterable cards that can be copied
 * as CSV. The entry points check that the record has an id and hand over to runViewer(), which
 * builds the dialog, passes load failures to the panel behind it and deletes it once closed.
 * Inside the dialog an AuditLogLoader holds the rows and the filters: the controls only call the
 * loader, its changes go through a RenderScheduler, and _render() brings the widgets up to date.
 * The first load starts when the dialog is first shown, so signals have to be connected before
 * that.
 */
#include "screens/teams/AuditLogDialog.h"

#include "screens/teams/TeamsPanel.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/SnackBar.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kRefreshIcon = MaterialIcon::refresh;
constexpr char16_t kCopyIcon = MaterialIcon::contentCopy;
constexpr char16_t kSearchIcon = MaterialIcon::search;
// The tone of an event's status pill.
Tone pillTone(AuditTone tone)
{
    switch (tone) {
    case AuditTone::Success:
        return Tone::Positive;
    case AuditTone::Error:
        return Tone::Error;
    case AuditTone::Blocked:
        return Tone::Caution;
    case AuditTone::Neutral:
        break;
    }
    return Tone::Accent;
}

// A range of 0 to 0 is Qt's way to ask for a busy bar with no measurable progress, so no value is
// ever set on it.
QProgressBar* ring(QWidget* parent, int width)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    bar->setProperty("role", QStringLiteral("ring"));
    return bar;
}

// Each item shows a label but carries the raw filter value as its data. The dialog passes the data
// to the loader, so a label can be reworded without changing the filter.
QComboBox* filterDropdown(const QStringList& values, const char* name, const QString& accessible, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(accessible);
    for (const QString& value : values)
        box->addItem(auditFilterLabel(value), value);
    box->setFixedWidth(190);
    return box;
}

// Shared by both kinds of log. The arguments that are objects come by value because the coroutine
// outlives the call that started it; contextKey is a plain pointer and must point to text that
// stays, such as a literal.
QCoro::Task<> runViewer(QWidget* panel, AuditViewerDependencies deps, AuditLogLoader::Kind kind, qint64 id,
                        const char* contextKey, AuditLogDialog::Texts texts)
{
    // A missing team selection is recorded as a null value, so the key is present either way. The
    // second key is named by the caller, "team_id" or "access_id", and says what the id refers to.
    SentryContext context{
        {QStringLiteral("selected_team_id"), deps.selectedTeamId ? QVariant(*deps.selectedTeamId) : QVariant()},
        {QString::fromLatin1(contextKey), QVariant(id)}};
    auto* dialog = new AuditLogDialog(AuditLogLoader::Dependencies{deps.api, deps.reporter}, kind, id,
                                      std::move(context), std::move(texts), panel);
    const QPointer<QWidget> messageArea(panel);
    // Failures are shown on the panel, and only while it still exists and is visible. The dialog
    // is the connection's context object, so the connection ends with it. It is made before
    // runDialog(), since showing the dialog starts the first load.
    QObject::connect(&dialog->loader(), &AuditLogLoader::failed, dialog, [messageArea](const QString& text) {
        if (messageArea && messageArea->isVisible())
            showSnack(messageArea, text);
    });
    // The dialog is a child of the panel and can be destroyed along with it during the wait, so it
    // is looked at again only through this pointer.
    const QPointer<AuditLogDialog> alive(dialog);
    co_await runDialog(dialog);
    if (alive)
        alive->deleteLater();
}

} // namespace

// The loader and the scheduler are children of the dialog, so they are freed with it. The
// constructor only builds, connects and draws once; it does not load, which is left to
// showEvent().
AuditLogDialog::AuditLogDialog(AuditLogLoader::Dependencies deps, AuditLogLoader::Kind kind, qint64 id,
                               SentryContext context, Texts texts, QWidget* parent)
    : QDialog(parent)
    , _loader(new AuditLogLoader(deps, kind, id, std::move(context), this))
    , _scheduler(new RenderScheduler(this))
{
    setObjectName(QStringLiteral("audit-log-dialog"));
    applyTheme(this);
    setWindowTitle(texts.title);
    setAccessibleName(texts.title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(16);

    // Header: title and subtitle, then Refresh (a ring while loading), Copy CSV and Close.
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = plainLabel(texts.title, this, QStringLiteral("audit-title"));
    title->setStyleSheet(QStringLiteral("font-size:20px; font-weight:bold;"));
    auto* subtitle = plainLabel(texts.subtitle, this, QStringLiteral("audit-subtitle"));
    setTextRole(subtitle, TextRole::Muted);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    // The button and the ring share one slot of fixed size, so the header does not shift when they
    // change places.
    _refreshSlot = new QStackedWidget(this);
    _refreshSlot->setFixedSize(36, 36);
    _refresh = iconButton(kRefreshIcon, 20, QStringLiteral("Refresh"), _refreshSlot);
    auto* refreshRingHolder = new QWidget(_refreshSlot);
    auto* ringRow = new QHBoxLayout(refreshRingHolder);
    // Margins of 4 on both sides leave 28 of the slot's 36 pixels, enough for the ring's 24.
    ringRow->setContentsMargins(4, 0, 4, 0);
    ringRow->addWidget(ring(refreshRingHolder, 24));
    // The order sets the page numbers _render() uses: 0 is the button, 1 is the ring.
    _refreshSlot->addWidget(_refresh);
    _refreshSlot->addWidget(refreshRingHolder);
    _copy = iconButton(kCopyIcon, 20, QStringLiteral("Copy CSV"), this);
    auto* close = iconButton(MaterialIcon::close, 20, QStringLiteral("Close"), this);
    for (const auto& [button, name] :
         {std::pair{_refresh, "audit-refresh"}, std::pair{_copy, "audit-copy-csv"}, std::pair{close, "audit-close"}}) {
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoRaise(true);
        button->setFixedSize(36, 36);
    }
    header->addWidget(_refreshSlot);
    header->addWidget(_copy);
    header->addWidget(close);
    column->addLayout(header);

    // Filters: the search field, the event type and the status.
    auto* filters = new QHBoxLayout();
    filters->setSpacing(12);
    auto* searchBox = new QWidget(this);
    searchBox->setFixedWidth(300);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->setSpacing(6);
    auto* searchIcon = new QLabel(QString(QChar(kSearchIcon)), searchBox);
    searchIcon->setTextFormat(Qt::PlainText);
    searchIcon->setProperty("role", "icon");
    searchIcon->setFont(iconFont(18));
    _search = new QLineEdit(searchBox);
    _search->setObjectName(QStringLiteral("audit-search"));
    _search->setPlaceholderText(QStringLiteral("Search audit logs"));
    _search->setAccessibleName(QStringLiteral("Search audit logs"));
    searchRow->addWidget(searchIcon);
    searchRow->addWidget(_search, 1);
    _eventType = filterDropdown(auditEventTypeFilters(), "audit-event-type", QStringLiteral("Event type"), this);
    _status = filterDropdown(auditStatusFilters(), "audit-status", QStringLiteral("Status"), this);
    filters->addWidget(searchBox);
    filters->addWidget(_eventType);
    filters->addWidget(_status);
    filters->addStretch(1);
    column->addLayout(filters);

    // Body: the ring of a first load, the cards, or the empty text.
    _body = new QStackedWidget(this);
    auto* loadingFace = new QWidget(_body);
    auto* loadingRow = new QHBoxLayout(loadingFace);
    loadingRow->addStretch(1);
    loadingRow->addWidget(ring(loadingFace, 160));
    loadingRow->addStretch(1);
    _scroll = new QScrollArea(_body);
    _scroll->setObjectName(QStringLiteral("audit-cards"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(_scroll);
    list->setObjectName(QStringLiteral("audit-card-list"));
    _cards = new QVBoxLayout(list);
    _cards->setContentsMargins(0, 0, 4, 0);
    _cards->setSpacing(8);
    // This stretch keeps a short list at the top. It must stay the last item of the layout,
    // because _render() counts on it when it clears and inserts cards.
    _cards->addStretch(1);
    _scroll->setWidget(list);
    auto* empty = plainLabel(QStringLiteral("No audit events found."), _body, QStringLiteral("audit-empty"));
    empty->setAlignment(Qt::AlignCenter);
    setTextRole(empty, TextRole::Muted);
    // The order is fixed: 0 is loading, 1 is the cards, 2 is the empty text. face() and _render()
    // both use these numbers, so a new page belongs at the end or all three places must change.
    _body->addWidget(loadingFace);
    _body->addWidget(_scroll);
    _body->addWidget(empty);
    column->addWidget(_body, 1);

    resize(texts.size);
    connect(_refresh, &QToolButton::clicked, _loader, &AuditLogLoader::refresh);
    connect(_copy, &QToolButton::clicked, this, &AuditLogDialog::_copyCsv);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(_search, &QLineEdit::textChanged, _loader, &AuditLogLoader::setQuery);
    // The activated signal comes only from a choice by the user, so selecting an item in code does
    // not reach the loader. The value is taken from the item's data, not from its label.
    connect(_eventType, &QComboBox::activated, this,
            [this](int index) { _loader->setEventType(_eventType->itemData(index).toString()); });
    connect(_status, &QComboBox::activated, this,
            [this](int index) { _loader->setStatus(_status->itemData(index).toString()); });
    // Loader changes ask for a render and do not draw directly, so the widgets can be a moment
    // behind the loader. renderNow() is there for callers that cannot wait.
    connect(_loader, &AuditLogLoader::changed, _scheduler, &RenderScheduler::request);
    connect(_scheduler, &RenderScheduler::renderDue, this, &AuditLogDialog::_render);
    // Puts the buttons and the body in a defined state before the first load has begun.
    _render();
}

// Names the page on display, which tells what was last rendered and not what the loader holds at
// this moment.
QString AuditLogDialog::face() const
{
    switch (_body->currentIndex()) {
    case 0:
        return QStringLiteral("loading");
    case 1:
        return QStringLiteral("cards");
    default:
        return QStringLiteral("empty");
    }
}

void AuditLogDialog::renderNow()
{
    _scheduler->renderNow();
}

// A dialog can be shown more than once, for example after being hidden. The flag limits the
// automatic load to the first time; later loads come from the button or the filters.
void AuditLogDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (_started)
        return;
    _started = true;
    _loader->refresh();
}

void AuditLogDialog::_render()
{
    const bool loading = _loader->loading();
    const QList<Json>& rows = _loader->rows();
    _refreshSlot->setCurrentIndex(loading ? 1 : 0);
    _refresh->setEnabled(!loading);
    _copy->setEnabled(!rows.isEmpty());
    // Cards are rebuilt only when the rows differ in content. A change that only concerns the
    // loading state leaves them alone, which spares the work and keeps the scroll position.
    if (rows != _shown) {
        // Stops at one item, the closing stretch. With three cards the layout counts four items
        // and the loop runs three times. takeAt() hands over the layout item but does not delete
        // its widget, so both are deleted here.
        while (_cards->count() > 1) {
            QLayoutItem* item = _cards->takeAt(0);
            delete item->widget();
            delete item;
        }
        for (int i = 0; i < rows.size(); ++i)
            _cards->insertWidget(i, _card(rows.at(i)));
        _shown = rows;
    }
    // The large ring appears only when there is nothing to show yet. Five rows during a refresh
    // stay on page 1 while the header ring turns; no rows gives page 0 while loading and page 2
    // afterwards.
    if (loading && rows.isEmpty())
        _body->setCurrentIndex(0);
    else if (!rows.isEmpty())
        _body->setCurrentIndex(1);
    else
        _body->setCurrentIndex(2);
}

// Returns a frame without a parent; inserting it into the card layout gives it one, so the caller
// has to insert it. The message, command and footer labels are made only when they have text, so
// an empty one leaves no gap.
QWidget* AuditLogDialog::_card(const Json& entry)
{
    const AuditCard card = auditCardOf(entry);
    auto* frame = new QFrame();
    frame->setObjectName(QStringLiteral("audit-card"));
    frame->setProperty("role", "card");
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* pill = plainLabel(card.status, frame, QStringLiteral("audit-status-pill"));
    pill->setProperty("role", QStringLiteral("widePill"));
    setTone(pill, pillTone(card.tone));
    // The pills sit in a column of their own, so that the texts of every card start at the same place.
    auto* pillColumn = new QWidget(frame);
    pillColumn->setFixedWidth(76);
    auto* pillRow = new QVBoxLayout(pillColumn);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->addWidget(pill, 0, Qt::AlignLeft | Qt::AlignTop);
    pillRow->addStretch(1);
    row->addWidget(pillColumn);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    auto* title = plainLabel(card.title, frame, QStringLiteral("audit-event-type"));
    title->setStyleSheet(QStringLiteral("font-weight:bold;"));
    title->setWordWrap(true);
    texts->addWidget(title);
    if (!card.message.isEmpty()) {
        auto* message = plainLabel(card.message, frame, QStringLiteral("audit-message"));
        message->setWordWrap(true);
        setTextRole(message, TextRole::Muted);
        texts->addWidget(message);
    }
    if (!card.command.isEmpty()) {
        auto* command = plainLabel(card.command, frame, QStringLiteral("audit-command"));
        command->setProperty("role", "commandBlock");
        command->setWordWrap(true);
        texts->addWidget(command);
    }
    if (!card.footer.isEmpty()) {
        auto* footer = plainLabel(card.footer, frame, QStringLiteral("audit-footer"));
        footer->setWordWrap(true);
        setTextRole(footer, TextRole::Muted, ThemeScope::themeOf(this), QStringLiteral("font-size:11px;"));
        texts->addWidget(footer);
    }
    row->addLayout(texts, 1);
    return frame;
}

// Copies what the loader holds now, which may already be newer than the cards on display. For the
// same reason the rows are checked here although the button is disabled without any: that state
// dates from the last render.
void AuditLogDialog::_copyCsv()
{
    if (_loader->rows().isEmpty())
        return;
    QGuiApplication::clipboard()->setText(auditLogsCsv(_loader->rows()));
    showSnack(this, QStringLiteral("Audit log copied as CSV."), 4000);
}

// A team without an id has no log to ask for, so the task ends without opening a dialog. The team
// is taken by value because the task may still run after the caller's object is gone.
QCoro::Task<> showTeamAuditLog(QWidget* panel, Team team, AuditViewerDependencies deps)
{
    const std::optional<qint64> id = team.id;
    if (!id)
        co_return;
    co_await runViewer(panel, deps, AuditLogLoader::Kind::Team, *id, "team_id",
                       {QStringLiteral("Team Audit Log"), teamAuditSubtitle(team), QSize(900, 640)});
}

// The counterpart for a grant, with the same rule for a missing id. It differs in the loader's
// kind, the name of the id in reports, the texts and a slightly smaller size.
QCoro::Task<> showHostAccessAuditLog(QWidget* panel, Grant grant, AuditViewerDependencies deps)
{
    const std::optional<qint64> id = grant.id;
    if (!id)
        co_return;
    co_await runViewer(panel, deps, AuditLogLoader::Kind::Grant, *id, "access_id",
                       {QStringLiteral("Audit Log"), grantAuditSubtitle(grant), QSize(860, 620)});
}

// Starts the viewer and returns without waiting for it to close. The dependencies are fetched
// first because the reporter for the detached task comes from them as well.
void openTeamAuditLog(TeamsPanel& panel, const Team& team)
{
    const AuditViewerDependencies deps = panel.auditViewerDependencies();
    runDetached(deps.reporter, QStringLiteral("teams"), QStringLiteral("teams.showTeamAuditLog"),
                showTeamAuditLog(&panel, team, deps));
}

} // namespace korvane
