/*
 * Moves the secrets of a connection out of clear text into guarded memory. A details map enters
 * ConnectionDetails, takeText lifts each secret out of it, and guard copies that text into a
 * GuardedBytes block, wiping the clear text on the way; what remains of the map becomes the
 * address. Reading goes the other way: the open calls of HostSecrets pick a block through _slot
 * and return a clear copy.
 */
#include "models/ConnectionDetails.h"

#include "models/JsonFields.h"

#include <cstring>
#include <string>

namespace korvane {

namespace {

// A text in guarded memory (none for an absent or empty one); the given text is wiped.
std::optional<GuardedBytes> guard(std::optional<QString>& text)
{
    // An empty text gets no block because GuardedBytes refuses a size of 0.
    if (!text || text->isEmpty()) {
        if (text)
            secureWipe(*text);
        text.reset();
        return std::nullopt;
    }
    QByteArray utf8 = text->toUtf8();
    secureWipe(*text);
    text.reset();
    std::optional<GuardedBytes> out;
    // Allocating or opening the block can throw while the UTF-8 copy is still in the clear, so
    // that copy is wiped before the exception goes on.
    try {
        out.emplace(static_cast<std::size_t>(utf8.size()));
        GuardedBytes::WriteAccess access(*out);
        std::memcpy(access.data(), utf8.constData(), static_cast<std::size_t>(utf8.size()));
    } catch (...) {
        secureWipe(utf8);
        throw;
    }
    secureWipe(utf8);
    return out;
}

// The text under `key` of a details map, taken out of it; none when missing, null or not a text.
std::optional<QString> takeText(Json& details, const char* key)
{
    const auto it = details.find(key);
    if (it == details.end())
        return std::nullopt;
    std::optional<QString> text;
    if (it->is_string())
        text = QString::fromStdString(it->get_ref<const std::string&>());
    // erase alone would free the string with its bytes intact, so the value is overwritten first.
    secureWipe(*it);
    details.erase(it);
    return text;
}

} // namespace

QString addressText(const Json& address, const char* key)
{
    return json_fields::presentText(address, key).value_or(QString());
}

void secureWipe(Json& value) noexcept
{
    if (value.is_string()) {
        secureWipe(value.get_ref<std::string&>());
    } else if (value.is_object() || value.is_array()) {
        // Children go first: once the container is set to null, their strings are freed and can no
        // longer be overwritten.
        for (Json& child : value)
            secureWipe(child);
    }
    value = nullptr;
}

HostSecrets::HostSecrets(std::optional<QString>& password, std::optional<QString>& privateKey,
                         std::optional<QString>& passphrase)
    : _password(guard(password))
    , _privateKey(guard(privateKey))
    , _passphrase(guard(passphrase))
{}

std::optional<GuardedBytes>& HostSecrets::_slot(Field field) noexcept
{
    switch (field) {
    case Field::password:
        return _password;
    case Field::privateKey:
        return _privateKey;
    case Field::passphrase:
        break;
    }
    return _passphrase;
}

const std::optional<GuardedBytes>& HostSecrets::_slot(Field field) const noexcept
{
    // The cast only lets both overloads share one switch: the other one returns a reference and
    // changes nothing.
    return const_cast<HostSecrets*>(this)->_slot(field);
}

bool HostSecrets::has(Field field) const noexcept
{
    return _slot(field).has_value();
}

QByteArray HostSecrets::openUtf8(Field field) const
{
    const std::optional<GuardedBytes>& slot = _slot(field);
    if (!slot)
        return {};
    // The returned array is built before the access scope ends, so the block is still readable
    // while its bytes are copied.
    const GuardedBytes::ReadAccess access(*slot);
    return QByteArray(reinterpret_cast<const char*>(access.data()), static_cast<qsizetype>(access.size()));
}

std::optional<QString> HostSecrets::openText(Field field) const
{
    if (!has(field))
        return std::nullopt;
    QByteArray utf8 = openUtf8(field);
    QString text = QString::fromUtf8(utf8);
    secureWipe(utf8);
    return text;
}

ConnectionDetails::ConnectionDetails(Json details)
{
    if (!details.is_object()) {
        secureWipe(details);
        details = Json::object();
    }
    std::optional<QString> password = takeText(details, "password");
    std::optional<QString> privateKey = takeText(details, "privateKey");
    std::optional<QString> passphrase = takeText(details, "passphrase");
    _secrets = std::make_shared<const HostSecrets>(password, privateKey, passphrase);
    _address = std::move(details);
}

ConnectionDetails::ConnectionDetails(Json address, std::optional<QString>& password, std::optional<QString>& privateKey,
                                     std::optional<QString>& passphrase)
    : ConnectionDetails(std::move(address))
{
    // The delegated constructor has already taken any secrets out of the address map; the three
    // given texts replace them, even when absent.
    _secrets = std::make_shared<const HostSecrets>(password, privateKey, passphrase);
}

// A map such as {"password": ""} counts as empty, since takeText removes the key and guard makes
// no block; {"host": null} does not, as its key stays in the address.
bool ConnectionDetails::isEmpty() const noexcept
{
    using Field = HostSecrets::Field;
    return _address.empty() && !_secrets->has(Field::password) && !_secrets->has(Field::privateKey) &&
        !_secrets->has(Field::passphrase);
}

} // namespace korvane
