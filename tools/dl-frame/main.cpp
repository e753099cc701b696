// dl-frame: runs an HLE display list or a raw RDP stream through the display-list state to
// full sync and prints the completed workload as JSON.
//
//   dl-frame [--memory BYTES] --load ADDRESS=FILE... (--family NAME | --ucode TEXT,DATA)
//            (--address ADDRESS | --rdp START,END) [--developer] [--vi R1,...,R14]
//            [--render-to-ram] [--dump ADDRESS,SIZE=FILE...]
//   dl-frame --fuzz SEED --budget SECONDS
//
// --vi gives the fourteen VI registers (status, origin, width, intr, current line, timing,
// vsync, hsync, leap, hstart, vstart, vburst, xscale, yscale) of one screen update after the
// list; the screen update's decisions are printed under "screen".
//
// Files hold bytes in the console's order; they are stored into guest memory (32-bit words in
// host order) at the given physical addresses. Rendering to RAM stays off unless
// --render-to-ram is given: then the frame's framebuffer pairs are drawn on the first Vulkan
// device and written back into guest memory. --dump writes guest bytes after the run, in the
// console's order, to a file. Without a full sync the workload being filled is printed. The fuzz mode runs seeded random lists
// and raw streams for the time budget; guest memory is followed by an inaccessible guard region.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <platform/memory.h>

#include "glisk/render_interface.h"
#include "vosk/core/dl_trace.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"
#include "vosk/core/workload_json.h"
#include "vosk/frame/display_list_gpu.h"

namespace {

// Two slots that alternate; the last handed-over slot is kept for printing.
class CapturingQueue : public Vosk::WorkloadQueue {
public:
    Vosk::Workload& writeSlot() override { return slots[cursor]; }
    std::uint32_t writeCursor() const override { return cursor; }
    void advanceWriteCursor() override {
        // Must come before the cursor flips, or it would point at the slot about to be filled.
        // After the first hand-over completed is slot 0 and the cursor 1, after the second it is
        // slot 1 and the cursor 0, so the finished workload is never the one being written.
        completed = &slots[cursor];
        cursor ^= 1;
    }
    Vosk::Workload slots[2];
    std::uint32_t cursor = 0;
    // Null until the first hand-over, which is how Frame::result tells that no workload was
    // completed.
    Vosk::Workload* completed = nullptr;
};

struct Load {
    std::uint32_t address = 0;
    std::string path;
};

struct Dump {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::string path;
};

struct Options {
    bool renderToRAM = false;
    std::vector<Dump> dumps;
    std::uint32_t memory = 8u << 20;
    std::vector<Load> loads;
    std::string family;
    // Set only when --ucode has parsed, so it also says that ucodeText and ucodeData are valid.
    bool detect = false;
    std::uint32_t ucodeText = 0, ucodeData = 0;
    bool rdp = false;
    // address serves both modes: the display list's start, or the start of the raw stream when rdp
    // is set. If --address and --rdp are both given, the later one on the command line decides it.
    // rdpEnd is the address just past the stream.
    std::uint32_t address = 0, rdpEnd = 0;
    bool developer = false;
    bool withVI = false;
    Vosk::VI vi;
    bool fuzz = false;
    std::uint64_t seed = 0;
    double budget = 1.0;
    bool help = false;
};

// Base 0 lets strtoull choose the base from the prefix: "0x10" is 16, "10" is ten, and a leading
// zero alone means octal, so "010" is 8. The whole text must be used up, which refuses "" and
// "12x". Range checks are left to the callers.
bool parseNumber(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 0);
    return end != text && end != nullptr && *end == '\0';
}

// Splits at the first separator, so "0x1000,0x20" gives 4096 and 32, while a second comma makes
// the second number fail. a and b are written only once both halves have parsed and fit in 32
// bits; on failure they keep their old values.
bool parsePair(const std::string& text, char separator, std::uint32_t& a, std::uint32_t& b) {
    auto at = text.find(separator);
    std::uint64_t x, y;
    if (at == std::string::npos || !parseNumber(text.substr(0, at).c_str(), x) || !parseNumber(text.substr(at + 1).c_str(), y) ||
        x > 0xFFFFFFFFull || y > 0xFFFFFFFFull) {
        return false;
    }
    a = static_cast<std::uint32_t>(x);
    b = static_cast<std::uint32_t>(y);
    return true;
}

const char usageText[] = "usage: dl-frame [--memory BYTES] --load ADDRESS=FILE... (--family NAME | --ucode TEXT,DATA)\n"
                         "                (--address ADDRESS | --rdp START,END) [--developer] [--vi R1,...,R14]\n"
                         "                [--render-to-ram] [--dump ADDRESS,SIZE=FILE...]\n"
                         "       dl-frame --fuzz SEED --budget SECONDS\n";

const char helpText[] = "Runs an HLE display list or a raw RDP stream through the display-list state to full sync and\n"
                        "prints the completed workload as JSON (without a full sync, the workload being filled), with the\n"
                        "interrupts raised and the walk's last fault.\n"
                        "\n"
                        "Numbers may be decimal or 0x hexadecimal. Files hold bytes in the console's order.\n"
                        "  --memory BYTES            size of guest memory, 4096 to 64 MiB (default 8 MiB); an inaccessible\n"
                        "                            guard region follows it\n"
                        "  --load ADDRESS=FILE       store FILE into guest memory at that physical address (repeatable)\n"
                        "  --family NAME             the microcode family of the list (as dl-trace names them)\n"
                        "  --ucode TEXT,DATA         detect the microcode from its text and data addresses instead\n"
                        "  --address ADDRESS         run the display list at ADDRESS\n"
                        "  --rdp START,END           run the raw RDP stream between START and END instead\n"
                        "  --developer               run with the renderer's developer mode on\n"
                        "  --vi R1,...,R14           after the list, one screen update with these fourteen VI registers\n"
                        "                            (status, origin, width, intr, current line, timing, vsync, hsync, leap,\n"
                        "                            hstart, vstart, vburst, xscale, yscale); its decisions are printed\n"
                        "                            under \"screen\"\n"
                        "  --render-to-ram           draw the frame's framebuffer pairs on the first Vulkan device and write\n"
                        "                            them back into guest memory (off by default)\n"
                        "  --dump ADDRESS,SIZE=FILE  after the run, write SIZE guest bytes from ADDRESS to FILE in the\n"
                        "                            console's order (repeatable)\n"
                        "  --fuzz SEED               run seeded random lists and raw streams (seeds SEED, SEED+1, ...)\n"
                        "  --budget SECONDS          how long the fuzz mode runs (default 1)\n"
                        "  -h, --help                print this text\n";

int usage() {
    // Goes to stderr, since stdout carries the JSON result. The status 2 marks a bad command line,
    // where failures during a run give 1.
    std::fputs(usageText, stderr);
    return 2;
}

// Each branch that takes a value tests more before it steps i, so argv is never read past its end.
// When a number in a condition fails its check, arg matches none of the later branches and ends at
// the last else, which refuses the command line.
bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool more = i + 1 < argc;
        std::uint64_t v = 0;
        if (arg == "--help" || arg == "-h") {
            // Stops at once, so arguments after --help are not checked.
            o.help = true;
            return true;
        } else if (arg == "--memory" && more && parseNumber(argv[++i], v) && v >= 4096 && v <= (64u << 20)) {
            // Rounds down to a multiple of 8, so 4111 becomes 4104. Guest bytes are reached at
            // address ^ 3, and whole words up to the end of memory keep that inside it.
            o.memory = static_cast<std::uint32_t>(v) & ~7u;
        } else if (arg == "--load" && more) {
            std::string text = argv[++i];
            // The first '=' ends the address, so the file name may contain more of them.
            auto at = text.find('=');
            if (at == std::string::npos || !parseNumber(text.substr(0, at).c_str(), v) || v > 0xFFFFFFFFull) {
                return false;
            }
            o.loads.push_back({static_cast<std::uint32_t>(v), text.substr(at + 1)});
        } else if (arg == "--family" && more) {
            o.family = argv[++i];
        } else if (arg == "--ucode" && more) {
            o.detect = parsePair(argv[++i], ',', o.ucodeText, o.ucodeData);
            if (!o.detect)
                return false;
        } else if (arg == "--address" && more && parseNumber(argv[++i], v) && v <= 0xFFFFFFFFull) {
            o.address = static_cast<std::uint32_t>(v);
        } else if (arg == "--rdp" && more) {
            o.rdp = parsePair(argv[++i], ',', o.address, o.rdpEnd);
            if (!o.rdp)
                return false;
        } else if (arg == "--render-to-ram") {
            o.renderToRAM = true;
        } else if (arg == "--dump" && more) {
            std::string text = argv[++i];
            auto eq = text.find('=');
            Dump d;
            // An empty file name is refused here, before the run, because the file itself is
            // opened only after the list has been processed.
            if (eq == std::string::npos || eq + 1 == text.size() || !parsePair(text.substr(0, eq), ',', d.address, d.size)) {
                return false;
            }
            d.path = text.substr(eq + 1);
            o.dumps.push_back(d);
        } else if (arg == "--developer") {
            o.developer = true;
        } else if (arg == "--vi" && more) {
            std::string text = argv[++i];
            // Writes the registers through one pointer, which requires VI to hold them as fourteen
            // consecutive 32-bit fields starting with status, in the order the usage text lists
            // them. Reordering those fields would put values in the wrong registers without any
            // error.
            std::uint32_t* fields = &o.vi.status;
            std::size_t at = 0;
            for (int f = 0; f < 14; f++) {
                std::size_t comma = text.find(',', at);
                std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                if (!parseNumber(item.c_str(), v) || v > 0xFFFFFFFFull || (f < 13 && comma == std::string::npos)) {
                    return false;
                }
                fields[f] = static_cast<std::uint32_t>(v);
                // After the last item comma can be npos and the sum wraps to 0, which does no harm
                // because at is not used again.
                at = comma + 1;
            }
            o.withVI = true;
        } else if (arg == "--fuzz" && more && parseNumber(argv[++i], v)) {
            o.fuzz = true;
            o.seed = v;
        } else if (arg == "--budget" && more) {
            o.budget = std::strtod(argv[++i], nullptr);
        } else {
            return false;
        }
    }
    return true;
}

// Guest memory followed by an inaccessible guard region.
struct GuestMemory {
    // Reserves 1 MiB more than the guest memory for the guard: 8 MiB of memory takes 9 MiB of
    // address space. The reservation can fail, so valid() must be checked before data() is used,
    // as both callers do.
    explicit GuestMemory(std::uint32_t size) : size(size), reservation(std::size_t(size) + (1u << 20), size) {}
    std::uint32_t size;
    platform::Reservation reservation;
    std::uint8_t* data() const { return reservation.base(); }
    bool store(std::uint32_t address, const std::vector<unsigned char>& bytes) {
        // Testing address first keeps size - address from wrapping, and subtracting avoids a sum
        // that could overflow. With size 0x1000, four bytes at 0xFFE are refused because only two
        // fit. Nothing is written on failure.
        if (address > size || bytes.size() > size - address) {
            return false;
        }
        for (std::size_t i = 0; i < bytes.size(); i++) {
            // Flipping the low two address bits reverses the bytes inside each 32-bit word: file
            // bytes 12 34 56 78 end up as 78 56 34 12, which a little-endian host reads as
            // 0x12345678. It works byte by byte, so neither the address nor the length has to be a
            // multiple of four.
            data()[(address + i) ^ 3] = bytes[i];
        }
        return true;
    }
};

// Has a single slot that is written again for every present. Nothing is shown on a screen; only
// the count matters, from which main reports whether the screen update queued a present.
class CountingPresents : public Vosk::PresentQueue {
public:
    Vosk::PresentSlot& writeSlot() override { return slot; }
    void advanceWriteCursor() override { queued++; }
    Vosk::PresentSlot slot;
    std::uint32_t queued = 0;
};

// Ties a State to the queues, the frame services and the interrupt word it reports to. State is
// given the addresses of this object's own members and of the guest memory, so a Frame must stay
// where it was built and the memory must outlive it.
struct Frame {
    Frame(GuestMemory& memory) : state(memory.data(), memory.size) {
        state.setWorkloadQueue(&queue);
        state.setPresentQueue(&presents);
        state.setFrameServices(&services);
        state.setInterrupts(&miInterrupt, nullptr, nullptr);
        // Off until main has a working GPU object; only then does main turn it on.
        state.config.emulatorConfig.framebufferRenderToRAM = false;
    }
    Vosk::Interpreter interpreter;
    Vosk::State state;
    CapturingQueue queue;
    CountingPresents presents;
    Vosk::OfflineFrameServices services;
    std::uint32_t miInterrupt = 0;

    // Returns false for a name that parseFamilyName doesn't know, and leaves the interpreter as it
    // was.
    bool selectFamily(const std::string& name) {
        Vosk::GBIFamily family;
        if (!Vosk::parseFamilyName(name, family)) {
            return false;
        }
        interpreter.selectFamily(state, family);
        return true;
    }
    void runList(std::uint32_t address) { interpreter.processDisplayListsAt(state, address); }
    void runStream(GuestMemory& memory, std::uint32_t start, std::uint32_t end) {
        // An empty, reversed or too long range is skipped without a message. The fuzz mode relies
        // on this when its random cut falls on the very start and the first part is empty.
        if (start >= end || end > memory.size) {
            return;
        }
        interpreter.processRDPLists(state, start, memory.data() + start, memory.data() + end);
    }
    // Falls back to the slot still being filled when no full sync has handed one over, so a list
    // that stops early can be looked at too.
    const Vosk::Workload& result() { return queue.completed != nullptr ? *queue.completed : queue.writeSlot(); }
};

// Fuzz --------------------------------------------------------------------------------------------

void putWord(GuestMemory& m, std::uint32_t address, std::uint32_t value) { std::memcpy(m.data() + address, &value, 4); }

std::uint32_t randomAddress(std::mt19937& rng, std::uint32_t size) {
    switch (rng() % 4) {
    case 0: return rng(); // anywhere, usually outside memory
    case 1: return (rng() % size) & ~7u;
    // Half of the draws land on multiples of 8 from 0x100000 to 0x2FFFF8. That range begins with
    // the block fuzz fills with random words and also takes in the place of the raw stream, so
    // many pointers lead to data instead of failing at once.
    default: return 0x100000u + (rng() % 0x40000u) * 8u;
    }
}

// A random F3DEX2 list at 0x1000 with plausible commands and random arguments.
void writeRandomList(GuestMemory& m, std::mt19937& rng) {
    static const std::uint8_t opcodes[] = {0x01, 0x05, 0x06, 0x07, 0x02, 0xDA, 0xD8, 0xD9, 0xDB, 0xDC, 0xE2, 0xE3, 0xE4, 0xE5,
                                           0xE6, 0xE7, 0xE8, 0xED, 0xEE, 0xEF, 0xF0, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
                                           0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x04, 0xD7, 0xE1, 0xF1, 0xE9, 0x03};
    std::uint32_t at = 0x1000;
    // 16 to 415 commands of 8 bytes. With the closing 16 bytes the list ends at 0x1D08 at the
    // latest, far below the random data at 0x100000.
    std::uint32_t count = 16 + rng() % 400;
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint8_t op = opcodes[rng() % sizeof opcodes];
        std::uint32_t w0 = (static_cast<std::uint32_t>(op) << 24) | (rng() & 0xFFFFFF);
        std::uint32_t w1 = rng();
        // These commands take an address in their second word. A plain random value would nearly
        // always lie outside memory, so they use the mixed choice of randomAddress.
        if (op == 0x01 || op == 0xDA || op == 0xFD || op == 0xFF || op == 0xFE || op == 0xDC) {
            w1 = randomAddress(rng, m.size);
        }
        if (op == 0x05 || op == 0x06) {
            // F3DEX2 triangles store each vertex index doubled, one per byte. Indices 5, 10 and 63
            // under opcode 0x05 give 0x050A147E. Fully random bytes would mostly be out of range
            // and never get as far as drawing.
            w0 = (static_cast<std::uint32_t>(op) << 24) | ((rng() % 64) * 2 << 16) | ((rng() % 64) * 2 << 8) | ((rng() % 64) * 2);
        }
        putWord(m, at, w0);
        putWord(m, at + 4, w1);
        at += 8;
    }
    // The list always closes with two fixed commands, the F3DEX2 full sync (0xE9) and the end of
    // the display list (0xDF), so a walk that gets this far completes a workload and stops.
    putWord(m, at, 0xE9000000u);
    putWord(m, at + 4, 0);
    putWord(m, at + 8, 0xDF000000u);
    putWord(m, at + 12, 0);
}

void writeRandomStream(GuestMemory& m, std::mt19937& rng, std::uint32_t start, std::uint32_t words) {
    for (std::uint32_t i = 0; i < words; i += 2) {
        // A third of the opcodes fall in 0x08 to 0x0F, the RDP triangles, the rest in 0x24 to
        // 0x3F. An opcode goes into every second word even where a longer command will take that
        // word as its data, so command boundaries shift about.
        std::uint32_t op = rng() % 3 == 0 ? 0x08 + rng() % 8 : 0x24 + rng() % 0x1C;
        putWord(m, start + i * 4, (op << 24) | (rng() & 0xFFFFFF));
        putWord(m, start + i * 4 + 4, rng());
    }
}

void fillRandom(GuestMemory& m, std::mt19937& rng, std::uint32_t start, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; i += 4) {
        putWord(m, start + i, rng());
    }
}

// Checks no results: a failure shows as a crash, for instance when an access runs into the guard
// region. The memory is always 8 MiB, whatever --memory says, because the lists and streams use
// fixed addresses up to about 3 MiB.
int fuzz(const Options& o) {
    GuestMemory memory(8u << 20);
    if (!memory.reservation.valid()) {
        std::fprintf(stderr, "dl-frame: cannot reserve guest memory\n");
        return 1;
    }
    // A steady clock is not moved by changes to the system time. The budget is tested only between
    // rounds, so the last round may run past it.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.budget);
    std::uint64_t lists = 0, streams = 0;
    std::uint64_t seed = o.seed;
    static const char* families[] = {"F3DEX2", "F3DEX", "F3D", "S2DEX2", "L3DEX2", "F3DZEX2"};
    while (std::chrono::steady_clock::now() < until) {
        // Everything random in a round comes from this one generator, so a round's seed fixes its
        // list, family and stream. The guest memory is not cleared in between, and bytes outside
        // the rewritten areas carry over from earlier rounds.
        std::mt19937 rng(static_cast<std::uint32_t>(seed++));
        Frame frame(memory);
        frame.state.config.userConfig.developerMode = rng() % 2 == 0;
        // Random lists can branch back into themselves and never reach their end, so this bound is
        // what makes each walk finish.
        frame.state.walk.maxCommandsPerWalk = 20000;
        fillRandom(memory, rng, 0x100000, 0x40000);
        writeRandomList(memory, rng);
        // The list is written for F3DEX2 but may run under any of the six families, which then
        // read the same words as other commands.
        frame.selectFamily(families[rng() % 6]);
        // The same list runs three times on one Frame, so the later runs start from the state the
        // earlier ones left.
        for (int f = 0; f < 3; f++) {
            frame.runList(0x1000);
            lists++;
        }
        std::uint32_t start = 0x200000 + (rng() % 64) * 8;
        std::uint32_t words = 2 + rng() % 600;
        writeRandomStream(memory, rng, start, words);
        // Cut the stream at arbitrary byte boundaries to exercise the carried commands.
        std::uint32_t end = start + words * 4;
        // Lies anywhere from the first byte to the last, so it can split a command or even a word.
        // The two runs below share one State, and the second has to pick up where the first
        // stopped.
        std::uint32_t cut = start + rng() % (words * 4);
        frame.runStream(memory, start, cut);
        frame.runStream(memory, cut, end);
        // A random stream may hold no full sync of its own, so the frame is closed by hand.
        frame.state.fullSync();
        streams++;
    }
    // Both printed seeds are included in the range: seed has already moved past the last round,
    // hence the minus one.
    std::printf("fuzz: %llu lists, %llu streams, seeds %llu..%llu\n", static_cast<unsigned long long>(lists),
                static_cast<unsigned long long>(streams), static_cast<unsigned long long>(o.seed),
                static_cast<unsigned long long>(seed - 1));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        return usage();
    }
    if (o.help) {
        std::fputs(usageText, stdout);
        std::fputs(helpText, stdout);
        return 0;
    }
    if (o.fuzz) {
        return fuzz(o);
    }
    // A raw stream needs no microcode, but a display list can't be read without a family or the
    // two addresses to detect one from.
    if (o.family.empty() && !o.detect && !o.rdp) {
        return usage();
    }
    GuestMemory memory(o.memory);
    if (!memory.reservation.valid()) {
        std::fprintf(stderr, "dl-frame: cannot reserve guest memory\n");
        return 1;
    }
    // Files are stored in command-line order, so where two overlap the later one wins.
    for (const Load& load : o.loads) {
        std::ifstream file(load.path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "dl-frame: cannot open '%s'\n", load.path.c_str());
            return 1;
        }
        // The extra parentheses around the first iterator keep this from being parsed as the
        // declaration of a function.
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!memory.store(load.address, bytes)) {
            std::fprintf(stderr, "dl-frame: '%s' does not fit at 0x%08X\n", load.path.c_str(), load.address);
            return 1;
        }
    }
    Frame frame(memory);
    frame.state.config.userConfig.developerMode = o.developer;
    // Declared in this order so that they are destroyed in reverse: gpu goes first, then the
    // device and the interface it was given, and all of them before frame and memory.
    std::unique_ptr<glisk::RenderInterface> renderInterface;
    std::unique_ptr<glisk::RenderDevice> device;
    std::unique_ptr<Vosk::DisplayListGpu> gpu;
    if (o.renderToRAM) {
        renderInterface = glisk::createVulkanInterface();
        device = renderInterface ? renderInterface->createDevice("") : nullptr;
        if (!device) {
            std::fprintf(stderr, "dl-frame: no Vulkan device to render to RAM with\n");
            return 1;
        }
        gpu = std::make_unique<Vosk::DisplayListGpu>(renderInterface.get(), device.get(), frame.state);
        if (!gpu->valid()) {
            std::fprintf(stderr, "dl-frame: %s\n", gpu->error.c_str());
            return 1;
        }
        // Set only now that the GPU object is known to work, and before the list runs.
        frame.state.config.emulatorConfig.framebufferRenderToRAM = true;
    }
    // Detection wins when both --ucode and --family are given. With --rdp alone neither branch
    // does anything and the stream runs without a microcode being chosen.
    if (o.detect) {
        frame.interpreter.selectMicrocodeCommands(frame.state, o.ucodeText, o.ucodeData, true);
    } else if (!o.family.empty() && !frame.selectFamily(o.family)) {
        std::fprintf(stderr, "dl-frame: unknown family '%s'\n", o.family.c_str());
        return 2;
    }
    if (o.rdp) {
        frame.runStream(memory, o.address, o.rdpEnd);
    } else {
        frame.runList(o.address);
    }
    // Taken before the screen update below, so the printed workload shows the state right after
    // the list or stream.
    nlohmann::json out = Vosk::workloadToJson(frame.result(), frame.state.rdp->tmem.data());
    if (o.withVI) {
        frame.state.updateScreen(o.vi, false);
        Vosk::VI::Size size = o.vi.fbSize();
        out["screen"] = {{"framebufferAddress", o.vi.fbAddress()},
                         {"width", size.width},
                         {"height", size.height},
                         {"pixelSize", o.vi.fbPixelSize()},
                         {"visible", o.vi.visible()},
                         {"frameRate", frame.state.screen.viHistory.frameRate()},
                         {"presentQueued", frame.presents.queued != 0}};
    }
    for (const Dump& d : o.dumps) {
        // The same order of tests as in GuestMemory::store keeps the subtraction from wrapping. A
        // failed dump returns before the JSON is printed, so a run with output on stdout has
        // written all its dumps.
        if (d.address > memory.size || d.size > memory.size - d.address) {
            std::fprintf(stderr, "dl-frame: the dump at 0x%08X of %u bytes lies outside guest memory\n", d.address, d.size);
            return 1;
        }
        std::vector<char> bytes(d.size);
        for (std::uint32_t i = 0; i < d.size; i++) {
            // The same ^ 3 as in store undoes the swap: dumping a range that was loaded and not
            // changed gives back the file's own bytes.
            bytes[i] = static_cast<char>(memory.data()[(d.address + i) ^ 3]);
        }
        std::ofstream file(d.path, std::ios::binary);
        if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            std::fprintf(stderr, "dl-frame: cannot write '%s'\n", d.path.c_str());
            return 1;
        }
    }
    // Read last, so that it also holds whatever the screen update raised.
    out["interrupts"] = frame.miInterrupt;
    out["fault"] = Vosk::faultName(frame.state.walk.lastFault);
    std::printf("%s\n", out.dump(1).c_str());
    return 0;
}
