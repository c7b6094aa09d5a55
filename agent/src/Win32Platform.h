// Platform layer for Windows hosts: CreateProcessW with a quoted argument list (never the command
// interpreter), the standard streams passed on explicitly as the only inherited handles, a pipe for
// captured output, the NUL device for unconnected streams.
#pragma once

#include "Platform.h"

namespace korvane::agent {

class Win32Platform final : public Platform {
public:
    std::optional<std::string> findExecutable(const std::string& name) const override;
    std::optional<std::string> homeFolder() const override;
    bool pathExists(const std::string& path) const override;
    char pathSeparator() const override { return '\\'; }
    RunResult run(const RunRequest& request) override;
    void writeOut(std::string_view bytes) override;
    void writeErr(std::string_view bytes) override;
};

// UTF-8 <-> UTF-16 at the boundary of the Win32 calls.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

} // namespace korvane::agent
