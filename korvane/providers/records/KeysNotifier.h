#pragma once

#include "models/SshKey.h"
#include "providers/state/RecordListHolder.h"
#include "utils/Json.h"

#include <QList>

#include <exception>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace korvane {

class ApiService;
class SentryReporter;
class VaultItemOpener;

// The account's SSH keys over "/keys", still sealed, with the rules of RecordListHolder. getById opens one key
// for its caller and leaves the list alone.
class KeysNotifier : public RecordListHolder<SshKey> {
    Q_OBJECT
public:
    KeysNotifier(ApiService& api, SentryReporter& reporter, VaultItemOpener& vault, QObject* parent = nullptr);

    // GET "/keys/<id>" and the key opened by _decryptKey. A failed request or malformed key fails the call.
    QCoro::Task<SshKey> getById(qint64 id);

    // The key with `privateKey` and `passphrase` from its sealed item {"private_key", "passphrase"}. An
    // unsealed key, or any key while the vault is locked, comes back unchanged; a key that cannot be opened
    // comes back unchanged after one report ("vault" / "keys.decryptKey"). Never fails.
    QCoro::Task<SshKey> _decryptKey(SshKey key);

private:
    ApiService& _api;
    SentryReporter& _reporter;
    VaultItemOpener& _vault;
};

// An operation named a record that the store's list does not hold.
class RecordNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sealed item's content was not the JSON object expected.
class VaultItemContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The content of an opened item, which must be a JSON object (VaultItemContentError otherwise).
const Json& vaultItemObject(const Json& content);
// The class name of a failure ("std::invalid_argument"), for a record's decryptError.
QString failureKindName(const std::exception_ptr& failure);

} // namespace korvane
