/*
 * Converts a grant's permission flags from service JSON, to engine JSON and to the editor's names,
 * all driven by one table that ties each struct member to its keys and its default. Reading,
 * merging, comparing and writing loop over that table, so a flag added to the struct alone would
 * be skipped by them. The combined port-forwarding flag is stored as read but derived from all
 * four forwarding flags on output.
 */
#include "models/AccessCapabilities.h"

#include "models/JsonFields.h"

#include <array>

namespace korvane {

namespace {

// One flag: its key with the account service and the engine, its name in the grant editor's result (none when the
// editor does not choose it), and whether a grant read from the service has it on unless false.
struct AccessFlag {
    const char* key;
    const char* editorName;
    // A pointer to member lets one table entry read or write its flag on whichever instance a loop
    // is handling.
    bool RemoteHostAccessCapabilities::*member;
    bool onUnlessFalse;
};

using C = RemoteHostAccessCapabilities;

// The fourteen flags in their fixed order.
constexpr std::array<AccessFlag, 14> kFlags{{
    {"allow_terminal", "allowTerminal", &C::allowTerminal, true},
    {"allow_sftp", "allowSftp", &C::allowSftp, true},
    {"allow_port_forwarding", nullptr, &C::allowPortForwarding, false},
    {"allow_port_forward_local", "allowPortForwardLocal", &C::allowPortForwardLocal, false},
    {"allow_port_forward_remote", "allowPortForwardRemote", &C::allowPortForwardRemote, false},
    {"allow_port_forward_dynamic", "allowPortForwardDynamic", &C::allowPortForwardDynamic, false},
    {"allow_password_change", "allowPasswordChange", &C::allowPasswordChange, false},
    {"allow_ssh_key_change", "allowSshKeyChange", &C::allowSshKeyChange, false},
    {"allow_shell_change", "allowShellChange", &C::allowShellChange, false},
    {"allow_authorized_keys_modification", "allowAuthorizedKeysModification", &C::allowAuthorizedKeysModification,
     false},
    {"allow_snippets", nullptr, &C::allowSnippets, true},
    {"allow_file_upload", nullptr, &C::allowFileUpload, false},
    {"allow_file_download", nullptr, &C::allowFileDownload, true},
    {"allow_clipboard_paste", nullptr, &C::allowClipboardPaste, true},
}};

} // namespace

bool RemoteHostAccessCapabilities::portForwardingAllowed() const
{
    return allowPortForwarding || allowPortForwardLocal || allowPortForwardRemote || allowPortForwardDynamic;
}

bool RemoteHostAccessCapabilities::localForwardAllowed() const
{
    // The combined flag counts only while remote and dynamic are both off. Combined alone gives
    // local forwarding; combined plus remote gives remote without local.
    return allowPortForwardLocal || (allowPortForwarding && !allowPortForwardRemote && !allowPortForwardDynamic);
}

Json RemoteHostAccessCapabilities::toJson() const
{
    Json out = Json::object();
    for (const AccessFlag& f : kFlags)
        out[f.key] = this->*f.member;
    // Replaces the stored value the loop just wrote. With only allowPortForwardRemote set, the
    // loop writes false here and this line turns it to true.
    out["allow_port_forwarding"] = portForwardingAllowed();
    return out;
}

RemoteHostAccessCapabilities RemoteHostAccessCapabilities::fromGrantRecord(const Json& record)
{
    RemoteHostAccessCapabilities c;
    if (!record.is_object())
        return c;
    // The table's defaults match the member initialisers, so an empty object reads the same as a
    // default value: a missing allow_file_download is on, a missing allow_file_upload is off.
    for (const AccessFlag& f : kFlags)
        c.*f.member =
            f.onUnlessFalse ? json_fields::notLiteralFalse(record, f.key) : json_fields::isLiteralTrue(record, f.key);
    return c;
}

RemoteHostAccessCapabilities
RemoteHostAccessCapabilities::withEditorChoices(const RemoteHostAccessCapabilities& chosen) const
{
    RemoteHostAccessCapabilities out = *this;
    // Flags with no editor name, such as allowPortForwarding and allowFileUpload, keep this
    // value's setting whatever `chosen` holds.
    for (const AccessFlag& f : kFlags)
        if (f.editorName)
            out.*f.member = chosen.*f.member;
    return out;
}

bool RemoteHostAccessCapabilities::sameEditorChoices(const RemoteHostAccessCapabilities& other) const
{
    // Looser than operator==: two values that differ only in a flag without an editor name, such
    // as allowSnippets, compare as the same here.
    for (const AccessFlag& f : kFlags)
        if (f.editorName && this->*f.member != other.*f.member)
            return false;
    return true;
}

void RemoteHostAccessCapabilities::writeEditorChoices(Json& out) const
{
    for (const AccessFlag& f : kFlags)
        if (f.editorName)
            out[f.editorName] = this->*f.member;
}

} // namespace korvane
