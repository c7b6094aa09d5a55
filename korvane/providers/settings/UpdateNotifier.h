#pragma once

#include "providers/state/StateHolder.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class SentryReporter;
class UpdateCheck;
class UrlOpener;

// What the update notice, the software-update dialog and the footer badge show.
struct UpdateState {
    QString installed = QStringLiteral("0.0.0");
    std::optional<QString> available; // the manifest's "current"
    std::optional<QString> minimum;   // the manifest's "minimum"
    bool outdated = false;            // installed is older than "current"
    bool mandatory = false;           // installed is older than "minimum"

    // Each value given replaces the field; none keeps the old one.
    UpdateState copyWith(std::optional<QString> installed = std::nullopt,
                         std::optional<QString> available = std::nullopt, std::optional<QString> minimum = std::nullopt,
                         std::optional<bool> outdated = std::nullopt,
                         std::optional<bool> mandatory = std::nullopt) const;

    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// Compares the installed version with the account service's version manifest. No sign-in needed.
//
// refresh(): reads the installed version while it is still "0.0.0" (a failure is reported as "updates" /
// "version.readInstalledVersion" and "0.0.0" is compared); fetches the manifest; a status other than 200
// changes and reports nothing; a failed fetch or a body that is not a JSON object is reported as "updates" /
// "version.refreshManifest" and changes nothing; otherwise publishes the comparison. Because absent manifest
// values keep the old ones, a manifest without "current" keeps the earlier `available` but clears `outdated`.
// Overlapping refreshes each publish their own result. Lives for the process; UI thread only.
//
// checkAtStart(): the check of the start, made once: the first call starts a refresh without waiting for it
// (whatever escapes it is reported as "updates" / "version.refresh"); later calls do nothing. A view that shows
// the update state calls it once it is out, so that the request and its answer never hold up its first frame.
// readInstalledVersion(): publishes the installed version while it is still "0.0.0", with no request, so that a
// view shows it from its first frame; a version that cannot be read stays "0.0.0" and is not reported here (the
// next refresh reads it again and reports it).
class UpdateNotifier : public StateHolder<UpdateState> {
    Q_OBJECT
public:
    UpdateNotifier(UpdateCheck& check, UrlOpener& opener, QString downloadUrl, SentryReporter& reporter,
                   QObject* parent = nullptr);

    // Never fails.
    QCoro::Task<> refresh();
    void checkAtStart();
    void readInstalledVersion();
    bool checkedAtStart() const { return _checkedAtStart; }
    // Opens the download page; a browser that declines is no failure.
    void openDownloadPage();

private:
    UpdateCheck& _check;
    UrlOpener& _opener;
    QString _downloadUrl;
    SentryReporter& _reporter;
    bool _checkedAtStart = false;
};

} // namespace korvane
