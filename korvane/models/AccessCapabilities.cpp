#include "models/AccessCapabilities.h"

namespace korvane {

bool RemoteHostAccessCapabilities::portForwardingAllowed() const
{
    return allowPortForwarding || allowPortForwardLocal || allowPortForwardRemote || allowPortForwardDynamic;
}

bool RemoteHostAccessCapabilities::localForwardAllowed() const
{
    return allowPortForwardLocal || (allowPortForwarding && !allowPortForwardRemote && !allowPortForwardDynamic);
}

Json RemoteHostAccessCapabilities::toJson() const
{
    Json out = Json::object();
    out["allow_terminal"] = allowTerminal;
    out["allow_sftp"] = allowSftp;
    out["allow_port_forwarding"] = portForwardingAllowed();
    out["allow_port_forward_local"] = allowPortForwardLocal;
    out["allow_port_forward_remote"] = allowPortForwardRemote;
    out["allow_port_forward_dynamic"] = allowPortForwardDynamic;
    out["allow_password_change"] = allowPasswordChange;
    out["allow_ssh_key_change"] = allowSshKeyChange;
    out["allow_shell_change"] = allowShellChange;
    out["allow_authorized_keys_modification"] = allowAuthorizedKeysModification;
    out["allow_snippets"] = allowSnippets;
    out["allow_file_upload"] = allowFileUpload;
    out["allow_file_download"] = allowFileDownload;
    out["allow_clipboard_paste"] = allowClipboardPaste;
    return out;
}

} // namespace korvane
