/*
 * Shows the SSH keys as rows or cards and starts their edit and delete actions. A change of the
 * keys store or of the list layout asks the scheduler for a render; `render()` refills KeysModel
 * when the list is new, gives KeyItemDelegate its form and has the view lay the items out. The
 * delegate paints from the model's roles, and a valid `TeamBadgeRole` is its sign for a team key,
 * which gets no menu button. Menu requests from the delegate's button, a secondary click or the
 * keyboard all end in `_showContextMenu`. Editing and deleting run as detached coroutines, which
 * check that the panel still exists after each wait that leads to more work on it.
 */
#include "screens/keys/KeysPanel.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/keys/KeyRules.h"
#include "providers/keys/KeysNotifier.h"
#include "screens/home/HomeSections.h"
#include "screens/keys/KeyDialog.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ContextMenu.h"
#include "widgets/common/RenderScheduler.h"
#include "widgets/common/UnreadableRecordsNote.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace korvane {

namespace {

namespace Icon {
constexpr char16_t key = MaterialIcon::vpnKey;
constexpr char16_t menu = MaterialIcon::moreVert;
} // namespace Icon

constexpr int kWideRowHeight = 32;
constexpr int kCompactRowHeight = 48;
// Has to hold the lowest card line in `paint`: the date starts 84 pixels down and is 18 high, so
// it ends at 102.
constexpr int kCardHeight = 112;
constexpr int kMenuSize = 28;
// Cap on the name in a wide row, so that a long name leaves room for the badge and the date.
constexpr int kNameMaxWidth = 260;
constexpr int kGap = 12;

QFont smallFont(const QFont& base, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Icons are characters of the icon font, drawn as text. Saving and restoring the painter keeps the
// caller's font and pen.
void drawIcon(QPainter* p, const QRect& rect, char16_t icon, int size, const QColor& color)
{
    p->save();
    p->setFont(iconFont(size));
    p->setPen(color);
    p->drawText(rect, Qt::AlignCenter, QString(QChar(icon)));
    p->restore();
}

// The team badge: a small pill in the accent colour. Returns its width; draws nothing when `paint` is false.
int drawBadge(QPainter* p, QPoint topLeft, int height, const QString& text, const AppTheme& theme, bool paint = true)
{
    const QFont font = smallFont(p->font(), 10, QFont::DemiBold);
    // Leaves 6 pixels on each side of the text: a text 30 wide gives a pill of 42. Measuring and
    // painting take this same path, so a width asked for in advance matches the one drawn later.
    const int width = QFontMetrics(font).horizontalAdvance(text) + 12;
    if (!paint)
        return width;
    p->save();
    QColor fill = theme.colors.accent;
    fill.setAlpha(40);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->setRenderHint(QPainter::Antialiasing);
    const QRect pill(topLeft, QSize(width, height));
    // A radius of half the height makes the ends full half circles, for example 8 for a pill 16
    // high.
    p->drawRoundedRect(pill, height / 2.0, height / 2.0);
    p->setFont(font);
    p->setPen(theme.colors.accent);
    p->drawText(pill, Qt::AlignCenter, text);
    p->restore();
    return width;
}

// Shortens with the painter's current font, so callers set the font first. When the space has run
// out and the rectangle's width is negative, the text is elided to a width of 0.
void drawElided(QPainter* p, const QRect& rect, const QString& text, const QColor& color, Qt::Alignment align)
{
    p->save();
    p->setPen(color);
    p->drawText(rect, int(align | Qt::AlignVCenter),
                p->fontMetrics().elidedText(text, Qt::ElideRight, qMax(0, rect.width())));
    p->restore();
}

} // namespace

// ---- model

void KeysModel::setKeys(const QList<SshKey>& keys)
{
    // A reset makes the view forget its current item; `render()` notes the row beforehand and sets
    // it again.
    beginResetModel();
    _keys.clear();
    for (const SshKey& k : keys) {
        // What a row shows, never the key material.
        SshKey shown;
        shown.id = k.id;
        shown.name = k.name;
        shown.isTeamKey = k.isTeamKey;
        shown.teamName = k.teamName;
        shown.createdAt = k.createdAt;
        _keys.append(std::move(shown));
    }
    endResetModel();
}

// `_texts` is looked up from `_locale`, so `_locale` has to be initialised first, which means
// declared before it in the class.
KeysModel::KeysModel(QObject* parent)
    : QAbstractListModel(parent)
    , _texts(lookupAppLocalizations(_locale))
{}

KeysModel::~KeysModel() = default;

// Reports changed data rather than a reset, because the rows stay the same and only the texts and
// dates differ; the view keeps its current item. An empty model has no first and last index to
// report.
void KeysModel::setLocale(const AppLocale& locale)
{
    if (locale == _locale)
        return;
    _locale = locale;
    _texts = lookupAppLocalizations(locale);
    if (!_keys.isEmpty())
        emit dataChanged(index(0), index(int(_keys.size()) - 1));
}

int KeysModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows, and a key has no children.
    return parent.isValid() ? 0 : int(_keys.size());
}

QVariant KeysModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _keys.size())
        return {};
    const SshKey& k = _keys.at(index.row());
    // An own key has no badge. A team key shows its team's name, or the general team text when the
    // name is missing or empty, so a team key has a badge in every case.
    const std::optional<QString> badge = k.isTeamKey
        ? std::optional(k.teamName && !k.teamName->isEmpty() ? *k.teamName : _texts->teamBadge())
        : std::nullopt;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return k.name;
    // What a screen reader says for the row: the name, then the team and the creation date where
    // there are any, joined by commas. An empty date is left out so that the text does not end in
    // an unfinished phrase.
    case Qt::AccessibleTextRole: {
        QStringList parts{k.name};
        if (badge)
            parts << _texts->keyInTeam(*badge);
        const QString date = formatKeyDate(k.createdAt, _locale);
        if (!date.isEmpty())
            parts << _texts->keyCreatedOn(date);
        return parts.join(QStringLiteral(", "));
    }
    case Qt::AccessibleDescriptionRole:
        return k.isTeamKey ? _texts->teamKeyNoActions() : _texts->keyMenuHint();
    case IdRole:
        return k.id;
    case DateRole:
        return formatKeyDate(k.createdAt, _locale);
    case TeamBadgeRole:
        // An invalid value means an own key. The delegate tests validity, not the text, to decide
        // on the badge and the menu button.
        return badge ? QVariant(*badge) : QVariant();
    default:
        return {};
    }
}

// ---- delegate

KeyItemDelegate::KeyItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{}

// Only stores the values; the view does not notice, so the caller has to lay the items out again,
// as `render()` does. The card width counts for the card form alone.
void KeyItemDelegate::setForm(Form form, int cardWidth)
{
    _form = form;
    _cardWidth = cardWidth;
}

// Used for painting the button and for testing clicks, so the two cannot drift apart. In a row 400
// wide starting at 0, `right()` is 399 and the button begins at 399 - 28 - 3 = 368, which leaves 4
// pixels free at the edge.
QRect KeyItemDelegate::menuRect(const QRect& item) const
{
    if (_form == Form::Card)
        return QRect(item.right() - kMenuSize - 3, item.top() + 4, kMenuSize, kMenuSize);
    return QRect(item.right() - kMenuSize - 3, item.center().y() - kMenuSize / 2, kMenuSize, kMenuSize);
}

QSize KeyItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    if (_form == Form::Card)
        return {_cardWidth, kCardHeight};
    const auto* view = qobject_cast<const QAbstractScrollArea*>(option.widget);
    // A row spans the viewport rather than the whole widget, which leaves out a visible scroll
    // bar. At least 1 is returned below so that a view without a width yet still gets a usable
    // size.
    const int width = view ? view->viewport()->width() : option.rect.width();
    return {qMax(1, width), _form == Form::WideRow ? kWideRowHeight : kCompactRowHeight};
}

void KeyItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const AppTheme theme = ThemeScope::themeOf(option.widget);
    const QColor text = theme.colors.text;
    const QColor muted = mutedColor(theme);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString date = index.data(KeysModel::DateRole).toString();
    const QVariant badgeValue = index.data(KeysModel::TeamBadgeRole);
    const bool team = badgeValue.isValid();
    const QString badge = badgeValue.toString();
    const QRect r = option.rect;
    const bool focused = option.state & QStyle::State_HasFocus;
    const bool hovered = option.state & QStyle::State_MouseOver;

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QFont base = option.font;
    p->setFont(base);
    if (_form == Form::Card) {
        // The half-pixel inset puts the 1-pixel border on pixel centres, where it is sharp and
        // stays inside the item.
        const QRectF card = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        p->setPen(QPen(focused ? theme.colors.accent : theme.colors.border, focused ? 2 : 1));
        p->setBrush(theme.colors.surface);
        p->drawRoundedRect(card, 8, 8);
    } else {
        if (hovered || focused) {
            QColor wash = theme.colors.accent;
            // Hover wins when the row is both hovered and focused; the outline drawn below still
            // shows the focus.
            wash.setAlpha(hovered ? 18 : 28);
            p->setPen(Qt::NoPen);
            p->setBrush(wash);
            p->drawRoundedRect(QRectF(r).adjusted(2, 1, -2, -1), 6, 6);
        }
        if (focused) {
            p->setPen(QPen(theme.colors.accent, 1));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(r).adjusted(2.5, 1.5, -2.5, -1.5), 6, 6);
        }
    }
    // Must agree with the test in `editorEvent`, which ignores clicks in this spot for team keys.
    if (!team)
        drawIcon(p, menuRect(r), Icon::menu, 18, muted);

    const QFont nameFont = smallFont(base, 13, QFont::Medium);
    const QFont dateFont = smallFont(base, 12);
    if (_form == Form::Card) {
        if (team)
            drawBadge(p, QPoint(r.left() + 8, r.top() + 9), 18, badge, theme);
        drawIcon(p, QRect(r.left(), r.top() + 30, r.width(), 28), Icon::key, 24, theme.colors.accent);
        p->setFont(smallFont(base, 13, QFont::DemiBold));
        drawElided(p, QRect(r.left() + 10, r.top() + 62, r.width() - 20, 20), name, text, Qt::AlignHCenter);
        p->setFont(dateFont);
        drawElided(p, QRect(r.left() + 10, r.top() + 84, r.width() - 20, 18), date, muted, Qt::AlignHCenter);
    } else if (_form == Form::WideRow) {
        int x = r.left() + 10;
        drawIcon(p, QRect(x, r.top(), 20, r.height()), Icon::key, 18, theme.colors.accent);
        x += 20 + 8;
        p->setFont(nameFont);
        // The extra pixel keeps a name that just fits from being elided. A name 100 wide gets 101,
        // one 400 wide is cut at 260.
        const int nameWidth = qMin(kNameMaxWidth, p->fontMetrics().horizontalAdvance(name) + 1);
        drawElided(p, QRect(x, r.top(), nameWidth, r.height()), name, text, Qt::AlignLeft);
        x += nameWidth;
        if (team) {
            x += 8;
            x += drawBadge(p, QPoint(x, r.center().y() - 8), 16, badge, theme);
        }
        x += kGap;
        p->setFont(dateFont);
        // The date takes what is left up to the menu button. The button's place is kept free for
        // team keys too, although none is drawn there.
        const int dateRight = menuRect(r).left() - 8;
        drawElided(p, QRect(x, r.top(), dateRight - x, r.height()), date, muted, Qt::AlignLeft);
    } else {
        int x = r.left() + 10;
        drawIcon(p, QRect(x, r.top(), 20, r.height()), Icon::key, 18, theme.colors.accent);
        x += 20 + 10;
        const int right = menuRect(r).left() - 6;
        // The badge is measured before anything is drawn, because the name has to give way to it.
        // In a row 320 wide, x is 40 and right is 282; a badge of 42 plus its gap of 8 leaves the
        // name 192 pixels instead of 242.
        const int badgeWidth = team ? drawBadge(p, QPoint(), 16, badge, theme, false) : 0;
        p->setFont(nameFont);
        const int nameRoom = qMax(0, right - x - (team ? badgeWidth + 8 : 0));
        const int nameWidth = qMin(nameRoom, p->fontMetrics().horizontalAdvance(name) + 1);
        const QRect first(x, r.top() + 5, nameWidth, 20);
        drawElided(p, first, name, text, Qt::AlignLeft);
        if (team)
            drawBadge(p, QPoint(x + nameWidth + 8, first.center().y() - 8), 16, badge, theme);
        p->setFont(dateFont);
        drawElided(p, QRect(x, r.top() + 25, right - x, 18), date, muted, Qt::AlignLeft);
    }
    p->restore();
}

// Opens the menu on the press of the left button and reports the event as handled. Other presses,
// and clicks on team keys, go to the base class; a secondary click reaches the view's
// `contextMenuEvent` instead.
bool KeyItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && menuRect(option.rect).contains(mouse->position().toPoint()) &&
            !index.data(KeysModel::TeamBadgeRole).isValid()) {
            emit menuRequested(index.row(), mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- view

void KeyListView::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid())
            emit menuRequested(index.row(), event->globalPos());
        return;
    }
    const QModelIndex index = currentIndex();
    if (index.isValid())
        emit menuRequested(index.row(), viewport()->mapToGlobal(visualRect(index).center()));
}

// The menu key and Shift+F10 are taken here even when no item is current, so the list never sees
// them. The modifiers must be Shift alone; other combinations with F10 go to the base class.
void KeyListView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        const QModelIndex index = currentIndex();
        if (index.isValid())
            emit menuRequested(index.row(), viewport()->mapToGlobal(visualRect(index).center()));
        return;
    }
    QListView::keyPressEvent(event);
}

// ---- panel

KeysPanel::KeysPanel(ProviderRegistry& registry, QWidget* parent)
    : RenderedPanel(parent)
    , _registry(registry)
    , _reporter(registry.read(sentryReporterProvider))
    , _keys(registry.read(keysProvider))
    , _viewLayout(registry.read(viewLayoutProvider))
{
    setObjectName(QStringLiteral("keys-panel"));
    setAccessibleName(AppLocalizations::of(this).sshKeys());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _unreadable = new UnreadableRecordsNote(this);
    column->addWidget(_unreadable);
    auto* stacked = new QWidget(this);
    column->addWidget(stacked, 1);
    _stack = new QStackedLayout(stacked);
    _empty = new QLabel(this);
    _empty->setObjectName(QStringLiteral("keys-empty"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    // The note on unreadable records sits above the stack, so it can show together with either
    // page, the empty text or the list.
    _stack->addWidget(_empty);

    _model = new KeysModel(this);
    _delegate = new KeyItemDelegate(this);
    _view = new KeyListView(this);
    _view->setObjectName(QStringLiteral("keys-view"));
    _view->setModel(_model);
    _view->setItemDelegate(_delegate);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setSelectionMode(QAbstractItemView::SingleSelection);
    _view->setMouseTracking(true);
    _view->setFocusPolicy(Qt::StrongFocus);
    _view->viewport()->setAutoFillBackground(false);
    _view->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    _stack->addWidget(_view);

    // Both sources send only a row number, so it is checked against the model before the key is
    // looked up.
    const auto menuFor = [this](int row, QPoint at) {
        if (row >= 0 && row < _model->rowCount())
            _showContextMenu(at, _model->keyAt(row));
    };
    connect(_delegate, &KeyItemDelegate::menuRequested, this, menuFor);
    connect(_view, &KeyListView::menuRequested, this, menuFor);
    // Changes only request a render, and the scheduler decides when it runs. The casts give the
    // two holders of different types a common one for the loop.
    for (StateHolderBase* holder : {static_cast<StateHolderBase*>(&_keys), static_cast<StateHolderBase*>(&_viewLayout)})
        connect(holder, &StateHolderBase::changed, scheduler(), &RenderScheduler::request);
    // The first fill happens here, so the panel does not depend on a later change to show what the
    // store already holds.
    renderNow();
}

void KeysPanel::render()
{
    const QList<SshKey>& keys = _keys.state();
    const int windowWidth = this->windowWidth();
    const bool grid = _viewLayout.value() == QStringLiteral("grid");
    // Remembered by row, not by key, as the reset below clears it. If row 2 of 5 is deleted, the
    // key after it becomes current; if row 4, the last one, is deleted, the check at the end fails
    // and no row is set.
    const int current = _view->currentIndex().row();
    if (const LocalizationScope* scope = LocalizationScope::nearest(this))
        _model->setLocale(scope->locale());
    const AppLocalizations& texts = AppLocalizations::of(this);
    setAccessibleName(texts.sshKeys());
    _view->setAccessibleName(texts.sshKeys());
    _empty->setText(texts.noSshKeysYet());
    _empty->setAccessibleName(texts.noSshKeysYet());
    setTextRole(_empty, TextRole::Muted); // as the other sections' empty lists
    // A new list resets the model; a resize or a theme change only lays the items out again.
    if (const auto snapshot = _keys.snapshot(); snapshot != _shownKeys) {
        _shownKeys = snapshot;
        _model->setKeys(keys);
    }
    const int unreadable = int(_keys.unreadable().size());
    _unreadable->setCount(unreadable);
    if (keys.isEmpty() && unreadable == 0) { // with unreadable ones, the note above says why none shows
        _stack->setCurrentWidget(_empty);
        // Leaving early is fine for the layout, because the next render with something to show
        // sets up the form and the view from the start.
        return;
    }
    if (grid) {
        _delegate->setForm(KeyItemDelegate::Form::Card, cardWidth(windowWidth, 180));
        _view->setViewMode(QListView::IconMode);
        // Icon mode lets the user drag items about by default; this keeps the cards in place.
        _view->setMovement(QListView::Static);
        _view->setFlow(QListView::LeftToRight);
        _view->setWrapping(true);
        _view->setSpacing(kGap / 2);
        _view->setUniformItemSizes(true);
    } else {
        _delegate->setForm(
            compactRows(windowWidth) ? KeyItemDelegate::Form::CompactRow : KeyItemDelegate::Form::WideRow, 0);
        // Qt leaves list properties that were set explicitly as they are when the view mode
        // changes. The flow, wrapping and spacing of the grid would therefore stay, so this branch
        // sets its own values for each.
        _view->setViewMode(QListView::ListMode);
        _view->setFlow(QListView::TopToBottom);
        _view->setWrapping(false);
        _view->setSpacing(0);
        _view->setUniformItemSizes(true);
    }
    _view->setResizeMode(QListView::Adjust);
    // The view cannot tell that the delegate's form or card width changed, so it is made to ask
    // for the sizes again. The current row is restored after this, when the items have their new
    // places.
    _view->doItemsLayout();
    if (current >= 0 && current < _model->rowCount())
        _view->setCurrentIndex(_model->index(current));
    _stack->setCurrentWidget(_view);
}

// Secondary clicks and the keyboard arrive here without passing the delegate's test, so team keys
// are turned away here as well.
void KeysPanel::_showContextMenu(QPoint globalPosition, const SshKey& key)
{
    if (key.isTeamKey)
        return; // team keys offer no action
    const QPointer<KeysPanel> self(this);
    // The menu entries run after this method has returned, when a render may have replaced the
    // model's rows. They therefore hold their own copy of the key and a guarded pointer to the
    // panel.
    const SshKey shown = key;
    (void)showContextMenu(this, globalPosition,
                          {ContextMenuItem{.label = AppLocalizations::of(this).edit(),
                                           .onTap =
                                               [self, shown] {
                                                   if (self)
                                                       self->_edit(shown);
                                               }},
                           ContextMenuItem{.label = AppLocalizations::of(this).delete_(),
                                           .onTap =
                                               [self, shown] {
                                                   if (self)
                                                       self->_delete(shown);
                                               },
                                           .danger = true}});
}

// The model's rows carry no key material, so the full key is fetched by its id before the dialog
// opens.
void KeysPanel::_edit(const SshKey& key)
{
    const QPointer<KeysPanel> self(this);
    KeysNotifier& keys = _keys;
    ProviderRegistry& registry = _registry;
    const qint64 id = key.id;
    runDetached(_reporter, QStringLiteral("keys"), QStringLiteral("keys.getById"),
                [self, &keys, &registry, id]() -> QCoro::Task<> {
                    SshKey fetched = co_await keys.getById(id);
                    // The fetch takes time. If the panel has gone or another section is showing by
                    // then, no dialog opens over it.
                    if (!self || !self->isVisible())
                        co_return;
                    showKeyDialog(registry, std::move(fetched), self);
                },
                {{QStringLiteral("key_id"), id}});
}

void KeysPanel::_delete(const SshKey& key)
{
    const QPointer<KeysPanel> self(this);
    KeysNotifier& keys = _keys;
    const qint64 id = key.id;
    // The text is built now, while the key and the panel are certain to exist; the coroutine
    // afterwards needs only the id.
    const QString message = AppLocalizations::of(this).deleteKeyMessage(key.name);
    runDetached(_reporter, QStringLiteral("keys"), QStringLiteral("keys.delete"),
                [self, &keys, id, message]() -> QCoro::Task<> {
                    const bool confirmed = co_await showConfirmDialog(self, message);
                    // A refusal ends here, and so does a panel destroyed while the question was
                    // open, even if the answer was yes. The row itself is not touched: it goes
                    // when the store reports a changed list and `render()` runs.
                    if (!self || !confirmed)
                        co_return;
                    co_await keys.remove(id);
                },
                {{QStringLiteral("key_id"), id}});
}

// Registers factories only, so no panel or dialog is created until one of them is called. The
// "key" entry passes no key, which opens the dialog in add mode.
void addKeysSection(HomeSections& sections)
{
    sections.add(Section::keys,
                 HomeSection{
                     .panel = [](ProviderRegistry& registry, QWidget* parent) -> QWidget* {
                         return new KeysPanel(registry, parent);
                     },
                     .addDialogs = {{QStringLiteral("key"),
                                     [](ProviderRegistry& registry, QWidget* parent) {
                                         showKeyDialog(registry, std::nullopt, parent);
                                     }}},
                 });
}

} // namespace korvane
