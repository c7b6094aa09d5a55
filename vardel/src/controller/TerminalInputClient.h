#pragma once

// Connects one terminal controller to the platform's text input: input methods with composition,
// soft keyboards, dictation. Keeps a one-character editing buffer (the sentinel " " with the caret after
// it) that the text input edits, turns every edit into committed text, newlines, deletions and
// composition text through four callbacks, and puts the buffer back after each edit.
//
// The client speaks a delta protocol (insertion, deletion, replacement, each with the composing range
// after it). Qt delivers QInputMethodEvent instead; handleInputMethodEvent turns one into deltas. Qt on a
// Linux desktop delivers typed text without an input method only as key events, never as a commit, so
// the connection counts as open for routing typed keys (isOpenForTyping) only while a composition is
// active: the controller then never hands a plain key to a text input that would not return it.

#include "foundation/TerminalConfig.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <functional>
#include <memory>
#include <vector>

class QInputMethodEvent;

namespace vardel {

enum class Brightness { light, dark };

struct TextEditingValue {
    QString text;
    int selectionBase = 0;
    int selectionExtent = 0;
    int composingStart = -1;
    int composingEnd = -1;

    static TextEditingValue sentinel() { return {QStringLiteral(" "), 1, 1, -1, -1}; }
    friend bool operator==(const TextEditingValue&, const TextEditingValue&) = default;

    bool hasTerminalComposingRange() const
    {
        return composingStart >= 0 && composingEnd >= 0 && composingStart != composingEnd &&
            composingEnd <= text.size();
    }
    QString terminalComposingText() const;
    QString terminalCommittedText() const { return withoutSentinel(0, int(text.size())); }
    QString withoutSentinel(int start, int end) const;
};

// One edit reported by the text input: the range [start, end) of the old text is replaced by `text`
// (insertion: start == end; deletion: empty text), then the composing range is as given.
struct TextEditingDelta {
    enum class Kind { insertion, deletion, replacement, nonTextUpdate };
    Kind kind = Kind::insertion;
    int start = 0;
    int end = 0;
    QString text;
    int composingStart = -1;
    int composingEnd = -1;

    TextEditingValue apply(const TextEditingValue& value) const;
};

struct TextInputConfiguration {
    Brightness keyboardAppearance = Brightness::dark;
    // Multiline input, newline action, delta model; autocorrect, suggestions, interactive selection,
    // personalised learning, smart dashes and quotes off.
    friend bool operator==(const TextInputConfiguration&, const TextInputConfiguration&) = default;
};

// The platform side of an open text-input connection.
class TextInputConnection {
public:
    virtual ~TextInputConnection() = default;
    virtual void setEditingState(const TextEditingValue& value) = 0;
    virtual void updateConfig(const TextInputConfiguration& configuration) = 0;
    virtual void show() = 0;
    virtual void setGeometry(const QRectF& caret, const QRectF& composing, const QSizeF& editableSize,
                             const QTransform& transform) = 0;
    virtual void close() = 0;
};

class TextInputPlatform {
public:
    virtual ~TextInputPlatform() = default;
    virtual std::unique_ptr<TextInputConnection> attach(const TextInputConfiguration& configuration) = 0;
};

// Qt's input method: shows the soft keyboard and places the candidate window through QInputMethod.
std::shared_ptr<TextInputPlatform> qtTextInputPlatform();

// The one-shot timer of the newline dedupe; a seam so tests can end it by hand.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    virtual void start(int milliseconds, std::function<void()> onTimeout) = 0;
    virtual void cancel() = 0;
};
std::unique_ptr<OneShotTimer> makeQtOneShotTimer();

class TerminalInputClient {
public:
    enum class CommittedCompositionEdit { none, pending, suppressNextDeletionDelta };
    static constexpr int kNewlineDedupeMs = 100;

    explicit TerminalInputClient(std::shared_ptr<TextInputPlatform> platform,
                                 std::unique_ptr<OneShotTimer> timer = makeQtOneShotTimer());
    ~TerminalInputClient();

    std::function<void(const QString&)> onTextCommitted;
    std::function<void()> onNewline;
    std::function<void(int)> onDelete;
    std::function<void(const QString&)> onPreeditChanged;

    // Toward the controller.
    void show();
    void ensureAttached(Brightness appearance);
    void closeConnection();
    void setKeyboardAppearance(Brightness appearance);
    void updateGeometry(const QRectF& caret, const QRectF& composing, const QSizeF& editableSize,
                        const QTransform& transform);
    bool hasActiveComposition() const { return _value.hasTerminalComposingRange(); }
    bool hasConnection() const { return _connection != nullptr; }
    // Open for a typed key's text only while a composition is active (see the header comment).
    bool isOpenForTyping() const { return _connection && hasActiveComposition(); }
    bool consumeCommittedCompositionEdit();
    CommittedCompositionEdit committedCompositionEdit() const { return _edit; }
    const TextEditingValue& value() const { return _value; }

    // Toward the text input.
    void updateEditingValueWithDeltas(const std::vector<TextEditingDelta>& deltas);
    void updateEditingValue(const TextEditingValue& value);
    void performNewlineAction();
    void performSelector(const QString&) {}
    void connectionClosed();
    // Qt's input-method event as deltas on the buffer.
    void handleInputMethodEvent(const QInputMethodEvent& event);

private:
    void _openConnection();
    void _processDelta(const TextEditingDelta& delta, bool batchComposing);
    void _processEditingValue();
    void _commitEndedCompositionFromValue();
    void _commitInputText(const QString& text, bool fromComposition);
    void _commitText(const QString& text);
    void _suppressNextNewlineActionSoon();
    void _suppressNextNewlineDeltaSoon();
    void _armNewlineDedupeTimer();
    void _clearNewlineActionSuppression();
    void _resetBuffer();
    void _resetInputState();
    void _preedit(const QString& text);

    std::shared_ptr<TextInputPlatform> _platform;
    std::unique_ptr<OneShotTimer> _timer;
    std::unique_ptr<TextInputConnection> _connection;
    TextEditingValue _value = TextEditingValue::sentinel();
    Brightness _keyboardAppearance = Brightness::dark;
    bool _suppressNextNewlineDelta = false;
    bool _suppressNextNewlineAction = false;
    CommittedCompositionEdit _edit = CommittedCompositionEdit::none;
    bool _composing = false;
};

} // namespace vardel
