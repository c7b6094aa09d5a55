#pragma once
// The assistant panel's composer: the slash command menu over a rounded input box that holds the text field
// and a bottom row of the approval mode menu, the model menu and the send button.
//
// - The text field (hint "Ask or type / for commands") is multi-line: Enter, with or without Shift, adds a
//   line; it grows from 48 to 96 pixels and then scrolls. There is no key that sends: the send button does,
//   with the text as it stands (submitted); the panel decides what to do with it and clears the field.
// - The slash command menu shows while the text, leading blanks aside, begins with "/" and some command
//   matches (aiMatchingSlashCommands); no other action hides it. Choosing an entry (click, or Enter on it)
//   emits slashCommandChosen with the command text, whatever else the field holds; the panel clears the field
//   and runs the command. Down in the field moves into the menu, Escape in the menu back to the field. Its
//   height is at most 0.28 of the window's height, clamped to 176..280 (..240 in a window narrower than 430).
// - The approval mode menu ("Approval mode"): the mode's icon, label and a chevron in the accent colour; the
//   entries "Ask for approval", "Approve for me", "Full access" with a check mark at the current one.
//   Choosing one emits accessModeChosen; the panel stores it in the tab and sets it back here.
// - The model menu ("Select model"): provider label + " " + model, cut with an ellipsis at 160 pixels (126 in a
//   window narrower than 430), a progress circle while the models load (the menu is disabled then); its
//   entries are the model names with a check mark at the current one. Choosing one emits modelChosen.
// - The send button, a 38-pixel circle: a send glyph on the accent; while a reply is pending a progress circle
//   on a muted colour, and disabled. Only the send button waits for a reply: the field and the menus stay usable.
//
// The composer keeps no state beyond what the panel sets; the panel sets everything again whenever it changes.
// UI thread only.

#include "config/AppTheme.h"
#include "models/TerminalAiState.h"
#include "providers/assistant/AiSlashMenu.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

#include <vector>

class QFrame;
class QMenu;
class QToolButton;
class QVariantAnimation;

namespace korvane {

// The list of matching slash commands: icon, command in bold and title on one line, description below.
class AiSlashCommandMenu : public QListWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 48;

    explicit AiSlashCommandMenu(QWidget* parent = nullptr);

    void setCommands(const std::vector<AiSlashMenuEntry>& commands);
    const std::vector<AiSlashMenuEntry>& commands() const { return _commands; }
    // The theme its rows are painted in (the composer passes the one it is in).
    void setTheme(const AppTheme& theme);
    // The height limit; the menu takes its rows' height up to it and scrolls beyond.
    void setMaxHeight(int maxHeight);

    // The menu's height limit in a window of `windowSize`.
    static int maxHeightFor(QSize windowSize);

    QSize sizeHint() const override;

signals:
    void chosen(const QString& command);
    // Escape: the keyboard goes back to the text field.
    void leaveRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _applyHeight();

    std::vector<AiSlashMenuEntry> _commands;
    int _maxHeight = 280;
};

class AiComposer : public QWidget {
    Q_OBJECT
public:
    static constexpr int minFieldHeight = 48;
    static constexpr int maxFieldHeight = 96;
    static constexpr int sendButtonSize = 38;

    explicit AiComposer(QWidget* parent = nullptr);
    ~AiComposer() override;

    // Paints again in the theme it is in (ThemeScope), when that changed; the panel calls it on a theme change.
    void applyTheme();
    // What the panel hands over (each call re-renders what it changes).
    void setSlashCommands(std::vector<AiSlashMenuEntry> commands);
    void setSending(bool sending);
    void setProviderLabel(const QString& label);
    // The model menu's entries, the model in use (shown on its face, checked in the menu; the panel passes the
    // model alone while it has no list) and whether the list is loading.
    void setModels(const QStringList& choices, const QString& selected, bool loading);
    void setAccessMode(AiAccessMode mode);

    QString text() const;
    void setText(const QString& text);
    void clear();
    // Reads its texts again, in the language of the scope above it (on a language change).
    void applyTexts();
    // The keyboard focus into the text field.
    void focusField();

    // The commands the menu offers for the current text (aiMatchingSlashCommands).
    std::vector<AiSlashMenuEntry> matchingCommands() const;

    QPlainTextEdit* field() const { return _field; }
    AiSlashCommandMenu* slashMenu() const { return _menu; }
    QToolButton* accessModeButton() const { return _accessButton; }
    QToolButton* modelButton() const { return _modelButton; }
    QToolButton* sendButton() const { return _sendButton; }
    QMenu* accessModeMenu() const { return _accessMenu; }
    QMenu* modelMenu() const { return _modelMenu; }
    bool sending() const { return _sending; }
    AiAccessMode accessMode() const { return _mode; }
    // The model menu's face text as drawn (cut with an ellipsis).
    QString modelFaceText() const;
    QString model() const { return _model; }
    QStringList models() const { return _models; }
    bool loadingModels() const { return _loadingModels; }

signals:
    // The send button: the field's text as it stands (the panel clears the field).
    void submitted(const QString& text);
    // A slash menu entry: its command text ("/check-disk").
    void slashCommandChosen(const QString& command);
    void accessModeChosen(AiAccessMode mode);
    void modelChosen(const QString& model);
    void textChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _onTextChanged();
    void _refreshMenu();
    void _refreshAccessMode();
    void _refreshModel();
    void _refreshSend();
    void _setButtonEnabled(QWidget* button, bool enabled);
    void _fitField();
    int _windowWidth() const;

    AppTheme _theme; // the one it paints in; none before the first applyTheme
    std::vector<AiSlashMenuEntry> _slashCommands;
    QString _text;
    bool _sending = false;
    QString _providerLabel;
    QString _model;
    QStringList _models;
    bool _loadingModels = false;
    AiAccessMode _mode = AiAccessMode::askForApproval;
    int _progressAngle = 0;

    AiSlashCommandMenu* _menu = nullptr;
    QFrame* _box = nullptr;
    QPlainTextEdit* _field = nullptr;
    QToolButton* _accessButton = nullptr;
    QMenu* _accessMenu = nullptr;
    QToolButton* _modelButton = nullptr;
    QMenu* _modelMenu = nullptr;
    QToolButton* _sendButton = nullptr;
    QVariantAnimation* _spin = nullptr;
};

// The approval mode's glyph.
char16_t aiAccessModeGlyph(AiAccessMode mode);

} // namespace korvane
