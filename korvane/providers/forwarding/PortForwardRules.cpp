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
    return parsed.setAddress(address) && parsed.protocol() == QAbstractSocket::IPv6Protocol;
}

bool bindAddressExposed(const QString& type, const QString& bindAddress)
{
    // One rule for the dialog's question and the service's refusal at start.
    return PortForwardingService::bindAddressExposed(type, bindAddress);
}

QString exposureQuestion(const QString& type, const QString& bindAddress, std::optional<qint64> localPort)
{
    const QString what =
        type == QLatin1String("dynamic") ? QStringLiteral("this SOCKS proxy") : QStringLiteral("this forward");
    const QString port = localPort ? QString::number(*localPort) : QString();
    return QStringLiteral("Listen on %1:%2? Other computers that can reach this address can use %3 without "
                          "signing in, and reach through it whatever the SSH server can reach.")
        .arg(bindAddress.trimmed(), port, what);
}

QString localPortCaption(const QString& type, const AppLocalizations& t)
{
    return type == QLatin1String("dynamic") ? t.socksPort() : t.localPort();
}

QString forwardTypeText(const QString& type, const AppLocalizations& t)
{
    if (type == QLatin1String("remote"))
        return t.remoteForward();
    if (type == QLatin1String("dynamic"))
        return t.dynamicSocks();
    return t.localForward();
}

namespace {

bool hasWhitespace(const QString& text)
{
    for (const QChar c : text)
        if (c.isSpace())
            return true;
    return false;
}

// The three checks of a port field, none when it is fine: a whole number outside 1-65535 is told apart from
// text that is no number.
std::optional<QString> portError(const QString& text, const QString& requiredText, const AppLocalizations& t)
{
    if (text.isEmpty())
        return requiredText;
    if (parsePortText(text))
        return std::nullopt;
    static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]+$"));
    return wholeNumber.match(text).hasMatch() ? t.portMustBeRange() : t.portMustBeNumber();
}

} // namespace

PortForwardErrors validatePortForward(const PortForwardForm& form, const QList<Host>& hosts, const AppLocalizations& t)
{
    PortForwardErrors errors;
    if (form.label.trimmed().isEmpty())
        errors.label = t.labelRequired();
    if (!form.hostId) {
        errors.host = t.hostRequired();
    } else {
        for (const Host& host : hosts)
            if (host.id == *form.hostId && !host.allowsPortForward(form.type))
                errors.type = forwardTypeText(form.type, t) + QStringLiteral(" is not allowed for this shared host.");
    }
    const QString localPort = form.localPort.trimmed();
    errors.localPort = portError(localPort, t.localPortRequired(), t);
    if (!errors.localPort && form.type != QLatin1String("remote") && *parsePortText(localPort) < 1024)
        errors.localPort = localPortCaption(form.type, t) + QStringLiteral(" must be 1024 or higher.");
    if (form.type == QLatin1String("local")) {
        const QString remoteHost = form.remoteHost.trimmed();
        if (remoteHost.isEmpty())
            errors.remoteHost = t.remoteHostRequired();
        else if (hasWhitespace(remoteHost))
            errors.remoteHost = QStringLiteral("Remote host cannot contain spaces.");
    }
    if (form.type == QLatin1String("local") || form.type == QLatin1String("remote"))
        errors.remotePort = portError(form.remotePort.trimmed(), t.remotePortRequired(), t);
    // Every type listens somewhere: local and SOCKS rules on this computer, remote rules on the server.
    const QString bind = form.bindAddress.trimmed();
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

bool showsRemoteHost(const QString& type)
{
    return type == QLatin1String("local");
}

bool showsRemotePort(const QString& type)
{
    return type == QLatin1String("local") || type == QLatin1String("remote");
}

PortForwardForm withType(PortForwardForm form, const QString& type)
{
    if (form.type == type)
        return form;
    form.type = type;
    if (!showsRemoteHost(type))
        form.remoteHost.clear();
    if (!showsRemotePort(type))
        form.remotePort.clear();
    return form;
}

QString formatRule(const PortForwardingRule& rule)
{
    if (rule.decryptError)
        return *rule.decryptError == QLatin1String("vault_locked") ? QStringLiteral("Vault locked")
                                                                   : QStringLiteral("Recreate required");
    const QString l = rule.localPort ? QString::number(*rule.localPort) : QString();
    const QString h = rule.remoteHost.value_or(QStringLiteral("localhost"));
    const QString r = rule.remotePort ? QString::number(*rule.remotePort) : QString();
    const QString arrow = QStringLiteral(" \u2192 ");
    // Where the rule listens, when that is not loopback: so a rule others can reach reads as such. A remote
    // rule listens on the server, the others here; the one exposure rule decides for both.
    const QString bind = rule.bindAddress.value_or(QString()).trimmed();
    const bool exposed = !bind.isEmpty() && PortForwardingService::bindAddressExposed(QStringLiteral("local"), bind);
    const QString listening = bind.contains(QLatin1Char(':')) ? QLatin1Char('[') + bind + QLatin1Char(']') : bind;
    if (rule.type == QLatin1String("local"))
        return (exposed ? listening : QStringLiteral("localhost")) + QLatin1Char(':') + l + arrow + h +
            QLatin1Char(':') + r;
    if (rule.type == QLatin1String("remote"))
        return (exposed ? listening : h) + QLatin1Char(':') + r + arrow + QStringLiteral("localhost:") + l;
    if (rule.type == QLatin1String("dynamic"))
        return QStringLiteral("SOCKS ") + (exposed ? listening : QString()) + QLatin1Char(':') + l;
    return (exposed ? listening + QLatin1Char(':') : QString()) + l + arrow + r;
}

QString ruleHostText(const PortForwardingRule& rule)
{
    return !rule.hostLabel.isEmpty() ? rule.hostLabel : rule.hostHostname;
}

QString ruleTypeBadge(const QString& type)
{
    if (type == QLatin1String("remote"))
        return QStringLiteral("Remote");
    if (type == QLatin1String("dynamic"))
        return QStringLiteral("SOCKS");
    return QStringLiteral("Local");
}

QString cannotStartText(const QString& decryptError)
{
    return decryptError == QLatin1String("vault_locked")
        ? QStringLiteral("Unlock your vault to start this port forwarding rule.")
        : QStringLiteral("Port forwarding access key is not valid for your vault. Recreate this rule.");
}

} // namespace korvane
