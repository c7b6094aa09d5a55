/*
 * Applies edits from the text input to the buffer in _value and turns each result into committed
 * text, newlines, deletions or preedit text for the callbacks. A Qt input event becomes deltas,
 * each delta is applied and then judged by the composing range it leaves, and a finished commit or
 * deletion puts the sentinel back. Three pieces of state carry over between edits: whether a
 * composition is showing, what became of the last composed commit (_edit), and two flags that keep
 * one Enter press from counting twice. The classes at the top implement the timer and connection
 * interfaces with QTimer and QInputMethod.
 */
#include "controller/TerminalInputClient.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QRegularExpression>
#include <QTimer>

namespace vardel {

namespace {

const QRegularExpression& newlinePattern()
{
    // The two-character alternative comes first, so "\r\n" matches once and gives one newline
    // instead of two.
    static const QRegularExpression re(QStringLiteral("\r\n|[\n\r]"));
    return re;
}

bool isSingleNewline(const QString& text)
{
    return text == u"\r\n" || text == u"\n" || text == u"\r";
}

// An input method's commit: any UTF-16 code unit above 127.
bool isImeLikeCommit(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() > 127)
            return true;
    }
    return false;
}

// Wraps one QTimer that is reused for each start, so the callback of an earlier start has to be
// removed before a new one is connected.
class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer() { _timer.setSingleShot(true); }
    void start(int ms, std::function<void()> onTimeout) override
    {
        _timer.stop();
        // Stopping the timer leaves its connections in place. Without this disconnect, a second
        // start would run the old callback as well as the new one.
        QObject::disconnect(&_timer, nullptr, nullptr, nullptr);
        QObject::connect(&_timer, &QTimer::timeout, std::move(onTimeout));
        _timer.start(ms);
    }
    void cancel() override { _timer.stop(); }

private:
    QTimer _timer;
};

// Maps a connection onto the application's QInputMethod. Editing state and configuration are
// ignored here, so the buffer exists only in the client. inputMethod() is checked before each use.
class QtTextInputConnection final : public TextInputConnection {
public:
    void setEditingState(const TextEditingValue&) override {}
    void updateConfig(const TextInputConfiguration&) override {}
    void show() override
    {
        if (auto* im = QGuiApplication::inputMethod())
            im->show();
    }
    void setGeometry(const QRectF&, const QRectF&, const QSizeF&, const QTransform& transform) override
    {
        if (auto* im = QGuiApplication::inputMethod()) {
            im->setInputItemTransform(transform);
            // The caret rectangles are not passed on. This update makes Qt query the focus object
            // for them again.
            im->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
        }
    }
    void close() override
    {
        if (auto* im = QGuiApplication::inputMethod())
            im->reset();
    }
};

class QtTextInputPlatform final : public TextInputPlatform {
public:
    std::unique_ptr<TextInputConnection> attach(const TextInputConfiguration&) override
    {
        return std::make_unique<QtTextInputConnection>();
    }
};

} // namespace

std::unique_ptr<OneShotTimer> makeQtOneShotTimer()
{
    return std::make_unique<QtOneShotTimer>();
}

std::shared_ptr<TextInputPlatform> qtTextInputPlatform()
{
    return std::make_shared<QtTextInputPlatform>();
}

// ---- editing values ------------------------------------------------------------------------------------

QString TextEditingValue::terminalComposingText() const
{
    return hasTerminalComposingRange() ? withoutSentinel(composingStart, composingEnd) : QString();
}

// Returns text[start, end) without the leading space of the sentinel, which is dropped only when
// the range begins at 0. For " ab", the range 0..3 becomes 1..3 and gives "ab". For the bare
// sentinel, 0..1 becomes 1..1 and gives an empty string.
QString TextEditingValue::withoutSentinel(int start, int end) const
{
    if (start == 0 && end > 0 && text.startsWith(u' '))
        start = 1;
    if (start >= end)
        return QString();
    return text.mid(start, end - start);
}

// Builds the next buffer without changing the given one. Inserting "ab" at 1..1 in " " gives " ab"
// with the caret at 3; a deletion leaves the caret where the removed text began. A nonTextUpdate
// keeps text and selection and changes only the composing range.
TextEditingValue TextEditingDelta::apply(const TextEditingValue& value) const
{
    TextEditingValue next = value;
    const int size = int(value.text.size());
    const int s = std::clamp(start, 0, size);
    // Clamping against s, which is already within 0..size, keeps the range in order even when the
    // delta's end lies before its start.
    const int e = std::clamp(end, s, size);
    if (kind != Kind::nonTextUpdate) {
        next.text = value.text.left(s) + text + value.text.mid(e);
        next.selectionBase = next.selectionExtent = s + int(text.size());
    }
    next.composingStart = composingStart;
    next.composingEnd = composingEnd;
    return next;
}

// ---- the client -----------------------------------------------------------------------------------------

TerminalInputClient::TerminalInputClient(std::shared_ptr<TextInputPlatform> platform,
                                         std::unique_ptr<OneShotTimer> timer)
    : _platform(std::move(platform))
    , _timer(std::move(timer))
{}

TerminalInputClient::~TerminalInputClient()
{
    // The pending timeout captures this, so it must not fire once the client is gone.
    if (_timer)
        _timer->cancel();
    if (_connection)
        _connection->close();
}

void TerminalInputClient::show()
{
    ensureAttached(_keyboardAppearance);
    if (_connection)
        _connection->show();
}

void TerminalInputClient::ensureAttached(Brightness appearance)
{
    // Stored before the branch, because _openConnection reads the appearance from the field.
    _keyboardAppearance = appearance;
    if (!_connection)
        _openConnection();
    else
        _connection->updateConfig(TextInputConfiguration{_keyboardAppearance});
}

// Starts each connection with a fresh sentinel, so the platform and _value begin with the same
// text. attach may return null; the client then stays without a connection and the next
// ensureAttached tries again.
void TerminalInputClient::_openConnection()
{
    _connection = _platform->attach(TextInputConfiguration{_keyboardAppearance});
    _value = TextEditingValue::sentinel();
    if (_connection)
        _connection->setEditingState(_value);
}

void TerminalInputClient::closeConnection()
{
    if (_connection) {
        _connection->close();
        _connection.reset();
    }
    _resetInputState();
}

// Does not open a connection. With none open, the value is kept for the next _openConnection.
void TerminalInputClient::setKeyboardAppearance(Brightness appearance)
{
    if (appearance == _keyboardAppearance)
        return;
    _keyboardAppearance = appearance;
    if (_connection)
        _connection->updateConfig(TextInputConfiguration{_keyboardAppearance});
}

void TerminalInputClient::updateGeometry(const QRectF& caret, const QRectF& composing, const QSizeF& editableSize,
                                         const QTransform& transform)
{
    if (_connection)
        _connection->setGeometry(caret, composing, editableSize, transform);
}

// Lets the caller claim the last composed commit once: the first call after it returns true and
// arms the swallowing of one deletion, and a further call returns false until another such commit
// arrives.
bool TerminalInputClient::consumeCommittedCompositionEdit()
{
    if (_edit != CommittedCompositionEdit::pending)
        return false;
    _edit = CommittedCompositionEdit::suppressNextDeletionDelta;
    return true;
}

// For a connection that the platform has already ended: it is dropped without calling close(),
// unlike in closeConnection.
void TerminalInputClient::connectionClosed()
{
    _connection.reset();
    _resetInputState();
}

void TerminalInputClient::updateEditingValueWithDeltas(const std::vector<TextEditingDelta>& deltas)
{
    // The armed suppression lasts for one update. If it was set before this batch and no delta
    // used it, it is cleared below, so a later real backspace still counts. If it was armed during
    // the batch, it stays for the next one.
    const CommittedCompositionEdit before = _edit;
    // Read before any delta is applied, since the delta that commits a composition also removes
    // its range. Once true it stays true for the batch, so a composition begun and committed in
    // the same batch still counts as composed.
    bool batchComposing = _composing || hasActiveComposition();
    for (const TextEditingDelta& delta : deltas) {
        _value = delta.apply(_value);
        _processDelta(delta, batchComposing);
        batchComposing = batchComposing || _composing;
    }
    if (before == CommittedCompositionEdit::suppressNextDeletionDelta &&
        _edit == CommittedCompositionEdit::suppressNextDeletionDelta)
        _edit = CommittedCompositionEdit::none;
}

void TerminalInputClient::_processDelta(const TextEditingDelta& delta, bool batchComposing)
{
    // Taken before the branches below, because committing or deleting resets _value to the
    // sentinel.
    const QString composingText = _value.terminalComposingText();
    const bool hasRange = _value.hasTerminalComposingRange();
    QString inserted;
    // Inserted text counts as committed only when no composing range remains after the delta.
    // While one remains, the text is preedit and goes out through _preedit.
    if (!hasRange &&
        (delta.kind == TextEditingDelta::Kind::insertion || delta.kind == TextEditingDelta::Kind::replacement))
        inserted = delta.text;

    bool committed = false;
    if (!inserted.isEmpty()) {
        _commitInputText(inserted, batchComposing);
        committed = true;
    } else if (delta.kind == TextEditingDelta::Kind::deletion && !hasRange && !_composing) {
        // This deletion follows a commit claimed through consumeCommittedCompositionEdit, so it is
        // swallowed and only the buffer is restored.
        if (_edit == CommittedCompositionEdit::suppressNextDeletionDelta) {
            _edit = CommittedCompositionEdit::none;
            _resetBuffer();
            return;
        }
        if (onDelete)
            onDelete(delta.end - delta.start);
        _edit = CommittedCompositionEdit::none;
        _resetBuffer();
    }

    if (!composingText.isEmpty()) {
        _edit = CommittedCompositionEdit::none;
        _preedit(composingText);
    } else if (_composing) {
        // A composition can end without new text, leaving its last text in the buffer, which is
        // committed here. After a commit in this same delta the buffer is back at the sentinel,
        // and a second call would find nothing and wipe the pending state.
        if (!committed)
            _commitEndedCompositionFromValue();
        _preedit(QString());
    }
    _composing = !composingText.isEmpty();
}

// The same work for a text input that reports the whole buffer instead of deltas. The suppression
// expires after one update here too.
void TerminalInputClient::updateEditingValue(const TextEditingValue& value)
{
    const CommittedCompositionEdit before = _edit;
    _value = value;
    _processEditingValue();
    if (before == CommittedCompositionEdit::suppressNextDeletionDelta &&
        _edit == CommittedCompositionEdit::suppressNextDeletionDelta)
        _edit = CommittedCompositionEdit::none;
}

void TerminalInputClient::_processEditingValue()
{
    const QString composingText = _value.terminalComposingText();
    if (!composingText.isEmpty()) {
        _edit = CommittedCompositionEdit::none;
        _preedit(composingText);
        _composing = true;
        return;
    }
    const bool wasComposing = _composing;
    if (wasComposing) {
        _commitEndedCompositionFromValue();
        _preedit(QString());
    }
    _composing = false;
    // Without a composition before, anything beyond the sentinel is a plain commit. After a
    // composition, the text has already gone out above.
    if (!wasComposing) {
        const QString committed = _value.terminalCommittedText();
        if (!committed.isEmpty())
            _commitInputText(committed, false);
    }
}

void TerminalInputClient::_commitEndedCompositionFromValue()
{
    const QString committed = _value.terminalCommittedText();
    // Nothing left beyond the sentinel means the composition was cancelled, so there is no commit
    // to claim.
    if (!committed.isEmpty())
        _commitInputText(committed, true);
    else
        _edit = CommittedCompositionEdit::none;
}

// Sends the text, then records whether it can be claimed as a composed commit: "a" typed directly
// leaves none, while "a" from a composition or any text with a non-ASCII character leaves pending.
// The state is set after the callbacks have run, so it replaces whatever they left in _edit.
void TerminalInputClient::_commitInputText(const QString& text, bool fromComposition)
{
    _commitText(text);
    _edit = !text.isEmpty() && (fromComposition || isImeLikeCommit(text)) ? CommittedCompositionEdit::pending
                                                                          : CommittedCompositionEdit::none;
    _resetBuffer();
}

// Splits text at newlines and keeps the order: "ab\r\ncd" matches at 2..4 and gives "ab", a
// newline, then "cd". Empty pieces are not reported, so "\n\n" gives just two newlines.
void TerminalInputClient::_commitText(const QString& text)
{
    const bool single = isSingleNewline(text);
    // The newline action for this Enter has already been reported, so its text form is dropped.
    if (single && _suppressNextNewlineDelta) {
        _clearNewlineActionSuppression();
        return;
    }
    qsizetype from = 0;
    auto it = newlinePattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.capturedStart() > from && onTextCommitted)
            onTextCommitted(text.mid(from, match.capturedStart() - from));
        if (onNewline)
            onNewline();
        from = match.capturedEnd();
    }
    if (from < text.size() && onTextCommitted)
        onTextCommitted(text.mid(from));
    // Only a lone newline can be the double of a newline action. Newlines inside longer text, such
    // as a dictated passage, do not suppress a following one.
    if (single)
        _suppressNextNewlineActionSoon();
}

// The counterpart of the lone newline in _commitText: whichever of the two arrives first is
// reported and suppresses the other for kNewlineDedupeMs, that is 100 ms.
void TerminalInputClient::performNewlineAction()
{
    if (_suppressNextNewlineAction) {
        _clearNewlineActionSuppression();
        return;
    }
    if (onNewline)
        onNewline();
    _suppressNextNewlineDeltaSoon();
}

void TerminalInputClient::_suppressNextNewlineActionSoon()
{
    _suppressNextNewlineAction = true;
    _armNewlineDedupeTimer();
}

void TerminalInputClient::_suppressNextNewlineDeltaSoon()
{
    _suppressNextNewlineDelta = true;
    _armNewlineDedupeTimer();
}

// One timer serves both flags, and its timeout clears both. Arming again starts the full interval
// anew.
void TerminalInputClient::_armNewlineDedupeTimer()
{
    _timer->cancel();
    _timer->start(kNewlineDedupeMs, [this] { _clearNewlineActionSuppression(); });
}

void TerminalInputClient::_clearNewlineActionSuppression()
{
    _timer->cancel();
    _suppressNextNewlineAction = false;
    _suppressNextNewlineDelta = false;
}

// Restores the one character before the caret, so that the next backspace again has something to
// delete and the next commit does not include text already sent.
void TerminalInputClient::_resetBuffer()
{
    _value = TextEditingValue::sentinel();
    if (_connection)
        _connection->setEditingState(_value);
}

void TerminalInputClient::_resetInputState()
{
    // Worked out before the state is cleared. The empty preedit goes out last, so the callback
    // sees a client that is already reset; the unfinished text is dropped, not committed.
    const bool showing = _composing || !_value.terminalComposingText().isEmpty();
    _value = TextEditingValue::sentinel();
    _clearNewlineActionSuppression();
    _edit = CommittedCompositionEdit::none;
    _composing = false;
    if (showing)
        _preedit(QString());
}

void TerminalInputClient::_preedit(const QString& text)
{
    if (onPreeditChanged)
        onPreeditChanged(text);
}

void TerminalInputClient::handleInputMethodEvent(const QInputMethodEvent& event)
{
    // Each part becomes one delta on the buffer as it is after the part before it.
    auto send = [this](TextEditingDelta delta) { updateEditingValueWithDeltas({std::move(delta)}); };
    const QString commit = event.commitString();
    const QString preedit = event.preeditString();
    // Text around the caret that the input method removes (replacementStart is relative to the caret).
    if (event.replacementLength() > 0 && commit.isEmpty() && preedit.isEmpty()) {
        // With the caret at 1, a start of -1 and a length of 1 give the range 0..1. That is the
        // sentinel itself, and it is reported as a deletion of one.
        const int start = _value.selectionExtent + event.replacementStart();
        send({TextEditingDelta::Kind::deletion, start, start + event.replacementLength(), {}, -1, -1});
        return;
    }
    // Worked out anew for each part, because sending the commit resets the buffer and so moves
    // both the caret and the composing range.
    auto range = [this] {
        const bool composing = _value.hasTerminalComposingRange();
        return std::tuple{composing, composing ? _value.composingStart : _value.selectionExtent,
                          composing ? _value.composingEnd : _value.selectionExtent};
    };
    if (!commit.isEmpty()) {
        const auto [composing, from, to] = range();
        send({composing ? TextEditingDelta::Kind::replacement : TextEditingDelta::Kind::insertion, from, to, commit, -1,
              -1});
    }
    if (!preedit.isEmpty()) {
        // The preedit replaces the previous one in place. On " ", "ka" is inserted at 1..1 and
        // composes 1..3; "kan" then replaces 1..3 and composes 1..4.
        const auto [composing, from, to] = range();
        send({composing ? TextEditingDelta::Kind::replacement : TextEditingDelta::Kind::insertion, from, to, preedit,
              from, from + int(preedit.size())});
    } else if (commit.isEmpty()) {
        const auto [composing, from, to] = range();
        if (composing) // the composition was cancelled
            send({TextEditingDelta::Kind::deletion, from, to, {}, -1, -1});
    }
}

} // namespace vardel
