/*
 * Turns a list of messages into a scrolling column of bubbles and keeps the view at its end when
 * asked to. setMessages finds the first message that differs and _rebuild replaces the rows from
 * there on; each bubble splits its content into parts and shows them as labels, code blocks or,
 * for long texts, as AiLongText, which paints only the visible rows. A request to insert a command
 * climbs by signal from the code block through the bubble to the view. The flag _atEnd ties the
 * scrolling together: scrollToEnd sets it, the user's own scrolling clears it, and while it is set
 * every change of the scroll range is followed.
 */
#include "screens/assistant/AiMessageView.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/assistant/AiGlyphIcons.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/MaterialIcons.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace korvane {

namespace {

// A label whose preferred width is its longest line (up to a bubble's width), so that a short message makes a
// narrow bubble and a long one wraps at the bubble's edge.
class WrapLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        // Without wrapping, QLabel's own hint already is the size of the longest line; CodeScroll
        // relies on that to tell whether code is too wide.
        if (!wordWrap())
            return QLabel::sizeHint();
        int natural = 0;
        for (const QString& line : text().split(QLatin1Char('\n')))
            natural = std::max(natural, fontMetrics().horizontalAdvance(line));
        const QMargins m = contentsMargins();
        // Lines of 50 and 90 pixels without margins give 98: the widest line plus 8 to spare.
        // Longer lines stop at the limit and wrap, and the height is then asked for at that same
        // width.
        const int w = std::min(natural + m.left() + m.right() + 8, AiMessageBubble::maxWidth - 30);
        return {w, heightForWidth(w)};
    }
};

// A label sized for a bubble that shows its text exactly as given: never rich text or Markdown, no link opens.
QLabel* bubbleLabel(const QString& text, QWidget* parent)
{
    auto* label = new WrapLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setText(text);
    return label;
}

// Its look (hover and focus fill) comes from the style sheet, by its object name.
QToolButton* glyphButton(char16_t glyph, const QColor& color, const QString& tip, const QString& objectName,
                         QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(aiGlyphIcon(glyph, color, 16));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(26, 26);
    return b;
}

QFont codeFont()
{
    QFont f(codeFontFamily());
    // If the named family is not installed, the hint lets Qt fall back to another fixed-width
    // font.
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(12);
    return f;
}

// The code's scroll area: as high as the code (plus the scrollbar when the code is wider than the box), and
// scrolling sideways only.
class CodeScroll final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        _fit();
    }
    bool event(QEvent* e) override
    {
        // The code's own size changed, for instance with a new font, without this area being
        // resized.
        if (e->type() == QEvent::LayoutRequest)
            _fit();
        return QScrollArea::event(e);
    }

private:
    // Both callers can come here before setWidget has been called, hence the null check. The
    // horizontal bar takes height away from the viewport, so its height is added when the code is
    // wider than the box; otherwise the last line would be covered.
    void _fit()
    {
        if (!widget())
            return;
        const bool wide = widget()->sizeHint().width() > viewport()->width();
        const int h = widget()->sizeHint().height() + (wide ? horizontalScrollBar()->sizeHint().height() : 0);
        // Setting the height causes another resize and so another call. The vertical bar is off
        // and the viewport's width does not depend on the height, so the second call finds the
        // same value and stops.
        if (h != height())
            setFixedHeight(h);
    }
};

} // namespace

// ---- long text

AiLongText::AiLongText(const QString& text, const QFont& font, QWidget* parent)
    : QWidget(parent)
    , _text(text)
{
    // The widths kept in _advances and the rows kept by _wrap belong to this font, so it is set
    // before anything is measured.
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Measures each distinct character once and keeps the result, so wrapping a long text costs a
// lookup per character instead of a font measurement.
qreal AiLongText::_advance(char32_t c) const
{
    const auto it = _advances.constFind(c);
    if (it != _advances.constEnd())
        return *it;
    const qreal w = QFontMetricsF(font()).horizontalAdvance(QString::fromUcs4(&c, 1));
    _advances.insert(c, w);
    return w;
}

// Breaks the text into rows for a width and keeps them until another width is asked for. A row is
// a start and a length in _text, so no text is copied. With characters 10 wide and room for 40,
// "ab cd" overflows at "d": the row "ab " ends at the break after the blank, "c" is carried over
// with x going from 40 to 10, and "cd" becomes the second row.
void AiLongText::_wrap(int width) const
{
    width = std::max(width, 40);
    if (width == _width)
        return;
    _width = width;
    _rows.clear();
    // A few pixels to spare: a row is measured character by character, and drawn shaped as a whole.
    const qreal room = width - 4;
    const qsizetype n = _text.size();
    qsizetype start = 0;
    qsizetype breakAt = -1; // after the last blank of the row
    qreal x = 0;
    qreal xAtBreak = 0;
    for (qsizetype i = 0; i < n;) {
        const QChar c = _text.at(i);
        if (c == QLatin1Char('\n')) {
            // The newline belongs to no row; two in a row give an empty row between them.
            _rows.push_back({start, i - start});
            start = ++i;
            breakAt = -1;
            x = 0;
            continue;
        }
        // A surrogate pair is measured and stepped over as one character, so a row never ends in
        // the middle of it.
        const bool pair = c.isHighSurrogate() && i + 1 < n && _text.at(i + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, _text.at(i + 1)) : c.unicode();
        const qsizetype step = pair ? 2 : 1;
        const qreal w = _advance(code);
        // A row takes at least one character, even one wider than the room, or the loop would add
        // empty rows without moving on. Blanks never start a new row; they may run past the edge,
        // where they cannot be seen.
        if (x + w > room && i > start && c != QLatin1Char(' ')) {
            if (breakAt > start) {
                // The row ends after its last blank; what followed it starts the next one.
                _rows.push_back({start, breakAt - start});
                start = breakAt;
                // The characters after the break have already been measured, so the new row starts
                // with their width.
                x -= xAtBreak;
            } else {
                // No blank in this row: a word longer than the row is cut right before the
                // character that does not fit.
                _rows.push_back({start, i - start});
                start = i;
                x = 0;
            }
            breakAt = -1;
        }
        x += w;
        i += step;
        if (c == QLatin1Char(' ')) {
            breakAt = i;
            xAtBreak = x;
        }
    }
    // Added even when it is empty, so an empty text still has one row and the height of one line.
    _rows.push_back({start, n - start});
}

int AiLongText::_lineHeight() const
{
    return QFontMetrics(font()).lineSpacing();
}

int AiLongText::heightForWidth(int width) const
{
    _wrap(width);
    return int(_rows.size()) * _lineHeight();
}

QSize AiLongText::sizeHint() const
{
    const int w = AiMessageBubble::maxWidth - 30;
    return {w, heightForWidth(w)};
}

QSize AiLongText::minimumSizeHint() const
{
    return {40, _lineHeight()};
}

void AiLongText::paintEvent(QPaintEvent* event)
{
    // A layout may have asked for the height at another width since the last paint, so the rows
    // are brought back to the real width; if it is unchanged this returns at once.
    _wrap(width());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int lh = _lineHeight();
    const int ascent = QFontMetrics(font()).ascent();
    const QRect area = event->rect();
    const qsizetype first = std::max(0, area.top() / lh);
    const qsizetype last = std::min(qsizetype(_rows.size()) - 1, qsizetype(area.bottom() / lh));
    _painted = 0;
    for (qsizetype i = first; i <= last; ++i) {
        const auto [from, length] = _rows[size_t(i)];
        // drawText takes the baseline, not the top, so the ascent is added to the row's top.
        painter.drawText(QPointF(0, qreal(i * lh + ascent)), _text.mid(from, length));
        ++_painted;
    }
}

// ---- a code block

AiCodePart::AiCodePart(const AiMessagePart& part, const AssistantColors& colors, QWidget* parent)
    : QFrame(parent)
    , _part(part)
{
    const AppLocalizations& t = AppLocalizations::of(this);
    setObjectName(QStringLiteral("code-part"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* head = new QFrame(this);
    head->setObjectName(QStringLiteral("code-head"));
    head->setFixedHeight(headHeight);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(10, 0, 4, 0);
    row->setSpacing(4);
    _language = bubbleLabel(part.language.isEmpty() ? QStringLiteral("code") : part.language, head);
    _language->setObjectName(QStringLiteral("code-language"));
    row->addWidget(_language);
    // The badge needs both flags; a block not marked as shell gets neither badge nor insert
    // button.
    if (part.shell && part.destructive) {
        _risky = bubbleLabel(t.aiRisky(), head);
        _risky->setObjectName(QStringLiteral("risky-badge"));
        row->addWidget(_risky);
    }
    row->addStretch(1);
    if (part.shell) {
        _insert = glyphButton(MaterialIcon::keyboardTab, colors.codeText, t.aiInsertIntoTerminal(),
                              QStringLiteral("insert-button"), head);
        // Sends the part's command, whereas the copy button takes its text; the two can differ.
        connect(_insert, &QToolButton::clicked, this, [this] { emit insertRequested(_part.command); });
        row->addWidget(_insert);
    }
    _copy = glyphButton(MaterialIcon::contentCopy, colors.codeText, t.aiCopyCode(), QStringLiteral("copy-code-button"),
                        head);
    // The block as shown, prompts and all.
    connect(_copy, &QToolButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(_part.text); });
    row->addWidget(_copy);
    column->addWidget(head);

    // A block gets either _long or _code, never both. The long form wraps instead of scrolling
    // sideways and has no selection, so the copy button is the way to get its text out.
    if (part.text.size() >= longTextFrom) {
        _long = new AiLongText(part.text, codeFont(), this);
        _long->setObjectName(QStringLiteral("code-text"));
        _long->setAccessibleName(t.aiCode());
        _long->setContentsMargins(10, 8, 10, 8);
        auto* box = new QHBoxLayout();
        box->setContentsMargins(10, 8, 10, 8);
        box->addWidget(_long);
        column->addLayout(box);
        return;
    }
    _code = bubbleLabel(part.text, this);
    _code->setObjectName(QStringLiteral("code-text"));
    _code->setFont(codeFont());
    _code->setWordWrap(false);
    // Must come before the focus policy: with TextSelectableByKeyboard, QLabel sets its own policy
    // to click focus, which would take the label out of the Tab order.
    _code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _code->setFocusPolicy(Qt::StrongFocus); // reachable with Tab, to select and copy from the keyboard
    _code->setAccessibleName(t.aiCode());
    _code->setAccessibleDescription(part.text);
    // Its colour, box and family come from the theme's sheet (QLabel#code-text).
    auto* scroll = new CodeScroll(this);
    // The style sheet gives its bars their look under #code-part: the bars are made before the area has this name.
    scroll->setObjectName(QStringLiteral("code-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the label fill the viewport when the code is narrower; wider code keeps its full width
    // and scrolls.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(_code);
    column->addWidget(scroll);
}

// ---- a bubble

AiMessageBubble::AiMessageBubble(const AiAgentMessage& message, const AssistantColors& colors, QWidget* parent)
    : QFrame(parent)
    , _message(message)
{
    const AppLocalizations& t = AppLocalizations::of(this);
    // The name picks the rules of the style sheet, so it is what tells the user's bubbles from the
    // agent's in looks.
    setObjectName(fromUser() ? QStringLiteral("user-bubble") : QStringLiteral("agent-bubble"));
    setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 6, 10);
    column->setSpacing(6);

    auto* head = new QHBoxLayout();
    head->setContentsMargins(0, 0, 0, 0);
    _author = bubbleLabel(fromUser() ? t.aiYou() : t.aiAgent(), this);
    _author->setObjectName(QStringLiteral("author"));
    head->addWidget(_author);
    head->addStretch(1);
    _copy = glyphButton(MaterialIcon::contentCopy, colors.muted, t.aiCopyMessage(),
                        QStringLiteral("copy-message-button"), this);
    // The whole text as stored, fences included.
    connect(_copy, &QToolButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(_message.content); });
    head->addWidget(_copy);
    column->addLayout(head);

    // Only the shown text can be cut, and the note at the bottom then says so; the copy button
    // above still takes the full content.
    const AiShownMessage shown = aiShownMessage(message.content);
    for (const AiMessagePart& part : aiMessageParts(shown.text)) {
        // The limit applies to each part, not to the message: one message can mix labels and
        // painted texts. A painted text cannot be selected with the mouse or keyboard.
        if (part.kind == AiMessagePart::Kind::text && part.text.size() >= longTextFrom) {
            QFont font = this->font();
            font.setPixelSize(13);
            auto* text = new AiLongText(part.text, font, this);
            text->setObjectName(QStringLiteral("text-part"));
            text->setAccessibleName(fromUser() ? t.aiYourMessage() : t.aiAgentMessage());
            column->addWidget(text);
            _parts << text;
        } else if (part.kind == AiMessagePart::Kind::text) {
            QLabel* text = bubbleLabel(part.text, this);
            text->setObjectName(QStringLiteral("text-part"));
            text->setWordWrap(true);
            // Set before the focus policy for the same reason as in a code block: QLabel changes
            // the policy along with these flags.
            text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            text->setFocusPolicy(Qt::StrongFocus);
            text->setContextMenuPolicy(Qt::DefaultContextMenu); // the platform's selection menu
            text->setAccessibleName(fromUser() ? t.aiYourMessage() : t.aiAgentMessage());
            text->setAccessibleDescription(part.text);
            column->addWidget(text);
            _parts << text;
        } else {
            auto* code = new AiCodePart(part, colors, this);
            connect(code, &AiCodePart::insertRequested, this, &AiMessageBubble::insertRequested);
            column->addWidget(code);
            _parts << code;
        }
    }
    if (shown.cut) {
        _cutNote = bubbleLabel(t.aiMessageCut(), this);
        _cutNote->setObjectName(QStringLiteral("cut-note"));
        _cutNote->setWordWrap(true);
        column->addWidget(_cutNote);
    }
}

// ---- the list

AiMessageView::AiMessageView(QWidget* parent)
    : QScrollArea(parent)
    , _colors(ThemeScope::themeOf(this).assistant)
{
    setObjectName(QStringLiteral("ai-messages"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("ai-messages-content"));
    _column = new QVBoxLayout(_content);
    _column->setContentsMargins(12, 12, 12, 12);
    _column->setSpacing(10);
    // This stretch stays the last item and holds the bubbles at the top while they do not fill the
    // view; _rebuild inserts rows in front of it.
    _column->addStretch(1);
    setWidget(_content);
    applyTheme(); // its sheet; the colours were taken above
    viewport()->setAutoFillBackground(false);
    // Made before the scroll bar is connected below, because those handlers use it.
    _glide = new QVariantAnimation(this);
    _glide->setDuration(180);
    _glide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_glide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { verticalScrollBar()->setValue(v.toInt()); });
    // The end moves while bubbles settle their heights after the scroll was asked for: follow it.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (!_atEnd)
            return;
        // A running glide gets a new target and carries on smoothly; setting the bar directly
        // would be overwritten by its next step.
        if (_glide->state() == QAbstractAnimation::Running)
            _glide->setEndValue(maximum);
        else
            verticalScrollBar()->setValue(maximum);
    });
    // Dragging the bar is the user's scroll too.
    connect(verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] {
        _atEnd = false;
        _glide->stop();
    });
}

void AiMessageView::wheelEvent(QWheelEvent* event)
{
    // Cleared on a scroll in either direction, even one that reaches the end; only scrollToEnd
    // turns following on again. The glide is stopped before the event is handled, or its next step
    // would undo the user's scroll.
    _atEnd = false;
    _glide->stop();
    QScrollArea::wheelEvent(event);
}

void AiMessageView::keyPressEvent(QKeyEvent* event)
{
    // Applies to every key that reaches the view, whether or not it scrolls.
    _atEnd = false;
    _glide->stop();
    QScrollArea::keyPressEvent(event);
}

void AiMessageView::applyTheme()
{
    const AppTheme theme = ThemeScope::themeOf(this);
    setStyleSheetOnce(this, assistantStyleSheet(theme, AssistantPart::Messages));
    const AssistantColors colors = theme.assistant;
    // Bubbles paint their icons in the theme's colours when they are built, so new colours need
    // new bubbles, while a change in the style sheet alone does not.
    if (colors == _colors)
        return;
    _colors = colors;
    _rebuild(0);
}

void AiMessageView::applyTexts()
{
    // Labels, tooltips and accessible names are read once, when a bubble is built, so a new
    // language means building all of them again.
    _rebuild(0);
}

void AiMessageView::setMessages(const std::vector<AiAgentMessage>& messages)
{
    // Counts the equal messages at the start. If only the last of five has grown, this gives 4 and
    // one bubble is replaced; if a list of five shrinks to its first three, it gives 3 and two are
    // removed. The bubbles before that point stay, along with any text selected in them.
    size_t same = 0;
    while (same < messages.size() && same < _messages.size() && messages[same] == _messages[same])
        ++same;
    if (same == messages.size() && same == _messages.size())
        return;
    _messages = messages;
    _rebuild(same);
}

// Drops the rows from this index on and builds them again from _messages, so _messages must be up
// to date before the call. _rows and _bubbles run in parallel, one entry per message, and have to
// change together.
void AiMessageView::_rebuild(size_t from)
{
    while (size_t(_rows.size()) > from) {
        QWidget* row = _rows.takeLast();
        _bubbles.removeLast();
        _column->removeWidget(row);
        // Deletion waits for the event loop, so a row can be dropped while one of its own signals
        // is being handled. It is hidden at once, as it would otherwise stay visible until then.
        row->deleteLater();
        row->hide();
    }
    for (size_t i = from; i < _messages.size(); ++i) {
        auto* row = new QWidget(_content);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* bubble = new AiMessageBubble(_messages[i], _colors, row);
        connect(bubble, &AiMessageBubble::insertRequested, this, &AiMessageView::insertRequested);
        // The stretch pushes the user's bubble to the right at its natural width; the agent's
        // grows with the view up to the bubble's maximum width.
        if (bubble->fromUser()) {
            line->addStretch(1);
            line->addWidget(bubble);
        } else {
            bubble->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            line->addWidget(bubble, 1);
            line->addStretch(0);
        }
        // The index just before the final stretch: with only the stretch in the column, the count
        // is 1 and the row goes in at 0.
        _column->insertWidget(_column->count() - 1, row);
        _rows << row;
        _bubbles << bubble;
    }
}

void AiMessageView::scrollToEnd(bool animated)
{
    // Set right away, so changes of the range before the timer fires are followed too.
    _atEnd = true;
    // Bubbles just added have no final heights yet, so the scroll waits for the event loop and
    // then activates the layout before reading the maximum. With the view as context, the call is
    // dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this, animated] {
        _content->layout()->activate();
        QScrollBar* bar = verticalScrollBar();
        // An earlier glide is stopped in both cases, or it would go on moving the bar towards its
        // old target.
        _glide->stop();
        if (!animated) {
            bar->setValue(bar->maximum());
            return;
        }
        _glide->setStartValue(bar->value());
        _glide->setEndValue(bar->maximum());
        _glide->start();
    });
}

} // namespace korvane
