// Texture images: DDS headers with the staging layout of their mips, and PNG decoding.
#include "vosk/textures/image.h"

#include <cstdint>
#include <vector>

// Offers the same bytes to the DDS and the PNG path, each behind its own signature check. The DDS
// steps form a chain in which each needs the result of the one before.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (Vosk::looksLikeDDS(bytes)) {
        if (auto info = Vosk::readDDSHeader(bytes)) {
            // Layouts above 64 MiB are skipped, so a tiny header cannot demand a huge buffer.
            if (auto layout = Vosk::computeDDSUploadLayout(*info, size); layout && layout->totalSize <= (64u << 20)) {
                std::vector<std::uint8_t> staging(static_cast<std::size_t>(layout->totalSize));
                Vosk::stageDDSData(bytes, *layout, staging.data());
            }
        }
    }
    if (Vosk::looksLikePNG(bytes)) {
        (void)Vosk::decodePNG(bytes);
    }
    return 0;
}
