/*
 * Checks, converts and words port-forwarding rules with free functions that keep no state beyond
 * compiled patterns. For editing, formOf turns a rule into typed text, withKind adapts it to
 * another kind, validatePortForward reports what is wrong, and sealedTargetOf builds the JSON to
 * seal. That last step reports no errors but fills in defaults or null, so validation has to come
 * first. The remaining functions word a rule for the panel. Whether an address is exposed is left
 * to PortForwardingService, so the dialog, the panel and the service agree.
 */
#include "providers/forwarding/PortForwardRules.h"

#include "l10n/generated/AppLocalizations.h"
#include "models/RecordFields.h"
#include "providers/forwarding/PortForwardingService.h"
#include "utils/PortNumber.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace korvane {

using namespace json_fields;

bool validBindAddress(const QString& address)
{
    if (address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    static const QRegularExpression quad(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    if (quad.match(address).hasMatch())
        return true;
    if (!address.contains(QLatin1Char(':')))
        return false;
    QHostAddress parsed;
    // The protocol check is needed as well as the parse, so only a real IPv6 literal such as "::1"
    // passes.
    return parsed.setAddress(address) && parsed.protocol() == QAbstractSocket::IPv6Protocol;
}

bool bindAddressExposed(ForwardKind kind, const QString& bindAddress)
{
    // One rule for the dialog's question and the service's refusal at start.
    return PortForwardingService::bindAddressExposed(kind, bindAddress);
}

Question exposureQuestion(ForwardKind kind, const QString& bindAddress, std::optional<qint64> localPort)
{
    const QString what =
        kind == ForwardKind::dynamic ? QStringLiteral("this SOCKS proxy") : QStringLiteral("this forward");
    // Without a port the question is still built, with nothing after the colon.
    const QString port = localPort ? QString::number(*localPort) : QString();
    // This form of arg fills all three markers in one pass, so a percent sequence inside the
    // address is not taken for another marker.
    return Question{.message = QStringLiteral("Listen on %1:%2? Other computers that can reach this address can use "
                                              "%3 without signing in, and reach through it whatever the SSH server "
                                              "can reach.")
                                   .arg(bindAddress.trimmed(), port, what),
                    .confirmLabel = QStringLiteral("Listen anyway"),
                    .danger = true};
}

QString localPortCaption(ForwardKind kind, const AppLocalizations& t)
{
    return kind == ForwardKind::dynamic ? t.socksPort() : t.localPort();
}

QString forwardTypeText(ForwardKind kind, const AppLocalizations& t)
{
    switch (kind) {
    case ForwardKind::local:
    case ForwardKind::unknown:
        return t.localForward();
    case ForwardKind::remote:
        return t.remoteForward();
    case ForwardKind::dynamic:
        return t.dynamicSocks();
    }
    return QString(); // not reached: every kind returns above
}

namespace {

bool hasWhitespace(const QString& text)
{
    // isSpace also catches tabs and Unicode spaces, not just the plain blank.
    for (const QChar c : text)
        if (c.isSpace())
            return true;
    return false;
}

// The three checks of a port field, none when it is fine: a whole number outside 1-65535 is told apart from
// text that is no number.
std::optional<QString> portError(const QString& text, const QString& requiredText, const AppLocalizations& t)
{
    // Callers pass trimmed text, so a field holding only blanks counts as empty and gets the
    // caller's own message.
    if (text.isEmpty())
        return requiredText;
    if (parsePortText(text))
        return std::nullopt;
    // Reached only when parsing failed: "70000" matches and gets the range message, while "80a"
    // does not and gets the number message.
    static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]+$"));
    return wholeNumber.match(text).hasMatch() ? t.portMustBeRange() : t.portMustBeNumber();
}

} // namespace

PortForwardErrors validatePortForward(const PortForwardForm& form, const QList<Host>& hosts, const AppLocalizations& t)
{
    PortForwardErrors errors;
    if (form.label.trimmed().isEmpty())
        errors.label = t.labelRequired();
    // Permission depends on host and kind together, so without a host only the missing host is
    // reported.
    if (!form.hostId) {
        errors.host = t.hostRequired();
    } else {
        for (const Host& host : hosts)
            if (host.id == *form.hostId && !host.allowsPortForward(form.type.kind))
                errors.type =
                    forwardTypeText(form.type.kind, t) + QStringLiteral(" is not allowed for this shared host.");
    }
    const QString localPort = form.localPort.trimmed();
    // No error here also means this same text parsed, which is what allows the dereference in the
    // next test. For a local forward "80" passes this check and then fails the 1024 limit.
    errors.localPort = portError(localPort, t.localPortRequired(), t);
    // A port below 1024 on this computer needs privileges; a remote forward only connects to it.
    if (!errors.localPort && listensHere(form.type.kind) && *parsePortText(localPort) < 1024)
        errors.localPort = localPortCaption(form.type.kind, t) + QStringLiteral(" must be 1024 or higher.");
    // Fields the kind hides are not checked, since the user could not see or correct an error
    // there.
    if (showsRemoteHost(form.type.kind)) {
        const QString remoteHost = form.remoteHost.trimmed();
        if (remoteHost.isEmpty())
            errors.remoteHost = t.remoteHostRequired();
        else if (hasWhitespace(remoteHost))
            errors.remoteHost = QStringLiteral("Remote host cannot contain spaces.");
    }
    if (showsRemotePort(form.type.kind))
        errors.remotePort = portError(form.remotePort.trimmed(), t.remotePortRequired(), t);
    // Every type listens somewhere: local and SOCKS rules on this computer, remote rules on the server.
    const QString bind = form.bindAddress.trimmed();
    // Whitespace is tested first to give the more precise message: "10.0.0 .1" is told about
    // spaces, "10.0.0" about the address form. Empty is accepted because sealing fills in the
    // default.
    if (hasWhitespace(bind))
        errors.bindAddress = QStringLiteral("Bind address cannot contain spaces.");
    else if (!bind.isEmpty() && !validBindAddress(bind))
        errors.bindAddress = QStringLiteral("Bind address must be an IP address or localhost.");
    return errors;
}

Json sealedTargetOf(const PortForwardForm& form)
{
    Json target = Json::object();
    target["remote_host"] =
        form.remoteHost.isEmpty() ? std::string(kDefaultBindAddress) : form.remoteHost.trimmed().toStdString();
    const std::optional<quint16> remotePort = parsePortText(form.remotePort);
    target["remote_port"] = remotePort ? Json(*remotePort) : Json(nullptr);
    const QString bind = form.bindAddress.trimmed();
    target["bind_address"] = bind.isEmpty() ? std::string(kDefaultBindAddress) : bind.toStdString();
    return target;
}

PortForwardForm formOf(const PortForwardingRule& rule)
{
    PortForwardForm form;
    form.label = rule.label;
    form.type = rule.type;
    form.hostId = rule.hostId;
    form.localPort = rule.localPort ? QString::number(*rule.localPort) : QString();
    form.remoteHost = rule.remoteHost.value_or(QString());
    form.remotePort = rule.remotePort ? QString::number(*rule.remotePort) : QString();
    // A rule whose target did not open starts from the safe default, like a new one.
    form.bindAddress =
        rule.decryptError ? QString::fromLatin1(kDefaultBindAddress) : rule.bindAddress.value_or(QString());
    return form;
}

bool showsRemoteHost(ForwardKind kind)
{
    switch (kind) {
    case ForwardKind::local:
        return true;
    case ForwardKind::remote:
    case ForwardKind::dynamic:
    case ForwardKind::unknown:
        return false;
    }
    return false; // not reached: every kind returns above
}

bool showsRemotePort(ForwardKind kind)
{
    switch (kind) {
    case ForwardKind::local:
    case ForwardKind::remote:
        return true;
    case ForwardKind::dynamic:
    case ForwardKind::unknown:
        return false;
    }
    return false; // not reached: every kind returns above
}

PortForwardForm withKind(PortForwardForm form, ForwardKind kind)
{
    const ForwardType chosen{kind, {}};
    // Picking the type the form already has changes nothing, so an edited remote rule keeps the
    // remote host that formOf filled in though the field is hidden.
    if (form.type == chosen)
        return form;
    form.type = chosen;
    if (!showsRemoteHost(kind))
        form.remoteHost.clear();
    if (!showsRemotePort(kind))
        form.remotePort.clear();
    return form;
}

QString formatRule(const PortForwardingRule& rule, const AppLocalizations& t)
{
    // Checked before anything else, because the addresses and remote port below come from the
    // opened target.
    if (rule.decryptError)
        return *rule.decryptError == QLatin1String("vault_locked") ? t.ruleVaultLocked() : t.ruleRecreateRequired();
    const QString l = rule.localPort ? QString::number(*rule.localPort) : QString();
    const QString h = rule.remoteHost.value_or(QStringLiteral("localhost"));
    const QString r = rule.remotePort ? QString::number(*rule.remotePort) : QString();
    const QString arrow = QStringLiteral(" \u2192 ");
    // Where the rule listens, when that is not loopback: so a rule others can reach reads as such. A remote
    // rule listens on the server, the others here; the one exposure rule decides for both.
    const QString bind = rule.bindAddress.value_or(QString()).trimmed();
    const bool exposed = !bind.isEmpty() && PortForwardingService::bindAddressExposed(ForwardKind::local, bind);
    // Brackets keep an IPv6 address apart from the port: "::" with 1080 reads "[::]:1080" rather
    // than ":::1080".
    const QString listening = bind.contains(QLatin1Char(':')) ? QLatin1Char('[') + bind + QLatin1Char(']') : bind;
    switch (rule.type.kind) {
    case ForwardKind::local:
        return (exposed ? listening : QStringLiteral("localhost")) + QLatin1Char(':') + l + arrow + h +
            QLatin1Char(':') + r;
    case ForwardKind::remote:
        return (exposed ? listening : h) + QLatin1Char(':') + r + arrow + QStringLiteral("localhost:") + l;
    case ForwardKind::dynamic:
        return QStringLiteral("SOCKS ") + (exposed ? listening : QString()) + QLatin1Char(':') + l;
    case ForwardKind::unknown:
        break;
    }
    return (exposed ? listening + QLatin1Char(':') : QString()) + l + arrow + r;
}

QString ruleHostText(const PortForwardingRule& rule)
{
    return !rule.hostLabel.isEmpty() ? rule.hostLabel : rule.hostHostname;
}

QString ruleTypeBadge(ForwardKind kind, const AppLocalizations& t)
{
    switch (kind) {
    case ForwardKind::local:
    case ForwardKind::unknown:
        return t.forwardBadgeLocal();
    case ForwardKind::remote:
        return t.forwardBadgeRemote();
    case ForwardKind::dynamic:
        return QStringLiteral("SOCKS");
    }
    return QString(); // not reached: every kind returns above
}

QString cannotStartText(const QString& decryptError)
{
    // Splits the error as formatRule does: only "vault_locked" can be cured by unlocking, and any
    // other value asks for the rule to be recreated.
    return decryptError == QLatin1String("vault_locked")
        ? QStringLiteral("Unlock your vault to start this port forwarding rule.")
        : QStringLiteral("Port forwarding access key is not valid for your vault. Recreate this rule.");
}

} // namespace korvane
