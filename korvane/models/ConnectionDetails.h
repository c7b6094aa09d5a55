#pragma once

#include "models/GuardedBytes.h"
#include "utils/Json.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace korvane {

// The secrets of one SSH login: the password, the private key text and its passphrase, each as UTF-8 in its
// own block of guarded memory, kept without any access between uses and wiped when the last holder lets go.
// Immutable and shared, never copied: every publication of the tab list hands on the same blocks.
//
// A use opens one field for the length of a connect: open() gives a plain copy that the caller wipes with
// secureWipe as soon as the connect has taken it. UI thread only.
class HostSecrets {
public:
    enum class Field { password, privateKey, passphrase };

    // Copies the given texts into guarded memory and wipes the caller's (absent or empty: no field).
    HostSecrets(std::optional<QString>& password, std::optional<QString>& privateKey,
                std::optional<QString>& passphrase);
    HostSecrets(const HostSecrets&) = delete;
    HostSecrets& operator=(const HostSecrets&) = delete;

    bool has(Field field) const noexcept;
    // The field as UTF-8, empty when absent. The caller wipes the copy.
    QByteArray openUtf8(Field field) const;
    // The field as text, none when absent. The caller wipes the copy.
    std::optional<QString> openText(Field field) const;

private:
    std::optional<GuardedBytes>& _slot(Field field) noexcept;
    const std::optional<GuardedBytes>& _slot(Field field) const noexcept;

    std::optional<GuardedBytes> _password;
    std::optional<GuardedBytes> _privateKey;
    std::optional<GuardedBytes> _passphrase;
};

// The connection details of an SSH or SFTP tab: where and as whom to connect in the clear ("host", "port",
// "username"), and the secrets apart in guarded memory. Made by the tab list when it has opened the host's
// credentials; read by the tab's connection when it connects. Never logged, stored or sent.
class ConnectionDetails {
public:
    // Takes a details map ("host", "port", "username", "password", "privateKey", "passphrase", any of them
    // null or missing): the three secrets move into guarded memory and are wiped from the map's text. Implicit,
    // so that a map can be handed wherever details are expected.
    ConnectionDetails(Json details);
    // The address map and the three secrets apart; the given secret texts are wiped.
    ConnectionDetails(Json address, std::optional<QString>& password, std::optional<QString>& privateKey,
                      std::optional<QString>& passphrase);

    // {"host", "port", "username"}, as given; no secret.
    const Json& address() const noexcept { return _address; }
    // The secrets; never null.
    const std::shared_ptr<const HostSecrets>& secrets() const noexcept { return _secrets; }
    // Neither an address nor a secret.
    bool isEmpty() const noexcept;

    // Same address and the very same secrets (the same blocks, not equal texts): details made afresh count as
    // changed.
    friend bool operator==(const ConnectionDetails& a, const ConnectionDetails& b)
    {
        return a._address == b._address && a._secrets == b._secrets;
    }

private:
    Json _address = Json::object();
    std::shared_ptr<const HostSecrets> _secrets;
};

// A field of an address map as text: a string as it is, a number as written, null or missing as "".
QString addressText(const Json& address, const char* key);

// Overwrites every text of `value` (nested ones included) with zeros and leaves it null: for maps that held
// secrets in the clear on their way into guarded memory.
void secureWipe(Json& value) noexcept;

} // namespace korvane
