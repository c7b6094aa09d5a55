/*
 * Drives the add-device dialog from one published state: ask for a key, show it or the error, mark
 * copied fields, close. The request goes through the device store, which reports a failure under
 * its own operation; this holder reports it again and turns it into text for the dialog. The key
 * request and the copy timers can both end after the dialog has gone, so both check that the
 * holder is still there before touching it.
 */
#include "providers/devices/AddDeviceNotifier.h"

#include "models/JsonFields.h"
#include "models/RuntimeConfig.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/TimerClock.h"
#include "services/UrlOpener.h"

#include <QPointer>
#include <QUrl>

namespace korvane {

AuthKeyAnswer AuthKeyAnswer::fromJson(const Json& answer)
{
    const auto text = [&answer](const char* key) { return json_fields::presentText(answer, key).value_or(QString()); };
    return AuthKeyAnswer{text("key"), text("expiresAt"), text("linuxCommand")};
}

AddDeviceNotifier::AddDeviceNotifier(Dependencies deps, QObject* parent)
    : StateHolder<AddDeviceState>(AddDeviceState{}, parent)
    , _deps(deps)
{}

AddDeviceNotifier::~AddDeviceNotifier()
{
    // Timers still pending must not fire into a destroyed holder; those that fired have already
    // left the list.
    for (int handle : std::as_const(_markTimers))
        _deps.clock.cancel(handle);
}

QCoro::Task<> AddDeviceNotifier::generate()
{
    // The generating flag is published before the first wait, so a second press meanwhile ends
    // here. After a failure answer is still empty, so a retry passes.
    if (state().generating || state().answer)
        co_return;
    {
        AddDeviceState next = state();
        next.generating = true;
        next.error.reset();
        publish(std::move(next));
    }
    DevicesNotifier& devices = _deps.devices;
    std::optional<AuthKeyAnswer> answer;
    const Caught caught =
        co_await catchAndReport(_deps.reporter, QStringLiteral("devices"), QStringLiteral("addDevice.generateAuthKey"),
                                this, [&devices, &answer]() -> QCoro::Task<> {
                                    answer = AuthKeyAnswer::fromJson(co_await devices.generateAuthKey());
                                });
    if (caught.ownerGone)
        co_return; // the dialog went meanwhile: nothing of it is kept
    // Takes the state afresh, since a copy mark may have been set or cleared while the request
    // ran.
    AddDeviceState next = state();
    next.generating = false;
    if (answer)
        next.answer = std::move(answer);
    else
        next.error = failureText(caught.failure);
    publish(std::move(next));
}

void AddDeviceNotifier::markCopied(const QString& field)
{
    AddDeviceState next = state();
    next.copied = field;
    publish(std::move(next));
    const QPointer<AddDeviceNotifier> self(this);
    // The callback needs its own timer's handle, which is known only once start() has returned;
    // the shared int is filled in then and read when the timer fires.
    auto handle = std::make_shared<int>(0);
    *handle = _deps.clock.start(kCopiedMarkMs, false, [self, handle] {
        if (!self)
            return;
        self->_markTimers.removeOne(*handle);
        AddDeviceState cleared = self->state();
        cleared.copied.reset();
        self->publish(std::move(cleared));
    });
    _markTimers.append(*handle);
}

void AddDeviceNotifier::done()
{
    // The reread runs on the store, not on this holder, so it can finish after the dialog has
    // closed.
    runDetached(_deps.reporter, QStringLiteral("devices"), QStringLiteral("addDevice.refetch"), _deps.devices.fetch());
    emit closeRequested();
}

void AddDeviceNotifier::openDownloadPage()
{
    _deps.urlOpener.open(QUrl(_deps.runtimeConfig.state().downloadUrl));
}

} // namespace korvane
