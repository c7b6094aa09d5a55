#pragma once

#include "models/Snippet.h"
#include "providers/state/StateHolder.h"
#include "utils/Json.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace korvane {

class SentryReporter;
class SnippetsNotifier;
class VaultItemOpener;

struct SnippetDialogState {
    QString name;
    QString command;
    QString description;
    bool confirmBeforeRun = false;
    bool saving = false;
    std::optional<QString> nameError;
    std::optional<QString> commandError;
};

// The sealed body of a snippet for the account service, keys in this order: "name" (trimmed), "command" and
// "description" (always null: they travel only inside the sealed item), "encrypted_blob", "nonce",
// "encrypted_snippet_key" and "confirm_before_run".
Json snippetBody(const QString& name, const SealedItem& sealed, bool confirmBeforeRun);
// The vault item of a snippet: {"command": the trimmed command, "description": the trimmed description, or
// null when that is empty}. Line breaks inside the command stay.
Json snippetItem(const QString& command, const QString& description);

// The holder behind SnippetDialog: adds a snippet or edits one of the user's own. The name and the command are
// required (trimmed); the command and the description are sealed into a vault item with the unlocked vault,
// under the edited snippet's own item key when it has one, else under a new one; the body carries only the
// sealed triple (snippetBody). A save while one runs is ignored. A failure (a locked vault, a sealing failure,
// a failed request) is reported ("snippets" / "snippets.createDialog" or "snippets.updateDialog", context
// {"snippet_id"}, never the content) and told through snack() with its text ("Exception: " and the lock text
// for a locked vault); the form stays as it was. Texts come from the localization scope above it. UI thread
// only.
class SnippetDialogNotifier : public StateHolder<SnippetDialogState> {
    Q_OBJECT
public:
    // What the dialog uses: the snippets store, the vault and the crash reporter.
    struct Dependencies {
        SnippetsNotifier& snippets;
        VaultItemOpener& vault;
        SentryReporter& reporter;
    };

    SnippetDialogNotifier(Dependencies deps, std::optional<Snippet> snippet, QObject* parent);

    // Typing in the name or the command removes that field's error; the description has none.
    void setName(const QString& name);
    void setCommand(const QString& command);
    void setDescription(const QString& description);
    void setConfirmBeforeRun(bool on);
    QCoro::Task<> save();

signals:
    void closeRequested();
    void snack(QString text);

private:
    // Sets or clears both errors; true when the form may be saved.
    bool _validateFields();
    void _update(const std::function<void(SnippetDialogState&)>& change);

    Dependencies _deps;
    std::optional<Snippet> _snippet;
};

} // namespace korvane
