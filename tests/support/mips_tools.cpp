/*
 * Turns MIPS code into checkable text for tests: it writes words out as big-endian files, runs
 * mips-linux-gnu-objdump and parses its listing into address, word and instruction records. The
 * two public disassembly functions differ only in the options they choose; both go through
 * objdump, which throws on a non-zero status and otherwise passes the captured output to
 * parse_objdump. No state is kept between calls, but scratch_dir empties the named folder, so it
 * has to be called before any file is put there.
 */
#include "mips_tools.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testtools {

std::filesystem::path scratch_dir(const std::string& name) {
    auto dir = std::filesystem::path(ZEPHRO_BINARY_DIR) / "test_scratch" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Standard error is not captured. When popen fails the result is -1 and `out` keeps its old value.
int run(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[1 << 16];
    size_t n;
    // The pipe is drained to its end before pclose, which waits for the command to finish; closing
    // early could break off a command still writing.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    int status = pclose(pipe);
    if (out)
        *out = std::move(text);
    return status;
}

void write_be_words(const std::filesystem::path& path, const std::vector<uint32_t>& words) {
    std::string bytes;
    bytes.reserve(words.size() * 4);
    for (uint32_t w : words) {
        // The casts keep the low eight bits, so 0x3C088000 is written as 3C 08 80 00 on any host.
        bytes.push_back(static_cast<char>(w >> 24));
        bytes.push_back(static_cast<char>(w >> 16));
        bytes.push_back(static_cast<char>(w >> 8));
        bytes.push_back(static_cast<char>(w));
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::vector<ObjdumpLine> parse_objdump(const std::string& text) {
    std::vector<ObjdumpLine> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // "    80000000:\t44400000 \tcfc1\tzero,c1_fir"
        auto colon = line.find(":\t");
        // Headings, symbol labels and blank lines lack the colon and tab of an instruction line
        // and are dropped here.
        if (colon == std::string::npos)
            continue;
        auto first = line.find_first_not_of(' ');
        if (first >= colon)
            continue;
        ObjdumpLine l;
        try {
            l.address = std::stoull(line.substr(first, colon - first), nullptr, 16);
        } catch (...) {
            continue;
        }
        std::string rest = line.substr(colon + 2);
        auto tab = rest.find('\t');
        if (tab == std::string::npos)
            continue;
        l.word = static_cast<uint32_t>(std::stoul(rest.substr(0, tab), nullptr, 16));
        std::string insn = rest.substr(tab + 1);
        for (char& c : insn) {
            if (c == '\t')
                c = ' ';
        }
        while (!insn.empty() && insn.back() == ' ')
            insn.pop_back();
        // "beq a0,a1,130 <L1>": a target shown with its symbol becomes the plain address.
        if (!insn.empty() && insn.back() == '>') {
            auto open = insn.rfind(" <");
            // The search starts just before " <" so that this space is not taken for the
            // separator. In the example it finds the comma after a1, and the text becomes "beq
            // a0,a1,0x130".
            auto start = insn.find_last_of(", ", open - 1);
            if (open != std::string::npos && start != std::string::npos) {
                insn = insn.substr(0, start + 1) + "0x" + insn.substr(start + 1, open - start - 1);
            }
        }
        l.text = insn;
        lines.push_back(std::move(l));
    }
    return lines;
}

std::vector<ObjdumpLine> objdump(const std::string& args) {
    std::string out;
    // Without -z objdump shortens runs of zero words to "...", and nops would be missing from the
    // result.
    int status = run("mips-linux-gnu-objdump -z -M no-aliases " + args, &out);
    if (status != 0)
        throw std::runtime_error("objdump failed: " + args);
    return parse_objdump(out);
}

} // namespace

std::vector<ObjdumpLine> objdump_binary(const std::filesystem::path& path, uint32_t vma) {
    char vma_text[32];
    snprintf(vma_text, sizeof(vma_text), "0x%08X", vma);
    // A raw file has no header, so the processor, byte order and start address must all be given,
    // and -D is needed because nothing marks its data as code.
    return objdump(std::string("-D -b binary -m mips:4300 -EB --adjust-vma=") + vma_text + " '" + path.string() + "'");
}

std::vector<ObjdumpLine> objdump_object(const std::filesystem::path& path) {
    return objdump("-d -m mips:4300 -M gpr-names=32 '" + path.string() + "'");
}

} // namespace testtools
