#pragma once

#include "utils/Json.h"

namespace korvane {

// What a managed account may do on its host: the fourteen "allow_*" flags of a host-access grant, as the grant
// page reads them and the provisioning engine applies them.
struct RemoteHostAccessCapabilities {
    bool allowTerminal = true;
    bool allowSftp = true;
    bool allowPortForwarding = false;
    bool allowPortForwardLocal = false;
    bool allowPortForwardRemote = false;
    bool allowPortForwardDynamic = false;
    bool allowPasswordChange = false;
    bool allowSshKeyChange = false;
    bool allowShellChange = false;
    bool allowAuthorizedKeysModification = false;
    bool allowSnippets = true;
    bool allowFileUpload = false;
    bool allowFileDownload = true;
    bool allowClipboardPaste = true;

    // The combined flag or any of the three kinds: what every port-forwarding test on a host uses.
    bool portForwardingAllowed() const;
    // The three kinds as a host gets them. A grant that sets none of them but the older combined flag allows
    // local forwarding alone, as the grant page reads it.
    bool localForwardAllowed() const;
    bool remoteForwardAllowed() const { return allowPortForwardRemote; }
    bool dynamicForwardAllowed() const { return allowPortForwardDynamic; }
    // Key changes refused: neither authorized_keys modification nor SSH key change allowed.
    bool keysLocked() const { return !allowAuthorizedKeysModification && !allowSshKeyChange; }
    // The 14 "allow_*" keys in their fixed order.
    Json toJson() const;
    // A grant's flags as the account service gives them: those on by default (terminal, SFTP, snippets, download,
    // paste) on unless false, the others off unless true. A record that is no JSON object gives the defaults.
    static RemoteHostAccessCapabilities fromGrantRecord(const Json& record);

    // The nine flags a grant's editor chooses (terminal, SFTP, the three forwarding kinds, the four account
    // changes) taken from `chosen`, every other flag from this value.
    RemoteHostAccessCapabilities withEditorChoices(const RemoteHostAccessCapabilities& chosen) const;
    // Whether the nine flags a grant's editor chooses are the same in both.
    bool sameEditorChoices(const RemoteHostAccessCapabilities& other) const;
    // The nine flags a grant's editor chooses under the editor's names ("allowTerminal", ...), added to `out` in
    // their fixed order.
    void writeEditorChoices(Json& out) const;

    bool operator==(const RemoteHostAccessCapabilities&) const = default;
};

} // namespace korvane
