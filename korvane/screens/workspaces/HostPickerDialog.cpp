/*
 * Lets the user choose one host from a list handed in and accept or cancel. The constructor builds
 * either a drop-down field with the first host selected or, for an empty list, a plain notice; a
 * row of the drop-down menu calls selectHost, which stores a copy of the host and refreshes the
 * field and the Open button. Accepting changes nothing by itself: the opener reads selected()
 * afterwards. Rejecting leaves the selection in place, so the dialog's result has to be checked
 * first.
 */
#include "screens/workspaces/HostPickerDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/PopupPlacement.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kSshIcon = MaterialIcon::terminal;
constexpr char16_t kSftpIcon = MaterialIcon::folder;
constexpr char16_t kCloseIcon = MaterialIcon::close;
constexpr char16_t kChevronIcon = MaterialIcon::expandMore;

char16_t kindIcon(TabKind kind)
{
    return kind == TabKind::sftp ? kSftpIcon : kSshIcon;
}

// User "ops" on host "db1" with port 22 gives "ops@db1:22".
QString addressLine(const Host& host)
{
    return host.username + QLatin1Char('@') + host.hostname + QLatin1Char(':') + QString::number(host.port);
}

// The kind's icon, the host's label and its address under it, each line cut with an ellipsis.
QWidget* hostRow(char16_t icon, QLabel** title, QLabel** line, QWidget* parent)
{
    auto* row = new QWidget(parent);
    // The row lies on top of a button. Letting mouse events pass through it makes a click on the
    // icon or text press that button.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(12);
    auto* glyph = new QLabel(QString(QChar(icon)), row);
    setTextRole(glyph, TextRole::Accent, ThemeScope::themeOf(parent), iconFontLook(20));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    *title = new QLabel(row);
    (*title)->setStyleSheet(QStringLiteral("font-weight: 600;"));
    *line = new QLabel(row);
    (*line)->setProperty("role", "muted");
    (*line)->setStyleSheet(QStringLiteral("font-size: 12px;"));
    // The labels ignore the width their text asks for and may shrink to one pixel, so a long host
    // name cannot widen the field or the menu.
    for (QLabel* label : {*title, *line}) {
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(label);
    }
    layout->addWidget(glyph);
    layout->addLayout(texts, 1);
    return row;
}

// Cuts the text once for the given width, taken as at least 40 pixels. The label does not cut
// again when resized, so callers have to call this anew for a new width.
void setElided(QLabel* label, const QString& text, int width)
{
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, qMax(40, width)));
    label->setToolTip(text);
}

} // namespace

HostPickerDialog::HostPickerDialog(TabKind kind, QList<Host> candidates, QWidget* parent)
    : QDialog(parent)
    , _kind(kind)
    , _candidates(std::move(candidates))
{
    const AppLocalizations& l = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    const QString title = kind == TabKind::sftp ? l.openSftp() : l.openSsh();
    setObjectName(QStringLiteral("host-picker"));
    themeDialogWindow(this); // a window of its own: the opener's palette does not reach it
    setWindowTitle(title);
    setFixedWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(QString(QChar(kindIcon(kind))), this);
    setTextRole(icon, TextRole::Accent, ThemeScope::themeOf(this), iconFontLook(22));
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("host-picker-title"));
    heading->setProperty("role", "heading");
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("host-picker-close"));
    close->setProperty("variant", "icon");
    close->setFont(iconFont(18));
    close->setText(QString(QChar(kCloseIcon)));
    close->setToolTip(l.close());
    close->setAccessibleName(l.close());
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(icon);
    header->addWidget(heading, 1);
    header->addWidget(close);
    column->addLayout(header);

    auto* label = new QLabel(l.selectHostLabel(), this);
    column->addWidget(label);
    // On this branch _field and its two labels stay null and _selected stays empty. The methods
    // below test _field for that reason, and Open ends up disabled.
    if (_candidates.isEmpty()) {
        auto* none = new QLabel(l.addHostFirstSshOrSftp(), this);
        none->setObjectName(QStringLiteral("host-picker-none"));
        none->setProperty("role", "muted");
        none->setWordWrap(true);
        none->setMinimumHeight(58);
        none->setAlignment(Qt::AlignCenter);
        none->setFrameShape(QFrame::StyledPanel);
        column->addWidget(none);
    } else {
        // A copy, so the selection does not point into the candidate list.
        _selected = _candidates.front();
        _field = new QPushButton(this);
        _field->setObjectName(QStringLiteral("host-picker-field"));
        _field->setProperty("variant", "outlined"); // a field to choose from, not an action
        _field->setFixedHeight(68);
        _field->setToolTip(l.selectHostLabel());
        _field->setAccessibleName(l.selectHostLabel());
        auto* fieldLayout = new QHBoxLayout(_field);
        fieldLayout->setContentsMargins(0, 0, 12, 0);
        // hostRow hands back its two labels through the pointers, and _showSelection later fills
        // them in.
        fieldLayout->addWidget(hostRow(kindIcon(kind), &_fieldTitle, &_fieldLine, _field), 1);
        auto* chevron = new QLabel(QString(QChar(kChevronIcon)), _field);
        chevron->setProperty("role", "icon");
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        fieldLayout->addWidget(chevron);
        connect(_field, &QPushButton::clicked, this, &HostPickerDialog::openHostMenu);
        column->addWidget(_field);
    }

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new QPushButton(l.cancel(), this);
    cancel->setObjectName(QStringLiteral("host-picker-cancel"));
    cancel->setProperty("variant", "text");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _open = new QPushButton(l.open(), this);
    _open->setObjectName(QStringLiteral("host-picker-open"));
    // Makes Enter in the dialog press Open.
    _open->setDefault(true);
    connect(_open, &QPushButton::clicked, this, [this] {
        if (_selected)
            accept();
    });
    footer->addWidget(cancel);
    footer->addWidget(_open);
    column->addLayout(footer);
    // Has to come after the footer is built, because it enables or disables _open without a null
    // check.
    _showSelection();
}

void HostPickerDialog::selectHost(qint64 hostId)
{
    // An unknown id leaves the selection as it was; among equal ids the first in the list wins.
    const auto it =
        std::find_if(_candidates.cbegin(), _candidates.cend(), [hostId](const Host& h) { return h.id == hostId; });
    if (it == _candidates.cend())
        return;
    _selected = *it;
    _showSelection();
}

void HostPickerDialog::openHostMenu()
{
    if (!_field)
        return;
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("host-picker-menu"));
    // Each opening builds a new menu, and closing it by a choice or a dismissal destroys it.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setProperty("role", "card");
    // Keeps the menu between 420 and 520 pixels wide. The laid-out field takes the dialog's 520
    // less margins of 20 on both sides, so the menu is normally 480 wide as well.
    const int width = qBound(420, _field->width(), 520);
    popup->setFixedWidth(width);
    auto* frame = new QVBoxLayout(popup);
    frame->setContentsMargins(4, 4, 4, 4);
    // A long list scrolls inside a popup that the screen holds whole.
    auto* scroller = new QScrollArea(popup);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list takes the width of the viewport, which is why no horizontal scroll bar is needed.
    scroller->setWidgetResizable(true);
    auto* list = new QWidget(scroller);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const Host& host : std::as_const(_candidates)) {
        auto* entry = new QPushButton(list);
        entry->setObjectName(QStringLiteral("host-picker-row-") + QString::number(host.id));
        entry->setProperty("variant", "text");
        entry->setFixedHeight(60);
        entry->setAccessibleName(host.label);
        auto* layout = new QHBoxLayout(entry);
        layout->setContentsMargins(0, 0, 0, 0);
        QLabel* title = nullptr;
        QLabel* line = nullptr;
        layout->addWidget(hostRow(kindIcon(_kind), &title, &line, entry));
        // The 80 pixels held back are for the icon, the spacing and the margins: a menu of 480
        // leaves 400 for the text.
        setElided(title, host.label, width - 80);
        setElided(line, addressLine(host), width - 80);
        const qint64 id = host.id;
        // close() only schedules the deletion of the menu, so this handler and its captured id are
        // still alive when selectHost runs. The id is captured rather than the loop's host
        // reference.
        connect(entry, &QPushButton::clicked, this, [this, popup, id] {
            popup->close();
            selectHost(id);
        });
        column->addWidget(entry);
    }
    scroller->setWidget(list);
    frame->addWidget(scroller);
    // The added 8 is the frame's top and bottom margin of 4. Three rows of 60 make a menu 188
    // high; placement comes afterwards because it needs this size.
    popup->resize(width, list->sizeHint().height() + 8);
    placePopup(popup, _field->mapToGlobal(QPoint(0, _field->height())), _field, globalRect(_field));
    popup->show();
}

// Brings the Open button and the field in line with _selected. Call it after every change of the
// selection.
void HostPickerDialog::_showSelection()
{
    _open->setEnabled(_selected.has_value());
    if (!_field)
        return;
    // Until the first layout the field still has Qt's default width of 100, so 380 stands in for
    // the text width. Once laid out at 480 it gives 480 - 90 = 390.
    const int width = _field->width() > 100 ? _field->width() - 90 : 380;
    if (_selected) {
        setElided(_fieldTitle, _selected->label, width);
        setElided(_fieldLine, addressLine(*_selected), width);
    } else {
        _fieldTitle->setText(AppLocalizations::of(this).selectHost());
        _fieldLine->clear();
    }
}

} // namespace korvane
