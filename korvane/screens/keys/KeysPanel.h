#pragma once

#include "l10n/AppLocale.h"
#include "models/SshKey.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "widgets/common/RecordPanel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace korvane {

class AppLocalizations;
class HomeSections;
class KeysNotifier;
class KeysPanel;
class SentryReporter;
class UnreadableRecordsNote;

// The keys of the account in the order the keys store holds them: name, team badge, creation date. Never the
// key material.
class KeysModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        DateRole,      // the creation date as shown ("3/7/2025", or empty)
        TeamBadgeRole, // the team badge's text for a team key ("Team" without a team name), else none
    };

    explicit KeysModel(QObject* parent = nullptr);
    ~KeysModel() override;
    void setKeys(const QList<SshKey>& keys);
    // The language the rows are written in, their dates and what they say to a reader (English until set); a
    // new one changes every row.
    void setLocale(const AppLocale& locale);
    const SshKey& keyAt(int row) const { return _keys.at(row); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SshKey> _keys;
    AppLocale _locale{QStringLiteral("en"), {}, {}};
    std::unique_ptr<const AppLocalizations> _texts;
};

// Paints a key as a wide row (32 pixels high), a compact row (two lines) or a card (`cardWidth` wide), with the
// menu button at the right end of a row or the top right corner of a card for the user's own keys. A press on
// the menu button asks for the key's menu.
class KeyItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Form { WideRow, CompactRow, Card };

    explicit KeyItemDelegate(QObject* parent = nullptr);
    void setForm(Form form, int cardWidth);
    Form form() const { return _form; }
    int cardWidth() const { return _cardWidth; }

    // Where the menu button of the item at `itemRect` is.
    QRect menuRect(const QRect& itemRect) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void menuRequested(int row, QPoint globalPosition);

private:
    Form _form = Form::WideRow;
    int _cardWidth = 180;
};

// The list or grid itself: a secondary click on a key, the menu key or Shift+F10 on the current key ask for its
// menu.
class KeyListView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;

signals:
    void menuRequested(int row, QPoint globalPosition);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The SSH keys section: every key of the account as the keys store lists it (never sorted or filtered), as
// rows or, when the list layout is "grid", as cards. Rows are compact while the window is narrower than 768
// pixels; cards are 180 pixels wide, or the window width less 20 below 500 pixels. The user's own keys have a
// menu with Edit (the key fetched with getById and opened, then the key dialog) and Delete (after a
// confirmation); team keys have none. It only reads the keys store and the layout, and re-renders at most once
// per event-loop turn when they, the window width or the theme change. Failures of Edit's fetch and of a
// deletion are reported ("keys" / "keys.getById", "keys.delete") and show nothing.
class KeysPanel : public RenderedPanel {
    Q_OBJECT
public:
    explicit KeysPanel(ProviderRegistry& registry, QWidget* parent = nullptr);

    // Opens the key's menu at `globalPosition` (global): Edit and Delete for an own key, nothing for a team key.
    void _showContextMenu(QPoint globalPosition, const SshKey& key);

    KeyListView* view() const { return _view; }
    KeysModel* model() const { return _model; }
    KeyItemDelegate* delegate() const { return _delegate; }
    QLabel* emptyText() const { return _empty; }

protected:
    void render() override;
    // The list lays its items out again at every size of the window.
    bool rendersAfterResize(int) const override { return true; }

private:
    void _edit(const SshKey& key);
    void _delete(const SshKey& key);

    ProviderRegistry& _registry;
    SentryReporter& _reporter;
    KeysNotifier& _keys;
    ValueHolder<QString>& _viewLayout;
    UnreadableRecordsNote* _unreadable = nullptr;
    QStackedLayout* _stack = nullptr;
    QLabel* _empty = nullptr;
    KeyListView* _view = nullptr;
    KeysModel* _model = nullptr;
    KeyItemDelegate* _delegate = nullptr;
    std::shared_ptr<const QList<SshKey>> _shownKeys; // the list the model holds
};

// Adds the home screen's "keys" section: this panel and the "key" add dialog.
void addKeysSection(HomeSections& sections);

} // namespace korvane
