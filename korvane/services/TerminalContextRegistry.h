#pragma once
// The transcripts of the open SSH tabs, one per tab id: the recent output lines of the remote side and the
// recent lines the user typed, without CSI escape sequences and with secret-looking values masked. The tab
// writes it; the assistant and the tab's diagnostic run read it. Memory only, touched only from the UI thread.
//
// A flood of output costs the terminal next to nothing here: raw output is kept as it came (the reads
// themselves, shared with the terminal, not copied) and taken when the transcript is next read or typed into.
// While a typed line waits for its echo, each read's text (decoded, without escape sequences) is watched for
// it at once, but not cleaned: its lines wait like any output's. Taking it cleans only the newest reads, those that hold the last
// maxOutputLines lines; the older ones are followed only for what carries over to the next read (a split
// character, an unfinished escape sequence, a private-key block), mostly from their ends alone. Once it holds
// maxUnreadBytes or maxUnreadReads, the newest reads that are sure to hold those lines by themselves (told
// from their bytes, without cleaning them) wait on, within half the bounds, and the older ones are only
// followed; where that cannot be told, it is taken. What every operation gives is the same as when each read
// is taken at once.
//
// TerminalInputService maps a backend session id to a writer into that session's shell.
//
// Both are plain objects: the composition root builds one of each (in TerminalTabs) and hands them to the
// tabs; a test builds its own.

#include <QByteArray>
#include <QHash>
#include <QString>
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
    static constexpr qsizetype maxUnreadBytes = qsizetype(8) << 20;
    static constexpr qsizetype maxUnreadReads = 4096;

    TerminalContextRegistry();
    ~TerminalContextRegistry();
    TerminalContextRegistry(const TerminalContextRegistry&) = delete;
    TerminalContextRegistry& operator=(const TerminalContextRegistry&) = delete;

    // Appends decoded output text without its escape sequences, each dropped whole however the reads split
    // it; each call is sanitised on its own otherwise. A private-key block is left out whole, however many
    // calls it spans. Returns the typed lines this output showed to be echoed: they have just
    // become commands of the transcript (masked, trimmed), and only they may be audited.
    QStringList recordOutput(const QString& tabId, const QString& text);
    // Appends raw output bytes: decoded as UTF-8 with the tab's own decoder, so a character split between two
    // reads is joined instead of replaced. Returns what recordOutput returns (none while no typed line waits for
    // its echo); the bytes wait (see above).
    QStringList recordOutputBytes(const QString& tabId, const QByteArray& bytes);
    // Appends typed text. Key sequences and Tab open the line but add nothing to it (a sequence goes whole,
    // its printable tail too). A completed line is not a command yet: it waits for its echo. The output line that ends
    // after it (the echo of its Enter) must end with the line's text, printed after its first key; a line the
    // remote side did not echo back (a password, a one-time code, typed at a prompt in any language or before
    // the prompt arrived) is dropped whole. Text typed after a password-like prompt is never kept either.
    void recordInput(const QString& tabId, const QString& text);
    // The line being typed is `line` (read from the screen after keys whose effect only the remote side knows:
    // history recall, completion); an empty text keeps nothing of it. A line typed after a password prompt
    // stays dropped.
    void replaceTypedLine(const QString& tabId, const QString& line);
    // The length of the key sequence (CSI, SS3, or ESC with one key) at the start of `text`; 0 when it does not
    // begin with ESC. An unfinished sequence runs to the end of the text.
    static qsizetype keySequenceLength(QStringView text);
    // The same for any escape sequence (also the strings OSC, DCS, APC, PM and SOS up to BEL or ST), and
    // whether it is finished within `text`.
    struct Sequence {
        qsizetype length = 0;
        bool finished = true;
    };
    static Sequence escapeSequenceLength(QStringView text);
    // True when the output since the current line's first key ends with `line`: the remote side has shown it.
    bool echoShows(const QString& tabId, const QString& line);
    QString recentOutput(const QString& tabId, int n);
    QStringList recentCommands(const QString& tabId, int n);
    void clear(const QString& tabId);

    // True when the last output line of the tab is a password-like prompt, or a line typed after one has not
    // ended yet: what the user types now is a secret.
    bool awaitingSecret(const QString& tabId);

    // CSI sequences removed, secrets masked: a value given to a name holding a secret word, with any prefix
    // or suffix ("AWS_SECRET_ACCESS_KEY=...", "db_password: ..."; quoted values whole) becomes
    // "<name>=[redacted]"; the password glued to a MySQL client's -p, the credentials of an Authorization
    // header and the body of a private-key block become "[redacted]". On command lines also: the password of
    // an address ("https://alice:[redacted]@host"), the password options of the common tools (sshpass -p,
    // docker/podman/helm login -p and --password, redis-cli -a, curl -u user:password), the value after any
    // option named for a secret ("--password [redacted]"), "configure set" of a secret-looking name, and the
    // arguments of whatever is piped into "sudo -S"; a value whose end cannot be found is masked to the end of
    // its line. Recorded output is masked per read and once more per line that several reads made.
    static QString sanitize(const QString& text);
    // "password", "passphrase" or "PIN" followed later on the line by a colon ending it, any case.
    static bool isPasswordPrompt(const QString& line);

private:
    // The tab's transcript, made empty on first use.
    TranscriptBuffer& bufferFor(const QString& tabId);
    // The same with its unread output taken.
    TranscriptBuffer& settled(const QString& tabId);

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
