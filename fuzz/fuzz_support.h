// Helpers shared by the fuzz targets: a scratch folder of the process for parsers that read files,
// and the split of one input into two files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace fuzz {

// A folder of this process in memory (/dev/shm, where syncs cost nothing) or else under the
// system's temporary folder, made once and emptied at exit.
inline const std::filesystem::path& scratch() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::error_code ec;
            const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                                   ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
            path = base / ("zephro-fuzz-" + std::to_string(::getpid()));
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    return folder.path;
}

inline void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Two files in one input: a little-endian u32 length of the first, then the first, then the
// second (the length is cut to what the input holds).
struct TwoFiles {
    std::span<const std::uint8_t> first;
    std::span<const std::uint8_t> second;
};
inline TwoFiles split_two(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return {{data, size}, {}};
    }
    std::uint32_t length = 0;
    std::memcpy(&length, data, 4);
    data += 4;
    size -= 4;
    const std::size_t first = length < size ? length : size;
    return {{data, first}, {data + first, size - first}};
}

} // namespace fuzz
