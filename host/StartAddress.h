#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// The text of the address the application was started from: the first command-line argument (after the
// program name) that begins like an address, with a scheme of two or more letters followed by ":"
// ("korvane://reset-password?reset_token=..."). Options ("-x", "--x"), plain words and drive letters ("C:\...")
// are skipped. The text is handed on unread: whether it is a valid address is decided (and a failure
// reported) by the core's start-up, which takes a token only from the password-reset link and ignores any
// other address (RootStateNotifier::resetTokenOf). None when no argument qualifies.
std::optional<QString> startAddressFromArguments(const QStringList& arguments);

} // namespace korvane
