#pragma once

#include "services/SentryReporter.h"

#include <QList>

namespace korvane {

// Keeps every report the crash reporter hands over, in memory.
class RecordingSentrySink final : public SentryTransport {
public:
    void send(SentryEvent event) noexcept override { events.append(std::move(event)); }
    QList<SentryEvent> events;
};

} // namespace korvane
