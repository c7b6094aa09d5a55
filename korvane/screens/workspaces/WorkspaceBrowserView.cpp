/*
 * Turns what is typed into an address field into a checked address, stores it in the tab and
 * passes it to the system browser. Both the button and Enter lead to open(), which lets
 * addressFor() classify the text and goes on only for an openable result. The optional _opened is
 * the state behind the label: the constructor fills it from the tab, open() replaces it, and
 * _showOpened() must follow either change. Widgets are built first, because the theme and text
 * steps write straight into them.
 */
#include "screens/workspaces/WorkspaceBrowserView.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/tabs/TabsNotifier.h"
#include "services/FailureBoundary.h"
#include "services/UrlOpener.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/SnackBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr char16_t kLanguageIcon = MaterialIcon::language;
constexpr char16_t kOpenIcon = MaterialIcon::openInNew;

const QString kNoAddress = QStringLiteral("Enter a URL to open a browser tab.");

} // namespace

// Sorts the text without touching any widget or tab. Blank and unreadable texts both return the
// default Address, whose kind is nothing; a readable address carries its URL even when it is
// refused.
WorkspaceBrowserView::Address WorkspaceBrowserView::addressFor(const QString& typed)
{
    QString text = typed.trimmed();
    if (text.isEmpty())
        return {};
    if (!text.contains(QLatin1String("://")))
        text = QStringLiteral("https://") + text;
    const QUrl url(text);
    if (!url.isValid())
        return {};
    return {UrlOpener::isOpenable(url) ? Address::Kind::openable : Address::Kind::refused, url};
}

WorkspaceBrowserView::WorkspaceBrowserView(ProviderRegistry& registry, TerminalTab tab, QWidget* parent)
    : QWidget(parent)
    , _tabs(registry.read(tabsProvider))
    , _urlOpener(registry.read(urlOpenerProvider))
    , _reporter(registry.read(sentryReporterProvider))
    , _tab(std::move(tab))
{
    setObjectName(QStringLiteral("workspace-browser-") + _tab.id);
    // An empty stored address counts as none, so the label falls back to its hint instead of
    // showing a blank line.
    if (_tab.browserUrl && !_tab.browserUrl->isEmpty())
        _opened = *_tab.browserUrl;
    _build();
    // The scope signals cover later changes only; the direct calls below give the view its first
    // theme and texts.
    if (ThemeScope* scope = ThemeScope::nearest(this))
        connect(scope, &ThemeScope::themeChanged, this, &WorkspaceBrowserView::_applyTheme);
    if (LocalizationScope* scope = LocalizationScope::nearest(this))
        connect(scope, &LocalizationScope::localeChanged, this, &WorkspaceBrowserView::_applyTexts);
    _applyTheme();
    _applyTexts();
    if (_opened)
        _field->setText(*_opened);
    _showOpened();
}

void WorkspaceBrowserView::_build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _toolbar = new QFrame(this);
    _toolbar->setObjectName(QStringLiteral("workspace-browser-toolbar"));
    _toolbar->setAttribute(Qt::WA_StyledBackground);
    _toolbar->setFixedHeight(40);
    auto* row = new QHBoxLayout(_toolbar);
    // The margins of 5 above and below leave 40 - 10 = 30 pixels, exactly the fixed height of the
    // button.
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(8);
    _icon = new QLabel(QString(QChar(kLanguageIcon)), _toolbar);
    _icon->setObjectName(QStringLiteral("workspace-browser-icon"));
    _icon->setProperty("role", QStringLiteral("icon"));
    _icon->setFont(iconFont(16));
    row->addWidget(_icon);
    _field = new QLineEdit(_toolbar);
    _field->setObjectName(QStringLiteral("workspace-browser-address"));
    _field->setMinimumHeight(28);
    connect(_field, &QLineEdit::returnPressed, this, &WorkspaceBrowserView::open);
    row->addWidget(_field, 1);
    _openButton = new QToolButton(_toolbar);
    _openButton->setObjectName(QStringLiteral("workspace-browser-open"));
    _openButton->setProperty("variant", QStringLiteral("icon"));
    _openButton->setFont(iconFont(15));
    _openButton->setText(QString(QChar(kOpenIcon)));
    _openButton->setFixedSize(30, 30);
    _openButton->setFocusPolicy(Qt::StrongFocus);
    connect(_openButton, &QToolButton::clicked, this, &WorkspaceBrowserView::open);
    row->addWidget(_openButton);
    column->addWidget(_toolbar);

    auto* page = new QFrame(this);
    page->setObjectName(QStringLiteral("workspace-browser-page"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* pageColumn = new QVBoxLayout(page);
    _address = new QLabel(page);
    _address->setObjectName(QStringLiteral("workspace-browser-opened"));
    _address->setAlignment(Qt::AlignCenter);
    _address->setWordWrap(true);
    // Plain text keeps an address that contains markup characters from being laid out as rich
    // text.
    _address->setTextFormat(Qt::PlainText);
    _address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pageColumn->setContentsMargins(24, 24, 24, 24);
    pageColumn->addWidget(_address, 1);
    column->addWidget(page, 1);
}

void WorkspaceBrowserView::_applyTheme()
{
    setTextRole(_address, TextRole::Muted);
}

void WorkspaceBrowserView::_applyTexts()
{
    // The signal is connected only when a scope was found at construction; this check keeps the
    // first, direct call from looking up texts where there is no scope.
    if (!LocalizationScope::nearest(this))
        return;
    const AppLocalizations& texts = AppLocalizations::of(this);
    _field->setPlaceholderText(texts.searchOrEnterUrl());
    _field->setAccessibleName(texts.searchOrEnterUrl());
    _openButton->setToolTip(texts.openUrl());
    _openButton->setAccessibleName(texts.openUrl());
}

void WorkspaceBrowserView::_showOpened()
{
    // The fallback is a fixed text, not one from AppLocalizations, so a locale change has no need
    // to refresh this label.
    _address->setText(_opened ? *_opened : kNoAddress);
}

// The label and the tab are updated before the browser is called, so the address stays shown and
// stored even if that call fails.
void WorkspaceBrowserView::open()
{
    const Address address = addressFor(_field->text());
    switch (address.kind) {
    case Address::Kind::nothing:
        return;
    case Address::Kind::refused:
        showSnack(this, QString::fromLatin1(refusedNotice));
        return;
    case Address::Kind::openable:
        break;
    }
    // A password typed into the address opens the page but is never kept: the tab's address is saved on
    // this device and shown under the toolbar.
    const QString text = address.url.toString(QUrl::RemovePassword);
    _opened = text;
    _showOpened();
    // Only the notifier's tab changes; _tab remains the copy taken at construction, and its id is
    // what finds the tab here.
    _tabs.updateBrowserTabUrl(_tab.id, text);
    // The browser's answer is not shown; only a failure of the call itself is reported.
    UrlOpener* opener = &_urlOpener;
    runDetached(_reporter, QStringLiteral("workspaces"), QStringLiteral("workspaces.openBrowserUrl"),
                [opener, url = address.url]() -> QCoro::Task<> {
                    opener->open(url);
                    co_return;
                });
}

} // namespace korvane
