// zephro_printf against MIPS glibc: a MIPS program built with the cross compiler and run under
// qemu prints a table of formats with glibc's printf and dumps the argument slots it passed;
// the export fed the same slots must write the same text.
#include "guest_printf.h"
#include "mips_tools.h"

#include "zephro/abi/guest_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The format, the strings and the stack slots start 1 MiB apart, so what one call writes for one
// of them does not run into another.
constexpr std::uint32_t kFormatAddress = 0x80100000;
constexpr std::uint32_t kStringsAddress = 0x80200000;
constexpr std::uint32_t kStackAddress = 0x80300000;
// Slot 0 is the format pointer, so the dump covers slots 1 to 13. The longest argument lists in
// kCases end at slot 11; a longer one needs a larger value here. Slots past a case's last argument
// hold whatever the stack has there.
constexpr int kDumpedSlots = 14;

// Guest memory as the runtime lays it out: the committed window from 0x80000000, zero pages.
class GuestMemory {
public:
    // calloc supplies the zeroed pages. The object owns the block until its destructor frees it,
    // hence the deleted copies: two owners would free it twice.
    GuestMemory() : bytes_(static_cast<std::uint8_t*>(std::calloc(zephro::kGuestMemoryCommit, 1))) {}
    ~GuestMemory() { std::free(bytes_); }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;
    std::uint8_t* rdram() { return bytes_; }
    // Goes one step past the last character to store the terminating zero, which matters when a
    // shorter format replaces a longer one at the same address.
    void write_string(std::uint32_t address, const std::string& text) {
        for (std::size_t i = 0; i <= text.size(); i++) {
            zephro::mem_write_u8(bytes_, address + static_cast<std::uint32_t>(i), i < text.size() ? text[i] : 0);
        }
    }

private:
    std::uint8_t* bytes_;
};

struct Case {
    const char* format; // as a C string literal's contents
    // Pasted unquoted into the generated source, so each entry is real C and may name S0 to S2.
    // The C types decide how many slots an argument takes.
    const char* args;   // the C argument list after the format
};

// Strings the cases pass; the MIPS program reports a slot holding one of them as S<index>.
const std::vector<std::string> kStrings = {"alpha", "a longer string", ""};

// Mixed 32- and 64-bit arguments exercise slot alignment, since a 64-bit value starts on an even
// slot. In "%d %f %d %lld %s %d" the values sit in slot 1, slots 2-3, slot 4, slots 6-7 (5 is
// skipped), slot 8 and slot 9.
const std::vector<Case> kCases = {
    {"%d %i %u %x %X %o", "-5, 42, 4000000000u, 0xBEEF, 0xBEEF, 8"},
    {"[%5d|%-5d|%05d|%+d|% d]", "42, 42, 42, 42, 42"},
    {"%hhx %hx %hd %hhd", "0x1FF, 0x12345, 70000, 200"},
    {"%lld %llx %llu", "-1234567890123LL, 0x123456789ABCDEFULL, 18446744073709551615ULL"},
    {"%d %lld", "7, 5LL"},
    {"%jd %ld %lu %zu %td", "(long long)-9, 123456L, 4000000000UL, (unsigned)77, 5"},
    {"%f %e %g %a", "1.5, 12345.678, 0.0001, 2.0"},
    {"%d %f", "3, -2.25"},
    {"%.3f|%10.2e|%-8g|%G|%E", "3.14159265, 1234.5, 0.5, 1e-10, 6.02e23"},
    {"%Lf %F", "(long double)2.5, 1.0/0.0"},
    {"%c%c%c", "'a', 'b', 'c'"},
    {"%s|%10s|%-10s|%.3s|%s", "S0, S0, S0, S1, S2"},
    {"%*d|%-*d|%.*f|%*.*f", "6, 42, 6, 42, 2, 3.14159, 8, 1, 2.5"},
    {"100%% %%d", ""},
    {"%d %d %d %d %d %d %d %d", "1, 2, 3, 4, 5, 6, 7, 8"},
    {"%d %f %d %lld %s %d", "1, 2.5, 3, 4LL, S0, 6"},
    {"%#x %#o %#X", "255, 8, 0xABC"},
    {"%y %k", ""},
};

// Escapes quotes and backslashes only. Any other character goes through as it is, so a table
// string must not contain a raw newline, which would split the literal in the generated C.
std::string c_string_literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The MIPS program: for each case, the slot words its variadic call passed (a0's home slot
// onwards) and the text glibc formats, as hex.
std::string mips_program() {
    std::ostringstream c;
    c << "#include <stdarg.h>\n#include <stdio.h>\n";
    for (std::size_t i = 0; i < kStrings.size(); i++) {
        // Each string becomes a named array with an address of its own, which lets show()
        // recognise a slot by comparing pointers, the empty string included.
        c << "static const char S" << i << "[] = " << c_string_literal(kStrings[i]) << ";\n";
    }
    c << "static const char* const strings[] = {";
    for (std::size_t i = 0; i < kStrings.size(); i++)
        c << "S" << i << ", ";
    c << "};\n";
    // noinline keeps a real variadic call, so the arguments do land in their slots. vsnprintf
    // returns the full length even when it truncates, and the hex loop runs to that length, so a
    // case must format to fewer than 512 bytes. Hex keeps each text on one line whatever bytes it
    // holds.
    c << R"C(
__attribute__((noinline)) static void show(const char* format, ...) {
    /* The variadic callee keeps a0-a3 in their home slots, beside the stack arguments. */
    const unsigned* slots = (const unsigned*)&format;
    char text[512];
    va_list args;
    int i, k, n;
    va_start(args, format);
    n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printf("SLOTS");
    for (i = 1; i < )C"
      << kDumpedSlots << R"C(; i++) {
        for (k = 0; k < (int)(sizeof strings / sizeof strings[0]); k++) {
            if (slots[i] == (unsigned)strings[k]) break;
        }
        if (k < (int)(sizeof strings / sizeof strings[0])) printf(" S%d", k);
        else printf(" %08x", slots[i]);
    }
    printf("\nTEXT ");
    for (i = 0; i < n; i++) printf("%02x", (unsigned char)text[i]);
    printf("\n");
}
int main(void) {
)C";
    // Calls follow table order, which is what lets references[i] be matched with kCases[i] later.
    // An empty argument list also drops the comma, giving show("100%% %%d").
    for (const Case& k : kCases) {
        c << "    show(" << c_string_literal(k.format) << (std::string(k.args).empty() ? "" : ", ") << k.args << ");\n";
    }
    c << "    return 0;\n}\n";
    return c.str();
}

struct Reference {
    // Element 0 is slot 1, as either eight hex digits or S<index>.
    std::vector<std::string> slots;
    std::string text;
};

std::vector<Reference> run_on_qemu(const std::filesystem::path& dir) {
    const auto source = dir / "printf_table.c";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // source before the compiler opens it.
    std::ofstream(source) << mips_program();
    std::string out;
    const int built = testtools::run(
        "mips-linux-gnu-gcc -O1 -Wno-format -o '" + (dir / "printf_table").string() + "' '" + source.string() + "' 2>&1", &out);
    // ASSERT_EQ needs a function returning void, so a failed build is only recorded here; the
    // caller's check on the number of references stops the test.
    EXPECT_EQ(built, 0) << out;
    testtools::run("qemu-mips -L /usr/mips-linux-gnu '" + (dir / "printf_table").string() + "' 2>&1", &out);
    std::vector<Reference> references;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests for a prefix. Lines with neither prefix, such as messages
        // merged in by 2>&1, are skipped.
        if (line.rfind("SLOTS", 0) == 0) {
            Reference r;
            std::istringstream words(line.substr(5));
            for (std::string w; words >> w;)
                r.slots.push_back(w);
            references.push_back(r);
        } else if (line.rfind("TEXT ", 0) == 0 && !references.empty()) {
            const std::string hex = line.substr(5);
            // Two digits make one byte: "2d35" becomes "-5".
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                references.back().text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
        }
    }
    return references;
}

// Sets up a call of the export: the format at kFormatAddress, slots 1-3 in a1-a3 and the rest
// on the stack from sp + 16.
GuestContext make_call(GuestMemory& memory, const std::string& format, const std::vector<std::uint32_t>& slots) {
    memory.write_string(kFormatAddress, format);
    GuestContext ctx{};
    init_guest_context(&ctx);
    // Registers are 64 bits wide and hold 32-bit values sign-extended, so 0x80100000 is stored as
    // 0xFFFFFFFF80100000.
    ctx.r4 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(kFormatAddress)));
    ctx.r29 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(kStackAddress)));
    for (std::size_t i = 0; i < slots.size(); i++) {
        // slots[0] is slot 1, because the format occupies slot 0. Slot 4, the first on the stack,
        // lands at sp + 16 and slot 5 at sp + 20.
        const std::size_t slot = i + 1;
        const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(slots[i])));
        if (slot == 1)
            ctx.r5 = value;
        else if (slot == 2)
            ctx.r6 = value;
        else if (slot == 3)
            ctx.r7 = value;
        else
            zephro::mem_write_u32(memory.rdram(), kStackAddress + 4 * static_cast<std::uint32_t>(slot), slots[i]);
    }
    return ctx;
}

TEST(GuestPrintf, AgreesWithMipsGlibcOnATableOfFormats) {
    const auto dir = testtools::scratch_dir("printf_glibc");
    const std::vector<Reference> references = run_on_qemu(dir);
    // Must stop the test on a mismatch, since the loop below indexes references by case number.
    ASSERT_EQ(references.size(), kCases.size());
    GuestMemory memory;
    std::vector<std::uint32_t> string_addresses;
    for (std::size_t i = 0; i < kStrings.size(); i++) {
        // Strings are 0x100 bytes apart, so each must fit in 256 bytes with its terminator.
        string_addresses.push_back(kStringsAddress + 0x100 * static_cast<std::uint32_t>(i));
        memory.write_string(string_addresses.back(), kStrings[i]);
    }
    for (std::size_t i = 0; i < kCases.size(); i++) {
        std::vector<std::uint32_t> slots;
        for (const std::string& word : references[i].slots) {
            // Addresses from the MIPS process mean nothing in this guest memory, so S<index> is
            // replaced by the address of the same string here. Lower-case hex words cannot start
            // with 'S'.
            slots.push_back(word[0] == 'S' ? string_addresses.at(std::stoul(word.substr(1)))
                                           : static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
        }
        GuestContext ctx = make_call(memory, kCases[i].format, slots);
        EXPECT_EQ(vare::format_guest_printf(memory.rdram(), &ctx), references[i].text) << kCases[i].format;
    }
}

struct Edge {
    const char* label;
    const char* format;
    std::vector<std::uint32_t> slots;
    std::string expected;
};

TEST(GuestPrintf, DeliberateAndGuardedCases) {
    GuestMemory memory;
    memory.write_string(kStringsAddress, "guest");
    // The last committed byte holds 'z' with no terminator after it, so reading that string has to
    // end at the memory limit.
    const std::uint32_t last_byte = zephro::kGuestBaseAddress + static_cast<std::uint32_t>(zephro::kGuestMemoryCommit) - 1;
    zephro::mem_write_u8(memory.rdram(), last_byte, 'z'); // a string running off the end of guest memory
    // 0xFFFFFFFB is -5 as a 32-bit word. In the capped cases the padding is kPrintfFieldLimit - 1
    // characters and the digit makes up the limit. A negative width from a slot means
    // left-justified, so there the padding follows the digit.
    const std::vector<Edge> edges = {
        {"null string", "%d %s", {0xFFFFFFFBu, 0}, "-5 (null)"},
        {"pointer ignores width", "%10p", {0x80001234}, "0x80001234"},
        {"pointer is upper-case", "%p", {0xABCDEF}, "0x00ABCDEF"},
        {"%n writes nothing and skips a slot", "%n%d", {0x80000000, 9}, "9"},
        {"sixth slot from sp + 20", "%d %d %d %d %d", {1, 2, 3, 4, 5}, "1 2 3 4 5"},
        {"string outside guest memory reads empty", "[%s]", {0x00001000}, "[]"},
        {"string stops at the end of guest memory", "[%s]", {last_byte}, "[z]"},
        {"width from a slot is capped", "%*d", {2000000000u, 1}, std::string(vare::kPrintfFieldLimit - 1, ' ') + "1"},
        {"negative width from a slot is capped",
         "%*d|",
         {static_cast<std::uint32_t>(-2000000000), 1},
         "1" + std::string(vare::kPrintfFieldLimit - 1, ' ') + "|"},
        {"precision from a slot is capped", "%.*d", {2000000000u, 1}, std::string(vare::kPrintfFieldLimit - 1, '0') + "1"},
        {"width in the format is capped", "%99999999999d", {1}, std::string(vare::kPrintfFieldLimit - 1, ' ') + "1"},
        {"guest string", "<%s>", {kStringsAddress}, "<guest>"},
        // glibc reads "q" as a length letter and fails on a trailing "%"; this export echoes an
        // unknown conversion and drops an unfinished one.
        {"unknown conversion is echoed", "%q", {}, "%q"},
        {"unfinished specification is dropped", "tail %-5", {}, "tail "},
    };
    for (const Edge& edge : edges) {
        GuestContext ctx = make_call(memory, edge.format, edge.slots);
        EXPECT_EQ(vare::format_guest_printf(memory.rdram(), &ctx), edge.expected) << edge.label;
    }
    // A format outside guest memory prints nothing.
    GuestContext ctx = make_call(memory, "", {});
    // Replaces the format pointer make_call stored with an address below the guest window.
    ctx.r4 = 0x1000;
    EXPECT_EQ(vare::format_guest_printf(memory.rdram(), &ctx), "");
}

TEST(GuestPrintf, ExportWritesOnceToStandardOutputAndReturnsTheLength) {
    GuestMemory memory;
    GuestContext ctx = make_call(memory, "%d %s\n", {0xFFFFFFFBu, 0});
    // Capture has to start before the export runs; GetCapturedStdout ends it and returns the text.
    testing::internal::CaptureStdout();
    zephro_printf(memory.rdram(), &ctx);
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_EQ(written, "-5 (null)\n");
    // r2 carries the return value: "-5", a space, "(null)" and the newline make 2 + 1 + 6 + 1 =
    // 10.
    EXPECT_EQ(ctx.r2, 10u);
}

TEST(GuestPrintf, ExportWritesAZeroByteAndNoNewlineOfItsOwn) {
    GuestMemory memory;
    GuestContext ctx = make_call(memory, "a%cb%%", {0});
    testing::internal::CaptureStdout();
    zephro_printf(memory.rdram(), &ctx);
    // The explicit length 4 keeps the embedded zero in the expected string, which would otherwise
    // end after "a". The returned length counts that zero too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("a\0b%", 4));
    EXPECT_EQ(ctx.r2, 4u);
}

} // namespace
