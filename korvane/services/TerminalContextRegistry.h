#pragma once
// The transcripts of the open SSH tabs, one per tab id: the recent output lines of the remote side and the
// recent lines the user typed, without CSI escape sequences and with secret-looking values masked. The tab
// writes it; the assistant and the tab's diagnostic run read it. Memory only, touched only from the UI thread.
//
// TerminalInputService maps a backend session id to a writer into that session's shell.
//
// Both are plain objects: the composition root builds one of each (in TerminalTabs) and hands them to the
// tabs; a test builds its own.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>
#include <memory>
#include <unordered_map>

namespace korvane {

// One tab's transcript (its fields are private to the transcript's operations).
struct TranscriptBuffer;

class TerminalContextRegistry {
public:
    static constexpr int maxOutputLines = 800;
    static constexpr int maxCommands = 100;

    TerminalContextRegistry();
    ~TerminalContextRegistry();
    TerminalContextRegistry(const TerminalContextRegistry&) = delete;
    TerminalContextRegistry& operator=(const TerminalContextRegistry&) = delete;

    // Appends decoded output text. Each call is sanitised on its own.
    void recordOutput(const QString& tabId, const QString& text);
    // Appends raw output bytes: decoded as UTF-8 with the tab's own decoder, so a character split between two
    // reads is joined instead of replaced.
    void recordOutputBytes(const QString& tabId, const QByteArray& bytes);
    // Appends typed text (keys and typed or pasted text only). Text typed after a password-like prompt is not
    // recorded, up to the next line end.
    void recordInput(const QString& tabId, const QString& text);
    QString recentOutput(const QString& tabId, int n);
    QStringList recentCommands(const QString& tabId, int n);
    void clear(const QString& tabId);

    // True when the last output line of the tab is a password-like prompt, or a line typed after one has not
    // ended yet: what the user types now is a secret.
    bool awaitingSecret(const QString& tabId);

    // CSI sequences removed, secret-looking values replaced by "<key word>=[redacted]".
    static QString sanitize(const QString& text);
    // "password", "passphrase" or "PIN" followed later on the line by a colon ending it, any case.
    static bool isPasswordPrompt(const QString& line);

private:
    // The tab's transcript, made empty on first use.
    TranscriptBuffer& bufferFor(const QString& tabId);

    std::unordered_map<QString, std::unique_ptr<TranscriptBuffer>> _buffers;
};

class TerminalInputService {
public:
    using Writer = std::function<void(const QString&)>;
    void registerWriter(const QString& sessionId, Writer writer);
    void unregisterWriter(const QString& sessionId);
    bool hasWriter(const QString& sessionId) const;

private:
    QHash<QString, Writer> _writers;
};

} // namespace korvane
