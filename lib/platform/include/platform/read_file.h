// Reading a whole file from outside the program (a ROM picked by the user, a stored file) with a
// bound: only a regular file is read, its size is checked before any byte is read, and opening
// never blocks (a FIFO without a writer, a device).
//
// Thread: any; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform {

enum class ReadFileError {
    None,
    CannotOpen,      // missing, or no permission
    NotRegularFile,  // a folder, a FIFO, a device, a socket
    TooLarge,        // larger than the bound (checked before reading, and again while reading)
    ReadFailed,      // an error while reading
};

struct ReadFileResult {
    std::vector<std::uint8_t> bytes;  // empty unless error is None
    ReadFileError error = ReadFileError::None;
};

// The whole contents of the regular file at `path`, at most `max_size` bytes.
ReadFileResult read_regular_file(const std::filesystem::path& path, std::uint64_t max_size);

} // namespace platform
