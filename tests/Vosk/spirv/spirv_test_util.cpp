/*
 * Gives the tests a way to build, check and inspect SPIR-V modules without relying on the
 * specializer itself. Text or words are written to uniquely named scratch files, an external tool
 * is run on them through the shell, and its combined output comes back as a ToolResult. The parse
 * and specialize wrappers capture standard error around one specializer call, so a test can check
 * the message along with the result. The instruction finders work directly on the word stream
 * through a shared walker and need no tool.
 */
#include "spirv_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace spirv_test {

namespace {

// The process id in the name keeps test programs running at the same time out of each other's
// folder. The static initialiser creates the folder once, on first use.
std::filesystem::path scratchDirectory() {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("vosk_spirv_tests_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

// Removes the scratch folder when the test program ends.
class ScratchCleanup : public testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports a failure through its argument instead of throwing, so a
        // file that can't be deleted doesn't disturb the end of the run.
        std::filesystem::remove_all(scratchDirectory(), ignored);
    }
};
// Registration happens during static initialisation, before the tests run, and googletest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] testing::Environment* const scratchCleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

std::filesystem::path scratchFile(const std::string& extension) {
    // The shared counter makes each name unique within the process, whatever the extension:
    // f0.spvasm, f1.spv, f2.log.
    static std::atomic<int> counter{0};
    return scratchDirectory() / ("f" + std::to_string(counter++) + extension);
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::string text = readText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void writeBytes(const std::filesystem::path& path, const void* data, size_t size) {
    // The stream closes when the function returns, so a tool started afterwards sees the whole
    // file.
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

// Runs a command with stdout and stderr collected.
ToolResult run(const std::string& command) {
    auto log = scratchFile(".log");
    // The order of the redirections matters: stdout goes to the log first, then stderr joins it.
    // The quotes keep a path with spaces in one piece.
    int status = std::system((command + " > '" + log.string() + "' 2>&1").c_str());
    // The log has to be read before it is removed on the next line.
    ToolResult result{status == 0, readText(log)};
    std::filesystem::remove(log);
    return result;
}

} // namespace

std::vector<uint8_t> toBytes(const std::vector<uint32_t>& words) {
    // Four bytes per word, copied in the host's byte order; toWords does the reverse.
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes) {
    // Division rounds down, so a trailing partial word is dropped: 10 bytes give 2 words.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::vector<uint32_t> assemble(const std::string& text) {
    auto source = scratchFile(".spvasm");
    auto binary = scratchFile(".spv");
    writeBytes(source, text.data(), text.size());
    ToolResult result = run(std::string(VOSK_SPIRV_AS) + " --target-env vulkan1.1 --preserve-numeric-ids -o '" + binary.string() +
                            "' '" + source.string() + "'");
    // EXPECT records the failure but carries on, so the scratch files are still removed. If no
    // binary was written, the caller gets an empty vector.
    EXPECT_TRUE(result.ok) << result.output << "\n" << text;
    std::vector<uint32_t> words = toWords(readBytes(binary));
    std::filesystem::remove(source);
    std::filesystem::remove(binary);
    return words;
}

std::vector<uint32_t> loadModule(const std::string& name) {
    auto bytes = readBytes(std::filesystem::path(VOSK_SPIRV_SHADER_DIR) / (name + ".spv"));
    // A file that can't be opened reads as empty, so this also catches a missing module.
    EXPECT_FALSE(bytes.empty()) << name;
    return toWords(bytes);
}

// A rejected module is not a test failure here; the caller decides what the verdict means.
ToolResult validate(const std::vector<uint8_t>& bytes) {
    auto binary = scratchFile(".spv");
    writeBytes(binary, bytes.data(), bytes.size());
    ToolResult result = run(std::string(VOSK_SPIRV_VAL) + " --target-env vulkan1.1 '" + binary.string() + "'");
    std::filesystem::remove(binary);
    return result;
}

std::string disassemble(const std::vector<uint8_t>& bytes, bool rawIds) {
    auto binary = scratchFile(".spv");
    writeBytes(binary, bytes.data(), bytes.size());
    ToolResult result = run(std::string(VOSK_SPIRV_DIS) + (rawIds ? " --raw-id" : "") + " --no-header '" + binary.string() + "'");
    EXPECT_TRUE(result.ok) << result.output;
    std::filesystem::remove(binary);
    return result.output;
}

size_t countLines(const std::string& disassembly, const std::string& needle) {
    size_t count = 0;
    std::istringstream lines(disassembly);
    for (std::string line; std::getline(lines, line);) {
        // A line counts once however often it contains the needle, and the match is a plain
        // substring: "OpSpecConstant" also counts OpSpecConstantOp lines.
        if (line.find(needle) != std::string::npos) {
            count++;
        }
    }
    return count;
}

Outcome parse(Vosk::SpirvSpecializer& specializer, const std::vector<uint32_t>& words) {
    // googletest allows one stderr capture at a time, so each capture must be closed by
    // GetCapturedStderr before another starts.
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.ok = specializer.parse(words.data(), words.size() * 4);
    outcome.message = testing::internal::GetCapturedStderr();
    return outcome;
}

Outcome specialize(const Vosk::SpirvSpecializer& specializer, const std::vector<Vosk::SpecConstant>& constants, bool optimize) {
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.ok =
        Vosk::SpirvSpecializer::specialize(specializer, constants.data(), uint32_t(constants.size()), outcome.bytes, optimize);
    outcome.message = testing::internal::GetCapturedStderr();
    return outcome;
}

Outcome specializeModule(const std::vector<uint32_t>& words, const std::vector<Vosk::SpecConstant>& constants, bool optimize) {
    Vosk::SpirvSpecializer specializer;
    Outcome parsed = parse(specializer, words);
    EXPECT_TRUE(parsed.ok) << parsed.message;
    // Stops before specialising a module that did not parse; the caller gets the parse message and
    // empty bytes.
    if (!parsed.ok) {
        return parsed;
    }
    return specialize(specializer, constants, optimize);
}

} // namespace spirv_test

namespace spirv_test {

std::string fragmentModule(const std::string& decorations, const std::string& globals, const std::string& body,
                           const std::string& capabilities) {
    // The pieces follow the section order SPIR-V demands: capabilities, memory model, entry point,
    // execution mode, debug names, decorations, types and globals, then functions. Each inserted
    // string must end its last line with a newline, or it runs into the next instruction.
    return "OpCapability Shader\n" + capabilities +
           "OpMemoryModel Logical GLSL450\n"
           "OpEntryPoint Fragment %main \"main\" %out\n"
           "OpExecutionMode %main OriginUpperLeft\n"
           "OpSource GLSL 450\n"
           "OpName %main \"main\"\n"
           "OpName %out \"out\"\n"
           "OpDecorate %out Location 0\n" +
           decorations +
           "%void = OpTypeVoid\n"
           "%fn = OpTypeFunction %void\n"
           "%bool = OpTypeBool\n"
           "%uint = OpTypeInt 32 0\n"
           "%int = OpTypeInt 32 1\n"
           "%float = OpTypeFloat 32\n"
           "%ptr_out = OpTypePointer Output %float\n"
           "%out = OpVariable %ptr_out Output\n" +
           globals +
           "%main = OpFunction %void None %fn\n"
           "%entry = OpLabel\n" +
           body + "OpFunctionEnd\n";
}

namespace {

// Calls f(position, opcode) for every instruction; stops at a malformed word count.
template <class F>
void walk(const std::vector<uint32_t>& words, F&& f) {
    // The first five words are the module header, so instructions start at index 5.
    size_t position = 5;
    while (position < words.size()) {
        // The high half of an instruction's first word is its length in words, the low half its
        // opcode. A length of 0 would never advance the loop.
        const uint32_t wc = words[position] >> 16;
        if (wc == 0) {
            return;
        }
        f(position, words[position] & 0xFFFFu);
        position += wc;
    }
}

} // namespace

std::vector<size_t> findInstructions(const std::vector<uint32_t>& words, uint32_t opcode) {
    std::vector<size_t> found;
    walk(words, [&](size_t position, uint32_t op) {
        if (op == opcode) {
            found.push_back(position);
        }
    });
    return found;
}

size_t findDefinition(const std::vector<uint32_t>& words, uint32_t id) {
    size_t found = 0;
    walk(words, [&](size_t position, uint32_t op) {
        const uint32_t wc = words[position] >> 16;
        // Only the constants, labels, phis and integer operations the fixtures look up.
        const bool typed = op == 41 || op == 42 || op == 43 || op == 50 || op == 245 || (op >= 124 && op <= 200);
        const bool untyped = op == 248;
        if (!typed && !untyped) {
            return;
        }
        // The result id follows the result type when there is one. An OpConstant at word 40 has
        // its type at 41 and its id at 42; an OpLabel has its id right after the first word.
        const size_t at = position + (typed ? 2 : 1);
        // Keeps the first match. Zero can mean "not found" because no instruction starts before
        // word 5.
        if (found == 0 && at < position + wc && words[at] == id) {
            found = position;
        }
    });
    return found;
}

} // namespace spirv_test
