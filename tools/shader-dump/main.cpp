// shader-dump: writes every built-in shader program stored in the program to a folder, one
// "<name>.spv" file per SPIR-V module, and lists them with their sizes.
//
//   shader-dump FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "vosk/shaders/shader_programs.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: shader-dump FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "shader-dump: cannot create folder '%s'\n", argv[1]);
        return 1;
    }
    for (uint32_t i = 0; i < Vosk::shaderProgramCount(); i++) {
        const Vosk::ShaderProgram& program = Vosk::shaderProgram(Vosk::ShaderProgramId(i));
        const std::filesystem::path path = folder / (std::string(program.name) + ".spv");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(program.spirv), std::streamsize(program.spirvSize));
        out.close();
        if (!out) {
            std::fprintf(stderr, "shader-dump: cannot write '%s'\n", path.string().c_str());
            return 1;
        }
        std::printf("%s %s %llu\n", program.name, program.entryPoint, static_cast<unsigned long long>(program.spirvSize));
    }
    return 0;
}
