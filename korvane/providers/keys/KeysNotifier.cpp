/*
 * Fetches a single key and opens its secrets with the vault, beside the "/keys" list that the base
 * class handles. getById() requests and parses the row, then passes it to _decryptKey(), which
 * gives the key back as it came when it cannot be opened. Two free functions check the content of
 * a sealed item and name the type of a failure.
 */
#include "providers/keys/KeysNotifier.h"

#include "models/RecordFields.h"
#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/VaultItemOpener.h"

#include <QPointer>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

namespace korvane {

using namespace json_fields;

const Json& vaultItemObject(const Json& content)
{
    if (!content.is_object())
        throw VaultItemContentError("the sealed item does not hold a JSON object");
    // Returns the argument itself, so the reference is valid only as long as the caller's content.
    return content;
}

QString failureKindName(const std::exception_ptr& failure)
{
    const std::type_info* type = nullptr;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // typeid yields the dynamic type, such as a derived error class, and its type_info
        // outlives the catch block. The message is not read.
        type = &typeid(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free. If demangling fails, the raw
    // type name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type->name());
}

// ---- keys

KeysNotifier::KeysNotifier(ApiService& api, SentryReporter& reporter, VaultItemOpener& vault, QObject* parent)
    : RecordListHolder(api, reporter, QStringLiteral("/keys"), QStringLiteral("keys"), parent)
    , _api(api)
    , _reporter(reporter)
    , _vault(vault)
{}

QCoro::Task<SshKey> KeysNotifier::getById(qint64 id)
{
    QPointer<KeysNotifier> self(this);
    const Json row = co_await _api.get(QStringLiteral("/keys/") + QString::number(id));
    SshKey key = SshKey::fromJson(row);
    // Without the holder the vault member is out of reach, so the key is returned still sealed.
    if (!self)
        co_return key;
    co_return co_await _decryptKey(std::move(key));
}

QCoro::Task<SshKey> KeysNotifier::_decryptKey(SshKey key)
{
    if (!key.encrypted() || !_vault.isUnlocked())
        co_return key;
    const std::optional<SshKey> opened = co_await openSealedRecord<SshKey>(
        _vault, key.sealed,
        {_reporter, QStringLiteral("vault"), QStringLiteral("keys.decryptKey"), this,
         SentryContext{{QStringLiteral("key_id"), key.id}, {QStringLiteral("is_team_key"), key.isTeamKey}} +
             key.sealed.presenceReport()},
        [&key](const Json& item) {
            // Works on a copy, so the original stays intact for the fallback below. Capturing key
            // by reference holds across the wait because the parameter lives in the coroutine
            // frame.
            SshKey read = key;
            read.privateKey = optionalText(item, "private_key");
            read.passphrase = optionalText(item, "passphrase");
            return read;
        });
    co_return opened.value_or(key);
}

} // namespace korvane
