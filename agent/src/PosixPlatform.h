// Platform layer for Linux and other POSIX hosts: posix_spawn with an explicit argument list, pipes
// for captured output, /dev/null for unconnected streams.
#pragma once

#include "Platform.h"

namespace korvane::agent {

class PosixPlatform final : public Platform {
public:
    std::optional<std::string> findExecutable(const std::string& name) const override;
    std::optional<std::string> homeFolder() const override;
    bool pathExists(const std::string& path) const override;
    char pathSeparator() const override { return '/'; }
    RunResult run(const RunRequest& request) override;
    void writeOut(std::string_view bytes) override;
    void writeErr(std::string_view bytes) override;
};

} // namespace korvane::agent
