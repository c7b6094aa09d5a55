#pragma once

#include "providers/ProviderRegistry.h"
#include "providers/SessionSeams.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

// The composition root: the program's single services as value members, built in declaration order and torn
// down in reverse. The crash reporter comes first and goes last, so every other part can report until it is
// gone; the registry comes last and is destroyed first, so the holders it made never outlive the services
// they keep. Widgets receive references; nothing here is reachable through a global.
struct AppServices {
    explicit AppServices(SentryOptions crashReporterOptions);
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    SentryReporter reporter;
    Preferences preferences;
    KeychainSecureStore secureStore;
    ApiService api;
    // Live channel, tab list and device list: filled in here once they are built; empty slots leave the
    // steps that would use them out.
    SessionSeams seams;
    ProviderRegistry registry;
};

// The crash reporter's start-up options of this build: its project key, environment "production", trace
// sample rate 0.2 and profiling sample rate 0.1.
SentryOptions crashReporterOptions();
