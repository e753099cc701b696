// Output of standard tools that the runtime tests use as independent references.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace testtools {

// Standard output of a shell command.
inline std::string run_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        out += buffer;
    }
    return out;
}

// XXH3-64 of a file from an independent implementation: the xxhsum tool (0 when it fails).
inline std::uint64_t xxhsum_h3(const std::filesystem::path& file) {
    std::string out = run_command("xxhsum -H3 '" + file.string() + "' 2>/dev/null");
    auto eq = out.find("= ");
    return eq == std::string::npos ? 0 : std::stoull(out.substr(eq + 2, 16), nullptr, 16);
}

} // namespace testtools
