/*
 * Draws an SFTP browser with a remote and a local pane side by side over one shared
 * SftpBrowserState. The panes turn clicks, keys and drops into calls on that state; its change
 * signal goes to a scheduler, which has the header, both panes and the running copies rendered
 * from the new state. The view also hands itself to the state as its prompts, and so supplies the
 * dialogs for questions, folder names and pasted uploads. The state is made before the panes,
 * which hold a reference to it, and is started last.
 */
#include "screens/sftp/SftpBrowserView.h"

#include "l10n/AppLocale.h"
#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/tabs/TabsNotifier.h"
#include "screens/sftp/SftpFilesModel.h"
#include "services/LogService.h"
#include "services/SentryReporter.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/ssh/HostKeyGate.h"
#include "utils/SignalWait.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/PopupPlacement.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/SnackBar.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace korvane {

namespace {

constexpr char16_t kUpGlyph = MaterialIcon::arrowUpward;
constexpr char16_t kRefreshGlyph = MaterialIcon::refresh;
constexpr char16_t kNewFolderGlyph = MaterialIcon::createNewFolder;
constexpr char16_t kUploadGlyph = MaterialIcon::fileUpload;

// The object name is derived from the given name, in lower case with hyphens for spaces: "Close"
// gives "sftp-close". The pane's buttons pass an empty name, so they set their object names
// themselves and get their texts in SftpPane::render().
QToolButton* toolButton(char16_t glyph, const QString& name, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setProperty("variant", "icon");
    b->setFont(iconFont(18));
    b->setText(QString(QChar(glyph)));
    b->setAccessibleName(name);
    b->setObjectName(QStringLiteral("sftp-") + QString(name).replace(u' ', u'-').toLower());
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoRaise(true);
    b->setFixedSize(32, 30);
    return b;
}

QString bytesOf(quint64 done, quint64 total)
{
    return sftprules::formatSize(qint64(done)) + QStringLiteral(" of ") + sftprules::formatSize(qint64(total));
}

// Awaits a dialog opened window-modal; the answer is whether it was accepted.
QCoro::Task<bool> runDialog(QDialog* dialog)
{
    QPointer<QDialog> guard(dialog);
    // The result is kept outside the dialog, which may already be deleted when the wait ends. It
    // starts as Rejected and stays so if finished() never comes.
    auto result = std::make_shared<int>(QDialog::Rejected);
    // Connected before the wait below: Qt calls slots in the order they were connected, so the
    // result is stored by the time the coroutine goes on.
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int r) { *result = r; });
    dialog->open();
    co_await waitForSignal(dialog, &QDialog::finished); // a dialog destroyed unanswered is a rejection
    co_return *result == QDialog::Accepted;
}

} // namespace

// Builds the widgets once. Texts that depend on the language or the state are left empty here and
// filled in by render(). The state is held by reference and is destroyed before the pane, so the
// pane must not call it while the view is being taken down.
SftpPane::SftpPane(SftpSide side, SftpBrowserState& state, QWidget* parent)
    : QFrame(parent)
    , _side(side)
    , _state(state)
{
    const bool remote = side == SftpSide::remote;
    setObjectName(remote ? QStringLiteral("sftp-remote-pane") : QStringLiteral("sftp-local-pane"));
    setAcceptDrops(true);
    setFrameShape(QFrame::NoFrame);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(4);

    _title = new QLabel(this);
    _title->setTextFormat(Qt::PlainText);
    _title->setProperty("role", "subtitle");
    _title->setObjectName(QStringLiteral("sftp-pane-title"));
    column->addWidget(_title);

    auto* bar = new QHBoxLayout;
    auto* up = toolButton(kUpGlyph, QString(), this);
    // render() finds the button by this name to set its tooltip and accessible name, so a change
    // here must be made there too.
    up->setObjectName(QStringLiteral("sftp-up"));
    auto* refresh = toolButton(kRefreshGlyph, QString(), this);
    refresh->setObjectName(QStringLiteral("sftp-refresh"));
    auto* newFolder = toolButton(kNewFolderGlyph, QString(), this);
    newFolder->setObjectName(QStringLiteral("sftp-new-folder"));
    bar->addWidget(up);
    bar->addWidget(refresh);
    bar->addWidget(newFolder);
    connect(up, &QToolButton::clicked, this, [this] { _state.run(_state.goUp(_side)); });
    connect(refresh, &QToolButton::clicked, this, [this] { _state.run(_state.refresh(_side)); });
    connect(newFolder, &QToolButton::clicked, this,
            [this] { _state.run(_side == SftpSide::remote ? _state.remoteMkdir() : _state.localMkdir()); });
    // The local pane has no such button; render() passes over the missing one.
    if (remote) {
        auto* upload = toolButton(kUploadGlyph, QString(), this);
        upload->setObjectName(QStringLiteral("sftp-upload-pasted-text"));
        bar->addWidget(upload);
        connect(upload, &QToolButton::clicked, this, [this] { _state.run(_state.remoteUpload()); });
    }
    _path = new QLineEdit(this);
    _path->setObjectName(QStringLiteral("sftp-path"));
    _path->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    connect(_path, &QLineEdit::returnPressed, this, [this] {
        const QString typed = _path->text();
        // The wrapper gives both branches of the conditional the type QCoro::Task<> by dropping
        // what loadRemoteDir answers. It takes its values as parameters and captures nothing: the
        // path is copied into the coroutine's frame, while captures would be destroyed with the
        // temporary lambda at the first suspension.
        _state.run(_side == SftpSide::remote
                   ? [](SftpBrowserState& s, QString p) -> QCoro::Task<> { co_await s.loadRemoteDir(p); }(_state, typed)
                   : _state.loadLocalDir(typed));
    });
    bar->addWidget(_path, 1);
    column->addLayout(bar);

    _body = new QStackedWidget(this);
    _spinner = new QProgressBar(_body);
    _spinner->setRange(0, 0);
    _spinner->setTextVisible(false);
    _spinner->setMaximumWidth(120);
    auto* spinnerBox = new QWidget(_body);
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    auto* errorBox = new QWidget(_body);
    auto* errorLayout = new QVBoxLayout(errorBox);
    _error = new QLabel(errorBox);
    _error->setObjectName(QStringLiteral("sftp-pane-error"));
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->setAlignment(Qt::AlignCenter);
    _error->setProperty("role", "error");
    _reconnect = new QPushButton(errorBox);
    _reconnect->setObjectName(QStringLiteral("sftp-reconnect"));
    _reconnect->setProperty("variant", "outlined");
    _reconnect->setAutoDefault(false);
    // Hidden until render() finds a reason to offer it.
    _reconnect->hide();
    connect(_reconnect, &QPushButton::clicked, this, [this] { _state.reconnect(); });
    errorLayout->addStretch(1);
    errorLayout->addWidget(_error);
    errorLayout->addWidget(_reconnect, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    _model = new SftpFilesModel(side, this);
    _table = new QTableView(_body);
    _table->setObjectName(QStringLiteral("sftp-table"));
    _table->setModel(_model);
    auto* delegate = new SftpRowDelegate(_table);
    _table->setItemDelegate(delegate);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setShowGrid(false);
    // Tab moves on to the next control instead of stepping through the cells, so the keyboard can
    // leave the table.
    _table->setTabKeyNavigation(false);
    _table->setWordWrap(false);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setDefaultSectionSize(26);
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The name column takes what the fixed ones leave. They need 80 + 130 + 70 = 280 pixels, so in
    // a table area 700 pixels wide the name gets 420.
    _table->horizontalHeader()->setSectionResizeMode(SftpFilesModel::NameColumn, QHeaderView::Stretch);
    _table->horizontalHeader()->setSectionResizeMode(SftpFilesModel::SizeColumn, QHeaderView::Fixed);
    _table->horizontalHeader()->setSectionResizeMode(SftpFilesModel::ModifiedColumn, QHeaderView::Fixed);
    _table->horizontalHeader()->setSectionResizeMode(SftpFilesModel::ActionsColumn, QHeaderView::Fixed);
    _table->horizontalHeader()->resizeSection(SftpFilesModel::SizeColumn, 80);
    _table->horizontalHeader()->resizeSection(SftpFilesModel::ModifiedColumn, 130);
    _table->horizontalHeader()->resizeSection(SftpFilesModel::ActionsColumn, 70);
    _table->horizontalHeader()->setHighlightSections(false);
    _table->setDragEnabled(true);
    // The table starts drags but takes no drops. A drop over it therefore goes to the pane around
    // it, where the drag handlers below decide.
    _table->setDragDropMode(QAbstractItemView::DragOnly);
    _table->setDefaultDropAction(Qt::CopyAction);
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter() see the table's keys before the table does.
    _table->installEventFilter(this);
    connect(_table, &QTableView::customContextMenuRequested, this, &SftpPane::_contextMenu);
    connect(_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double click on a file does nothing, and a folder opens only if its entry is not
        // flawed. Enter follows the same rule in eventFilter(), so the two should change together.
        const SftpFileEntry* e = _model->entry(index.row());
        if (e && e->isDir && !e->flawed)
            _state.run(_state.openFolder(_side, *e));
    });
    connect(delegate, &SftpRowDelegate::actionTriggered, this,
            [this](int row, SftpFilesModel::Action action) { _trigger(row, int(action)); });
    // The order of these three calls sets the page numbers render() uses: 0 for the spinner, 1 for
    // the error, 2 for the table.
    _body->addWidget(spinnerBox);
    _body->addWidget(errorBox);
    _body->addWidget(_table);
    column->addWidget(_body, 1);

    _footer = new QLabel(this);
    _footer->setObjectName(QStringLiteral("sftp-footer"));
    _footer->setProperty("role", "muted");
    column->addWidget(_footer);
}

// Brings every widget in line with the given state and the current language. It runs for each
// rendered change, including the progress of a copy, so it leaves alone what the user may be
// working with: the typed path and an unchanged file list.
void SftpPane::render(const SftpPaneState& pane, const QString& title, bool offerReconnect)
{
    // Without a language scope around the pane, the model keeps the locale it has.
    if (const LocalizationScope* scope = LocalizationScope::nearest(this))
        _model->setLocale(scope->locale());
    const AppLocalizations& t = _state.texts();
    const bool remote = _side == SftpSide::remote;
    setAccessibleName(remote ? t.remoteFiles() : t.localFiles());
    for (const auto& [name, text] :
         {std::pair{"sftp-up", t.up()}, std::pair{"sftp-refresh", t.refresh()},
          std::pair{"sftp-new-folder", t.newFolder()}, std::pair{"sftp-upload-pasted-text", t.uploadPastedText()}}) {
        if (auto* button = findChild<QToolButton*>(QLatin1String(name), Qt::FindDirectChildrenOnly)) {
            button->setToolTip(text);
            button->setAccessibleName(text);
        }
    }
    _path->setAccessibleName(remote ? t.remotePath() : t.localPath());
    _spinner->setAccessibleName(t.loading());
    _table->setAccessibleName(remote ? t.remoteFileList() : t.localFileList());
    _title->setText(title);
    // The comparison is with the path shown last, not with the field's text. If "/home" is listed
    // and the user has typed "/ho", a render for another reason leaves the "/ho" in place.
    if (pane.path != _shownPath) {
        // The field shows each listed path; a typed path that failed stays as typed.
        _shownPath = pane.path;
        _path->setText(pane.path);
    }
    // Entries that are equal are not set again, so that a render for something else does not
    // disturb the table.
    if (_model->entries() != pane.files)
        _model->setEntries(pane.files);
    // Loading comes before the error, so a new attempt shows the spinner even while the error of
    // the last one is still set.
    if (pane.loading)
        _body->setCurrentIndex(0);
    else if (pane.error) {
        _error->setText(*pane.error);
        _body->setCurrentIndex(1);
    } else
        _body->setCurrentIndex(2);
    // The row that leads to the parent folder is not counted: that row and three files give 3.
    const qsizetype count =
        std::count_if(pane.files.begin(), pane.files.end(), [](const SftpFileEntry& e) { return !e.isParentRow(); });
    _footer->setText(t.itemCount(count));
    const QString reconnect = t.reconnect();
    _reconnect->setText(reconnect);
    _reconnect->setAccessibleName(reconnect);
    // Offered only when the caller asks for it, no load is running and there is an error, since
    // the button sits on the error page.
    _reconnect->setVisible(offerReconnect && !pane.loading && pane.error);
}

// A drag is taken only if it can be decoded as one of the browser's own and comes from the other
// side: remote files dragged over the remote pane are refused, and so is missing data.
bool SftpPane::accepts(const QMimeData* data) const
{
    const auto dragged = data ? decodeSftpDrag(*data) : std::nullopt;
    return dragged && dragged->first != _side;
}

void SftpPane::_setHighlight(bool on)
{
    // Returning early avoids setting the style property again when nothing changes.
    if (_highlight == on)
        return;
    _highlight = on;
    setStyleProperty(this, "dropTarget", on); // an accent outline
}

void SftpPane::dragEnterEvent(QDragEnterEvent* event)
{
    if (accepts(event->mimeData())) {
        event->acceptProposedAction();
        _setHighlight(true);
    } else
        event->ignore();
}

void SftpPane::dragMoveEvent(QDragMoveEvent* event)
{
    if (accepts(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SftpPane::dragLeaveEvent(QDragLeaveEvent* event)
{
    _setHighlight(false);
    QFrame::dragLeaveEvent(event);
}

void SftpPane::dropEvent(QDropEvent* event)
{
    // A drop is not followed by a drag-leave event, so the outline has to be taken away here too.
    _setHighlight(false);
    // The state is asked only about data the pane accepts, and the drop counts as accepted only if
    // the state takes it.
    if (accepts(event->mimeData()) && _state.drop(_side, *event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The common path for the row's buttons, the context menu and the keys. The action is checked
// against those the row offers now, so F3 on a row that cannot be viewed, or a row that no longer
// exists, has no effect.
void SftpPane::_trigger(int row, int action)
{
    const SftpFileEntry* found = _model->entry(row);
    if (!found || !_model->actions(row).contains(SftpFilesModel::Action(action)))
        return;
    // The copy does not depend on the model's list, which render() can replace and so leave the
    // pointer dangling.
    const SftpFileEntry e = *found;
    switch (SftpFilesModel::Action(action)) {
    // Copying always goes to the other side, so the pane's own side decides the direction.
    case SftpFilesModel::Action::copy:
        _state.run(_side == SftpSide::remote ? _state.transferToLocal(e) : _state.transferToRemote(e));
        break;
    case SftpFilesModel::Action::view:
        _state.run(_state.remoteDownload(e));
        break;
    case SftpFilesModel::Action::remove:
        _state.run(_side == SftpSide::remote ? _state.remoteDelete(e) : _state.localDelete(e));
        break;
    }
}

void SftpPane::_contextMenu(const QPoint& at)
{
    // The menu is for the current row, and `at` only places it. This also serves a menu opened
    // from the keyboard, where no pointer marks a row.
    const int row = _table->currentIndex().row();
    const QList<SftpFilesModel::Action> actions = _model->actions(row);
    if (actions.isEmpty())
        return;
    QMenu menu(this);
    for (SftpFilesModel::Action a : actions) {
        const QString text = a == SftpFilesModel::Action::copy
            ? (_side == SftpSide::remote ? _state.texts().copyToLocal() : _state.texts().copyToRemote())
            : a == SftpFilesModel::Action::view ? _state.texts().view()
                                                : _state.texts().delete_();
        menu.addAction(text, this, [this, row, a] { _trigger(row, int(a)); });
    }
    // For a scroll area such as the table, Qt gives the requested position in the coordinates of
    // the viewport, so it is mapped from there and not from the table.
    menu.exec(popupPosition(_table->viewport()->mapToGlobal(at), menu.sizeHint(), availableScreenArea(this)));
}

// Returning true keeps the key from the table. The keys listed here are taken even when they lead
// to nothing, as with Enter on a file; others, such as the arrows, go on to the table and move the
// current row.
bool SftpPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int row = _table->currentIndex().row();
        const SftpFileEntry* e = _model->entry(row);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (e && e->isDir && !e->flawed)
                _state.run(_state.openFolder(_side, *e));
            return true;
        case Qt::Key_Delete:
            _trigger(row, int(SftpFilesModel::Action::remove));
            return true;
        case Qt::Key_F5:
            _trigger(row, int(SftpFilesModel::Action::copy));
            return true;
        case Qt::Key_F3:
            _trigger(row, int(SftpFilesModel::Action::view));
            return true;
        case Qt::Key_Backspace:
            _state.run(_state.goUp(_side));
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Reads the services from the registry and leaves the rest to the constructor below. The texts are
// left empty, so that constructor supplies a lookup tied to the view. The body here runs after the
// other constructor has finished, when the state has already been started.
SftpBrowserView::SftpBrowserView(ProviderRegistry& registry, const TerminalTab& tab, QWidget* parent)
    : SftpBrowserView(tab,
                      SftpBrowserState::Services{
                          .reporter = registry.read(sentryReporterProvider),
                          .audit = registry.read(teamRuntimeAuditServiceProvider),
                          .log = registry.tryRead(logServiceProvider),
                          .connect = sshSftpConnector(registry.read(hostKeyGateProvider)),
                          .texts = {},
                          .homePath = {},
                      },
                      parent)
{
    TabsNotifier& tabs = registry.read(tabsProvider);
    const QString id = tab.id;
    connect(&tabs, &StateHolderBase::changed, this, [this, &tabs, id] {
        // The signal comes for a change to any tab. This view's tab is found by its id, and the
        // state is told only if the tab really differs from the one it holds.
        for (const TerminalTab& t : tabs.state().tabs)
            if (t.id == id && !(t == _state->tab())) {
                _state->updateTab(t);
                return;
            }
    });
}

// The order of the steps matters. The texts are completed before the services are moved into the
// state, the state exists before _build() gives the panes a reference to it, and the scheduler
// exists before the state's changes are connected to it. start() comes last, so that the changes
// it brings find everything in place.
SftpBrowserView::SftpBrowserView(const TerminalTab& tab, SftpBrowserState::Services services, QWidget* parent)
    : QWidget(parent)
    , ViewPrompts(this)
{
    setObjectName(QStringLiteral("sftp-browser"));
    // The language is looked up at each call and not once here, because the view may be placed in
    // its window only later. Texts supplied by the caller are kept.
    if (!services.texts)
        services.texts = [this]() -> const AppLocalizations& {
            // The window's language; English while the view is not (yet) inside a window that has one.
            try {
                return AppLocalizations::of(this);
            } catch (const std::exception&) {
                // Made at the first need and then kept, since callers receive a reference to it.
                if (!_ownTexts)
                    _ownTexts = lookupAppLocalizations(AppLocale(QStringLiteral("en")));
                return *_ownTexts;
            }
        };
    _state = std::make_unique<SftpBrowserState>(tab, std::move(services), static_cast<SftpBrowserPrompts&>(*this));
    _build();
    _scheduler = new RenderScheduler(this);
    connect(_scheduler, &RenderScheduler::renderDue, this, &SftpBrowserView::_render);
    connect(_state.get(), &StateHolderBase::changed, _scheduler, &RenderScheduler::request);
    // Draws directly, without waiting for a first change of the state.
    _render();
    _state->start();
}

SftpBrowserView::~SftpBrowserView()
{
    // The state first: its copies stop while the panes still exist, and nothing renders afterwards.
    disconnect(_state.get(), nullptr, this, nullptr);
    // The explicit reset makes the state go while the view's other members still exist; otherwise
    // the order of their declaration would decide.
    _state.reset();
}

void SftpBrowserView::_build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("sftp-header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    _header = new QLabel(header);
    _header->setObjectName(QStringLiteral("sftp-title"));
    _header->setTextFormat(Qt::PlainText);
    _header->setProperty("role", "title");
    _transferSpinner = new QProgressBar(header);
    _transferSpinner->setRange(0, 0);
    _transferSpinner->setTextVisible(false);
    _transferSpinner->setFixedSize(60, 6);
    _transfers = new QLabel(header);
    _transfers->setObjectName(QStringLiteral("sftp-transfers"));
    _transfers->setTextFormat(Qt::PlainText);
    _transfers->setProperty("role", "muted");
    // Stays empty until _renderCopies() adds a box for each running copy.
    _copyRows = new QHBoxLayout;
    _copyRows->setSpacing(12);
    row->addWidget(_header);
    row->addSpacing(12);
    row->addWidget(_transferSpinner);
    row->addWidget(_transfers);
    row->addLayout(_copyRows);
    row->addStretch(1);
    column->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setProperty("role", "divider");
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);
    // Both panes share the one state, which is how an action in one of them can change the other.
    _remote = new SftpPane(SftpSide::remote, *_state, this);
    _local = new SftpPane(SftpSide::local, *_state, this);
    auto* middle = new QFrame(this);
    middle->setProperty("role", "divider");
    middle->setFixedWidth(1);
    // Equal stretch factors share the width evenly beside the 1 pixel divider: a view 1001 pixels
    // wide gives each pane 500, as long as neither needs more.
    panes->addWidget(_remote, 1);
    panes->addWidget(middle);
    panes->addWidget(_local, 1);
    column->addLayout(panes, 1);
    setTabOrder(_remote, _local);
}

// The scheduler is tested because a style change can arrive before the constructor has made it.
void SftpBrowserView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new theme reaches the view as a style change.
    if (event->type() == QEvent::StyleChange && _scheduler)
        _scheduler->request();
}

void SftpBrowserView::_render()
{
    const SftpBrowserData& s = _state->state();
    const Host& host = _state->tab().host;
    _header->setText(QStringLiteral("SFTP — ") + host.label);
    const AppLocalizations& l = _state->texts();
    // Only the remote pane is given the lost flag, as the local files do not depend on the
    // connection.
    _remote->render(s.remote, l.remoteHostLabel(host.label), s.lost);
    _local->render(s.local, l.local());
    _transferSpinner->setVisible(s.transferring());
    _transfers->setVisible(s.transferring());
    _transfers->setText(s.transferring() ? l.transferring() : QString());
    _transferSpinner->setAccessibleName(l.transferring());
    _renderCopies(s.transfers, l);
}

// Keeps one box for each running copy, matched by id. Boxes are updated and not rebuilt, so a
// cancel button keeps its focus and can be clicked while progress arrives. With boxes for copies
// 1, 2 and 3 and copies 2 and 4 running, 1 and 3 are removed, 2 is updated and 4 is added.
void SftpBrowserView::_renderCopies(const QList<SftpRunningCopy>& running, const AppLocalizations& l)
{
    for (auto it = _copies.begin(); it != _copies.end();) {
        const quint64 id = it->first;
        if (std::none_of(running.begin(), running.end(), [id](const SftpRunningCopy& t) { return t.id == id; })) {
            // Deleting the box deletes its label and button with it and takes it out of the
            // layout.
            delete it->second.box;
            // erase() returns the next position, so the loop steps forward itself only when a box
            // is kept.
            it = _copies.erase(it);
        } else {
            ++it;
        }
    }
    for (const SftpRunningCopy& t : running) {
        // For a new id this adds an empty row, and the missing box shows that its widgets still
        // have to be made.
        CopyRow& copy = _copies[t.id];
        if (!copy.box) {
            copy.box = new QWidget(this);
            copy.box->setObjectName(QStringLiteral("sftp-copy"));
            auto* line = new QHBoxLayout(copy.box);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            copy.label = new QLabel(copy.box);
            copy.label->setObjectName(QStringLiteral("sftp-copy-progress"));
            copy.label->setTextFormat(Qt::PlainText);
            copy.label->setProperty("role", "muted");
            copy.cancel = new QPushButton(copy.box);
            copy.cancel->setObjectName(QStringLiteral("sftp-copy-cancel"));
            copy.cancel->setProperty("variant", "text");
            copy.cancel->setAutoDefault(false);
            copy.cancel->setFocusPolicy(Qt::StrongFocus);
            // The id is captured and not `t`, which refers to an element of a list that may have
            // changed by the time of the click.
            const quint64 id = t.id;
            connect(copy.cancel, &QPushButton::clicked, this, [this, id] { _state->cancelTransfer(id); });
            line->addWidget(copy.label);
            line->addWidget(copy.cancel);
            _copyRows->addWidget(copy.box);
            // Reached by Tab right after the header's last control, before the panes.
            setTabOrder(copy.cancel, _remote);
        }
        // The arrow points down for a copy to the local side and up for one to the remote side: a
        // download of notes.txt reads "↓ notes.txt: " and then the sizes.
        copy.label->setText((t.toLocal ? QStringLiteral("↓ ") : QStringLiteral("↑ ")) + t.name + QStringLiteral(": ") +
                            bytesOf(t.done, t.total));
        copy.cancel->setText(l.cancel());
        copy.cancel->setAccessibleName(l.cancelCopyOf(t.name));
        copy.cancel->setToolTip(l.cancelCopyOf(t.name));
    }
}

QCoro::Task<bool> SftpBrowserView::ask(Question question)
{
    // A scripted answer serves once: the exchange takes it and empties the slot, so the next call
    // asks the user. folderName() and uploadText() work the same way.
    if (auto answer = std::exchange(_scripted.ask, std::nullopt))
        co_return *answer;
    co_return co_await ViewPrompts::ask(std::move(question));
}

// Gives no value when the dialog is cancelled or destroyed, or when the view goes meanwhile. An
// accepted empty field comes back as an empty string, so the caller has to tell the two apart.
QCoro::Task<std::optional<QString>> SftpBrowserView::folderName(QString title)
{
    if (auto answer = std::exchange(_scripted.folderName, std::nullopt))
        co_return *answer;
    QPointer<SftpBrowserView> self(this);
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setFixedWidth(400);
    themeDialogWindow(dialog);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setProperty("role", "heading");
    auto* field = new QLineEdit(dialog);
    field->setPlaceholderText(QStringLiteral("Folder name"));
    field->setAccessibleName(QStringLiteral("Folder name"));
    auto* buttons = new QDialogButtonBox(dialog);
    const AppLocalizations& l = _state->texts();
    auto* cancel = buttons->addButton(l.cancel(), QDialogButtonBox::RejectRole);
    auto* ok = buttons->addButton(l.ok(), QDialogButtonBox::AcceptRole);
    cancel->setProperty("variant", "text");
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(heading);
    column->addWidget(field);
    column->addWidget(buttons);
    field->setFocus();
    // The field belongs to the dialog, which deletes itself after closing. The guard turns a field
    // that is already gone into "no answer" instead of a read of freed memory.
    QPointer<QLineEdit> text(field);
    const bool accepted = co_await runDialog(dialog);
    if (!self || !accepted || !text)
        co_return std::nullopt;
    co_return text->text();
}

QCoro::Task<std::optional<SftpBrowserPrompts::UploadText>> SftpBrowserView::uploadText()
{
    if (auto answer = std::exchange(_scripted.upload, std::nullopt))
        co_return *answer;
    QPointer<SftpBrowserView> self(this);
    const AppLocalizations& l = _state->texts();
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Upload File"));
    dialog->setFixedWidth(500);
    themeDialogWindow(dialog);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(QStringLiteral("Upload File"), dialog);
    heading->setProperty("role", "heading");
    auto* name = new QLineEdit(dialog);
    name->setPlaceholderText(l.fileName());
    name->setAccessibleName(l.fileName());
    auto* content = new QPlainTextEdit(dialog);
    content->setPlaceholderText(l.pasteContent());
    content->setAccessibleName(l.pasteContent());
    // Tab leads on to the buttons instead of being typed into the text. Tabs in pasted content are
    // kept.
    content->setTabChangesFocus(true);
    content->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Ten lines of text and 12 pixels more: with a line spacing of 16 the field is 16 × 10 + 12 =
    // 172 pixels high.
    content->setFixedHeight(content->fontMetrics().lineSpacing() * 10 + 12);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l.cancel(), QDialogButtonBox::RejectRole)->setProperty("variant", "text");
    buttons->addButton(l.upload(), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(heading);
    column->addWidget(name);
    column->addWidget(content);
    column->addWidget(buttons);
    name->setFocus();
    QPointer<QLineEdit> nameField(name);
    QPointer<QPlainTextEdit> contentField(content);
    const bool accepted = co_await runDialog(dialog);
    // Each of these can be gone after the wait, so all are tested before the fields are read. The
    // name and the content are returned as typed, even when empty.
    if (!self || !accepted || !nameField || !contentField)
        co_return std::nullopt;
    co_return UploadText{nameField->text(), contentField->toPlainText()};
}

// Opens the viewer and returns without waiting for it, so several can be open at once. Each call
// is also recorded in _viewed.
void SftpBrowserView::showText(QString name, QString text, QString note)
{
    _viewed.append({name, text, note});
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("sftp-viewer"));
    dialog->setWindowTitle(name);
    dialog->setFixedSize(600, 500);
    themeDialogWindow(dialog);
    auto* column = new QVBoxLayout(dialog);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(name, dialog);
    title->setTextFormat(Qt::PlainText);
    title->setProperty("role", "heading");
    const AppLocalizations& l = _state->texts();
    auto* copy = toolButton(MaterialIcon::contentCopy, l.copy(), dialog);
    copy->setToolTip(l.copy());
    auto* close = toolButton(MaterialIcon::close, QStringLiteral("Close"), dialog);
    top->addWidget(title, 1);
    top->addWidget(copy);
    top->addWidget(close);
    column->addLayout(top);
    // Without a note no label is added, so the text follows the title row directly.
    if (!note.isEmpty()) {
        auto* noteLabel = new QLabel(note, dialog);
        noteLabel->setTextFormat(Qt::PlainText);
        noteLabel->setProperty("role", "muted");
        column->addWidget(noteLabel);
    }
    auto* body = new QPlainTextEdit(dialog);
    body->setReadOnly(true);
    body->setAccessibleName(QStringLiteral("File content"));
    body->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    body->setPlainText(text);
    column->addWidget(body, 1);
    QPointer<SftpBrowserView> self(this);
    // The text is captured by value, since the parameter is gone when the button is clicked.
    // Filling the clipboard does not need the view; the notice does, hence the test.
    connect(copy, &QToolButton::clicked, dialog, [self, text] {
        QApplication::clipboard()->setText(text);
        if (self)
            self->notify(self->_state->texts().copied(), -1);
    });
    connect(close, &QToolButton::clicked, dialog, &QDialog::close);
    dialog->open();
}

void SftpBrowserView::notify(QString text, int displayMs)
{
    // Recorded before the next line moves the text away, after which its content could not be
    // relied on.
    _notices.append(text);
    ViewPrompts::notify(std::move(text), displayMs);
}

// Puts this view in front of another factory: an SFTP tab is answered here, another kind is passed
// to `others`, and without such a factory the answer is null. `others` is copied into the result,
// but the registry is held by reference and must outlive it.
TabViewFactory sftpTabViewFactory(ProviderRegistry& registry, TabViewFactory others)
{
    return [&registry, others](const TerminalTab& tab, QWidget* parent) -> QWidget* {
        if (tab.type != TabKind::sftp)
            return others ? others(tab, parent) : nullptr;
        return new SftpBrowserView(registry, tab, parent);
    };
}

} // namespace korvane
