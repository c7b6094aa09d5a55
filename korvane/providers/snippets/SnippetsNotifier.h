#pragma once

#include "models/Snippet.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/state/RecordListHolder.h"
#include "utils/Json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;
class VaultItemOpener;

// The account's snippets over "/snippets", with the rules of RecordListHolder, every sealed one opened as the
// list is read: the rows are read, then opened all at once, and the list is published when all are done. One
// snippet that cannot be opened never fails the read.
class SnippetsNotifier : public RecordListHolder<Snippet> {
    Q_OBJECT
public:
    SnippetsNotifier(ApiService& api, SentryReporter& reporter, VaultItemOpener& vault, QObject* parent = nullptr);

    // POST "/snippets" with a copy of the listed snippet named "<name> (Copy)", then fetch. The copy sends null
    // "command" and "description": a sealed snippet's copy shares its sealed triple, a snippet stored in the
    // clear gets its content sealed into a new item (the content travels only sealed). Fails before any request
    // with RecordNotFoundError when the list has no snippet with that id, and with VaultLockedError when a clear
    // snippet is to be sealed while the vault is locked (its text is the English "Unlock your vault before saving
    // snippets."; a view shows its own locale's unlockVaultBeforeSavingSnippets instead).
    QCoro::Task<> duplicate(qint64 id);

    // Unsealed: unchanged. Vault locked: decryptError "vault_locked". Opened: command and description from
    // the item, no decryptError. Failure: one report ("vault" / "snippets.decryptSnippet") and decryptError
    // the failure's class name. Never fails.
    QCoro::Task<Snippet> _decryptSnippet(Snippet snippet);
    static Snippet _withDecryptError(Snippet snippet, QString error);

protected:
    QCoro::Task<QList<Snippet>> _read(QList<Snippet> read, const Json& rows) override;

private:
    SentryReporter& _reporter;
    VaultItemOpener& _vault;
};

} // namespace korvane
