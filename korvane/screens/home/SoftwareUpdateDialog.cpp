/*
 * Builds a dialog with two pages, one for an outdated application and one for a current one, and
 * keeps it in step with the shared update state. The constructor makes both pages with their own
 * button rows, and _show then picks the page and fills in the versions. It runs on each change of
 * the update state and on both sides of a check by the user. Such a check is a coroutine that can
 * outlive the dialog, so it looks whether the dialog still exists before it touches it again.
 */
#include "screens/home/SoftwareUpdateDialog.h"

#include "screens/home/HomeTexts.h"

#include "providers/app/AppProviders.h"
#include "providers/settings/UpdateNotifier.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/ThemeStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace korvane {

SoftwareUpdateDialog::SoftwareUpdateDialog(ProviderRegistry& registry, QWidget* parent)
    : QDialog(parent)
    , _update(registry.read(updateProvider))
    , _reporter(registry.read(sentryReporterProvider))
{
    setObjectName(QStringLiteral("software-update"));
    // Texts are looked up from the parent when there is one; without a parent the dialog itself is
    // the starting point. They are read once, so the labels set here keep the language the dialog
    // was opened in.
    const AppLocalizations& l = homeTexts(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(l.softwareUpdate());
    setModal(true);
    setMinimumWidth(380);
    themeDialogWindow(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = new QLabel(l.softwareUpdate(), this);
    title->setProperty("role", "heading");
    column->addWidget(title);

    // _show selects pages by index, so the order of the addWidget calls matters: the outdated page
    // must be 0 and the current page 1, both here and in the _actions stack below.
    _bodies = new QStackedWidget(this);
    // A newer version exists.
    auto* outdated = new QWidget(_bodies);
    outdated->setObjectName(QStringLiteral("update-outdated"));
    auto* outdatedColumn = new QVBoxLayout(outdated);
    outdatedColumn->setContentsMargins(0, 0, 0, 0);
    _availableLine = new QLabel(outdated);
    _availableLine->setObjectName(QStringLiteral("update-available"));
    _installedLine = new QLabel(outdated);
    _installedLine->setProperty("role", "muted");
    _requiredLine = new QLabel(l.updateRequired(), outdated);
    _requiredLine->setObjectName(QStringLiteral("update-required"));
    setTextRole(_requiredLine, TextRole::Error);
    _requiredLine->setWordWrap(true);
    outdatedColumn->addWidget(_availableLine);
    outdatedColumn->addWidget(_installedLine);
    outdatedColumn->addWidget(_requiredLine);
    outdatedColumn->addStretch(1);
    // Up to date.
    auto* current = new QWidget(_bodies);
    current->setObjectName(QStringLiteral("update-current"));
    auto* currentColumn = new QVBoxLayout(current);
    currentColumn->setContentsMargins(0, 0, 0, 0);
    auto* mark = new QLabel(QString(QChar(MaterialIcon::checkCircle)), current);
    mark->setProperty("role", "successIcon");
    mark->setAlignment(Qt::AlignCenter);
    _versionLine = new QLabel(current);
    _versionLine->setObjectName(QStringLiteral("update-version"));
    _versionLine->setAlignment(Qt::AlignCenter);
    _versionLine->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto* upToDate = new QLabel(QStringLiteral("Your Korvane is up to date."), current);
    upToDate->setProperty("role", "muted");
    upToDate->setAlignment(Qt::AlignCenter);
    // Part of the current page, so a running check shows its progress only while that page is in
    // front.
    _checkingRow = new QWidget(current);
    _checkingRow->setObjectName(QStringLiteral("update-checking"));
    auto* checkingLayout = new QHBoxLayout(_checkingRow);
    checkingLayout->setContentsMargins(0, 6, 0, 0);
    auto* ring = new QProgressBar(_checkingRow);
    // An empty range makes the bar a busy indicator, as a check has no known length.
    ring->setRange(0, 0);
    ring->setFixedSize(48, 6);
    ring->setTextVisible(false);
    auto* checkingText = new QLabel(l.checkingForUpdates(), _checkingRow);
    checkingText->setProperty("role", "muted");
    checkingLayout->addStretch(1);
    checkingLayout->addWidget(ring);
    checkingLayout->addWidget(checkingText);
    checkingLayout->addStretch(1);
    currentColumn->addWidget(mark);
    currentColumn->addWidget(_versionLine);
    currentColumn->addWidget(upToDate);
    currentColumn->addWidget(_checkingRow);
    _bodies->addWidget(outdated);
    _bodies->addWidget(current);
    column->addWidget(_bodies);

    _actions = new QStackedWidget(this);
    auto* outdatedActions = new QWidget(_actions);
    auto* outdatedRow = new QHBoxLayout(outdatedActions);
    outdatedRow->setContentsMargins(0, 0, 0, 0);
    outdatedRow->addStretch(1);
    auto* cancel = new QPushButton(l.cancel(), outdatedActions);
    cancel->setObjectName(QStringLiteral("update-cancel"));
    cancel->setProperty("variant", "text");
    auto* download = new QPushButton(l.download(), outdatedActions);
    download->setObjectName(QStringLiteral("update-download"));
    outdatedRow->addWidget(cancel);
    outdatedRow->addWidget(download);
    auto* currentActions = new QWidget(_actions);
    auto* currentRow = new QHBoxLayout(currentActions);
    currentRow->setContentsMargins(0, 0, 0, 0);
    currentRow->addStretch(1);
    auto* close = new QPushButton(l.close(), currentActions);
    close->setObjectName(QStringLiteral("update-close"));
    close->setProperty("variant", "text");
    _check = new QPushButton(l.check(), currentActions);
    _check->setObjectName(QStringLiteral("update-check"));
    currentRow->addWidget(close);
    currentRow->addWidget(_check);
    _actions->addWidget(outdatedActions);
    _actions->addWidget(currentActions);
    column->addWidget(_actions);
    for (QPushButton* button : {cancel, download, close, _check}) {
        button->setAccessibleName(button->text());
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press one of them, perhaps starting a download the user did not choose.
        button->setAutoDefault(false);
    }

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(download, &QPushButton::clicked, this, [this] {
        _update.openDownloadPage();
        accept();
    });
    connect(_check, &QPushButton::clicked, this, [this] {
        // The click handler cannot await, so the task runs detached, with the reporter passed
        // along for a failure that checkForUpdates rethrows.
        runDetached(_reporter, QStringLiteral("updates"), QStringLiteral("updates.check"), checkForUpdates());
    });
    // Connected before checkAtStart, so a change which that call makes at once still reaches
    // _show. The direct call fills the dialog from the present state, since the signal tells only
    // of later changes; it needs every widget above to exist.
    connect(&_update, &StateHolderBase::changed, this, &SoftwareUpdateDialog::_show);
    _show();
    // Opened before any view checked (over another screen than the home screen): the check starts here.
    _update.checkAtStart();
}

SoftwareUpdateDialog* SoftwareUpdateDialog::showOver(ProviderRegistry& registry, QWidget* parent)
{
    auto* dialog = new SoftwareUpdateDialog(registry, parent);
    // The caller gets a pointer that is valid only until the dialog closes. Since open() returns
    // at once instead of waiting for the user, anyone who keeps the pointer longer should hold it
    // in a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QCoro::Task<> SoftwareUpdateDialog::checkForUpdates()
{
    // The user may close the dialog while the refresh is awaited, which deletes it when it came
    // from showOver. The QPointer then turns null, and no member may be used after the co_await
    // without asking it.
    QPointer<SoftwareUpdateDialog> self(this);
    _checking = true;
    _show();
    UpdateNotifier& updates = _update;
    // settle turns a failure into a value, so the lines below run after a failed refresh too and
    // the Check button does not stay disabled.
    const Caught checked = co_await settle(updates.refresh());
    if (self) {
        _checking = false;
        _show();
    }
    // Done last and also when the dialog is gone, so the awaiting caller learns of the failure in
    // either case.
    if (checked)
        checked.rethrow();
}

void SoftwareUpdateDialog::_show()
{
    const UpdateState& update = _update.state();
    const bool outdated = update.outdated;
    // Both stacks must get the same index, or the buttons would not match the text above them.
    _bodies->setCurrentIndex(outdated ? 0 : 1);
    _actions->setCurrentIndex(outdated ? 0 : 1);
    // The lines of both pages are written whichever is in front, so a switch never brings up old
    // text. With 1.4.0 installed and 1.5.0 available, this line names v1.5.0 and the next reads
    // "You have v1.4.0."; a missing available version counts as empty text.
    _availableLine->setText(QStringLiteral("Korvane v") + update.available.value_or(QString()) +
                            QStringLiteral(" is available."));
    _installedLine->setText(QStringLiteral("You have v") + update.installed + QLatin1Char('.'));
    _requiredLine->setVisible(update.mandatory);
    _versionLine->setText(QStringLiteral("Version ") + update.installed);
    // Follows checkForUpdates only. The check started by the constructor leaves _checking false,
    // so it neither shows this row nor disables the button.
    _checkingRow->setVisible(_checking);
    _check->setEnabled(!_checking);
}

} // namespace korvane
