/*
 * Builds the assistant's input area: a text field that grows with its content, buttons for
 * approval mode, model and sending, and a slash command menu above them. A change of text passes
 * through _onTextChanged, which fits the field, filters the menu and then signals the owner.
 * Choices leave as signals only: the shown mode, model and sending state change when the owner
 * calls the setters, and the _refresh methods redraw from the stored fields. One looping animation
 * serves both the send and the model button, and runs while either is waiting.
 */
#include "screens/assistant/AiComposer.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/AiAgentRecords.h"
#include "screens/assistant/AiFaceButton.h"
#include "screens/assistant/AiGlyphIcons.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/MaterialIcons.h"

#include <QAbstractTextDocumentLayout>
#include <QActionGroup>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <array>

namespace korvane {

namespace {

// The order here is the order of the entries in the approval mode menu.
constexpr std::array<AiAccessMode, 3> kModes{AiAccessMode::askForApproval, AiAccessMode::approveForMe,
                                             AiAccessMode::fullAccess};

// A row of the slash command menu: glyph, command (bold) and title on the first line, description below.
class SlashRowDelegate final : public QStyledItemDelegate {
public:
    // The menu becomes the delegate's QObject parent and so owns it, which keeps the _menu
    // reference usable for painting. The const_cast serves only that parent argument.
    SlashRowDelegate(const AiSlashCommandMenu& menu)
        : QStyledItemDelegate(const_cast<AiSlashCommandMenu*>(&menu))
        , _menu(menu)
    {}

    void setTheme(const AppTheme& theme) { _theme = theme; }

    // Every row has the same height, and the menu's own sizeHint multiplies by the same constant;
    // change both together or rows are cut off.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {200, AiSlashCommandMenu::rowHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The item carries an index into the menu's command vector, not the data itself. An index
        // outside the vector paints nothing.
        const int i = index.data(Qt::UserRole).toInt();
        if (i < 0 || i >= int(_menu.commands().size()))
            return;
        const AiSlashMenuEntry& c = _menu.commands().at(size_t(i));
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
            QColor hi = _theme.colors.accent;
            // Selection wins over hover: a row that is both gets the stronger 0.18 tint.
            hi.setAlphaF((option.state & QStyle::State_Selected) ? 0.18f : 0.10f);
            p->setPen(Qt::NoPen);
            p->setBrush(hi);
            p->drawRoundedRect(QRectF(r).adjusted(4, 2, -4, -2), 8, 8);
        }
        const int iconSize = 18;
        aiGlyphIcon(c.icon ? c.icon : MaterialIcon::terminal, _theme.colors.accent, iconSize)
            .paint(p, QRect(r.left() + 12, r.center().y() - iconSize / 2, iconSize, iconSize));
        // Text starts 40 pixels from the row's left edge: 12 of margin, 18 of icon and 10 of gap.
        const int x = r.left() + 12 + iconSize + 10;
        const int right = r.right() - 10;
        QFont bold = option.font;
        bold.setBold(true);
        const QFontMetrics boldMetrics(bold);
        const QFontMetrics metrics(option.font);
        const int line1 = r.top() + 6;
        const int lineHeight = metrics.height();
        const QString command = boldMetrics.elidedText(c.command, Qt::ElideRight, std::max(0, right - x));
        p->setFont(bold);
        p->setPen(_theme.colors.text);
        p->drawText(QRect(x, line1, right - x, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, command);
        // The title follows the command as actually drawn, after elision. A command that fills the
        // row pushes titleX past the right edge, and the title is then left out.
        const int titleX = x + boldMetrics.horizontalAdvance(command) + 8;
        p->setFont(option.font);
        p->setPen(_theme.assistant.muted);
        if (titleX < right)
            p->drawText(QRect(titleX, line1, right - titleX, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                        metrics.elidedText(c.title, Qt::ElideRight, right - titleX));
        QFont small = option.font;
        // pixelSize() is -1 for a font set in points, which gives 12 here. Otherwise the
        // description is one pixel smaller than the row's font but at least 10: 13 becomes 12, and
        // 10 stays 10.
        small.setPixelSize(std::max(10, option.font.pixelSize() > 0 ? option.font.pixelSize() - 1 : 12));
        const QFontMetrics smallMetrics(small);
        p->setFont(small);
        p->drawText(QRect(x, line1 + lineHeight + 1, right - x, smallMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    smallMetrics.elidedText(c.description, Qt::ElideRight, right - x));
        p->restore();
    }

private:
    const AiSlashCommandMenu& _menu;
    AppTheme _theme;
};

// A pop-up menu of checkable entries whose checked entry is drawn in the accent colour. Parentless, like the
// application's context menus, so that the window's style sheet does not colour its entries.
class CheckMenu final : public QMenu {
public:
    CheckMenu()
        : QMenu(nullptr)
    {}

    void setTheme(const AppTheme& theme)
    {
        _accent = theme.colors.accent;
        setPalette(themePalette(theme));
        setFont(interfaceFont(theme));
        setStyleSheet(contextMenuStyleSheet(theme) +
                      QStringLiteral("QMenu::item { min-width: 170px; padding: 15px 16px 15px 12px; }"
                                     "QMenu::indicator { width: 16px; height: 16px; }"));
    }

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        // The base class must fill the option first, since the changes below would otherwise be
        // overwritten. Clearing checkType only drops the style's own indicator; the action itself
        // stays checked.
        QMenu::initStyleOption(option, action);
        // The current entry: accent colour and a check mark at the end of the row (where a shortcut would be).
        option->checkType = QStyleOptionMenuItem::NotCheckable;
        if (action->isChecked()) {
            // Entries with an icon of their own (the approval modes) carry the mark at the end; the others
            // (models, whose names may be long) have the mark as their icon.
            if (action->property("markAtEnd").toBool())
                option->text += QStringLiteral("\t") + QChar(0x2713);
            // Keeps room for the mark at the row's end, and leaves a wider reservation as it is.
            option->reservedShortcutWidth = std::max(option->reservedShortcutWidth, 24);
            for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                option->palette.setColor(role, _accent);
        }
    }

private:
    QColor _accent;
};

} // namespace

char16_t aiAccessModeGlyph(AiAccessMode mode)
{
    switch (mode) {
    case AiAccessMode::askForApproval:
        return MaterialIcon::helpOutline;
    case AiAccessMode::approveForMe:
        return MaterialIcon::verifiedUser;
    case AiAccessMode::fullAccess:
        return MaterialIcon::lockOpen;
    }
    // Reached only by a value outside the enumerators, which gets the same glyph as asking for
    // approval.
    return MaterialIcon::helpOutline;
}

namespace {

// The mode's name as the user reads it (aiAccessModeLabel is the one the model reads).
QString accessModeText(const AppLocalizations& t, AiAccessMode mode)
{
    switch (mode) {
    case AiAccessMode::askForApproval:
        // Shares the final return with any value outside the enumerators, so an unknown mode reads
        // as asking for approval.
        break;
    case AiAccessMode::approveForMe:
        return t.aiApproveForMe();
    case AiAccessMode::fullAccess:
        return t.aiFullAccess();
    }
    return t.aiAskForApproval();
}

} // namespace

// ---- the slash command menu

AiSlashCommandMenu::AiSlashCommandMenu(QWidget* parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("slash-command-menu"));
    setItemDelegate(new SlashRowDelegate(*this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lets the view measure one row and reuse the result, which holds because the delegate returns
    // one height for all rows.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    // The single place that turns an item into a command: mouse clicks arrive here directly, and
    // keyPressEvent raises the same signal for Return and Enter.
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int i = item->data(Qt::UserRole).toInt();
        if (i >= 0 && i < int(_commands.size()))
            emit chosen(_commands.at(size_t(i)).command);
    });
}

void AiSlashCommandMenu::setCommands(const std::vector<AiSlashMenuEntry>& commands)
{
    // An unchanged list keeps its items, current row and scroll position while the user goes on
    // typing.
    if (commands == _commands)
        return;
    // The vector is stored before the items are made, because their UserRole indexes point into
    // it.
    _commands = commands;
    clear();
    for (size_t i = 0; i < _commands.size(); ++i) {
        auto* item = new QListWidgetItem(_commands[i].command + QLatin1Char(' ') + _commands[i].title, this);
        item->setData(Qt::UserRole, int(i));
        item->setData(Qt::AccessibleTextRole, _commands[i].command + QStringLiteral(", ") + _commands[i].title);
        item->setData(Qt::AccessibleDescriptionRole, _commands[i].description);
        item->setToolTip(_commands[i].description);
    }
    // Makes the first row current without selecting it: Return has an item to act on, yet no row
    // is painted as selected.
    if (count() > 0)
        setCurrentRow(0, QItemSelectionModel::NoUpdate);
    // The thumb stays in sight once there are more than three entries.
    setVerticalScrollBarPolicy(count() > 3 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    // The height depends on the number of rows, so it is worked out again after the items are
    // replaced.
    _applyHeight();
}

void AiSlashCommandMenu::setTheme(const AppTheme& theme)
{
    // The cast relies on the constructor having installed a SlashRowDelegate; setting another kind
    // of delegate would break it.
    static_cast<SlashRowDelegate*>(itemDelegate())->setTheme(theme);
    if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect()))
        shadow->setColor(theme.assistant.shadow);
    viewport()->update();
}

void AiSlashCommandMenu::setMaxHeight(int maxHeight)
{
    if (maxHeight == _maxHeight)
        return;
    _maxHeight = maxHeight;
    _applyHeight();
}

// The menu may take 28% of the window's height, but at least 176 pixels and at most 240 in a
// window narrower than 430, else 280. A height of 900 gives 252, cut to 240 in the narrow case; a
// height of 500 gives 140, raised to 176.
int AiSlashCommandMenu::maxHeightFor(QSize windowSize)
{
    const int upper = windowSize.width() < 430 ? 240 : 280;
    return std::clamp(int(windowSize.height() * 0.28), 176, upper);
}

QSize AiSlashCommandMenu::sizeHint() const
{
    const int rows = count() * rowHeight + 10; // the padding and the border
    // Beyond _maxHeight the menu stops growing and its rows scroll.
    return {QListWidget::sizeHint().width(), std::min(rows, _maxHeight)};
}

void AiSlashCommandMenu::_applyHeight()
{
    // Fixes minimum and maximum together, so the composer's column can neither stretch nor squeeze
    // the menu.
    setFixedHeight(sizeHint().height());
}

// The keys handled here return without reaching the list's own handling. Return and Enter do so
// even when there is no current item, in which case nothing is chosen.
void AiSlashCommandMenu::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (QListWidgetItem* item = currentItem())
            emit itemClicked(item);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        emit leaveRequested();
        return;
    }
    // Up on the first row, or with no current row (-1), goes back to the text field; on lower rows
    // the list moves the selection as usual.
    if (event->key() == Qt::Key_Up && currentRow() <= 0) {
        emit leaveRequested();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// ---- the composer

AiComposer::AiComposer(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ai-composer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(8);

    // Placed first in the column, so it opens above the box; it stays hidden until _refreshMenu
    // finds a matching command.
    _menu = new AiSlashCommandMenu(this);
    _menu->hide();
    column->addWidget(_menu);

    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("composer-box"));
    auto* boxColumn = new QVBoxLayout(_box);
    boxColumn->setContentsMargins(10, 6, 8, 8);
    boxColumn->setSpacing(4);

    _field = new QPlainTextEdit(_box);
    _field->setObjectName(QStringLiteral("composer-field"));
    // Tab moves on to the buttons instead of typing a tab character into the message.
    _field->setTabChangesFocus(true);
    _field->setFrameShape(QFrame::NoFrame);
    _field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The filter sees the field's key presses before the field does, which lets eventFilter take
    // the Down key for the menu.
    _field->installEventFilter(this);
    boxColumn->addWidget(_field);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* access = new AiFaceButton(AiFaceButton::Look::pill, _box);
    access->setObjectName(QStringLiteral("access-mode-button"));
    access->setChevron(true);
    // Later code casts this member, like the model and send buttons, back to AiFaceButton without
    // a check, so all three must be created as that type.
    _accessButton = access;
    auto* model = new AiFaceButton(AiFaceButton::Look::plain, _box);
    model->setObjectName(QStringLiteral("model-button"));
    model->setChevron(true);
    // The approval mode keeps its whole text; the model's name gives way when the row is short.
    model->setShrinkable(true);
    _modelButton = model;
    auto* send = new AiFaceButton(AiFaceButton::Look::round, _box);
    send->setObjectName(QStringLiteral("send-button"));
    send->setGlyph(MaterialIcon::send);
    send->setFixedSize(sendButtonSize, sendButtonSize);
    _sendButton = send;
    row->addWidget(_accessButton);
    row->addStretch(1);
    row->addWidget(_modelButton);
    row->addWidget(_sendButton);
    boxColumn->addLayout(row);
    column->addWidget(_box);

    _accessMenu = new CheckMenu();
    _accessMenu->setObjectName(QStringLiteral("access-mode-menu"));
    auto* modes = new QActionGroup(_accessMenu);
    modes->setExclusive(true);
    for (AiAccessMode mode : kModes) {
        // Created without text: _refreshAccessMode fills in text, icon and check mark from the
        // mode stored as the action's data.
        QAction* a = _accessMenu->addAction(QString());
        a->setCheckable(true);
        a->setData(int(mode));
        a->setProperty("markAtEnd", true);
        modes->addAction(a);
        connect(a, &QAction::triggered, this, [this, mode] {
            // The check mark follows the tab's mode, which the panel sets back.
            _refreshAccessMode();
            // Sent after the mark is reset, so a setAccessMode call made in answer to the signal
            // has the last word.
            emit accessModeChosen(mode);
        });
    }
    // QToolButton does not take ownership of a menu set on it, so the destructor deletes both
    // menus.
    _accessButton->setMenu(_accessMenu);
    _modelMenu = new CheckMenu();
    _modelMenu->setObjectName(QStringLiteral("model-menu"));
    _modelButton->setMenu(_modelMenu);

    // A full turn takes 900 ms and repeats without end, so it runs until a refresh method stops
    // it.
    _spin = new QVariantAnimation(this);
    _spin->setStartValue(0);
    _spin->setEndValue(360);
    _spin->setDuration(900);
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The angle is kept in a field so that a refresh in the middle of a turn draws the current
        // position instead of jumping back to the start.
        _progressAngle = v.toInt();
        _refreshSend();
        if (_loadingModels)
            static_cast<AiFaceButton*>(_modelButton)->setProgress(_progressAngle);
    });

    connect(_field, &QPlainTextEdit::textChanged, this, &AiComposer::_onTextChanged);
    connect(_menu, &AiSlashCommandMenu::chosen, this, &AiComposer::slashCommandChosen);
    connect(_menu, &AiSlashCommandMenu::leaveRequested, this, [this] { _field->setFocus(Qt::OtherFocusReason); });
    // The text goes out exactly as typed, even when empty, and stays in the field until clear() or
    // setText() is called. Nothing is sent while an earlier message is pending.
    connect(_sendButton, &QToolButton::clicked, this, [this] {
        if (!_sending)
            emit submitted(_field->toPlainText());
    });

    setTabOrder(_field, _accessButton);
    setTabOrder(_accessButton, _modelButton);
    setTabOrder(_modelButton, _sendButton);

    // These come last because the refresh methods they call use the buttons, both menus and the
    // animation.
    applyTheme();
    applyTexts();
    _fitField();
}

void AiComposer::applyTexts()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    _menu->setAccessibleName(t.aiSlashCommands());
    _field->setPlaceholderText(t.aiComposerHint());
    _field->setAccessibleName(t.aiComposerHint());
    _accessButton->setToolTip(t.aiApprovalMode());
    _modelButton->setToolTip(t.aiSelectModel());
    _sendButton->setToolTip(t.aiSend());
    _sendButton->setAccessibleName(t.aiSend());
    // These texts combine a translation with the current mode, model or sending state, so the
    // refresh methods compose them again.
    _refreshAccessMode();
    _refreshModel();
    _refreshSend();
}

AiComposer::~AiComposer()
{
    // The menus are windows of their own (no parent).
    delete _accessMenu;
    delete _modelMenu;
}

void AiComposer::applyTheme()
{
    const AppTheme theme = ThemeScope::themeOf(this);
    if (theme == _theme)
        return;
    setStyleSheet(assistantStyleSheet(theme, AssistantPart::Composer));
    // Stored before the refresh calls below, which take their icon colours from _theme.
    _theme = theme;
    // Starts from the field's own palette so that only the placeholder colour changes.
    QPalette hint = _field->palette();
    hint.setColor(QPalette::PlaceholderText, theme.assistant.muted);
    _field->setPalette(hint);
    _menu->setTheme(theme);
    for (AiFaceButton* b : {static_cast<AiFaceButton*>(_accessButton), static_cast<AiFaceButton*>(_modelButton),
                            static_cast<AiFaceButton*>(_sendButton)})
        b->setTheme(theme);
    static_cast<CheckMenu*>(_accessMenu)->setTheme(theme);
    static_cast<CheckMenu*>(_modelMenu)->setTheme(theme);
    // The menu icons are made in fixed colours, so a new theme needs new icons.
    _refreshAccessMode();
    _refreshModel();
}

void AiComposer::setSlashCommands(std::vector<AiSlashMenuEntry> commands)
{
    _slashCommands = std::move(commands);
    // Filters at once against the text already typed, so commands that arrive late can still open
    // the menu.
    _refreshMenu();
}

void AiComposer::setSending(bool sending)
{
    if (sending == _sending)
        return;
    _sending = sending;
    _refreshSend();
}

void AiComposer::setProviderLabel(const QString& label)
{
    _providerLabel = label;
    _refreshModel();
}

// All three values are stored before the one refresh, so the button never shows the new selection
// with the old list or loading state.
void AiComposer::setModels(const QStringList& choices, const QString& selected, bool loading)
{
    _models = choices;
    _model = selected;
    _loadingModels = loading;
    _refreshModel();
}

void AiComposer::setAccessMode(AiAccessMode mode)
{
    _mode = mode;
    _refreshAccessMode();
}

QString AiComposer::text() const
{
    return _field->toPlainText();
}

// Acts like typing: the field's change signal runs _onTextChanged, so the menu is filtered and
// textChanged is emitted if the text differs. Replacing the text puts the cursor at the start,
// hence the move to the end.
void AiComposer::setText(const QString& text)
{
    _field->setPlainText(text);
    QTextCursor end = _field->textCursor();
    end.movePosition(QTextCursor::End);
    _field->setTextCursor(end);
}

void AiComposer::clear()
{
    _field->clear();
}

void AiComposer::focusField()
{
    _field->setFocus(Qt::OtherFocusReason);
}

std::vector<AiSlashMenuEntry> AiComposer::matchingCommands() const
{
    // Matches against the stored _text, which _onTextChanged must therefore update before it
    // refreshes the menu.
    return aiMatchingSlashCommands(_text, _slashCommands);
}

QString AiComposer::modelFaceText() const
{
    return static_cast<AiFaceButton*>(_modelButton)->shownText();
}

void AiComposer::_onTextChanged()
{
    const QString text = _field->toPlainText();
    // Runs before the comparison, because the field can report a change that leaves its plain text
    // the same but not its layout.
    _fitField();
    // Also ends the round trip when a listener sets the same text again.
    if (text == _text)
        return;
    _text = text;
    _refreshMenu();
    emit textChanged(text);
}

void AiComposer::_refreshMenu()
{
    const std::vector<AiSlashMenuEntry> matching = matchingCommands();
    _menu->setCommands(matching);
    if (window())
        _menu->setMaxHeight(AiSlashCommandMenu::maxHeightFor(window()->size()));
    const bool show = !matching.empty();
    // isVisibleTo asks whether the menu would show if the composer did. Plain isVisible would be
    // false for every menu in a hidden composer, and the menu could then not be closed there.
    if (show != _menu->isVisibleTo(this)) {
        // Focus moves before the menu is hidden; otherwise Qt would pass it on to some other
        // widget in the focus chain.
        if (!show && _menu->hasFocus())
            _field->setFocus(Qt::OtherFocusReason);
        _menu->setVisible(show);
    }
}

void AiComposer::_refreshAccessMode()
{
    auto* face = static_cast<AiFaceButton*>(_accessButton);
    face->setGlyph(aiAccessModeGlyph(_mode));
    const AppLocalizations& t = AppLocalizations::of(this);
    face->setFaceText(accessModeText(t, _mode));
    face->setAccessibleName(t.aiApprovalModeNamed(accessModeText(t, _mode)));
    for (QAction* a : _accessMenu->actions()) {
        // Reads back the integer stored in the constructor; the conversion holds only while the
        // action's data is a mode.
        const auto mode = AiAccessMode(a->data().toInt());
        a->setText(accessModeText(t, mode));
        a->setChecked(mode == _mode);
        a->setIcon(
            aiGlyphIcon(aiAccessModeGlyph(mode), mode == _mode ? _theme.colors.accent : _theme.assistant.muted, 18));
    }
}

void AiComposer::_refreshModel()
{
    auto* face = static_cast<AiFaceButton*>(_modelButton);
    // The face reads provider, space, model; without a provider label it is the model alone, with
    // no leading space.
    const QString faceText = _providerLabel.isEmpty() ? _model : _providerLabel + QLatin1Char(' ') + _model;
    face->setFaceText(faceText);
    face->setAccessibleName(AppLocalizations::of(this).aiSelectModelNamed(faceText));
    // The same limits are applied in resizeEvent; keep the two places in step.
    face->setMaxFaceWidth(_windowWidth() < 430 ? 126 : 160);
    // Passes -1 in place of an angle while nothing is loading.
    face->setProgress(_loadingModels ? _progressAngle : -1);
    _setButtonEnabled(face, !_loadingModels);
    // The entries are built anew each time; clear() deletes the old actions, so no pointer to one
    // may be kept across a refresh.
    _modelMenu->clear();
    auto* group = new QActionGroup(_modelMenu);
    group->setExclusive(true);
    for (const QString& name : _models) {
        QAction* a = _modelMenu->addAction(name);
        a->setCheckable(true);
        // If the selected model is not among the choices, no entry is checked, though the button
        // still shows its name.
        a->setChecked(name == _model);
        a->setIcon(name == _model ? aiGlyphIcon(MaterialIcon::check, _theme.colors.accent, 18) : QIcon());
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, name] {
            // Rebuilds from _model, so the mark stays on the current model until setModels names
            // the new one.
            _refreshModel();
            emit modelChosen(name);
        });
    }
    // Both waiting states share the animation: when the models have loaded, it goes on as long as
    // a message is still being sent.
    const bool spinning = _sending || _loadingModels;
    if (spinning && _spin->state() != QAbstractAnimation::Running)
        _spin->start();
    else if (!spinning)
        _spin->stop();
}

void AiComposer::_setButtonEnabled(QWidget* button, bool enabled)
{
    // A disabled widget passes the keyboard on down the window's focus chain, out of the composer (the send
    // button pressed, then waiting, sent it to the workspace bar): the field takes it instead.
    if (!enabled && button->hasFocus())
        _field->setFocus(Qt::OtherFocusReason);
    button->setEnabled(enabled);
}

// Called on every tick of the animation as well as on state changes, so it must stay cheap and
// must not restart a running turn.
void AiComposer::_refreshSend()
{
    auto* send = static_cast<AiFaceButton*>(_sendButton);
    send->setProgress(_sending ? _progressAngle : -1);
    _setButtonEnabled(send, !_sending);
    send->setAccessibleDescription(_sending ? AppLocalizations::of(this).aiWaitingForReply() : QString());
    const bool spinning = _sending || _loadingModels;
    if (spinning && _spin->state() != QAbstractAnimation::Running)
        _spin->start();
    else if (!spinning && _spin->state() == QAbstractAnimation::Running)
        _spin->stop();
}

void AiComposer::_fitField()
{
    // Two lines at first, growing to five, then the field scrolls: 48 to 96 pixels.
    const QFontMetrics metrics(_field->font());
    const qreal margins =
        _field->document()->documentMargin() * 2 + _field->contentsMargins().top() + _field->contentsMargins().bottom();
    // For a plain text document this height counts laid-out lines, wrapped ones included, not
    // pixels; hence the multiplication by the line spacing below.
    const qreal lines = _field->document()->documentLayout()->documentSize().height();
    // With a line spacing of 16 and margins of 8, three lines want 48 + 8 + 4 = 60 pixels. One
    // line wants 28 and is raised to 48; six want 108 and are cut to 96, and the field scrolls.
    const int wanted = int(std::ceil(lines * metrics.lineSpacing() + margins)) + 4;
    const int height = std::clamp(wanted, minFieldHeight, maxFieldHeight);
    _field->setFixedHeight(height);
    // The scrollbar only once the field has stopped growing.
    _field->setVerticalScrollBarPolicy(wanted > maxFieldHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

int AiComposer::_windowWidth() const
{
    return window() ? window()->width() : width();
}

bool AiComposer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Down on the last line moves into the open slash command menu.
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && _menu->isVisible() &&
            !_field->textCursor().block().next().isValid()) {
            _menu->setFocus(Qt::OtherFocusReason);
            if (_menu->currentRow() < 0)
                _menu->setCurrentRow(0);
            // Consumes the key, so the field does not move its cursor as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AiComposer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The window's width is known for certain only once the composer is laid out in it, so the
    // limits set earlier are worked out again here.
    static_cast<AiFaceButton*>(_modelButton)->setMaxFaceWidth(_windowWidth() < 430 ? 126 : 160);
    if (window())
        _menu->setMaxHeight(AiSlashCommandMenu::maxHeightFor(window()->size()));
}

void AiComposer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The theme is looked up from this widget, so a new parent can bring a different one;
    // applyTheme returns early if it is the same.
    if (event->type() == QEvent::ParentChange)
        applyTheme();
}

} // namespace korvane
