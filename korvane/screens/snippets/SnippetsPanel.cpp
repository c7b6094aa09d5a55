/*
 * Draws the snippet list from two shared holders, the snippets store and the list layout, and
 * offers the actions on one snippet. A change in either holder asks the scheduler for a redraw,
 * and render() then builds the whole content anew from the current state. Menu actions do not
 * touch the tiles: they open the dialog or call the store, and the list follows from the store's
 * change. Menus and questions are awaited in detached tasks, so callbacks hold guarded pointers to
 * the panel and copies of the snippet.
 */
#include "screens/snippets/SnippetsPanel.h"

#include "providers/app/AppProviders.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/snippets/SnippetsPanelRules.h"
#include "screens/home/HomeSections.h"
#include "screens/snippets/SnippetDialog.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/RenderScheduler.h"

#include <QLabel>

namespace korvane {

namespace {

constexpr char16_t kSnippetIcon = MaterialIcon::code;

// Maps a snippet to the tile's fields. A team snippet without a team name gets an empty one, and
// it gets no menu name, in line with showContextMenu(), which offers nothing for it.
RecordTileContent tileOf(const Snippet& snippet)
{
    RecordTileContent c;
    c.kind = QStringLiteral("snippet");
    c.icon = kSnippetIcon;
    c.title = snippet.name;
    if (snippet.isTeamSnippet)
        c.team = snippet.teamName.value_or(QString());
    c.detail = snippetCommandText(snippet);
    c.monospaceDetail = true;
    c.titleMaxWidth = 220;
    if (!snippet.isTeamSnippet)
        c.menuName = QStringLiteral("Snippet actions: ") + snippet.name;
    c.id = snippet.id;
    return c;
}

} // namespace

// Takes references to the holders, so the registry's objects must outlive the panel. They are
// bound before the body runs, which the first render at the end relies on.
SnippetsPanel::SnippetsPanel(ProviderRegistry& registry, QWidget* parent)
    : RecordPanel(parent)
    , _registry(registry)
    , _reporter(registry.read(sentryReporterProvider))
    , _snippets(registry.read(snippetsProvider))
    , _viewLayout(registry.read(viewLayoutProvider))
{
    setObjectName(QStringLiteral("snippets-panel"));
    setAccessibleName(QStringLiteral("Snippets"));
    // The casts give both holders one common type, which the braced list needs to be looped over.
    for (StateHolderBase* holder :
         {static_cast<StateHolderBase*>(&_snippets), static_cast<StateHolderBase*>(&_viewLayout)})
        connect(holder, &StateHolderBase::changed, scheduler(), &RenderScheduler::request);
    renderNow();
}

// Has two outcomes: the centred empty text, or the tiles. With no readable snippet but some
// unreadable ones it takes the second path with an empty tile list.
void SnippetsPanel::render()
{
    const QList<Snippet> snippets = _snippets.state();
    const int unreadable = int(_snippets.unreadable().size());
    showUnreadable(unreadable);
    if (snippets.isEmpty() && unreadable == 0) { // with unreadable ones, the note above says why none shows
        auto* empty = new QLabel;
        empty->setObjectName(QStringLiteral("snippets-empty"));
        empty->setTextFormat(Qt::PlainText);
        empty->setText(emptySnippetsText());
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        setTextRole(empty, TextRole::Muted, ThemeScope::themeOf(this));
        showContent(messageContent(QStringLiteral("snippets-content"), {empty}));
        return;
    }
    QList<RecordTileContent> tiles;
    for (const Snippet& s : snippets)
        tiles << tileOf(s);
    // The callback keeps its own copy of the list the tiles were made from. An index from a tile
    // therefore still finds the snippet that was drawn, even if the store has changed since;
    // indexing the live list could hit another snippet or run past its end.
    const QPointer<SnippetsPanel> self(this);
    QWidget* content = tilesContent(tiles, _viewLayout.value() == QLatin1String("grid"), RecordTile::Form::Card, 200,
                                    [self, snippets](int index, QPoint at) {
                                        if (self)
                                            self->showContextMenu(at, snippets[index]);
                                    });
    content->setObjectName(QStringLiteral("snippets-content"));
    showContent(content);
}

// Each action captures the snippet by value, because the menu stays open after this method has
// returned and the caller's reference may be gone by the time an item is picked.
void SnippetsPanel::showContextMenu(QPoint globalPosition, const Snippet& snippet)
{
    if (snippet.isTeamSnippet)
        return; // team snippets offer no action
    const QPointer<SnippetsPanel> self(this);
    ContextMenuItem edit;
    edit.label = QStringLiteral("Edit");
    edit.onTap = [self, snippet] {
        if (self)
            openSnippetDialog(self->_registry, snippet, self);
    };
    ContextMenuItem duplicate;
    duplicate.label = QStringLiteral("Duplicate");
    duplicate.onTap = [self, snippet] {
        if (self)
            self->_duplicate(snippet);
    };
    ContextMenuItem remove;
    remove.label = QStringLiteral("Delete");
    remove.danger = true;
    remove.onTap = [self, snippet] {
        if (self)
            self->_delete(snippet);
    };
    // The namespace is spelled out because the member of the same name hides the free function
    // that shows the menu.
    runDetached(_reporter, QStringLiteral("snippets"), QStringLiteral("snippets.contextMenu"),
                korvane::showContextMenu(this, globalPosition, {edit, duplicate, ContextMenuItem::divider, remove}));
}

// Takes the id and the question text out of the snippet before anything waits, so the task does
// not depend on the caller's reference.
void SnippetsPanel::_duplicate(const Snippet& snippet)
{
    const QPointer<SnippetsPanel> self(this);
    SnippetsNotifier& snippets = _snippets;
    const qint64 id = snippet.id;
    const QString question = duplicateSnippetQuestion(snippet.name);
    // The store's failure shows nothing here; it is reported with the feature and the list stays as it was.
    runDetached(
        _reporter, QStringLiteral("snippets"), QStringLiteral("snippets.duplicate"),
        [self, &snippets, id, question]() -> QCoro::Task<> {
            const bool yes = co_await showConfirmDialog(self, question);
            // The panel is checked again after the wait: it may have been destroyed while the
            // question was open, and then even a yes does nothing.
            if (self && yes)
                co_await snippets.duplicate(id);
        },
        SentryContext{{QStringLiteral("snippet_id"), id}});
}

// Follows the same path as _duplicate(): ask first, then call the store by id, and only if the
// panel still exists and the answer was yes. The id also goes into the report context.
void SnippetsPanel::_delete(const Snippet& snippet)
{
    const QPointer<SnippetsPanel> self(this);
    SnippetsNotifier& snippets = _snippets;
    const qint64 id = snippet.id;
    const QString question = deleteSnippetQuestion(snippet.name);
    runDetached(
        _reporter, QStringLiteral("snippets"), QStringLiteral("snippets.delete"),
        [self, &snippets, id, question]() -> QCoro::Task<> {
            const bool yes = co_await showConfirmDialog(self, question);
            if (self && yes)
                co_await snippets.remove(id);
        },
        SentryContext{{QStringLiteral("snippet_id"), id}});
}

// Registers factories only; no panel or dialog is built until the home screen calls them. The add
// dialog passes no snippet, which is what makes SnippetDialog open in its add mode.
void addSnippetsSection(HomeSections& sections)
{
    sections.add(Section::snippets,
                 HomeSection{
                     .panel = [](ProviderRegistry& registry, QWidget* parent) -> QWidget* {
                         return new SnippetsPanel(registry, parent);
                     },
                     .addDialogs = {{QStringLiteral("snippet"),
                                     [](ProviderRegistry& registry, QWidget* parent) {
                                         openSnippetDialog(registry, std::nullopt, parent);
                                     }}},
                 });
}

} // namespace korvane
