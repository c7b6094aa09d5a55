#pragma once
// The assistant panel's conversation: one bubble per message, oldest first, in a scroll area.
//
// A bubble (AiMessageBubble): the user's messages on the right with an accent tint, every other role on the
// left on the surface colour with a border, at most 520 wide. Its head row names the author ("You", or
// "AI Agent" for every other role) and has a copy button ("Copy message": the whole text as stored, fences
// included). Below come the message's parts (aiMessageParts):
// - text (AiTextPart): selectable plain text, 13 pixels. Qt never reads it as rich text or Markdown, and a
//   link in it is only text: nothing opens by itself;
// - a fenced block (AiCodePart): a dark translucent box with a 30-pixel head bar (the language or "code", a
//   red "Risky" badge for a destructive-looking shell block, "Insert into terminal" for a shell block, "Copy
//   code" copying the block as shown, prompts included) over the code as selectable monospace text that
//   scrolls sideways.
// Insert emits insertRequested with the block's prepared command (aiCommandForInsert); the panel
// decides whether to ask (insertSuggestedCommand, AiCommandInsert.h). Nothing here runs or inserts anything.
//
// UI thread only.

#include "models/TerminalAiState.h"
#include "providers/assistant/AiMessageParts.h"
#include "screens/assistant/AiPanelColors.h"

#include <QFrame>
#include <QScrollArea>

#include <vector>

class QLabel;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace korvane {

class AiCodePart : public QFrame {
    Q_OBJECT
public:
    static constexpr int headHeight = 30;

    AiCodePart(const AiMessagePart& part, const AiPanelColors& colors, QWidget* parent = nullptr);

    const AiMessagePart& part() const { return _part; }
    QLabel* languageLabel() const { return _language; }
    QLabel* riskyBadge() const { return _risky; }         // null unless destructive
    QToolButton* insertButton() const { return _insert; } // null unless a shell block
    QToolButton* copyButton() const { return _copy; }
    QLabel* codeLabel() const { return _code; }

signals:
    void insertRequested(const QString& command);

private:
    AiMessagePart _part;
    QLabel* _language = nullptr;
    QLabel* _risky = nullptr;
    QToolButton* _insert = nullptr;
    QToolButton* _copy = nullptr;
    QLabel* _code = nullptr;
};

class AiMessageBubble : public QFrame {
    Q_OBJECT
public:
    static constexpr int maxWidth = 520;

    AiMessageBubble(const AiAgentMessage& message, const AiPanelColors& colors, QWidget* parent = nullptr);

    const AiAgentMessage& message() const { return _message; }
    bool fromUser() const { return _message.role == QLatin1String("user"); }
    QLabel* authorLabel() const { return _author; }
    QToolButton* copyButton() const { return _copy; }
    // The text parts' labels and the code parts, in message order.
    QList<QWidget*> partWidgets() const { return _parts; }

signals:
    void insertRequested(const QString& command);

private:
    AiAgentMessage _message;
    QLabel* _author = nullptr;
    QToolButton* _copy = nullptr;
    QList<QWidget*> _parts;
};

class AiMessageView : public QScrollArea {
    Q_OBJECT
public:
    explicit AiMessageView(QWidget* parent = nullptr);

    void setColors(const AiPanelColors& colors);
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

    AiPanelColors _colors;
    std::vector<AiAgentMessage> _messages;
    QList<AiMessageBubble*> _bubbles;
    QList<QWidget*> _rows;
    QWidget* _content = nullptr;
    QVBoxLayout* _column = nullptr;
    QVariantAnimation* _glide = nullptr;
    bool _atEnd = false; // kept at the end as the list grows
};

} // namespace korvane
