// A texture pack's replacement database ("vosk.json"): read, resolved through its filters and
// written back.
#include "vosk/textures/replacement_database.h"

#include <nlohmann/json.hpp>

#include <cstdint>

// Parses the input as JSON, converts it to a database, runs lookups on its textures and serialises
// it again. Input that is not JSON ends early, and JSON exceptions from the later steps are an
// accepted outcome; other exceptions escape and end the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The last argument turns off exceptions, so a syntax error yields a discarded value.
    nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    try {
        Vosk::ReplacementDatabase database = document.get<Vosk::ReplacementDatabase>();
        // The cap of 64 bounds the time spent on one input.
        for (std::size_t i = 0; i < database.textures.size() && i < 64; i++) {
            const Vosk::ReplacementTexture& texture = database.textures[i];
            (void)database.resolveOperation(texture.path, texture.operation);
            (void)database.resolveShift(texture.path, texture.shift);
            (void)database.getReplacement(Vosk::ReplacementDatabase::stringToHash(texture.hashes.vosk));
            (void)Vosk::ReplacementDatabase::removeKnownExtension(texture.path);
        }
        nlohmann::json written;
        Vosk::to_json(written, database);
        (void)written.dump();
    } catch (const nlohmann::json::exception&) {
        // The pack loader reports these.
    }
    return 0;
}
