/*
 * Turns a grant, held as a JSON object, and its status text into the texts, colours, flags and
 * buttons of a host card. Each value is read on its own through the small helpers at the top, so a
 * missing key costs only that value its default. The status functions take plain text, normally
 * what grantStatus returns, and compare it exactly with known names; any other text gets each
 * function's last answer. Two decisions are shared: accessNeedsSetup steers both the next step and
 * the main button, and accessStatusTone picks the colour. No function changes its input or depends
 * on an earlier call.
 */
#include "providers/teams/access/GrantModel.h"

#include "models/JsonFields.h"
#include "providers/teams/TeamRecords.h"

namespace korvane {

namespace {

// Written as 0xAARRGGBB, but QColor ignores the alpha byte in this constructor and makes the
// colour opaque, so changing the leading FF would not give a translucent one.
const QColor kGreen(0xFF51CF66u);
const QColor kIndigo(0xFF6366F1u);
const QColor kRed(0xFFEF4444u);

// Gives a pointer into `object`, not a copy: it holds only while that object lives unchanged, so
// never pass a temporary and keep the result. Null means the key is missing or the JSON is no
// object. A key that holds JSON null is still found, so callers that care must test for it
// themselves.
const Json* field(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Present text, else the fallback (a missing key and null count as absent).
QString textOr(const Json& object, const char* key, const QString& fallback)
{
    return hasValue(object, key) ? jsonText(object, key) : fallback;
}

// On only for a real JSON true. A missing key, null, the number 1 or the text "true" all read as
// off, so a malformed value never switches on a flag read this way.
bool isTrue(const Json& grant, const char* key)
{
    const Json* v = field(grant, key);
    return v && v->is_boolean() && v->get<bool>();
}

// The mirror of isTrue, for flags that are on by default: only a real JSON false switches them
// off, while a missing key, null, 0 or the text "false" leaves them on. Swapping the two helpers
// changes what a grant without the key allows.
bool notFalse(const Json& grant, const char* key)
{
    const Json* v = field(grant, key);
    return !(v && v->is_boolean() && !v->get<bool>());
}

QString underscoresAsBlanks(QString value)
{
    // `value` was passed by value, so replacing in place edits this function's own copy and not
    // the caller's text.
    return value.replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace

QString grantStatus(const Json& grant)
{
    return textOr(grant, "status", QStringLiteral("draft"));
}

QString grantCardTitle(const Json& grant)
{
    if (hasValue(grant, "host_label"))
        return jsonText(grant, "host_label");
    // Only a missing "host_id" leaves the bare prefix; a null one is found by field and is written
    // by idText.
    const Json* hostId = field(grant, "host_id");
    return QStringLiteral("Host ") + (hostId ? idText(*hostId) : QString());
}

QString grantLabel(const Json& grant)
{
    return textOr(grant, "host_label", QStringLiteral("Host"));
}

QString grantRemoteUser(const Json& grant)
{
    return jsonText(grant, "remote_username");
}

QString grantAddress(const Json& grant)
{
    // Here null counts as missing, unlike "host_id" in grantCardTitle: hostname "web1" with port
    // null gives "web1:22".
    const Json* port = field(grant, "port");
    const QString portText = port && !port->is_null() ? idText(*port) : QStringLiteral("22");
    return jsonText(grant, "hostname") + QLatin1Char(':') + portText;
}

QString grantRole(const Json& grant)
{
    return textOr(grant, "role", QStringLiteral("developer"));
}

QString grantSudoLevel(const Json& grant)
{
    return textOr(grant, "sudo_level", QStringLiteral("none"));
}

// Duplicates stay, and elements that are not strings are kept in their text form. For example ["
// ls ", "  ", "ls"] gives two entries, both "ls".
QStringList stringListFromGrant(const Json& grant, const char* key)
{
    QStringList out;
    const Json* v = field(grant, key);
    if (!v || !v->is_array())
        return out;
    for (const Json& element : *v) {
        // Trimming comes before the test for emptiness, so an element made only of blanks is
        // dropped too.
        const QString text =
            (element.is_string() ? QString::fromStdString(element.get<std::string>()) : json_fields::textForm(element))
                .trimmed();
        if (!text.isEmpty())
            out << text;
    }
    return out;
}

Json mapFromGrant(const Json& grant)
{
    const Json* v = field(grant, "resource_limits");
    // The parentheses make a plain copy of the map; braces could be taken as an initializer list
    // and wrap it in an array.
    return v && v->is_object() ? Json(*v) : Json::object();
}

RemoteHostAccessCapabilities grantCapabilities(const Json& grant)
{
    RemoteHostAccessCapabilities c;
    c.allowTerminal = notFalse(grant, "allow_terminal");
    c.allowSftp = notFalse(grant, "allow_sftp");
    // The combined flag and the three kinds are copied independently. A grant with only
    // "allow_port_forwarding" true leaves allowPortForwardLocal off here, although
    // friendlyPortForwardAccess shows "Local" for it.
    c.allowPortForwarding = isTrue(grant, "allow_port_forwarding");
    c.allowPortForwardLocal = isTrue(grant, "allow_port_forward_local");
    c.allowPortForwardRemote = isTrue(grant, "allow_port_forward_remote");
    c.allowPortForwardDynamic = isTrue(grant, "allow_port_forward_dynamic");
    c.allowPasswordChange = isTrue(grant, "allow_password_change");
    c.allowSshKeyChange = isTrue(grant, "allow_ssh_key_change");
    c.allowShellChange = isTrue(grant, "allow_shell_change");
    c.allowAuthorizedKeysModification = isTrue(grant, "allow_authorized_keys_modification");
    c.allowSnippets = notFalse(grant, "allow_snippets");
    // Upload has the opposite default to download: a grant with neither key allows downloads but
    // no uploads.
    c.allowFileUpload = isTrue(grant, "allow_file_upload");
    c.allowFileDownload = notFalse(grant, "allow_file_download");
    c.allowClipboardPaste = notFalse(grant, "allow_clipboard_paste");
    return c;
}

QString managedMarker(const Json& team, const Json& member, const Json& grant)
{
    // A missing id is written as "null" instead of being left out, so the marker keeps its four
    // parts in the same order. Note the sources: the host id comes from the grant, the user id
    // from the member.
    const auto written = [](const Json& object, const char* key) {
        const Json* v = field(object, key);
        return v ? idText(*v) : QStringLiteral("null");
    };
    return QStringLiteral("team:") + written(team, "id") + QStringLiteral(" member:") + written(member, "id") +
        QStringLiteral(" host:") + written(grant, "host_id") + QStringLiteral(" user:") + written(member, "user_id");
}

QString friendlyAccessMethods(const Json& grant)
{
    // An empty grant gives "SSH, SFTP", as both flags are on by default; "Blocked" needs an
    // explicit false for both.
    QStringList parts;
    if (notFalse(grant, "allow_terminal"))
        parts << QStringLiteral("SSH");
    if (notFalse(grant, "allow_sftp"))
        parts << QStringLiteral("SFTP");
    return parts.isEmpty() ? QStringLiteral("Blocked") : parts.join(QStringLiteral(", "));
}

QString friendlyPortForwardAccess(const Json& grant)
{
    QStringList parts;
    if (isTrue(grant, "allow_port_forward_local"))
        parts << QStringLiteral("Local");
    if (isTrue(grant, "allow_port_forward_remote"))
        parts << QStringLiteral("Remote");
    if (isTrue(grant, "allow_port_forward_dynamic"))
        parts << QStringLiteral("SOCKS");
    // The combined flag counts only when no single kind is on: together with
    // "allow_port_forward_remote" it gives "Remote", not "Local, Remote".
    if (parts.isEmpty() && isTrue(grant, "allow_port_forwarding"))
        parts << QStringLiteral("Local");
    return parts.isEmpty() ? QStringLiteral("Blocked") : parts.join(QStringLiteral(", "));
}

QString friendlyAccountPolicy(const Json& grant)
{
    QStringList parts;
    if (isTrue(grant, "allow_password_change"))
        parts << QStringLiteral("Password");
    if (isTrue(grant, "allow_ssh_key_change"))
        parts << QStringLiteral("SSH key");
    if (isTrue(grant, "allow_shell_change"))
        parts << QStringLiteral("Shell");
    if (isTrue(grant, "allow_authorized_keys_modification"))
        parts << QStringLiteral("Authorized keys");
    return parts.isEmpty() ? QStringLiteral("Locked") : parts.join(QStringLiteral(", "));
}

QString friendlyCommandRestrictions(const Json& grant)
{
    // This test comes first, so stored blocks are not counted while the policy is off.
    if (!isTrue(grant, "command_policy_enabled"))
        return QStringLiteral("Off");
    // Both lists go through stringListFromGrant, so blank entries do not count but duplicates do.
    // Two keys and one custom command give "3 blocks"; a single entry gives "1 block".
    const qsizetype n = stringListFromGrant(grant, "blocked_command_keys").size() +
        stringListFromGrant(grant, "custom_blocked_commands").size();
    if (n == 0)
        return QStringLiteral("On, no blocks");
    return QString::number(n) + QStringLiteral(" block") + (n == 1 ? QString() : QStringLiteral("s"));
}

// The order here is the order of the returned list. The sudo level goes through
// friendlyAccessStatus, so "none" stays as it is and an unknown level shows with blanks for
// underscores.
QList<AccessInfoTile> accessInfoTiles(const Json& grant)
{
    return {
        {QStringLiteral("Remote account"), grantRemoteUser(grant)},
        {QStringLiteral("App role"), grantRole(grant)},
        {QStringLiteral("Server privilege"), friendlyAccessStatus(grantSudoLevel(grant))},
        {QStringLiteral("Access methods"), friendlyAccessMethods(grant)},
        {QStringLiteral("Port forwarding"), friendlyPortForwardAccess(grant)},
        {QStringLiteral("Account policy"), friendlyAccountPolicy(grant)},
        {QStringLiteral("Command restrictions"), friendlyCommandRestrictions(grant)},
    };
}

bool accessNeedsSetup(const QString& status)
{
    // Holds the three failed statuses of accessStatusTone plus "draft" and "pending", which need
    // setup without having failed. The list is built once, on the first call, and the match is
    // case-sensitive.
    static const QStringList setup{QStringLiteral("draft"), QStringLiteral("pending"),
                                   QStringLiteral("provisioning_failed"), QStringLiteral("verification_failed"),
                                   QStringLiteral("failed_needs_cleanup")};
    return setup.contains(status);
}

QString accessStatusTitle(const QString& status)
{
    if (status == QLatin1String("active"))
        return QStringLiteral("Access is ready");
    if (status == QLatin1String("disabled"))
        return QStringLiteral("Access is unshared");
    if (status == QLatin1String("provisioning_failed"))
        return QStringLiteral("Setup did not finish");
    if (status == QLatin1String("verification_failed"))
        return QStringLiteral("Access needs repair");
    if (status == QLatin1String("failed_needs_cleanup"))
        return QStringLiteral("Access needs cleanup");
    // "draft", "pending" and any unknown status end here.
    return QStringLiteral("Access is not set up yet");
}

// Tests the same statuses as accessStatusTitle; a status added to one needs its branch in the
// other, or title and description will disagree.
QString accessStatusDescription(const QString& status)
{
    if (status == QLatin1String("active"))
        return QStringLiteral(
            "Korvane verified the remote user and managed SSH key. The member can connect to this host.");
    if (status == QLatin1String("disabled"))
        return QStringLiteral("The managed SSH key or account is unshared. The member cannot connect until access "
                              "is shared again.");
    if (status == QLatin1String("provisioning_failed"))
        return QStringLiteral("Korvane saved the grant, but remote setup failed. The remote account or authorized "
                              "key may not exist yet.");
    if (status == QLatin1String("verification_failed"))
        return QStringLiteral(
            "Korvane could not confirm the remote user and authorized key. Run setup again to repair it.");
    if (status == QLatin1String("failed_needs_cleanup"))
        return QStringLiteral("A previous operation failed halfway. Review the host or run setup again before "
                              "giving access.");
    return QStringLiteral("Run setup to create the managed remote account, install the managed SSH key, and save "
                          "encrypted access for this member.");
}

AccessStatusTone accessStatusTone(const QString& status)
{
    if (status == QLatin1String("active"))
        return AccessStatusTone::Ready;
    if (status == QLatin1String("provisioning_failed") || status == QLatin1String("verification_failed") ||
        status == QLatin1String("failed_needs_cleanup"))
        return AccessStatusTone::Failed;
    // "disabled" lands here along with "draft" and "pending": none of them is a failure.
    return AccessStatusTone::Neither;
}

QColor accessStatusColor(const QString& status)
{
    // Without a `default`, compilers can warn when a new tone is not handled. Neither breaks out
    // to the return below, which also gives the function a result on every path.
    switch (accessStatusTone(status)) {
    case AccessStatusTone::Ready:
        return kGreen;
    case AccessStatusTone::Failed:
        return kRed;
    case AccessStatusTone::Neither:
        break;
    }
    return kIndigo;
}

// Serves two vocabularies, grant statuses and sudo levels. The branches exist for wording or the
// capital letter: without its own, "passwordless_sudo" would come out as "passwordless sudo".
// Values such as "active" pass unchanged.
QString friendlyAccessStatus(const QString& value)
{
    if (value == QLatin1String("verification_failed"))
        return QStringLiteral("Verify failed");
    if (value == QLatin1String("provisioning_failed"))
        return QStringLiteral("Provision failed");
    if (value == QLatin1String("failed_needs_cleanup"))
        return QStringLiteral("Needs cleanup");
    if (value == QLatin1String("limited_passwordless_sudo"))
        return QStringLiteral("Limited passwordless sudo");
    if (value == QLatin1String("passwordless_sudo"))
        return QStringLiteral("Passwordless sudo");
    return underscoresAsBlanks(value);
}

// These are identifiers, not display texts, and differ from the labels: `enable` is "enable" here
// but "Share" on its button.
QString accessActionName(AccessAction action)
{
    switch (action) {
    case AccessAction::setup:
        return QStringLiteral("setup");
    case AccessAction::verify:
        return QStringLiteral("verify");
    case AccessAction::enable:
        return QStringLiteral("enable");
    case AccessAction::disable:
        return QStringLiteral("disable");
    case AccessAction::rotate:
        return QStringLiteral("rotate");
    case AccessAction::revoke:
        return QStringLiteral("revoke");
    case AccessAction::edit:
        return QStringLiteral("edit");
    case AccessAction::audit:
        return QStringLiteral("audit");
    }
    return QString(); // not reached: every action returns above
}

QString busyBadgeText(AccessAction action)
{
    switch (action) {
    case AccessAction::setup:
        return QStringLiteral("Setting up");
    case AccessAction::verify:
        return QStringLiteral("Verifying");
    case AccessAction::enable:
        return QStringLiteral("Sharing");
    case AccessAction::disable:
        return QStringLiteral("Unsharing");
    case AccessAction::revoke:
        return QStringLiteral("Revoking");
    // Listed by name rather than caught by a `default`, so a new action can still draw a compiler
    // warning.
    case AccessAction::rotate:
    case AccessAction::edit:
    case AccessAction::audit:
        break;
    }
    return QStringLiteral("Working");
}

QString accessNextStep(const QString& status)
{
    // Covers five statuses at once; after "disabled" is handled too, the last text is left for
    // "active" and for unknown statuses.
    if (accessNeedsSetup(status))
        return QStringLiteral("Next step: run setup again. This creates the managed remote account and installs the "
                              "managed SSH key on the host.");
    if (status == QLatin1String("disabled"))
        return QStringLiteral("Next step: share access when this member should connect again.");
    return QStringLiteral(
        "Next step: verify access any time you want to confirm the remote account and key still exist.");
}

QList<AccessButton> accessButtons(const Json& grant, std::optional<AccessAction> busyAction)
{
    const QString status = grantStatus(grant);
    const bool active = status == QLatin1String("active");
    // One value for the whole card: any running action disables all its buttons, not just its own,
    // so a second operation cannot be started from them.
    const bool enabled = intValue(grant, "id").has_value() && !busyAction;
    // An empty `busyAction` equals no action, so an idle card gets the plain labels. The lambda
    // captures by reference and must not outlive this call.
    const auto button = [&](AccessAction action, const QString& label, const QString& busyLabel, bool primary,
                            bool danger) {
        return AccessButton{action, busyAction == action ? busyLabel : label, enabled, primary, danger};
    };
    QList<AccessButton> out;
    // Exactly one branch runs, so a card has one primary button and it comes first. An unknown
    // status gets Verify.
    if (accessNeedsSetup(status))
        out << button(AccessAction::setup, QStringLiteral("Run Setup"), QStringLiteral("Setting up…"), true, false);
    else if (status == QLatin1String("disabled"))
        out << button(AccessAction::enable, QStringLiteral("Share"), QStringLiteral("Sharing…"), true, false);
    else
        out << button(AccessAction::verify, QStringLiteral("Verify"), QStringLiteral("Verifying…"), true, false);
    // An active card ends up with six buttons: Verify, Edit, Rotate Key, Audit, Unshare, Revoke. A
    // draft one has three: Run Setup, Audit, Revoke.
    if (active) {
        out << button(AccessAction::edit, QStringLiteral("Edit"), QStringLiteral("Saving…"), false, false);
        out << button(AccessAction::rotate, QStringLiteral("Rotate Key"), QStringLiteral("Rotating…"), false, false);
    }
    // Both labels are the same, so a running audit shows only in the disabled buttons.
    out << button(AccessAction::audit, QStringLiteral("Audit"), QStringLiteral("Audit"), false, false);
    if (active)
        out << button(AccessAction::disable, QStringLiteral("Unshare"), QStringLiteral("Unsharing…"), false, false);
    // Offered for every status, and the only button with the danger look.
    out << button(AccessAction::revoke, QStringLiteral("Revoke"), QStringLiteral("Revoking…"), false, true);
    return out;
}

} // namespace korvane
