/*
 * Shows the known-hosts store as rows or cards, or puts a progress, failure or empty view in their
 * place. A load runs as a coroutine that reads the store into _entries or _failure and then asks
 * the scheduler for a render; render() only reads those fields and the layout, so fetching and
 * drawing stay apart. A tile's menu leads to the host dialog or to a confirmed removal, which ends
 * in another load. The panel can be destroyed during each of these waits, so the coroutines and
 * menu callbacks hold it through a QPointer and test that first.
 */
#include "screens/knownhosts/KnownHostsPanel.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "screens/home/HomeSections.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/RenderScheduler.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace korvane {

namespace {

constexpr char16_t kKeyIcon = MaterialIcon::security;
constexpr char16_t kEmptyIcon = MaterialIcon::lockOutline;
constexpr char16_t kFailureIcon = MaterialIcon::errorOutline;

// The format is set to plain text because the failure text passes through here: a character such
// as < in it is shown as it is and not read as markup.
QLabel* plainLine(const QString& name, const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The icon is a character of the icon font, so the label needs that font family; in another font
// the same code point would show a missing or different glyph.
QLabel* bigIcon(char16_t icon, TextRole role, const AppTheme& theme)
{
    auto* label = new QLabel(QString(QChar(icon)));
    label->setTextFormat(Qt::PlainText);
    setTextRole(label, role, theme, QStringLiteral("font-family:\"%1\"; font-size:40px;").arg(iconFont(40).family()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

RecordTileContent tileOf(const KnownHost& entry, const AppLocalizations& t)
{
    RecordTileContent c;
    c.kind = QStringLiteral("known-host");
    c.icon = kKeyIcon;
    // Host "db1" with port 22 gives "db1:22". The same text serves as the title, in the menu's
    // name and as the id, so two entries that differ only in their algorithm share an id.
    c.title = entry.hostname + QLatin1Char(':') + QString::number(entry.port);
    c.detail = entry.algorithm;
    c.titleMaxWidth = 280;
    c.menuName = t.knownHostActions(c.title);
    c.id = c.title;
    return c;
}

} // namespace

QString removeKnownHostQuestion(const KnownHost& entry)
{
    return QStringLiteral("Remove known host \"") + entry.hostname + QLatin1Char(':') + QString::number(entry.port) +
        QStringLiteral("\"?");
}

KnownHostsPanel::KnownHostsPanel(ProviderRegistry& registry, HostAtAddressOpener createHost, QWidget* parent)
    : RecordPanel(parent)
    , _registry(registry)
    , _hostDialog(std::move(createHost))
    , _reporter(registry.read(sentryReporterProvider))
    , _store(registry.read(knownHostsServiceProvider))
    , _viewLayout(registry.read(viewLayoutProvider))
{
    setObjectName(QStringLiteral("known-hosts-panel"));
    // A new layout needs only a new drawing of the entries at hand, so it goes to the scheduler; a
    // change of the refresh counter needs the store read again and goes to load().
    connect(&_viewLayout, &StateHolderBase::changed, scheduler(), &RenderScheduler::request);
    connect(&registry.read(knownHostsRefreshProvider), &StateHolderBase::changed, this, &KnownHostsPanel::load);
    // At this point _loading is true and there are no entries, so the first drawing is the
    // progress bar.
    renderNow();
    load();
}

// Does not wait for the read. Loads may overlap, for example when a refresh comes during a retry;
// _load() settles which answer counts.
void KnownHostsPanel::load()
{
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("knownHosts.loadView"), _load());
}

QCoro::Task<> KnownHostsPanel::_load()
{
    const QPointer<KnownHostsPanel> self(this);
    // Each load takes the next number. If load 1 is still waiting when load 2 starts, _generation
    // is 2, and load 1's answer is dropped below whether it comes before or after the other.
    const int generation = ++_generation;
    _loading = true;
    scheduler()->request();
    // The reading lambda captures the store and the local list, not the panel, so no member is
    // touched by the read if the panel goes meanwhile.
    KnownHostsService& store = _store;
    QList<KnownHost> read;
    const Caught caught =
        co_await catchAndReport(_reporter, QStringLiteral("hosts"), QStringLiteral("knownHosts.load"), this,
                                [&store, &read]() -> QCoro::Task<> { read = co_await store.getAll(); });
    // The pointer is tested first, since _generation is a member of a panel that may be gone. A
    // superseded load leaves _loading set; the newer one clears it.
    if (!self || caught.ownerGone || generation != _generation)
        co_return; // gone, or a newer load answers
    _loading = false;
    // After a failure the entries of the last good read stay in _entries, but render() shows the
    // failure instead of them until a load succeeds.
    if (caught) {
        _failure = failureText(caught.failure);
    } else {
        _failure.reset();
        _entries = std::move(read);
    }
    scheduler()->request();
}

void KnownHostsPanel::render()
{
    setAccessibleName(localizationsOrEnglish(this).knownHosts());
    const AppTheme theme = ThemeScope::themeOf(this);
    // A reload with entries keeps the tiles on screen, and a retry after a failure keeps the
    // failure view; the bar appears only when neither is there to show.
    if (_loading && !_failure && _entries.isEmpty()) {
        auto* progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("known-hosts-progress"));
        progress->setRange(0, 0); // busy
        progress->setTextVisible(false);
        progress->setFixedWidth(160);
        progress->setAccessibleName(QStringLiteral("Loading known hosts"));
        showContent(messageContent(QStringLiteral("known-hosts-loading"), {progress}));
        return;
    }
    // Tested before the empty list, so that a store that could not be read is not presented as one
    // without entries.
    if (_failure) {
        QLabel* title =
            plainLine(QStringLiteral("known-hosts-error-title"), QStringLiteral("Known hosts cannot be read"));
        title->setProperty("role", "heading");
        QLabel* text = plainLine(QStringLiteral("known-hosts-error"), *_failure);
        setTextRole(text, TextRole::Muted, theme);
        // The text can be copied, with the mouse or the keyboard, for a report.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setFocusPolicy(Qt::StrongFocus);
        text->setAccessibleName(*_failure);
        auto* retry = new QPushButton(QStringLiteral("Try again"));
        retry->setObjectName(QStringLiteral("known-hosts-retry"));
        retry->setAccessibleName(QStringLiteral("Try again"));
        retry->setProperty("variant", "outlined");
        // _failure stays set during a retry, so this view is drawn again with the button off,
        // which keeps further clicks from starting more loads.
        retry->setEnabled(!_loading);
        connect(retry, &QPushButton::clicked, this, &KnownHostsPanel::load);
        showContent(messageContent(QStringLiteral("known-hosts-failed"),
                                   {bigIcon(kFailureIcon, TextRole::Error, theme), title, text, retry}));
        return;
    }
    // Reached only when the last read succeeded and found nothing, as loading and failure have
    // returned above.
    if (_entries.isEmpty()) {
        QLabel* title = plainLine(QStringLiteral("known-hosts-empty-title"), QStringLiteral("No known hosts"));
        title->setProperty("role", "heading");
        QLabel* text = plainLine(QStringLiteral("known-hosts-empty"),
                                 QStringLiteral("Host fingerprints will appear here after your first SSH connection."));
        setTextRole(text, TextRole::Muted, theme);
        showContent(messageContent(QStringLiteral("known-hosts-empty-view"),
                                   {bigIcon(kEmptyIcon, TextRole::Muted, theme), title, text}));
        return;
    }
    QList<RecordTileContent> tiles;
    for (const KnownHost& e : _entries)
        tiles << tileOf(e, localizationsOrEnglish(this));
    const QPointer<KnownHostsPanel> self(this);
    // The callback receives an index into the tiles drawn here. Its own copy of the list keeps
    // index and entry together even when a load replaces _entries before the next render.
    const QList<KnownHost> entries = _entries;
    QWidget* content = tilesContent(tiles, _viewLayout.value() == QLatin1String("grid"), RecordTile::Form::CentredCard,
                                    180, [self, entries](int index, QPoint at) {
                                        if (self)
                                            self->showContextMenu(at, entries[index]);
                                    });
    content->setObjectName(QStringLiteral("known-hosts-content"));
    showContent(content);
}

void KnownHostsPanel::showContextMenu(QPoint globalPosition, const KnownHost& entry)
{
    const QPointer<KnownHostsPanel> self(this);
    const AppLocalizations& t = AppLocalizations::of(this);
    ContextMenuItem create;
    create.label = t.createHost();
    // The entry is captured by value, because the list it came from may be replaced while the menu
    // is open.
    create.onTap = [self, entry] {
        if (self)
            self->_createHost(entry);
    };
    ContextMenuItem remove;
    remove.label = t.delete_();
    remove.danger = true;
    remove.onTap = [self, entry] {
        if (self)
            self->_delete(entry);
    };
    // The qualified name is needed: inside the class, a plain showContextMenu would find the
    // member function, which takes other arguments.
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("knownHosts.contextMenu"),
                korvane::showContextMenu(this, globalPosition, {create, ContextMenuItem::divider, remove}));
}

void KnownHostsPanel::_createHost(const KnownHost& entry)
{
    // Without an opener the menu item does nothing.
    if (_hostDialog)
        _hostDialog(_registry, this, entry.hostname, entry.port);
}

void KnownHostsPanel::_delete(const KnownHost& entry)
{
    const QPointer<KnownHostsPanel> self(this);
    KnownHostsService& store = _store;
    const QString question = removeKnownHostQuestion(entry);
    // A failed removal leaves the list as it was; it is reported with the feature.
    runDetached(_reporter, QStringLiteral("hosts"), QStringLiteral("knownHosts.delete"),
                [self, &store, entry, question]() -> QCoro::Task<> {
                    const bool yes = co_await showConfirmDialog(self, question);
                    // A panel destroyed while the question is open counts as a refusal. The panel
                    // is tested once more after the removal, as it may also go during that wait.
                    if (!self || !yes)
                        co_return;
                    co_await store.remove(entry.hostname, entry.port);
                    if (self)
                        self->load();
                });
}

void addKnownHostsSection(HomeSections& sections)
{
    // The sections are all added before the first panel is made: the hosts section's dialog is looked up then.
    sections.add(Section::knownHosts,
                 HomeSection{
                     .panel = [&sections](ProviderRegistry& registry, QWidget* parent) -> QWidget* {
                         // `sections` is captured by reference, so it must live for as long as
                         // panels can be made.
                         return new KnownHostsPanel(registry, sections.hostAtAddress(), parent);
                     },
                 });
}

} // namespace korvane
