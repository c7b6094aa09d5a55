#pragma once
// The assistant panel's conversation: one bubble per message, oldest first, in a scroll area.
//
// A bubble (AiMessageBubble): the user's messages on the right with an accent tint, every other role on the
// left on the surface colour with a border, at most 520 wide. Its head row names the author ("You", or
// "AI Agent" for every other role) and has a copy button ("Copy message": the whole text as stored, fences
// included). Below come the message's parts (aiMessageParts):
// - text (AiTextPart): selectable plain text, 13 pixels. Qt never reads it as rich text or Markdown, and a
//   link in it is only text: nothing opens by itself. Text of longTextFrom characters or more (in a text part or
//   a block's body) is an AiLongText instead: wrapped once per width and painted only where it is on screen;
//   a message past aiShownMessageLimit is shown up to there, with a note that it was cut;
// - a fenced block (AiCodePart): a dark translucent box with a 30-pixel head bar (the language or "code", a
//   red "Risky" badge for a destructive-looking shell block, "Insert into terminal" for a shell block, "Copy
//   code" copying the block as shown, prompts included) over the code as selectable monospace text that
//   scrolls sideways.
// Insert emits insertRequested with the block's prepared command (aiCommandForInsert); the panel
// decides whether to ask (insertSuggestedCommand, AiCommandInsert.h). Nothing here runs or inserts anything.
//
// UI thread only.

#include "config/AppTheme.h"
#include "models/TerminalAiState.h"
#include "providers/assistant/AiMessageParts.h"

#include <QFrame>
#include <QHash>
#include <QScrollArea>

#include <utility>
#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace korvane {

// Plain text too long for one label. It is wrapped into rows at the widget's width once for that width (at the
// last blank that fits, or anywhere in a word longer than the row), measuring each character alone, which keeps
// this a pass over the text; a repaint draws only the rows that meet the part of the widget being painted. It is
// not selectable: the copy buttons of its bubble and block copy it. It paints in its palette's text colour, which
// the style sheet gives it.
class AiLongText final : public QWidget {
    Q_OBJECT
public:
    AiLongText(const QString& text, const QFont& font, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    qsizetype rowCount() const { return qsizetype(_rows.size()); }
    // The rows drawn by the last repaint.
    qsizetype paintedRows() const { return _painted; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _wrap(int width) const;
    qreal _advance(char32_t c) const;
    int _lineHeight() const;

    QString _text;
    mutable int _width = -1;
    mutable std::vector<std::pair<qsizetype, qsizetype>> _rows; // start and length in _text
    mutable QHash<char32_t, qreal> _advances;
    qsizetype _painted = 0;
};

// Text parts and block bodies from this many characters on are shown by an AiLongText.
inline constexpr qsizetype longTextFrom = 20000;

class AiCodePart : public QFrame {
    Q_OBJECT
public:
    static constexpr int headHeight = 30;

    AiCodePart(const AiMessagePart& part, const AssistantColors& colors, QWidget* parent = nullptr);

    const AiMessagePart& part() const { return _part; }
    QLabel* languageLabel() const { return _language; }
    QLabel* riskyBadge() const { return _risky; }         // null unless destructive
    QToolButton* insertButton() const { return _insert; } // null unless a shell block
    QToolButton* copyButton() const { return _copy; }
    QLabel* codeLabel() const { return _code; }    // null for a long body
    AiLongText* longCode() const { return _long; } // the long body, else null

signals:
    void insertRequested(const QString& command);

private:
    AiMessagePart _part;
    QLabel* _language = nullptr;
    QLabel* _risky = nullptr;
    QToolButton* _insert = nullptr;
    QToolButton* _copy = nullptr;
    QLabel* _code = nullptr;
    AiLongText* _long = nullptr;
};

class AiMessageBubble : public QFrame {
    Q_OBJECT
public:
    static constexpr int maxWidth = 520;

    // `colors`: those of the theme it is shown in, for the icons it paints.
    AiMessageBubble(const AiAgentMessage& message, const AssistantColors& colors, QWidget* parent = nullptr);

    const AiAgentMessage& message() const { return _message; }
    bool fromUser() const { return _message.role == QLatin1String("user"); }
    QLabel* authorLabel() const { return _author; }
    QToolButton* copyButton() const { return _copy; }
    // The text parts' labels (or AiLongText) and the code parts, in message order.
    QList<QWidget*> partWidgets() const { return _parts; }
    // The note under a message that was cut (aiShownMessage), else null.
    QLabel* cutNote() const { return _cutNote; }

signals:
    void insertRequested(const QString& command);

private:
    AiAgentMessage _message;
    QLabel* _author = nullptr;
    QToolButton* _copy = nullptr;
    QList<QWidget*> _parts;
    QLabel* _cutNote = nullptr;
};

class AiMessageView : public QScrollArea {
    Q_OBJECT
public:
    explicit AiMessageView(QWidget* parent = nullptr);

    // Builds the bubbles again when the theme it is in (ThemeScope) changed its colours; the panel calls it on a
    // theme change.
    void applyTheme();
    // Builds the bubbles again with the texts of the scope above the view (on a language change).
    void applyTexts();
    // Shows `messages`, oldest first: bubbles of messages that did not change stay, the rest are built anew.
    void setMessages(const std::vector<AiAgentMessage>& messages);
    const std::vector<AiAgentMessage>& messages() const { return _messages; }
    QList<AiMessageBubble*> bubbles() const { return _bubbles; }

    // After the next layout, to the end of the list: gliding there in 180 ms (ease-out), or at once. The view
    // then stays at the end while the list grows (bubbles that settle their height later, a reply that comes),
    // until the user scrolls it.
    void scrollToEnd(bool animated = true);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

signals:
    // A shell block's insert button, with the block's prepared command.
    void insertRequested(const QString& command);

private:
    void _rebuild(size_t from);

    AssistantColors _colors; // the theme's, for the icons the bubbles paint
    std::vector<AiAgentMessage> _messages;
    QList<AiMessageBubble*> _bubbles;
    QList<QWidget*> _rows;
    QWidget* _content = nullptr;
    QVBoxLayout* _column = nullptr;
    QVariantAnimation* _glide = nullptr;
    bool _atEnd = false; // kept at the end as the list grows
};

} // namespace korvane
