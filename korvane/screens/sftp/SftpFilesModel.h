#pragma once
// One pane's rows as a Qt item model (Name, Size, Modified, actions) and the delegate that paints the row
// actions, so a folder of any size scrolls without a widget per row. Names are data, never markup.

#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/sftp/SftpBrowserState.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <memory>

namespace korvane {

class SftpFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, ActionsColumn, ColumnCount };
    enum class Action { copy, view, remove };

    SftpFilesModel(SftpSide side, QObject* parent = nullptr);

    void setEntries(const QList<SftpFileEntry>& entries);
    // The language of the column names, the rows as a reader hears them and the modification times (English until
    // set); a new one changes the header and every row.
    void setLocale(const AppLocale& locale);
    const AppLocalizations& texts() const { return *_texts; }
    const QList<SftpFileEntry>& entries() const { return _entries; }
    const SftpFileEntry* entry(int row) const;
    SftpSide side() const { return _side; }
    // The actions a row offers, in their order: none on ".." and on flagged rows; copy and view (remote pane
    // only) on files; delete on files and folders (a broken link offers delete only).
    QList<Action> actions(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    SftpSide _side;
    QList<SftpFileEntry> _entries;
    AppLocale _locale{QStringLiteral("en"), {}, {}};
    std::unique_ptr<const AppLocalizations> _texts;
};

// Paints the folder/file glyph, a flag on unsafe names and broken links, and the action icons; a click on an icon emits
// actionTriggered.
class SftpRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kActionWidth = 22;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void actionTriggered(int row, SftpFilesModel::Action action);

private:
    static int _actionAt(const QStyleOptionViewItem& option, const SftpFilesModel& model, int row, QPoint pos);
};

} // namespace korvane
