#pragma once

#include <QStringList>
#include <QUrl>

#include <optional>

// The address the application was started from: the first command-line argument (after the program name)
// that reads as an absolute address with a scheme, e.g. "korvane://reset-password?reset_token=...". Options
// ("-x", "--x") and plain words are skipped. None when no argument qualifies.
std::optional<QUrl> startAddressFromArguments(const QStringList& arguments);
