/*
 * Turns a host grant held as raw JSON into typed values: lists, limits, capability flags, a
 * forwarding decision, a marker and display texts. Small helpers at the top settle what a missing,
 * null or wrongly typed key means, and the public readers build on them. Nothing is stored or
 * changed, so the functions can be called in any order.
 */
#include "providers/teams/access/GrantReadings.h"

#include "models/JsonFields.h"
#include "providers/teams/TeamRecords.h"

namespace korvane {

namespace {

// Folds three cases into null: not an object, no such key, and JSON null. The pointer leads into
// `object`, so it must not outlive it.
const Json* present(const Json& object, const char* key)
{
    const Json* v = object.is_object() ? json_fields::find(object, key) : nullptr;
    return v && !v->is_null() ? v : nullptr;
}

// A value of another type leaves the flag on: 0 or the text "false" still gives true.
bool onUnlessFalse(const Json& grant, const char* key)
{
    const Json* v = present(grant, key);
    return !(v && v->is_boolean() && !v->get<bool>());
}

bool offUnlessTrue(const Json& grant, const char* key)
{
    return json_fields::isLiteralTrue(grant, key);
}

} // namespace

QStringList stringListFromGrant(const Json& grant, const char* key)
{
    QStringList out;
    const Json* v = present(grant, key);
    if (!v || !v->is_array())
        return out;
    // Duplicates stay: ["ls ", "  ", "ls"] gives "ls", "ls".
    for (const Json& item : *v) {
        const QString text = json_fields::textForm(item).trimmed();
        if (!text.isEmpty())
            out << text;
    }
    return out;
}

Json mapFromGrant(const Json& grant)
{
    const Json* v = present(grant, "resource_limits");
    return v && v->is_object() ? *v : Json::object();
}

RemoteHostAccessCapabilities grantCapabilities(const Json& grant)
{
    // Each flag reads its own key alone; a true "allow_port_forwarding" does not switch on the
    // local flag here, unlike in grantAllowsPortForward.
    RemoteHostAccessCapabilities caps;
    caps.allowTerminal = onUnlessFalse(grant, "allow_terminal");
    caps.allowSftp = onUnlessFalse(grant, "allow_sftp");
    caps.allowPortForwarding = offUnlessTrue(grant, "allow_port_forwarding");
    caps.allowPortForwardLocal = offUnlessTrue(grant, "allow_port_forward_local");
    caps.allowPortForwardRemote = offUnlessTrue(grant, "allow_port_forward_remote");
    caps.allowPortForwardDynamic = offUnlessTrue(grant, "allow_port_forward_dynamic");
    caps.allowPasswordChange = offUnlessTrue(grant, "allow_password_change");
    caps.allowSshKeyChange = offUnlessTrue(grant, "allow_ssh_key_change");
    caps.allowShellChange = offUnlessTrue(grant, "allow_shell_change");
    caps.allowAuthorizedKeysModification = offUnlessTrue(grant, "allow_authorized_keys_modification");
    caps.allowSnippets = onUnlessFalse(grant, "allow_snippets");
    caps.allowFileUpload = offUnlessTrue(grant, "allow_file_upload");
    caps.allowFileDownload = onUnlessFalse(grant, "allow_file_download");
    caps.allowClipboardPaste = onUnlessFalse(grant, "allow_clipboard_paste");
    return caps;
}

bool grantAllowsPortForward(const Json& grant, const QString& kind)
{
    const char* key = kind == QLatin1String("local")    ? "allow_port_forward_local"
        : kind == QLatin1String("remote")               ? "allow_port_forward_remote"
        : kind == QLatin1String("dynamic")              ? "allow_port_forward_dynamic"
                                                        : "allow_port_forwarding";
    // The kind's own key wins even when it says no: a false "allow_port_forward_local" beats a
    // true combined key, and a value that is not a boolean counts as no.
    if (const Json* v = present(grant, key))
        return v->is_boolean() && v->get<bool>();
    return kind == QLatin1String("local") && offUnlessTrue(grant, "allow_port_forwarding");
}

std::optional<QString> managedMarker(const Json& team, const Json& member, const Json& grant)
{
    const auto teamId = intValue(team, "id");
    const auto memberId = intValue(member, "id");
    const auto hostId = intValue(grant, "host_id");
    const auto userId = intValue(member, "user_id");
    // Tests presence, not value: an id of 0 still goes into the marker.
    if (!teamId || !memberId || !hostId || !userId)
        return std::nullopt;
    return grantMarker(*teamId, *memberId, *hostId, *userId);
}

QString grantHostLabel(const Json& grant)
{
    return hasValue(grant, "host_label") ? jsonText(grant, "host_label") : QStringLiteral("Host");
}

QString grantRemoteUsername(const Json& grant)
{
    return jsonText(grant, "remote_username");
}

QString grantHostAddress(const Json& grant)
{
    // Host "web" without a port gives "web:22"; without a hostname the text is ":22".
    const QString port = hasValue(grant, "port") ? jsonText(grant, "port") : QStringLiteral("22");
    return jsonText(grant, "hostname") + QLatin1Char(':') + port;
}

} // namespace korvane
