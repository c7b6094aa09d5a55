#pragma once

#include "models/SshKey.h"
#include "providers/state/RecordListHolder.h"
#include "services/FailureBoundary.h"
#include "services/VaultItemOpener.h"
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

// Opens a record's sealed item and reads the opened record from its content (a JSON object) with `read`. A failure
// of either is reported as `op` names it (not when its owner went meanwhile) and handed back in `*failed` when one
// is given; the record is then none.
template <typename Record, typename Read>
QCoro::Task<std::optional<Record>> openSealedRecord(VaultItemOpener& vault, SealedItem sealed, UserOperation op,
                                                    Read read, Caught* failed = nullptr)
{
    std::optional<Record> opened;
    const Caught caught = co_await catchAndReport(std::move(op), [&]() -> QCoro::Task<> {
        const Json content = co_await vault.openItem(*sealed.blob, *sealed.key, *sealed.nonce);
        opened = read(vaultItemObject(content));
    });
    if (failed)
        *failed = caught;
    co_return opened;
}

} // namespace korvane
