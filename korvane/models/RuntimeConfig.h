#pragma once

#include "utils/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// A maintenance notice published by the account service, at start-up inside the runtime configuration and
// later through the live channel. The times are the texts the service sent; they are not parsed here.
struct MaintenanceNotice {
    // This application's surface name in a notice's "surfaces" list.
    static constexpr char kSurface[] = "desktop";

    bool enabled = false;           // only the JSON value true counts
    QString message;                // text form, untrimmed; "" when absent
    std::optional<QString> startAt; // text form, trimmed; empty counts as none
    std::optional<QString> endAt;
    QString severity = QStringLiteral("warning");
    QStringList surfaces; // each element's text form; empty when absent or not a list

    // True when the notice names no surface or names this application's.
    bool targets() const;

    // Never fails: a malformed object is read with its defaults; a non-object gives the defaults.
    static MaintenanceNotice fromJson(const Json& object);

    friend bool operator==(const MaintenanceNotice&, const MaintenanceNotice&) = default;
};

// The account service's configuration document ("/auth/providers"), with built-in defaults derived from the
// build-time addresses for whenever it has not arrived or cannot be fetched.
struct RuntimeConfig {
    static constexpr int kDefaultPingIntervalSeconds = 25;

    bool googleEnabled = false;
    std::optional<QString> desktopClientId;
    QString wsUrl;
    QString downloadUrl;
    QString settingsUrl;
    QString invitationsUrl;
    QString expertsUrl;
    QString messagesUrl;
    int wsPingIntervalSeconds = kDefaultPingIntervalSeconds;
    std::optional<MaintenanceNotice> maintenanceNotice;

    // The defaults for the given API base, web-application base and download page (the provider of the
    // runtime configuration passes this build's, from AppConfig).
    static RuntimeConfig defaultsFor(const QString& apiUrl, const QString& webAppUrl, const QString& downloadUrl);

    // A copy with the notice replaced.
    RuntimeConfig copyWith(std::optional<MaintenanceNotice> notice) const;

    // The live channel's address derived from the API base: "wss" for https, else "ws"; the same host; the
    // port only when explicit and not the scheme's own; path "/"; no query.
    static QString fallbackWsUrl(const QString& apiUrl);

    // The value read from a fetched document. Page addresses that the document lacks keep those of
    // `current`; the live-channel address falls back to fallbackWsUrl(apiUrl). Never fails on malformed values.
    static RuntimeConfig fromDocument(const Json& document, const RuntimeConfig& current, const QString& apiUrl);

    friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

} // namespace korvane
