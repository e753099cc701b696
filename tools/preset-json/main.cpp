// preset-json: reads a preset of one kind and prints the JSON its writer produces (usage and
// flags: helpText below, what --help prints).
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "vosk/tools/presets.h"

namespace {

const char usageText[] = "usage: preset-json drawcall|material|lights|scene FILE [--key-bytes OUT]\n";

const char helpText[] = "Reads FILE as a preset of the given kind (draw call, material, lights or scene) and prints\n"
                        "the JSON its writer produces.\n"
                        "  --key-bytes OUT  for a draw-call preset: write the key's 88-byte hash string to OUT and\n"
                        "                   print its XXH3\n"
                        "  -h, --help       print this text\n";

} // namespace

int main(int argc, char** argv) {
    // Help is recognised only as the sole argument.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usageText, stdout);
        std::fputs(helpText, stdout);
        return 0;
    }
    // Arguments are positional: argc 3 is kind and FILE, argc 5 adds the flag and OUT. The flag
    // must therefore follow FILE, and later code can take argc == 5 to mean that --key-bytes was
    // given.
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--key-bytes")) {
        std::fputs(usageText, stderr);
        return 2;
    }
    std::string kind = argv[1];
    std::unique_ptr<Vosk::PresetBase> preset;
    // A non-owning view of the same object as preset, kept because the key is reached through the
    // derived type. It stays null for the other kinds.
    Vosk::PresetDrawCall* drawCall = nullptr;
    if (kind == "drawcall") {
        auto p = std::make_unique<Vosk::PresetDrawCall>();
        // Read before the move, which empties p. Moving hands over ownership without relocating
        // the object, so the pointer stays valid as long as preset lives.
        drawCall = p.get();
        preset = std::move(p);
    } else if (kind == "material") {
        preset = std::make_unique<Vosk::PresetMaterial>();
    } else if (kind == "lights") {
        preset = std::make_unique<Vosk::PresetLights>();
    } else if (kind == "scene") {
        preset = std::make_unique<Vosk::PresetScene>();
    } else {
        std::fprintf(stderr, "preset-json: unknown preset kind '%s'\n", kind.c_str());
        return 2;
    }
    // Checked before FILE is opened; it is what makes the drawCall dereferences at the end valid.
    if (argc == 5 && drawCall == nullptr) {
        std::fprintf(stderr, "preset-json: --key-bytes needs a drawcall preset\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "preset-json: cannot open '%s'\n", argv[2]);
        return 1;
    }
    nlohmann::json out;
    // Syntax errors from parse and JSON type errors thrown while reading or writing the preset
    // both end in the catch below. A false return from readJson is the separate case of a missing
    // key.
    try {
        nlohmann::json doc = nlohmann::json::parse(in);
        if (!preset->readJson(doc)) {
            std::fprintf(stderr, "preset-json: '%s' is not a %s preset (a required key is missing)\n", argv[2], kind.c_str());
            return 1;
        }
        preset->writeJson(out);
    } catch (const nlohmann::json::exception& e) {
        std::fprintf(stderr, "preset-json: %s: %s\n", argv[2], e.what());
        return 1;
    }
    // Printed before the key file is written, so the JSON is already out when writing OUT fails
    // with status 1.
    std::cout << out.dump(4) << "\n";
    if (argc == 5) {
        auto bytes = drawCall->key.hashString();
        std::ofstream keyFile(argv[4], std::ios::binary | std::ios::trunc);
        keyFile.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so the test below also catches errors that appear
        // only then, such as a full disk.
        keyFile.close();
        if (!keyFile) {
            std::fprintf(stderr, "preset-json: cannot write '%s'\n", argv[4]);
            return 1;
        }
        std::printf("XXH3 %016" PRIx64 "\n", drawCall->key.hash());
    }
    return 0;
}
