// The renderer's settings file ("vosk.json"): read, validated and written back.
#include "vosk/core/settings.h"

#include <cstdint>
#include <sstream>
#include <string>

// Reads the input as settings from a stream in memory, validates the configuration whether or not
// reading succeeded, and writes it to a second stream whose text is dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Vosk::UserConfiguration configuration;
    (void)Vosk::readConfiguration(in, configuration);
    configuration.validate();
    (void)configuration.msaaSampleCount();
    std::ostringstream out;
    (void)Vosk::writeConfiguration(out, configuration);
    return 0;
}
