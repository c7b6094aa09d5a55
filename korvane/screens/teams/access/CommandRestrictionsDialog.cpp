/*
 * Edits a command restriction policy on a draft that the caller reads back through result(). The
 * enable option, the block-all box and the two kinds of sub-dialog write to _draft, and _rebuild
 * then copies the draft into the widgets, so a new control should follow the same path. The cards
 * stand in category order with the custom one last, and both the click handlers and _rebuild rely
 * on that index. Sub-dialogs open without blocking and hand their result over in their finished
 * handler.
 */
#include "screens/teams/access/CommandRestrictionsDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/teams/access/CommandRestrictionCard.h"
#include "screens/teams/access/CommandRestrictionGroupDialog.h"
#include "screens/teams/access/CustomCommandRestrictionsDialog.h"
#include "screens/teams/access/OptionCheckRow.h"
#include "screens/teams/access/PolicyFields.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

const QString kCustomTitle = QStringLiteral("Custom Commands");

// The width the dialog has to share: the application's window (the outermost one above the context).
int availableWidth(QWidget* context)
{
    QWidget* outer = context ? context->window() : nullptr;
    // window() of a widget inside a dialog is that dialog, so the loop climbs on through the
    // parents until a window has none. Measuring the nearest window would size this dialog by
    // another dialog.
    while (outer && outer->parentWidget())
        outer = outer->parentWidget()->window();
    // Without a context 1000 is assumed, which gives a share of 500 and, after the clamp below, a
    // width of 520 with two columns.
    return outer ? outer->width() : 1000;
}

} // namespace

CommandRestrictionsDialog::CommandRestrictionsDialog(const CommandRestrictionPolicy& policy,
                                                     const std::optional<QString>& hostOs, QWidget* parent)
    : QDialog(parent)
    , _draft(policy, hostOs)
{
    setObjectName(QStringLiteral("command-restrictions-dialog"));
    applyTheme(this);
    const AppTheme theme = ThemeScope::themeOf(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(QStringLiteral("Command Restrictions"));
    setAccessibleName(windowTitle());

    const int available = availableWidth(parent);
    // The share jumps at 900: 1600 gives 800, 1000 gives 500 (clamped to 520), while 800 takes the
    // 92 % branch and gives 736.
    const double share = available >= 900 ? available * 0.5 : available * 0.92;
    const int width = std::clamp(int(share), 520, 860);
    // Columns follow the share before the clamp. A window of 800 thus gets three columns (736) and
    // one of 1000 gets two (500). The ratio is a card's width over its height.
    const int columns = share >= 720 ? 3 : 2;
    const double ratio = columns == 3 ? 2.2 : 1.8;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(windowTitle(), this));
    auto* intro =
        new QLabel(QStringLiteral("Commands are checked before Korvane sends Enter to the terminal. Host OS: ") +
                       _draft.osLabel() + QLatin1Char('.'),
                   this);
    intro->setObjectName(QStringLiteral("restrictions-intro"));
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    setTextRole(intro, TextRole::Muted, theme);
    column->addWidget(intro);
    // The host knows nothing of these restrictions: they hold in the member's own Korvane only.
    auto* own = new QLabel(t.appliedByKorvaneOnly(), this);
    own->setObjectName(QStringLiteral("restrictions-korvane-only"));
    own->setTextFormat(Qt::PlainText);
    own->setWordWrap(true);
    setTextRole(own, TextRole::Plain, theme);
    column->addWidget(own);

    _enable = new OptionCheckRow(QStringLiteral("Enable Command Restrictions"),
                                 QStringLiteral("When enabled, selected commands and custom commands are stopped "
                                                "inside Korvane before execution."),
                                 _draft.enabled(), true, this);
    _enable->setObjectName(QStringLiteral("restrictions-enable"));
    column->addWidget(_enable);
    // The draft changes first, since _rebuild reads enabled() from it to refresh the block-all box
    // and the cards.
    connect(_enable, &OptionCheckRow::toggled, this, [this](bool on) {
        _draft.setEnabled(on);
        _rebuild();
    });

    auto* blockAllTile = new QFrame(this);
    blockAllTile->setObjectName(QStringLiteral("block-all-tile"));
    blockAllTile->setProperty("role", QStringLiteral("outlined"));
    auto* tileColumn = new QVBoxLayout(blockAllTile);
    tileColumn->setContentsMargins(10, 6, 10, 6);
    tileColumn->setSpacing(2);
    _blockAll = new QCheckBox(QStringLiteral("Block all commands"), blockAllTile);
    _blockAll->setObjectName(QStringLiteral("block-all"));
    _blockAll->setAccessibleName(_blockAll->text());
    _blockAllSubtitle = new QLabel(blockAllTile);
    _blockAllSubtitle->setObjectName(QStringLiteral("block-all-subtitle"));
    _blockAllSubtitle->setTextFormat(Qt::PlainText);
    setTextRole(_blockAllSubtitle, TextRole::Muted, theme);
    tileColumn->addWidget(_blockAll);
    tileColumn->addWidget(_blockAllSubtitle);
    column->addWidget(blockAllTile);
    connect(_blockAll, &QCheckBox::clicked, this, [this](bool on) {
        _draft.setAllBlocked(on);
        _rebuild();
    });

    auto* cardsHost = new QWidget(this);
    cardsHost->setObjectName(QStringLiteral("restriction-cards"));
    auto* grid = new QGridLayout(cardsHost);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    // For a width of 520 with two columns: inner is 468, a card is (468 - 10) / 2 = 229 wide and
    // 229 / 1.8 = 127 high. Changing the column's side margins or the grid spacing must be matched
    // here, because the cards get a fixed size and the horizontal scroll bar is off.
    const int inner = width - 40 - 12; // the dialog's margins and room for a scroll bar
    const int cardWidth = (inner - grid->spacing() * (columns - 1)) / columns;
    const int cardHeight = std::max(84, int(cardWidth / ratio));
    const QList<CommandRestrictionsDraft::Category>& categories = _draft.categories();
    // The loop runs one step past the categories on purpose: the extra step makes the custom card,
    // and the custom flag keeps categories[i] from being read out of range. Counts start at zero
    // until _rebuild fills them in.
    for (int i = 0; i <= categories.size(); ++i) {
        const bool custom = i == categories.size();
        auto* card = new CommandRestrictionCard(custom ? kCustomTitle : categories[i].name, 0, 0, false, cardsHost);
        card->setFixedSize(cardWidth, cardHeight);
        grid->addWidget(card, i / columns, i % columns);
        _cards << card;
        connect(card, &QAbstractButton::clicked, this, [this, i, custom] {
            // The cards are not disabled while restrictions are off, so the click still arrives
            // and is dropped here.
            if (!_draft.enabled())
                return;
            if (custom)
                _openCustom();
            else
                _openCategory(i);
        });
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("restriction-cards-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(cardsHost);
    scroll->setFocusPolicy(Qt::NoFocus);
    // Rounds up so that a part-filled last row counts: 7 cards in 3 columns give (7 + 2) / 3 = 3
    // rows.
    const int rows = (int(_cards.size()) + columns - 1) / columns;
    const int gridHeight = rows * cardHeight + (rows - 1) * grid->spacing();
    const int windowHeight = parent ? parent->window()->height() : 900;
    // The minimum is the full grid if it fits, else the parent window's height less 360, but not
    // less than two rows. With four rows of 127 the grid needs 538: a window of 800 gives 440, and
    // one of 600 gives 264 (two rows and a gap) instead of 240. What doesn't fit scrolls.
    scroll->setMinimumHeight(std::min(gridHeight, std::max(2 * cardHeight + grid->spacing(), windowHeight - 360)));
    column->addWidget(scroll, 1);

    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("restrictions-save"));
    setButtonText(_save, t.save());
    connect(_save, &QPushButton::clicked, this, &QDialog::accept);

    // Runs before the height is taken from sizeHint(), so the block-all subtitle already has its
    // text. The width is fixed because the card sizes were worked out from it once and are not
    // recalculated.
    _rebuild();
    setFixedWidth(width);
    resize(width, sizeHint().height());
    _enable->checkBox()->setFocus();
}

QCoro::Task<std::optional<CommandRestrictionPolicy>>
CommandRestrictionsDialog::ask(QWidget* context, CommandRestrictionPolicy policy, std::optional<QString> hostOs)
{
    // With no widget to open over, the answer is the same as for Cancel and no dialog is created.
    if (!context)
        co_return std::nullopt;
    co_return co_await askPolicyDialog<CommandRestrictionPolicy>(
        new CommandRestrictionsDialog(policy, hostOs, context),
        [](CommandRestrictionsDialog& d) { return d.result(); });
}

void CommandRestrictionsDialog::_rebuild()
{
    // Copies the draft into the widgets and changes nothing in the draft, so it can be called
    // after whatever edit, or after none.
    const bool enabled = _draft.enabled();
    _enable->setValue(enabled);
    {
        // Keeps the box's toggled signal quiet while the draft's state is shown; the handler that
        // writes to the draft listens to clicked, which setChecked doesn't emit.
        const QSignalBlocker quiet(_blockAll);
        _blockAll->setChecked(_draft.allBlocked());
    }
    // While restrictions are off the box is greyed out, but its tick and subtitle still show what
    // the draft holds.
    _blockAll->setEnabled(enabled);
    _blockAllSubtitle->setText(_draft.blockAllSubtitle());
    _blockAll->setAccessibleDescription(_draft.blockAllSubtitle());
    const QList<CommandRestrictionsDraft::Category>& categories = _draft.categories();
    // Cards below categories.size() match the category of the same index; the one after them is
    // the custom card, which has no fixed number of rules and so passes 0 as its total.
    for (int i = 0; i < _cards.size(); ++i) {
        if (i < categories.size())
            _cards[i]->setCounts(_draft.blockedIn(categories[i]), int(categories[i].rules.size()), enabled);
        else
            _cards[i]->setCounts(customCommandCount(_draft.customText()), 0, enabled);
    }
}

void CommandRestrictionsDialog::_openCategory(int index)
{
    // Taken as a copy, so the name and rules don't depend on the draft's list. value() returns an
    // empty category for an index out of range, where operator[] would be undefined.
    const CommandRestrictionsDraft::Category category = _draft.categories().value(index);
    auto* dialog = new CommandRestrictionGroupDialog(category.rules, _draft.blockedKeys(), category.name, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The sub-dialog deletes itself on close; the QPointer turns null then, so the handler can
    // test it before reading from it.
    QPointer<CommandRestrictionGroupDialog> sub = dialog;
    connect(dialog, &QDialog::finished, this, [this, sub](int result) {
        // Besides Cancel, a result is dropped if this dialog has been closed or hidden in the
        // meantime.
        if (result != QDialog::Accepted || !sub || !isVisible())
            return;
        // The sub-dialog was given the blocked keys of the whole draft, not just this category's,
        // so its answer can replace the full set without losing the other categories.
        _draft.setBlockedKeys(sub->blockedKeys());
        _rebuild();
    });
    dialog->open();
}

void CommandRestrictionsDialog::_openCustom()
{
    auto* dialog = new CustomCommandRestrictionsDialog(_draft.customText(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<CustomCommandRestrictionsDialog> sub = dialog;
    connect(dialog, &QDialog::finished, this, [this, sub](int result) {
        if (!isVisible())
            return;
        if (result == QDialog::Accepted && sub)
            _draft.setCustomText(sub->text());
        // Runs after Cancel too; the draft is then unchanged and the cards show the same counts
        // again. After Save it updates the custom card's count.
        _rebuild();
    });
    dialog->open();
}

} // namespace korvane
