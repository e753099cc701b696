// Reading a whole file from outside the program (a ROM picked by the user, a stored file) with a
// bound: only a regular file is read, its size is checked before any byte is read, and opening
// never blocks (a FIFO without a writer, a device).
//
// Thread: any; no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace platform {

enum class ReadFileError {
    None,
    CannotOpen,     // missing, or no permission
    NotRegularFile, // a folder, a FIFO, a device, a socket
    TooLarge,       // larger than the bound (checked before reading, and again while reading)
    ReadFailed,     // an error while reading
};

struct ReadFileResult {
    std::vector<std::uint8_t> bytes; // empty unless error is None
    ReadFileError error = ReadFileError::None;
};

// Called after every read while the file comes in, with the buffer and how many of its bytes
// hold the file so far. The bytes up to `filled` may be changed in place (a caller that
// converts the file while it is still in cache); the buffer may move between calls.
using ReadProgress = std::function<void(std::uint8_t* data, std::size_t filled)>;

// The whole contents of the regular file at `path`, at most `max_size` bytes. With `progress`
// the file is read in cache-sized pieces and `progress` runs after each one.
ReadFileResult read_regular_file(const std::filesystem::path& path, std::uint64_t max_size, const ReadProgress& progress = {});

} // namespace platform
