/*
 * Supplies the rows of one file pane and draws them. The model holds a list of entries for one
 * side and turns each into texts, flags, drag data and a list of permitted actions; the delegate
 * paints those actions as glyphs in the last cell and turns a click on one into a signal. Nothing
 * here copies or deletes: the outcome is a signal with row and action, or drag data. Painting,
 * clicks and tooltips all ask the model for the same action list and lay it out with the same
 * arithmetic, so a change to one must be made in the others.
 */
#include "screens/sftp/SftpFilesModel.h"

#include "widgets/ThemeStyle.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace korvane {

namespace {

constexpr char16_t kFolderGlyph = MaterialIcon::folder;
constexpr char16_t kFileGlyph = MaterialIcon::insertDriveFile;
constexpr char16_t kBrokenGlyph = MaterialIcon::linkOff;
constexpr char16_t kCopyGlyph = MaterialIcon::fileDownload;
constexpr char16_t kUploadGlyph = MaterialIcon::fileUpload;
constexpr char16_t kViewGlyph = MaterialIcon::visibility;
constexpr char16_t kDeleteGlyph = MaterialIcon::deleteIcon;

} // namespace

// The texts are looked up from _locale, so _locale must be declared before _texts in the class to
// be initialised by then.
SftpFilesModel::SftpFilesModel(SftpSide side, QObject* parent)
    : QAbstractTableModel(parent)
    , _side(side)
    , _texts(lookupAppLocalizations(_locale))
{}

// Replaces the whole list under a model reset, so views drop their selection and current row, and
// pointers handed out earlier by entry() must no longer be used.
void SftpFilesModel::setEntries(const QList<SftpFileEntry>& entries)
{
    beginResetModel();
    _entries = entries;
    endResetModel();
}

// The range check lets callers pass the row of an invalid index, which is -1, and get null. The
// pointer refers into _entries and is good only until the next setEntries.
const SftpFileEntry* SftpFilesModel::entry(int row) const
{
    return row >= 0 && row < _entries.size() ? &_entries[row] : nullptr;
}

// The order matters, because the delegate lays buttons out by position in this list. A remote file
// gives copy, view, remove; a local file gives copy, remove; a folder or broken link gives remove
// alone. Flawed names, the parent row and rows out of range give an empty list, so no button is
// drawn or hit for them.
QList<SftpFilesModel::Action> SftpFilesModel::actions(int row) const
{
    const SftpFileEntry* e = entry(row);
    if (!e || e->flawed || e->isParentRow())
        return {};
    QList<Action> out;
    if (!e->isDir && !e->brokenLink) {
        out << Action::copy;
        if (_side == SftpSide::remote)
            out << Action::view;
    }
    out << Action::remove;
    return out;
}

void SftpFilesModel::setLocale(const AppLocale& locale)
{
    if (locale == _locale)
        return;
    // Locale and texts are both replaced before the signals go out, since views answer them by
    // calling data() and headerData() again.
    _locale = locale;
    _texts = lookupAppLocalizations(locale);
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // With no entries the last row would be -1 and the range invalid, hence the check.
    if (!_entries.isEmpty())
        emit dataChanged(index(0, 0), index(int(_entries.size()) - 1, ColumnCount - 1));
}

// A valid parent means a cell, and cells have no children in a flat table, so both counts are 0
// for it.
int SftpFilesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_entries.size());
}

int SftpFilesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SftpFilesModel::data(const QModelIndex& index, int role) const
{
    const SftpFileEntry* e = entry(index.row());
    if (!e)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return e->name;
        case SizeColumn:
            // Folders and broken links show a dash whatever size the entry carries.
            return e->isDir || e->brokenLink ? QStringLiteral("—") : sftprules::formatSize(e->size);
        case ModifiedColumn:
            return e->isParentRow() ? QString() : sftprules::formatDate(e->modified, _locale);
        default:
            return {};
        }
    case Qt::AccessibleTextRole:
        // The broken link is tested before the folder flag, so an entry with both set is announced
        // as a broken link. The suffix for a flawed name is added to whichever text was chosen.
        if (index.column() == NameColumn)
            return (e->brokenLink  ? _texts->brokenLink() + u' ' + e->name
                        : e->isDir ? _texts->folderRow(e->name)
                                   : _texts->fileRow(e->name)) +
                (e->flawed ? QStringLiteral(" (unsafe name, no actions)") : QString());
        // Other columns are read out as they are displayed.
        return data(index, Qt::DisplayRole);
    case Qt::ToolTipRole:
        if (e->flawed && index.column() == NameColumn)
            return QStringLiteral(
                "This name would point outside its folder; it cannot be copied, viewed or deleted here.");
        if (e->brokenLink && index.column() == NameColumn)
            return _texts->brokenLink();
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn || index.column() == ModifiedColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant SftpFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case NameColumn:
            return _texts->name();
        case SizeColumn:
            return _texts->size();
        case ModifiedColumn:
            return _texts->modified();
        default:
            // The actions column has an empty heading.
            return QString();
        }
    }
    if (role == Qt::TextAlignmentRole)
        return int((section == SizeColumn || section == ModifiedColumn ? Qt::AlignRight : Qt::AlignLeft) |
                   Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags SftpFilesModel::flags(const QModelIndex& index) const
{
    const SftpFileEntry* e = entry(index.row());
    if (!e)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Uses the same test as mimeData(), so a row that can start a drag also yields data for it.
    if (e->isActionableFile())
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList SftpFilesModel::mimeTypes() const
{
    return {QString::fromLatin1(kSftpDragMimeType)};
}

// A selected row may arrive as one index per column, and several rows may be selected; the first
// actionable file found is encoded, together with this pane's side, and the rest are ignored. The
// caller owns the result. Null means there is nothing to drag.
QMimeData* SftpFilesModel::mimeData(const QModelIndexList& indexes) const
{
    for (const QModelIndex& index : indexes) {
        const SftpFileEntry* e = entry(index.row());
        if (e && e->isActionableFile()) {
            auto* mime = new QMimeData;
            mime->setData(QString::fromLatin1(kSftpDragMimeType), encodeSftpDrag(_side, *e));
            return mime;
        }
    }
    return nullptr;
}

// Returns the position in actions(row) of the button under pos, or -1 for a gap or a row without
// actions. pos and option.rect must be in the same coordinates.
int SftpRowDelegate::_actionAt(const QStyleOptionViewItem& option, const SftpFilesModel& model, int row, QPoint pos)
{
    const QList<SftpFilesModel::Action> actions = model.actions(row);
    const int right = option.rect.right() - 4;
    for (int i = 0; i < actions.size(); ++i) {
        // Slots count from the right edge while i counts from the left. With three actions, copy
        // (i = 0) gets slot 2 and starts three widths left of the edge, and remove (i = 2) gets
        // slot 0, one width left of it. Remove therefore keeps its place in every row that has it.
        const int slot = int(actions.size()) - 1 - i;
        const QRect r(right - (slot + 1) * kActionWidth, option.rect.top(), kActionWidth, option.rect.height());
        if (r.contains(pos))
            return i;
    }
    return -1;
}

void SftpRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const SftpFilesModel*>(index.model());
    const SftpFileEntry* e = model ? model->entry(index.row()) : nullptr;
    if (!e) {
        // Indexes of another model, or rows without an entry, get the standard painting.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const AppTheme theme = ThemeScope::themeOf(option.widget);
    QStyleOptionViewItem opt(option);
    // Fills opt.text and opt.displayAlignment from the model, which the size and date columns draw
    // below.
    initStyleOption(&opt, index);
    // Pen and font are changed freely from here on; every path must reach the restore() at the
    // end, so do not return early in between.
    painter->save();
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected) {
        // Opaque, over the style's own selection: in the light theme a tint of the accent on the pane's surface
        // (lightening the accent gives white, which the pane does not set apart).
        QColor fill = theme.colors.accent.lighter(60);
        // A factor below 100 makes lighter() darken, so the dark theme keeps the accent at about
        // 60% brightness, while the light theme replaces that fill with the mix below.
        if (!theme.dark) {
            const QColor a = theme.colors.accent, b = theme.colors.surface;
            // Share of the accent in the mix: a channel of 0.0 in the accent and 1.0 in the
            // surface becomes 1.0 + (0.0 - 1.0) * 0.2 = 0.8.
            constexpr double k = 0.2;
            fill = QColor::fromRgbF(float(b.redF() + (a.redF() - b.redF()) * k),
                                    float(b.greenF() + (a.greenF() - b.greenF()) * k),
                                    float(b.blueF() + (a.blueF() - b.blueF()) * k));
        }
        painter->fillRect(opt.rect, fill);
    }
    // On the selection's fill the quiet grey of sizes, dates and glyphs is too faint to read: full text colour.
    const QColor muted = selected ? theme.colors.text : mutedColor(theme);
    if (index.column() == SftpFilesModel::NameColumn) {
        const QRect glyph(opt.rect.left() + 6, opt.rect.top(), 20, opt.rect.height());
        painter->setFont(iconFont(16));
        const bool flagged = e->flawed || e->brokenLink;
        // The warning colour wins over the folder's accent, and the glyph below follows the same
        // precedence: flawed, then broken link, then folder or file.
        painter->setPen(flagged ? warningColor(theme) : e->isDir ? theme.colors.accent : muted);
        painter->drawText(glyph, Qt::AlignCenter,
                          QString(e->flawed           ? QChar(MaterialIcon::warning)
                                      : e->brokenLink ? QChar(kBrokenGlyph)
                                                      : QChar(e->isDir ? kFolderGlyph : kFileGlyph)));
        QFont font = opt.font;
        font.setItalic(flagged);
        painter->setFont(font);
        painter->setPen(flagged ? warningColor(theme) : theme.colors.text);
        // The text starts at 30: the glyph's 6 offset and 20 width, plus a gap of 4.
        const QRect text = opt.rect.adjusted(30, 0, -4, 0);
        // Drawn as plain text: control characters of a hostile name show as boxes, never as layout.
        QString shown = e->name;
        // Works on a copy, one character for one, so the entry keeps its real name for the
        // actions: a name of "a", tab, "b" is still three characters long when drawn.
        for (QChar& c : shown)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                c = QChar(0xFFFD);
        if (e->brokenLink)
            shown += QStringLiteral("  —  ") + model->texts().brokenLink();
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(shown, Qt::ElideRight, text.width()));
    } else if (index.column() == SftpFilesModel::ActionsColumn) {
        const QList<SftpFilesModel::Action> actions = model->actions(index.row());
        painter->setFont(iconFont(16));
        const int right = opt.rect.right() - 4;
        for (int i = 0; i < actions.size(); ++i) {
            const int slot = int(actions.size()) - 1 - i;
            // Must match the rectangle in _actionAt(), or clicks would land on a different button
            // than the one seen.
            const QRect r(right - (slot + 1) * kActionWidth, opt.rect.top(), kActionWidth, opt.rect.height());
            char16_t glyph = kDeleteGlyph;
            QColor colour = muted;
            switch (actions[i]) {
            case SftpFilesModel::Action::copy:
                // Copying is a download on the remote side and an upload on the local side, hence
                // two glyphs for one action.
                glyph = model->side() == SftpSide::remote ? kCopyGlyph : kUploadGlyph;
                colour = theme.colors.accent;
                break;
            case SftpFilesModel::Action::view:
                glyph = kViewGlyph;
                break;
            case SftpFilesModel::Action::remove:
                colour = theme.colors.error;
                break;
            }
            painter->setPen(colour);
            painter->drawText(r, Qt::AlignCenter, QString(QChar(glyph)));
        }
    } else {
        painter->setFont(opt.font);
        painter->setPen(muted);
        painter->drawText(opt.rect.adjusted(4, 0, -8, 0), int(opt.displayAlignment), opt.text);
    }
    painter->restore();
}

// Acts on the release of the left button over an action. Other events, buttons and gaps go on to
// the base class.
bool SftpRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    const auto* files = qobject_cast<const SftpFilesModel*>(model);
    if (files && index.column() == SftpFilesModel::ActionsColumn && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int at = _actionAt(option, *files, index.row(), mouse->position().toPoint());
        if (at >= 0 && mouse->button() == Qt::LeftButton) {
            // The position is valid in this second call to actions() because _actionAt() has just
            // computed it from the same unchanged row. Listeners get a row number, which means
            // something only until the list is next replaced.
            emit actionTriggered(index.row(), files->actions(index.row()).at(at));
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool SftpRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    const auto* files = qobject_cast<const SftpFilesModel*>(index.model());
    if (files && index.column() == SftpFilesModel::ActionsColumn) {
        const int at = _actionAt(option, *files, index.row(), event->pos());
        // Of the actions, copy alone has a tooltip, worded by direction.
        if (at >= 0 && files->actions(index.row()).at(at) == SftpFilesModel::Action::copy) {
            QToolTip::showText(
                event->globalPos(),
                files->side() == SftpSide::remote ? files->texts().copyToLocal() : files->texts().copyToRemote(), view);
            return true;
        }
        // Elsewhere in this column a tooltip left over from the copy button is hidden, and the
        // event counts as handled so that the base class shows none.
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace korvane
