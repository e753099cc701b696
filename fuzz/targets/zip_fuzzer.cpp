// Zip archives: the central directory, zip64 records and every entry's extraction.
#include "zipreader/zip_reader.h"

#include <cstdint>
#include <vector>

// Opens the input as an in-memory archive, then looks up and extracts its entries by both read
// paths, into a growing vector and into a caller-sized buffer. An archive that fails to open ends
// the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zipreader::ZipOptions options;
    options.max_entry_size = 1u << 20;
    options.max_total_size = 16u << 20;
    zipreader::ZipError error = zipreader::ZipError::None;
    auto zip = zipreader::ZipReader::open_memory({data, size}, error, options);
    if (!zip) {
        return 0;
    }
    (void)zip->first_symlink();
    (void)zip->total_uncompressed_size();
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < zip->entry_count() && i < 64; i++) {
        const zipreader::ZipEntry& entry = zip->entry(i);
        (void)zip->find(entry.name);
        (void)zip->read(i, out);
        // The size is declared by the archive, so this caps the allocation at 64 KiB.
        if (entry.uncompressed_size <= (1u << 16)) {
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(entry.uncompressed_size));
            (void)zip->read_into(i, buffer.data(), buffer.size());
        }
    }
    return 0;
}
