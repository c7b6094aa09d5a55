#pragma once
// The transcripts of the open SSH tabs, one per tab id: the recent output lines of the remote side and the
// recent lines the user typed, without CSI escape sequences and with secret-looking values masked. The tab
// writes it; the assistant and the tab's diagnostic run read it. Memory only, touched only from the UI thread.
//
// TerminalInputService maps a backend session id to a writer into that session's shell.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>

namespace korvane {

class TerminalContextRegistry {
public:
    static constexpr int maxOutputLines = 800;
    static constexpr int maxCommands = 100;

    // Appends decoded output text. Each call is sanitised on its own.
    static void recordOutput(const QString& tabId, const QString& text);
    // Appends raw output bytes: decoded as UTF-8 with the tab's own decoder, so a character split between two
    // reads is joined instead of replaced.
    static void recordOutputBytes(const QString& tabId, const QByteArray& bytes);
    // Appends typed text (keys and typed or pasted text only). Text typed after a password-like prompt is not
    // recorded, up to the next line end.
    static void recordInput(const QString& tabId, const QString& text);
    static QString recentOutput(const QString& tabId, int n);
    static QStringList recentCommands(const QString& tabId, int n);
    static void clear(const QString& tabId);

    // True when the last output line of the tab is a password-like prompt, or a line typed after one has not
    // ended yet: what the user types now is a secret.
    static bool awaitingSecret(const QString& tabId);

    // CSI sequences removed, secret-looking values replaced by "<key word>=[redacted]".
    static QString sanitize(const QString& text);
    // "password", "passphrase" or "PIN" followed later on the line by a colon ending it, any case.
    static bool isPasswordPrompt(const QString& line);
};

class TerminalInputService {
public:
    using Writer = std::function<void(const QString&)>;
    static void registerWriter(const QString& sessionId, Writer writer);
    static void unregisterWriter(const QString& sessionId);
    static bool hasWriter(const QString& sessionId);

private:
    static QHash<QString, Writer>& writers();
};

} // namespace korvane
