/*
 * Turns the fields of a snippet form into a sealed vault item and a request body, and sends it as
 * a create or an update. The setters, the validation and the save change the form through one
 * copy-and-publish step. save() validates, takes a copy of the form, seals the command and the
 * description, and hands the body to the snippets store. The `saving` flag is raised before the
 * first wait and lowered on success and on failure, which keeps two saves from overlapping.
 */
#include "providers/snippets/SnippetDialogNotifier.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

#include <QPointer>

namespace korvane {

Json snippetBody(const QString& name, const SealedItem& sealed, bool confirmBeforeRun)
{
    Json body = Json::object();
    body["name"] = name.trimmed().toStdString();
    body["command"] = nullptr;
    body["description"] = nullptr;
    sealed.write(body, "encrypted_snippet_key");
    body["confirm_before_run"] = confirmBeforeRun;
    return body;
}

Json snippetItem(const QString& command, const QString& description)
{
    Json item = Json::object();
    item["command"] = command.trimmed().toStdString();
    const QString d = description.trimmed();
    // A description of three spaces trims to empty and is stored as null, the same as one never
    // typed.
    item["description"] = d.isEmpty() ? Json(nullptr) : Json(d.toStdString());
    return item;
}

SnippetDialogNotifier::SnippetDialogNotifier(Dependencies deps, std::optional<Snippet> snippet, QObject* parent)
    : StateHolder<SnippetDialogState>(SnippetDialogState{}, parent)
    , _deps(deps)
    , _snippet(std::move(snippet))
{
    if (_snippet) {
        SnippetDialogState s;
        s.name = _snippet->name;
        s.command = _snippet->command;
        // An absent description becomes empty text in the form; snippetItem() turns it back into
        // null on save.
        s.description = _snippet->description.value_or(QString());
        s.confirmBeforeRun = _snippet->confirmBeforeRun;
        publish(std::move(s));
    }
}

// The change runs on a copy before this returns, so callers may pass lambdas that capture their
// arguments by reference, and listeners get one publish for the whole change.
void SnippetDialogNotifier::_update(const std::function<void(SnippetDialogState&)>& change)
{
    SnippetDialogState next = state();
    change(next);
    publish(std::move(next));
}

void SnippetDialogNotifier::setName(const QString& name)
{
    // Setting the text the form already holds publishes nothing and leaves the field's error in
    // place.
    if (name != state().name)
        _update([&](SnippetDialogState& s) {
            s.name = name;
            s.nameError.reset();
        });
}

void SnippetDialogNotifier::setCommand(const QString& command)
{
    if (command != state().command)
        _update([&](SnippetDialogState& s) {
            s.command = command;
            s.commandError.reset();
        });
}

void SnippetDialogNotifier::setDescription(const QString& description)
{
    if (description != state().description)
        _update([&](SnippetDialogState& s) { s.description = description; });
}

void SnippetDialogNotifier::setConfirmBeforeRun(bool on)
{
    if (on != state().confirmBeforeRun)
        _update([&](SnippetDialogState& s) { s.confirmBeforeRun = on; });
}

bool SnippetDialogNotifier::_validateFields()
{
    const AppLocalizations& t = AppLocalizations::of(this);
    // Blank is judged after trimming because the body and the item are trimmed too: "  " would
    // otherwise be sent as an empty name.
    const bool noName = state().name.trimmed().isEmpty();
    const bool noCommand = state().command.trimmed().isEmpty();
    // Both errors go out in one publish, so a form with two blank fields shows both at once, and a
    // valid form loses its old ones.
    _update([&](SnippetDialogState& s) {
        s.nameError = noName ? std::optional(t.nameRequired()) : std::nullopt;
        s.commandError = noCommand ? std::optional(t.commandRequired()) : std::nullopt;
    });
    return !noName && !noCommand;
}

QCoro::Task<> SnippetDialogNotifier::save()
{
    // `saving` is tested first, so a second call during a save does not touch the errors either.
    if (state().saving || !_validateFields())
        co_return;
    const QPointer<SnippetDialogNotifier> self(this);
    _update([](SnippetDialogState& s) { s.saving = true; });
    // What is sent is the form as it was here; text typed during the waits below does not get into
    // this request.
    const SnippetDialogState form = state();
    const QString lockedText = AppLocalizations::of(this).unlockVaultBeforeSavingSnippets();
    // Taken out of the members before the first wait, since this holder may be destroyed while the
    // coroutine is suspended. The three services themselves must outlive the save.
    SentryReporter& reporter = _deps.reporter;
    SnippetsNotifier& snippets = _deps.snippets;
    VaultItemOpener& vault = _deps.vault;
    const std::optional<qint64> id = _snippet ? std::optional(_snippet->id) : std::nullopt;
    // Edits keep the snippet's item key; a snippet stored before it was sealed gets a new one.
    const std::optional<QString> itemKey =
        _snippet && _snippet->sealed.key && !_snippet->sealed.key->isEmpty() ? _snippet->sealed.key : std::nullopt;
    // The lambdas use this coroutine's locals by reference, which holds because the operation is
    // awaited here and the frame stays alive until it ends.
    co_await runUserOperation(
        {reporter,
         QStringLiteral("snippets"),
         id ? QStringLiteral("snippets.updateDialog") : QStringLiteral("snippets.createDialog"),
         nullptr,
         {{QStringLiteral("snippet_id"), id ? QVariant(*id) : QVariant()}}},
        [&]() -> QCoro::Task<> {
            // Thrown inside the operation so that a locked vault takes the same path as a failed
            // request, which also lowers `saving`.
            if (!vault.isUnlocked())
                throw VaultLockedError(("Exception: " + lockedText).toStdString());
            Json item = snippetItem(form.command, form.description);
            const SealedItem sealed = itemKey ? co_await vault.resealItem(std::move(item), *itemKey)
                                              : co_await vault.sealItem(std::move(item));
            // Closing the dialog while the item is being sealed drops the save: no request is
            // sent.
            if (!self)
                co_return;
            Json body = snippetBody(form.name, sealed, form.confirmBeforeRun);
            if (id)
                co_await snippets.update(*id, std::move(body));
            else
                co_await snippets.create(std::move(body));
            // By now the request is done; only the state change and the signals are skipped for a
            // destroyed holder.
            if (!self)
                co_return;
            _update([](SnippetDialogState& s) { s.saving = false; });
            emit closeRequested();
        },
        [&](const UserFailure& failed) {
            if (!self)
                return;
            _update([](SnippetDialogState& s) { s.saving = false; });
            emit snack(failed.text);
        });
}

} // namespace korvane
