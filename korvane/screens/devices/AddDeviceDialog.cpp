/*
 * Draws the add-device dialog from the state of its AddDeviceNotifier. Clicks do not change the
 * widgets directly: they call the notifier, whose state changes arrive through watch and run
 * _show, which rewrites texts, marks and visibility and then has _fit size the dialog. The main
 * page is built in the constructor; the key page is built the first time the state holds an
 * answer, because its texts come from that answer. CopyableField only reports a click on its copy
 * button, and the dialog fills the clipboard and tells the notifier which field was copied.
 */
#include "screens/devices/AddDeviceDialog.h"

#include "config/WindowWidths.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/devices/AddDeviceNotifier.h"
#include "providers/devices/DevicesProviders.h"
#include "services/FailureBoundary.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"
#include "widgets/common/SnackBar.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

namespace korvane {

namespace {

namespace Icon {
constexpr char16_t devices = MaterialIcon::devices;
constexpr char16_t copy = MaterialIcon::contentCopy;
constexpr char16_t check = MaterialIcon::check;
} // namespace Icon

// Dialog widths in pixels for the main page and the key page while the window is not narrow; _fit
// chooses between them.
constexpr int kMainWidth = 600;
constexpr int kKeyWidth = 460;

// The monospace family of the program's terminals, named in the widget's own sheet: the window's sheet names
// the interface font for every widget and would win over setFont.
QString monospaceLook(int pixelSize)
{
    // The result is a bare list of declarations, so a caller can append more to it, as the field
    // below does with its background and border.
    return QStringLiteral("font-family:\"DejaVu Sans Mono\"; font-size:%1px;").arg(pixelSize);
}

} // namespace

// ---- copyable field

CopyableField::CopyableField(const QString& name, const QString& text, const QString& what, QWidget* parent)
    : QFrame(parent)
    , _name(name)
{
    // The name prefixes all three object names: "key" gives key-field, key-text and key-copy. That
    // keeps the two fields of the key page apart for style sheets and lookups.
    setObjectName(name + QStringLiteral("-field"));
    setProperty("role", QStringLiteral("copyField"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 2, 2, 2);
    row->setSpacing(4);
    _text = new ElidedLabel(text, this);
    _text->setObjectName(name + QStringLiteral("-text"));
    _text->setAccessibleName(what);
    _text->setStyleSheet(monospaceLook(13) + QStringLiteral(" background:transparent; border:none;"));
    // Ignored drops the label's own width hint, so a long key or command is cut to the space left
    // beside the button instead of widening the page.
    _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_text, 1);
    _copy = new QToolButton(this);
    _copy->setObjectName(name + QStringLiteral("-copy"));
    _copy->setProperty("variant", "icon");
    _copy->setFont(iconFont(18));
    _copy->setFocusPolicy(Qt::StrongFocus);
    _copy->setFixedSize(32, 28); // the copy and check glyphs, and the focus ring, in one place
    // For the name "Command" this reads "Copy command".
    _copy->setAccessibleName(QStringLiteral("Copy ") + what.toLower());
    _copy->setToolTip(_copy->accessibleName());
    row->addWidget(_copy);
    // The button has no glyph until this call, which gives it the copy sign.
    setCopied(false);
    connect(_copy, &QToolButton::clicked, this, &CopyableField::copyRequested);
}

// Swaps glyph, style property and spoken description together, so that sight and screen reader
// agree. _show calls it on both fields for each state that holds an answer, which also takes the
// check mark off the field copied before.
void CopyableField::setCopied(bool copied)
{
    _copy->setText(QString(QChar(copied ? Icon::check : Icon::copy)));
    _copy->setProperty("copied", copied);
    _copy->setAccessibleDescription(copied ? QStringLiteral("Copied") : QString());
}

// ---- dialog

AddDeviceDialog::AddDeviceDialog(ProviderRegistry& registry, QWidget* parent)
    : QDialog(parent)
    , _reporter(registry.read(sentryReporterProvider))
{
    setObjectName(QStringLiteral("add-device-dialog"));
    const AppTheme theme = themeDialogWindow(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(t.addDevice());
    setAccessibleName(windowTitle());
    // A child of the dialog, so it lives as long as the handlers below that use it.
    _notifier = new AddDeviceNotifier(addDeviceDependencies(registry), this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("add-device-scroll"));
    // The pages take the width of the viewport. With the horizontal scroll bar off, content that
    // is too wide could not be reached, hence the word wrap on the long texts.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(_scroll);
    // Made without a parent; setWidget on the next line hands it to the scroll area, which then
    // owns it.
    _pages = new QStackedWidget;
    _scroll->setWidget(_pages);

    // The main view: the description, the error of the last try and the two buttons.
    auto* main = new QWidget(_pages);
    main->setObjectName(QStringLiteral("add-device-main"));
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    column->addWidget(titleLabel(t.addDevice(), main));
    QLabel* icon = plainLabel(QString(QChar(Icon::devices)), main, QStringLiteral("add-device-icon"));
    setTextRole(icon, TextRole::Accent, theme,
                QStringLiteral("font-family:\"%1\"; font-size:48px;").arg(iconFont(48).family()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel* description = plainLabel(t.generateAuthKeyDescription(), main, QStringLiteral("add-device-description"));
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    column->addWidget(description);

    _errorBox = new QWidget(main);
    auto* errorColumn = new QVBoxLayout(_errorBox);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(6);
    _errorText = new QPlainTextEdit(_errorBox);
    _errorText->setObjectName(QStringLiteral("add-device-error"));
    _errorText->setReadOnly(true);
    _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _errorText->setAccessibleName(QStringLiteral("Error log"));
    _errorText->setTabChangesFocus(true);
    // Its colours, box and monospace font: the theme sheet's #add-device-error.
    errorColumn->addWidget(_errorText);
    auto* copyLog = new QPushButton(t.copyLog(), _errorBox);
    copyLog->setObjectName(QStringLiteral("add-device-copy-log"));
    copyLog->setProperty("variant", "outlined");
    copyLog->setIcon(glyphIcon(Icon::copy, theme.colors.text, 16, 16, 2));
    copyLog->setAccessibleName(t.copyLog());
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them. Each button of this dialog turns that off.
    copyLog->setAutoDefault(false);
    errorColumn->addWidget(copyLog, 0, Qt::AlignLeft);
    _errorBox->hide();
    column->addWidget(_errorBox);

    // A plain QBoxLayout, because _fit turns its direction. Close is added first, so it stands at
    // the left in a row and at the bottom when the order runs bottom to top.
    _buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    _buttons->setSpacing(12);
    _close = new QPushButton(t.close(), main);
    _close->setObjectName(QStringLiteral("add-device-close"));
    _close->setProperty("variant", "danger");
    _close->setAccessibleName(t.close());
    _close->setAutoDefault(false);
    // Made without a text: _show sets it, since it depends on whether a key is being generated.
    _generate = new QPushButton(main);
    _generate->setObjectName(QStringLiteral("add-device-generate"));
    _generate->setAutoDefault(false);
    _generate->setProperty("variant", QStringLiteral("success")); // a filled button in the colour of good news
    _buttons->addWidget(_close, 1);
    _buttons->addWidget(_generate, 1);
    column->addLayout(_buttons);
    // Takes up spare height, so the content stays at the top when the dialog covers a tall window.
    column->addStretch(1);
    _pages->addWidget(main);

    // The log is taken from the state rather than from the text box, so a selection or scroll
    // position in the box plays no part.
    connect(copyLog, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(_notifier->state().error.value_or(QString()));
        showSnack(this, AppLocalizations::of(this).logCopiedToClipboard(), 1000);
    });
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    // Nothing is done with a result here: the key or the error shows up in the notifier's state.
    // While that state says generating, _show keeps the button disabled, so a second click cannot
    // start another request.
    connect(_generate, &QPushButton::clicked, this, [this] {
        runDetached(_reporter, QStringLiteral("devices"), QStringLiteral("addDevice.generate"), _notifier->generate());
    });
    connect(_notifier, &AddDeviceNotifier::closeRequested, this, &QDialog::accept);
    // The handler ignores the state it is handed and _show reads it from the notifier. The direct
    // call after it can therefore draw the first state by the same path.
    _notifier->watch(this, [this](const AddDeviceState&) { _show(); });
    _show();
}

// Needs an answer in the state, since it dereferences it unchecked, and must run only once; _show
// guarantees both by testing the answer and _keyField. Until it has run, _keyField, _commandField
// and _done are null.
void AddDeviceDialog::_buildKeyView()
{
    const AuthKeyAnswer& answer = *_notifier->state().answer;
    const AppLocalizations& t = AppLocalizations::of(this);
    const AppTheme theme = ThemeScope::themeOf(this);
    auto* page = new QWidget(_pages);
    page->setObjectName(QStringLiteral("add-device-key"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(8);
    column->addWidget(titleLabel(t.addDevice(), page));
    column->addSpacing(8);

    column->addWidget(caption(t.authKey(), page));
    _keyField = new CopyableField(QStringLiteral("key"), answer.key, t.authKey(), page);
    column->addWidget(_keyField);
    QLabel* expires = plainLabel(t.expires(answer.expiresAt), page, QStringLiteral("add-device-expires"));
    setTextRole(expires, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
    column->addWidget(expires);
    column->addSpacing(12);

    column->addWidget(caption(t.desktopApp(), page));
    QLabel* download =
        plainLabel(t.downloadNetworkClientDescription(), page, QStringLiteral("add-device-download-text"));
    download->setWordWrap(true);
    column->addWidget(download);
    auto* link = new QPushButton(t.downloadClient(), page);
    link->setObjectName(QStringLiteral("add-device-download"));
    link->setProperty("variant", "text");
    link->setAccessibleName(t.downloadClient());
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    QFont underlined = link->font();
    underlined.setUnderline(true);
    link->setFont(underlined);
    link->setStyleSheet(QStringLiteral("text-decoration: underline; padding-left:0px;"));
    column->addWidget(link, 0, Qt::AlignLeft);
    column->addSpacing(8);

    auto* divider = new QHBoxLayout();
    divider->setSpacing(10);
    // Two of these with equal stretch keep the word between them in the middle.
    const auto line = [page] {
        auto* l = new QFrame(page);
        l->setProperty("role", "divider");
        return l;
    };
    divider->addWidget(line(), 1);
    QLabel* orText = plainLabel(t.or_().toLower(), page, QStringLiteral("add-device-or"));
    setTextRole(orText, TextRole::Muted, theme);
    divider->addWidget(orText);
    divider->addWidget(line(), 1);
    column->addLayout(divider);
    column->addSpacing(8);

    column->addWidget(caption(QStringLiteral("Command Line"), page));
    QLabel* run = plainLabel(t.runCommandOnLinuxServer(), page, QStringLiteral("add-device-command-text"));
    run->setWordWrap(true);
    column->addWidget(run);
    _commandField = new CopyableField(QStringLiteral("cmd"), answer.linuxCommand, QStringLiteral("Command"), page);
    column->addWidget(_commandField);
    column->addSpacing(12);

    _done = new QPushButton(t.done(), page);
    _done->setObjectName(QStringLiteral("add-device-done"));
    _done->setAccessibleName(t.done());
    _done->setAutoDefault(false);
    column->addWidget(_done, 0, Qt::AlignRight);
    column->addStretch(1);
    _pages->addWidget(page);

    // fullText gives the whole text even where the label shows it cut. The name passed on is the
    // one that _show compares with s.copied, so the two fields must keep different names.
    for (CopyableField* field : {_keyField, _commandField})
        connect(field, &CopyableField::copyRequested, this, [this, field] {
            QGuiApplication::clipboard()->setText(field->textLabel()->fullText());
            _notifier->markCopied(field->name());
        });
    connect(link, &QPushButton::clicked, this, [this] { _notifier->openDownloadPage(); });
    connect(_done, &QPushButton::clicked, this, [this] { _notifier->done(); });
}

// With an answer only the copy marks are refreshed, and the early return leaves the size alone, so
// a click on a copy button does not refit the dialog. Without one the main page is brought up to
// date and fitted again.
void AddDeviceDialog::_show()
{
    const AddDeviceState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    if (s.answer) {
        if (!_keyField) {
            _buildKeyView();
            // The page is not kept in a member; it is found as the field's parent. It must be
            // current before _fit runs, because _fit measures the current page.
            _pages->setCurrentWidget(_keyField->parentWidget());
            _fit();
            // The main page is hidden by now, so the focus moves to a button on the page in view.
            _done->setFocus();
        }
        _keyField->setCopied(s.copied == _keyField->name());
        _commandField->setCopied(s.copied == _commandField->name());
        return;
    }
    setButtonText(_generate, s.generating ? t.generating() : t.generateAuthKey());
    _generate->setEnabled(!s.generating);
    // Setting the same text again would drop the user's selection and scroll position on state
    // changes that leave the error alone.
    if (_errorText->toPlainText() != s.error.value_or(QString())) {
        _errorText->setPlainText(s.error.value_or(QString()));
        // As high as the text needs, at most 300 pixels; a longer log scrolls inside the box.
        _errorText->ensurePolished();
        // The page's side margins take 48 and another 24 are set aside for the box: a dialog 600
        // wide measures the text at 528. The floor of 100 covers a very small dialog.
        const int textWidth = qMax(100, width() - 48 - 24);
        const int textHeight = _errorText->fontMetrics()
                                   .boundingRect(QRect(0, 0, textWidth, 100000),
                                                 Qt::TextWordWrap | Qt::TextWrapAnywhere, s.error.value_or(QString()))
                                   .height();
        // A text 15 high gives 43 and is raised to 56, one of 100 gives 128, and one of 400 stops
        // at 300.
        _errorText->setFixedHeight(qBound(56, textHeight + 28, 300));
    }
    _errorBox->setVisible(s.error.has_value());
    _fit();
}

// Takes its measure from the parent's window, not from the dialog itself, at the moment _show
// calls it. It has to follow a change of page or of the error box, since both change the height
// wanted.
void AddDeviceDialog::_fit()
{
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    // Without a parent it reckons with an area of 632 by 640.
    const QSize area = window ? window->size() : QSize(kMainWidth + 32, 640);
    const bool compact = area.width() < kNarrowWindowWidth;
    // Compact: both buttons across the whole width, the green one above the red one.
    _buttons->setDirection(compact ? QBoxLayout::BottomToTop : QBoxLayout::LeftToRight);
    setProperty("compact", compact);
    if (compact) {
        setFixedSize(area);
        return;
    }
    const int width = _notifier->state().answer ? kKeyWidth : kMainWidth;
    // Lifts the limits that an earlier pass fixed, such as the full window size of the compact
    // form, before new ones are set.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedWidth(width);
    // The content scrolls when the window is lower than it; 24 pixels stay free above and below.
    QWidget* page = _pages->currentWidget();
    // heightForWidth answers -1 for a layout whose height does not depend on its width; the size
    // hint serves then.
    const int wanted =
        page->layout()->heightForWidth(width) > 0 ? page->layout()->heightForWidth(width) : page->sizeHint().height();
    // In a window 640 high the limit is 592, so a page that wants 700 gets 592 and scrolls. In one
    // 220 high the limit would be 172 and is raised to 200.
    setFixedHeight(qMin(wanted + 2, qMax(200, area.height() - 48)));
}

} // namespace korvane
