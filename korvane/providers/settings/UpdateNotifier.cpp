/*
 * Publishes the version state in two steps, first the installed version and then its comparison
 * with the fetched manifest, each as a changed copy of the current state. The text "0.0.0" doubles
 * as the mark of a version not read yet, so readInstalledVersion() and refresh() read it only
 * while that text stands. The fetch can outlast the notifier, so refresh() looks at a guarded
 * pointer before it publishes again.
 */
#include "providers/settings/UpdateNotifier.h"

#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/UpdateCheck.h"
#include "services/UrlOpener.h"

#include <QPointer>
#include <QUrl>

#include <utility>

namespace korvane {

// None means "keep", so `available` and `minimum` can be replaced here but not cleared.
UpdateState UpdateState::copyWith(std::optional<QString> installed_, std::optional<QString> available_,
                                  std::optional<QString> minimum_, std::optional<bool> outdated_,
                                  std::optional<bool> mandatory_) const
{
    UpdateState next = *this;
    if (installed_)
        next.installed = *installed_;
    if (available_)
        next.available = available_;
    if (minimum_)
        next.minimum = minimum_;
    if (outdated_)
        next.outdated = *outdated_;
    if (mandatory_)
        next.mandatory = *mandatory_;
    return next;
}

UpdateNotifier::UpdateNotifier(UpdateCheck& check, UrlOpener& opener, QString downloadUrl, SentryReporter& reporter,
                               QObject* parent)
    : StateHolder(UpdateState{}, parent)
    , _check(check)
    , _opener(opener)
    , _downloadUrl(std::move(downloadUrl))
    , _reporter(reporter)
{}

QCoro::Task<> UpdateNotifier::refresh()
{
    QPointer<UpdateNotifier> self(this);
    SentryReporter& reporter = _reporter;
    // A local copy, so that a failed read below leaves "0.0.0" to be compared.
    QString installed = state().installed;
    if (installed == QLatin1String("0.0.0")) {
        catchAndReport(reporter, QStringLiteral("updates"), QStringLiteral("version.readInstalledVersion"), [&] {
            const QString own = _check.installedVersion();
            publish(state().copyWith(own));
            installed = own;
        });
    }
    // Reported also when the holder went meanwhile: the reporter is not its own.
    std::optional<VersionManifest> manifest;
    UpdateCheck& check = _check;
    const Caught caught = co_await catchAndReport(
        {reporter, QStringLiteral("updates"), QStringLiteral("version.refreshManifest"), nullptr},
        [&]() -> QCoro::Task<> { manifest = co_await check.fetchManifest(); });
    if (caught || !self || !manifest)
        co_return;
    // With 1.2.0 installed, current 1.3.0 and minimum 1.1.0, outdated is true and mandatory false.
    // An absent manifest value gives false, not none, so copyWith() overwrites the old flag.
    const bool outdated = manifest->current && UpdateCheck::compareVersions(installed, *manifest->current) < 0;
    const bool mandatory = manifest->minimum && UpdateCheck::compareVersions(installed, *manifest->minimum) < 0;
    publish(state().copyWith(std::nullopt, manifest->current, manifest->minimum, outdated, mandatory));
}

void UpdateNotifier::checkAtStart()
{
    // The flag is set before the refresh starts, so a call made meanwhile returns here.
    if (std::exchange(_checkedAtStart, true))
        return;
    runDetached(_reporter, QStringLiteral("updates"), QStringLiteral("version.refresh"), refresh());
}

void UpdateNotifier::readInstalledVersion()
{
    if (state().installed != QLatin1String("0.0.0"))
        return;
    try {
        publish(state().copyWith(_check.installedVersion()));
    } catch (const UpdateCheckError&) {
        // refresh() reports it
    }
}

void UpdateNotifier::openDownloadPage()
{
    (void)_opener.open(QUrl(_downloadUrl));
}

} // namespace korvane
