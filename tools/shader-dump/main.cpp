// shader-dump: writes every built-in shader program stored in the program to a folder, one
// "<name>.spv" file per SPIR-V module, and lists them with their sizes (usage: helpText below,
// what --help prints).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "vosk/shaders/shader_programs.h"

namespace {

const char usageText[] = "usage: shader-dump FOLDER\n";

const char helpText[] = "Writes every built-in shader program embedded in the program to FOLDER (made if missing),\n"
                        "one NAME.spv file per SPIR-V module, and prints a line per program: name, entry point\n"
                        "and size in bytes.\n"
                        "  -h, --help   print this text\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usageText, stdout);
        std::fputs(helpText, stdout);
        return 0;
    }
    // A leading dash is refused so that a mistyped flag does not become a folder name.
    // Command-line errors return 2, failures while writing return 1.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usageText, stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    // With the error_code overload a failure is reported below instead of thrown, and a folder
    // that exists already is no error.
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "shader-dump: cannot create folder '%s'\n", argv[1]);
        return 1;
    }
    for (uint32_t i = 0; i < Vosk::shaderProgramCount(); i++) {
        const Vosk::ShaderProgram& program = Vosk::shaderProgram(Vosk::ShaderProgramId(i));
        // Appending the suffix to the string keeps a name with a dot whole. Programs must have
        // distinct names, since trunc lets a later one overwrite the earlier file.
        const std::filesystem::path path = folder / (std::string(program.name) + ".spv");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(program.spirv), std::streamsize(program.spirvSize));
        out.close();
        // Closing first flushes the buffer, so a full disk shows up in this test too. The first
        // failure ends the run and leaves the files written before it in place.
        if (!out) {
            std::fprintf(stderr, "shader-dump: cannot write '%s'\n", path.string().c_str());
            return 1;
        }
        std::printf("%s %s %llu\n", program.name, program.entryPoint, static_cast<unsigned long long>(program.spirvSize));
    }
    return 0;
}
