#pragma once

#include "models/ForwardKind.h"
#include "models/JsonFields.h"
#include "models/SealedItem.h"

#include <QString>

#include <optional>

namespace korvane {

// One port-forwarding rule of the account as the rules store holds it.
//
// Over REST a rule names its host ("host_id"), its kind ("type": "local", "remote" or "dynamic"; absent means
// "local"; another text is an unknown kind, sent back as it came) and its local port; its target (remote host and port, bind address) travels only sealed, as the
// vault item triple "encrypted_blob", "nonce", "encrypted_port_forward_key" whose content is
// {"remote_host", "remote_port", "bind_address"}. The store opens that item as it lists the rules and keeps the
// three values here, or the reason it could not ("vault_locked" or the failure's kind). The listed record is
// kept whole, so keys the service adds survive; only the seven keys of requestBody() are ever sent.
struct PortForwardingRule {
    qint64 id = 0;
    QString label;
    ForwardType type; // local when the record has none
    std::optional<qint64> hostId;
    std::optional<qint64> localPort;
    SealedItem sealed; // item key field "encrypted_port_forward_key"
    QString hostLabel;
    QString hostHostname;
    // The opened target; none while it is not open (or the opened item lacked the key).
    std::optional<QString> remoteHost;
    std::optional<qint64> remotePort;
    std::optional<QString> bindAddress;
    // Set when opening failed: "vault_locked", or the kind of the failure.
    std::optional<QString> decryptError;
    // The record as listed.
    Json listed = Json::object();

    // The three sealed fields are present (an empty text counts): the store tries to open them.
    bool sealedPresent() const { return sealed.present(); }

    // Reads a listed record; a wrong type in a known key fails with JsonTypeError.
    static PortForwardingRule fromJson(const Json& json);
    // The held record: the listed one with "remote_host", "remote_port" and "bind_address" of an opened target
    // (null for a key the target lacked) or "decrypt_error".
    Json toJson() const;
    // The keys of a create or update body that the listed record holds, with their listed values (a copy sends
    // what the rule has). Never the opened target.
    Json requestBody() const;
    // The create or update body the dialog sends: all seven keys, in order, the sealed parts as text (an absent
    // part as empty text).
    static Json requestBody(const QString& label, const ForwardType& type, qint64 hostId, qint64 localPort,
                            const SealedItem& sealed);

    // The seven keys of a create or update body, in order.
    static constexpr const char* kRequestKeys[] = {
        "label", "type", "host_id", "local_port", "encrypted_blob", "nonce", "encrypted_port_forward_key"};
};

} // namespace korvane
