#pragma once

#include "services/UrlOpener.h"

#include <QList>
#include <QUrl>

namespace korvane {

// A browser that records the addresses it was asked to open (only openable ones reach it) and answers as the
// test sets: true when the page opened, false when the platform could not open it.
class RecordingUrlOpener final : public UrlOpener {
public:
    QList<QUrl> opened;
    bool platformAnswer = true;

protected:
    bool _openInBrowser(const QUrl& url) override
    {
        opened << url;
        return platformAnswer;
    }
};

} // namespace korvane
