/*
 * Computes the panel's texts, menu entries and report context from the arguments alone, without
 * reading a clock or the device store. The answer of isCurrentDevice() is what deviceContext() and
 * deviceMenuEntries() take as their flag. Missing or unreadable values come out as none, null or
 * the empty text, not as errors.
 */
#include "providers/devices/DeviceRules.h"

#include "l10n/generated/AppLocalizations.h"

#include <QRegularExpression>

namespace korvane {

namespace {

// An ISO 8601 date and time as the service writes it, with or without fractions of a second (any number of
// digits: Qt reads at most three) and zone; none for anything else.
std::optional<QDateTime> parseIsoMoment(QString text)
{
    // Cuts only the digits past the third: ".123456789Z" becomes ".123Z", while ".123Z" and ".5Z"
    // do not match and stay as they are.
    static const QRegularExpression fraction(QStringLiteral("([.,]\\d{3})\\d+"));
    text.replace(fraction, QStringLiteral("\\1"));
    // A text without a zone is read as local time.
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

} // namespace

std::optional<QString> relativeLastSeen(const std::optional<QString>& lastSeen, const QDateTime& now,
                                        const AppLocalizations& texts)
{
    if (!lastSeen || lastSeen->isEmpty())
        return std::nullopt;
    const std::optional<QDateTime> moment = parseIsoMoment(*lastSeen);
    if (!moment)
        return std::nullopt;
    // Whole-number division drops the remainder here and below: 59999 ms is 59 s and still "just
    // now", 3599 s is 59 minutes, 3600 s is 1 hour and 86400 s is 1 day. A moment ahead of now
    // gives zero or a negative number, which the first test catches.
    const qint64 seconds = moment->msecsTo(now) / 1000;
    if (seconds < 60)
        return texts.lastSeenJustNow();
    if (seconds < 60 * 60)
        return texts.lastSeenMinutesAgo(seconds / 60);
    if (seconds < 24 * 60 * 60)
        return texts.lastSeenHoursAgo(seconds / (60 * 60));
    return texts.lastSeenDaysAgo(seconds / (24 * 60 * 60));
}

bool isCurrentDevice(const Device& device, const QString& effectiveAddress)
{
    // Without the first test an unknown address would match a device that lists an empty text.
    return !effectiveAddress.isEmpty() && device.ipAddresses.contains(effectiveAddress);
}

QString firstAddress(const Device& device)
{
    return device.ipAddresses.isEmpty() ? QString() : device.ipAddresses.first();
}

std::optional<QString> shownOs(const Device& device)
{
    if (!device.os || device.os->isEmpty())
        return std::nullopt;
    return device.os;
}

SentryContext deviceContext(const Device& device, bool isCurrentDevice)
{
    // A missing system or last-seen text keeps its key with a null value, so it can be told from
    // an empty one; shownOs() treats the two alike.
    return {
        {QStringLiteral("machine_id"), device.id},
        {QStringLiteral("machine_name"), device.name},
        {QStringLiteral("machine_online"), device.online},
        {QStringLiteral("machine_os"), device.os ? QVariant(*device.os) : QVariant()},
        {QStringLiteral("machine_ip_count"), qint64(device.ipAddresses.size())},
        {QStringLiteral("machine_last_seen"), device.lastSeen ? QVariant(*device.lastSeen) : QVariant()},
        {QStringLiteral("is_current_device"), isCurrentDevice},
    };
}

QString emptyDevicesText(const AppLocalizations& texts)
{
    return texts.noDevicesConnected();
}

QList<DeviceMenuEntry> deviceMenuEntries(bool isCurrentDevice, const AppLocalizations& texts)
{
    QList<DeviceMenuEntry> entries{{DeviceMenuEntry::Action::Rename, texts.edit(), false}};
    // The flag is also false while this computer's address is unknown, so every device then gets
    // the Remove entry.
    if (!isCurrentDevice)
        entries.append({DeviceMenuEntry::Action::Remove, texts.remove(), true});
    return entries;
}

} // namespace korvane
