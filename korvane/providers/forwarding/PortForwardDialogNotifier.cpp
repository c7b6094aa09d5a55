/*
 * Keeps the dialog's form, its error texts and the saving flag in one published state, and turns
 * that state into a stored rule. Setters and save change it through _edit, so listeners get a
 * whole new state rather than a half-changed one. A save validates, asks about an exposed address,
 * raises the saving flag, then seals and sends inside runUserOperation before asking the dialog to
 * close. The holder can be destroyed while save is suspended, so save works from local copies and
 * checks that the holder still exists before it touches members again.
 */
#include "providers/forwarding/PortForwardDialogNotifier.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"
#include "utils/PortNumber.h"

#include <QPointer>

namespace korvane {

PortForwardDialogNotifier::PortForwardDialogNotifier(Dependencies deps, std::optional<PortForwardingRule> rule,
                                                     bool wasRunning, UserPrompts& view, QObject* parent)
    : StateHolder<PortForwardDialogState>(PortForwardDialogState{}, parent)
    , _deps(deps)
    , _rule(std::move(rule))
    , _wasRunning(wasRunning)
    , _view(view)
{
    // A new rule keeps the default form; only an edited one replaces it, with no errors and not
    // saving.
    if (_rule)
        publish(PortForwardDialogState{formOf(*_rule), {}, false});
}

template <typename Change>
void PortForwardDialogNotifier::_edit(Change change)
{
    // Works on a copy, so one call publishes once however many fields the change touches.
    PortForwardDialogState next = state();
    change(next);
    publish(std::move(next));
}

void PortForwardDialogNotifier::setLabel(const QString& text)
{
    // Setting the same text again publishes nothing and leaves the field's error in place.
    if (text == state().form.label)
        return;
    _edit([&](PortForwardDialogState& s) {
        s.form.label = text;
        s.errors.label.reset();
    });
}

void PortForwardDialogNotifier::setKind(ForwardKind kind)
{
    // No early return here: choosing the current kind again keeps the form but still clears these
    // errors.
    _edit([&](PortForwardDialogState& s) {
        s.form = withKind(s.form, kind);
        s.errors.type.reset();
        s.errors.remoteHost.reset();
        s.errors.remotePort.reset();
        s.errors.bindAddress.reset();
    });
}

void PortForwardDialogNotifier::setHostId(std::optional<qint64> hostId)
{
    _edit([&](PortForwardDialogState& s) {
        s.form.hostId = hostId;
        s.errors.host.reset();
        // The type error comes from the host and kind together, so a new host makes it stale.
        s.errors.type.reset();
    });
}

void PortForwardDialogNotifier::setLocalPort(const QString& text)
{
    if (text == state().form.localPort)
        return;
    _edit([&](PortForwardDialogState& s) {
        s.form.localPort = text;
        s.errors.localPort.reset();
    });
}

void PortForwardDialogNotifier::setRemoteHost(const QString& text)
{
    if (text == state().form.remoteHost)
        return;
    _edit([&](PortForwardDialogState& s) {
        s.form.remoteHost = text;
        s.errors.remoteHost.reset();
    });
}

void PortForwardDialogNotifier::setRemotePort(const QString& text)
{
    if (text == state().form.remotePort)
        return;
    _edit([&](PortForwardDialogState& s) {
        s.form.remotePort = text;
        s.errors.remotePort.reset();
    });
}

void PortForwardDialogNotifier::setBindAddress(const QString& text)
{
    if (text == state().form.bindAddress)
        return;
    _edit([&](PortForwardDialogState& s) {
        s.form.bindAddress = text;
        s.errors.bindAddress.reset();
    });
}

bool PortForwardDialogNotifier::validateFields()
{
    const PortForwardErrors errors = validatePortForward(state().form, _deps.hosts.state(), AppLocalizations::of(this));
    // Replaces the whole set, so errors from an earlier check disappear once their fields are
    // fine.
    _edit([&](PortForwardDialogState& s) { s.errors = errors; });
    return !errors.any();
}

QCoro::Task<> PortForwardDialogNotifier::save(bool restart)
{
    // The flag is tested first, so a call during a running save does not even refresh the errors.
    if (state().saving || !validateFields())
        co_return;
    const QPointer<PortForwardDialogNotifier> self(this);
    // Copied with no suspension since validation: edits made while the question is open do not
    // reach what is sealed and sent.
    const PortForwardForm form = state().form;
    const std::optional<qint64> localPort = parsePortText(form.localPort);
    if (bindAddressExposed(form.type.kind, form.bindAddress)) {
        const bool yes = co_await _view.ask(exposureQuestion(form.type.kind, form.bindAddress, localPort));
        // self must be tested first, because _view is itself a member of the holder that may be
        // gone.
        if (!self || !yes || !_view.isShown())
            co_return;
    }
    _edit([](PortForwardDialogState& s) { s.saving = true; });
    const std::optional<qint64> id = _rule ? std::optional(_rule->id) : std::nullopt;
    // The text and the two references below are taken before suspending, so the work lambda does
    // not read members of a destroyed dialog.
    const QString locked = AppLocalizations::of(this).unlockVaultBeforeSavingPortForwards();
    PortForwardingNotifier& rules = _deps.rules;
    VaultItemOpener& vault = _deps.vault;
    Json sent;
    const Caught caught = co_await runUserOperation(
        {_deps.reporter,
         QStringLiteral("port_forwarding"),
         id ? QStringLiteral("portForwarding.updateDialog") : QStringLiteral("portForwarding.createDialog"),
         this,
         {{QStringLiteral("rule_id"), id ? QVariant(*id) : QVariant()}}},
        [&]() -> QCoro::Task<> {
            if (!vault.isUnlocked())
                throw VaultLockedError(locked.toStdString());
            // A new item with a new item key on every save: an edit never reuses the old one.
            const SealedItem sealed = co_await vault.sealItem(sealedTargetOf(form));
            if (!self)
                co_return; // the dialog went while the target was sealed: nothing is sent
            // The host id can be dereferenced because validation refuses a form without one.
            const Json body =
                PortForwardingRule::requestBody(form.label.trimmed(), form.type, *form.hostId, *localPort, sealed);
            if (id)
                co_await rules.update(*id, body);
            else
                co_await rules.create(body);
            // Set only after the store call has completed without throwing.
            sent = body;
        },
        [this](const UserFailure& failed) {
            _edit([](PortForwardDialogState& s) { s.saving = false; });
            if (_view.isShown())
                _view.notify(failed.text);
        });
    // On failure the handler above has already lowered the flag and shown the text; with the owner
    // gone, no member may be touched.
    if (caught || caught.ownerGone)
        co_return;
    _edit([](PortForwardDialogState& s) { s.saving = false; });
    if (_view.isShown()) {
        // Added after sending, so the flag reaches the dialog's caller but not the server.
        sent["restart"] = restart;
        emit closeRequested(sent);
    }
}

} // namespace korvane
