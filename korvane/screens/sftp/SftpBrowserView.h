#pragma once
// The SFTP tab's one live view: a header ("SFTP — <host>", and while copies run "Transferring..." with each
// copy's bytes of total and its Cancel button) over two panes, the remote file system on the left and the local
// one on the right. Each pane has its title, a toolbar (up, refresh, new folder, and upload on the remote pane),
// the path field, the file table (an item model with a row delegate) and the "N items" footer; a remote pane
// whose connection was lost offers Reconnect. A file row dragged onto the other pane is copied there. Made once
// per "sftp" tab by sftpTabViewFactory and moved between the places that show the tab; it owns the tab's browser
// state (providers/sftp/SftpBrowserState) and answers its questions with dialogs.
//
// Keyboard: Tab reaches every control; in a table Enter opens a folder, Delete deletes, F5 copies to the other
// side, F3 views, and the context-menu key (or Shift+F10) offers the row's actions.

#include "config/AppTheme.h"
#include "providers/sftp/SftpBrowserState.h"
#include "screens/home/HomeSections.h"
#include "widgets/common/ViewPrompts.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <map>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace korvane {

class ProviderRegistry;
class RenderScheduler;
class SftpFilesModel;

class SftpPane : public QFrame {
    Q_OBJECT
public:
    SftpPane(SftpSide side, SftpBrowserState& state, QWidget* parent);
    void render(const SftpPaneState& pane, const QString& title, bool offerReconnect = false);
    QTableView* table() const { return _table; }
    SftpFilesModel* model() const { return _model; }
    SftpSide side() const { return _side; }

    // Whether `data` is a row of the other pane (what this pane accepts).
    bool accepts(const QMimeData* data) const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _setHighlight(bool on);
    void _trigger(int row, int action);
    void _contextMenu(const QPoint& at);

    SftpSide _side;
    SftpBrowserState& _state;
    QLabel* _title;
    QLineEdit* _path;
    QStackedWidget* _body;
    QProgressBar* _spinner;
    QLabel* _error;
    QPushButton* _reconnect;
    QTableView* _table;
    SftpFilesModel* _model;
    QLabel* _footer;
    QString _shownPath;
    bool _highlight = false;
};

class SftpBrowserView : public QWidget, private ViewPrompts, private SftpBrowserPrompts {
    Q_OBJECT
public:
    // The application's: services from the registry; follows the tab in the tab list (credentials arriving).
    SftpBrowserView(ProviderRegistry& registry, const TerminalTab& tab, QWidget* parent = nullptr);
    // Tests: the given services; the caller calls state().updateTab for newer versions of the tab.
    SftpBrowserView(const TerminalTab& tab, SftpBrowserState::Services services, QWidget* parent = nullptr);
    ~SftpBrowserView() override;

    SftpBrowserState& state() { return *_state; }
    SftpPane* remotePane() const { return _remote; }
    SftpPane* localPane() const { return _local; }

    // Tests answer the questions instead of the dialogs (each answer consumed once; none: the dialog shows).
    struct ScriptedAnswers {
        std::optional<bool> ask; // a question: delete, or replace a file
        std::optional<std::optional<QString>> folderName;
        std::optional<std::optional<UploadText>> upload;
    };
    ScriptedAnswers& scripted() { return _scripted; }
    struct Shown {
        QString name, text, note;
    };
    const QList<Shown>& viewed() const { return _viewed; }
    const QStringList& notices() const { return _notices; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _build();
    void _render();
    void _renderCopies(const QList<SftpRunningCopy>& running, const AppLocalizations& l);
    QCoro::Task<bool> ask(Question question) override;
    QCoro::Task<std::optional<QString>> folderName(QString title) override;
    QCoro::Task<std::optional<UploadText>> uploadText() override;
    void showText(QString name, QString text, QString note) override;
    void notify(QString text, int displayMs = 0) override;

    std::unique_ptr<SftpBrowserState> _state;
    RenderScheduler* _scheduler = nullptr;
    QLabel* _header = nullptr;
    QProgressBar* _transferSpinner = nullptr;
    QLabel* _transfers = nullptr;
    // One entry per running copy: its bytes of total and its Cancel button, kept while the copy runs (so the
    // button keeps the focus across progress).
    struct CopyRow {
        QWidget* box = nullptr;
        QLabel* label = nullptr;
        QPushButton* cancel = nullptr;
    };
    QHBoxLayout* _copyRows = nullptr;
    std::map<quint64, CopyRow> _copies;
    SftpPane* _remote = nullptr;
    SftpPane* _local = nullptr;
    ScriptedAnswers _scripted;
    QList<Shown> _viewed;
    QStringList _notices;
    std::unique_ptr<class AppLocalizations> _ownTexts;
};

// The tab-view factory for "sftp" tabs; other tabs go to `others`.
TabViewFactory sftpTabViewFactory(ProviderRegistry& registry, TabViewFactory others);

} // namespace korvane
