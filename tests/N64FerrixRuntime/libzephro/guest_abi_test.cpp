// Guest memory layout, the 64-bit helpers, float register pairs and rounding modes, checked
// case by case against the console's CPU: a program compiled for the VR4300 runs under
// qemu-mips and prints what the hardware does; every line is replayed here on guest memory.
#include "zephro/abi/fpu.h"
#include "zephro/abi/guest_context.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/guest_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zephro;

// Runs the program through the shell and returns its output line by line, without newlines. If the
// shell cannot start qemu-mips, popen can still succeed and the result is an empty list, so
// OracleRanToTheEnd checks for that. The pointer's deleter closes the pipe on every way out.
std::vector<std::string> run_oracle() {
    std::vector<std::string> lines;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("qemu-mips " MIPS_ORACLE_PATH, "r"), pclose);
    if (!pipe) {
        return lines;
    }
    // A line of 1024 characters or more would be split into two entries, so the oracle's lines
    // have to stay shorter.
    char line[1024];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        lines.push_back(std::move(s));
    }
    return lines;
}

// The oracle runs once, at the first call; all tests then share the same lines.
const std::vector<std::string>& oracle_lines() {
    static const std::vector<std::string> lines = run_oracle();
    return lines;
}

// Picks the lines that start with the tag and turns the rest of each into numbers, read as
// hexadecimal: "MEM 0a ff" becomes 10 and 255. The tag has to be exactly three characters long,
// since that many are compared and cut off. The tests check the number of cases, so that a tag
// without lines cannot pass unnoticed.
std::vector<std::vector<std::uint64_t>> cases(const char* tag) {
    std::vector<std::vector<std::uint64_t>> result;
    for (const std::string& line : oracle_lines()) {
        if (line.compare(0, 3, tag) != 0) {
            continue;
        }
        std::istringstream in(line.substr(3));
        std::vector<std::uint64_t> values;
        std::string word;
        while (in >> word) {
            values.push_back(std::stoull(word, nullptr, 16));
        }
        result.push_back(std::move(values));
    }
    return result;
}

// A small guest memory: the first 64 KiB of the console's RAM.
struct GuestRam {
    // The block starts zeroed, and each case makes a new one, so no bytes carry over.
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(64 * 1024);
    std::uint8_t* rdram() { return block.data(); }
};

// This is offset 0x1000 in RAM, well inside the small block, and a multiple of 8, so rounding an
// address down for a wide load cannot leave the 16 bytes.
constexpr std::uint32_t kBuf = 0x80001000u;

// Goes byte by byte through the guest accessor, so the bytes land at their guest addresses
// whatever order the host keeps them in.
void load_bytes(GuestRam& ram, const std::vector<std::uint64_t>& v, std::size_t first) {
    for (int i = 0; i < 16; i++) {
        mem_write_u8(ram.rdram(), kBuf + i, static_cast<std::uint8_t>(v[first + i]));
    }
}

// A failed ASSERT leaves only this helper; the calling test goes on with its next check.
void expect_bytes(GuestRam& ram, const std::vector<std::uint64_t>& v, std::size_t first, int line) {
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(mem_read_u8(ram.rdram(), kBuf + i), v[first + i]) << "case " << line << " byte " << i;
    }
}

TEST(GuestAbiOracle, OracleRanToTheEnd) {
    ASSERT_FALSE(oracle_lines().empty()) << "qemu-mips did not run " MIPS_ORACLE_PATH;
    // The last line proves that the program was not cut short, which a non-empty output alone
    // would not show.
    EXPECT_EQ(oracle_lines().back(), "END");
}

TEST(GuestAbiOracle, StoresAndLoadsOfEveryWidthMatchTheConsole) {
    auto all = cases("MEM");
    ASSERT_EQ(all.size(), 400u);
    int n = 0;
    for (const auto& v : all) {
        // 16 initial bytes, width, offset, value, 16 final bytes, load offset, 6 loads
        ASSERT_EQ(v.size(), 16u + 3 + 16 + 1 + 6);
        GuestRam ram;
        load_bytes(ram, v, 0);
        std::uint64_t width = v[16], off = v[17], value = v[18];
        std::uint32_t a = kBuf + static_cast<std::uint32_t>(off);
        switch (width) {
        case 1: mem_write_u8(ram.rdram(), a, static_cast<std::uint8_t>(value)); break;
        case 2: mem_write_u16(ram.rdram(), a, static_cast<std::uint16_t>(value)); break;
        case 4: mem_write_u32(ram.rdram(), a, static_cast<std::uint32_t>(value)); break;
        case 8: mem_write_u64(ram.rdram(), a, value); break;
        default: FAIL() << "bad width";
        }
        // All 16 bytes are compared, so a store that touches a neighbouring byte fails too.
        expect_bytes(ram, v, 19, n);
        std::uint32_t lo = kBuf + static_cast<std::uint32_t>(v[35]);
        const std::uint8_t* r = ram.rdram();
        // The casts rebuild the signed load: a byte of 0x80 has to become 0xFFFFFF80. The next
        // check reads the same byte unsigned, as 0x80.
        EXPECT_EQ(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(mem_read_u8(r, lo)))), v[36]);
        EXPECT_EQ(mem_read_u8(r, lo), v[37]);
        // The wider loads round the address down, because the CPU traps on a misaligned one. With
        // offset 7 the halfword is read at 6, the word at 4 and the doubleword at 0.
        EXPECT_EQ(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(mem_read_u16(r, lo & ~1u)))),
                  v[38]);
        EXPECT_EQ(mem_read_u16(r, lo & ~1u), v[39]);
        EXPECT_EQ(mem_read_u32(r, lo & ~3u), v[40]);
        EXPECT_EQ(mem_read_u64(r, lo & ~7u), v[41]) << "case " << n;
        n++;
    }
}

TEST(GuestAbiOracle, UnalignedWordPairsMatchTheConsole) {
    auto all = cases("UNA");
    ASSERT_EQ(all.size(), 200u);
    int n = 0;
    for (const auto& v : all) {
        // 16 bytes, offset, rt, lwl result, lwr result, 16 bytes after swl, 16 after swr
        ASSERT_EQ(v.size(), 16u + 4 + 32);
        GuestRam ram;
        load_bytes(ram, v, 0);
        std::uint32_t a = kBuf + static_cast<std::uint32_t>(v[16]);
        std::uint32_t rt = static_cast<std::uint32_t>(v[17]);
        // Both loads keep the bytes of rt that they do not replace, so the old register value is
        // an argument. Each starts from rt itself; the second does not build on the first.
        EXPECT_EQ(mem_lwl(ram.rdram(), a, rt), v[18]) << "lwl case " << n;
        EXPECT_EQ(mem_lwr(ram.rdram(), a, rt), v[19]) << "lwr case " << n;
        mem_swl(ram.rdram(), a, rt);
        expect_bytes(ram, v, 20, n);
        // This store works on the bytes the first one left, so the last 16 columns hold the effect
        // of both and the order matters.
        mem_swr(ram.rdram(), a + 1, rt);
        expect_bytes(ram, v, 36, n);
        n++;
    }
}

// Splits two 64-bit arguments into the register pairs r4:r5 and r6:r7, high half first. For
// example, 0x180000000 gives 1 in r4 and 0xFFFFFFFF80000000 in r5.
GuestContext operands(std::uint64_t a, std::uint64_t b) {
    GuestContext ctx;
    init_guest_context(&ctx);
    // Registers hold sign-extended 32-bit halves, as translated code keeps them.
    ctx.r4 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(a >> 32)));
    ctx.r5 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(a)));
    ctx.r6 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(b >> 32)));
    ctx.r7 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(b)));
    return ctx;
}

std::uint64_t result_of(const GuestContext& ctx) {
    // v0 and v1 must each be sign-extended 32-bit values.
    EXPECT_EQ(ctx.r2, static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(ctx.r2))));
    EXPECT_EQ(ctx.r3, static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(ctx.r3))));
    // Each half is cut to 32 bits before joining; otherwise the sign bits of a low half such as
    // 0xFFFFFFFF80000000 would overwrite the high half with ones.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ctx.r2)) << 32) | static_cast<std::uint32_t>(ctx.r3);
}

TEST(GuestAbiOracle, SixtyFourBitHelpersMatchTheConsoleLibrary) {
    auto all = cases("ARI");
    ASSERT_EQ(all.size(), 400u);
    using Helper = void(std::uint8_t*, GuestContext*);
    // The column is the place of the expected result in a line, after the two operands in v[0] and
    // v[1].
    const struct {
        Helper* helper;
        std::size_t column;
        const char* name;
    } helpers[] = {
        {__ull_div_zephro, 2, "unsigned divide"},
        {__ull_rem_zephro, 3, "unsigned remainder"},
        {__ll_div_zephro, 4, "signed divide"},
        {__ll_mul_zephro, 5, "multiply"},
    };
    for (const auto& v : all) {
        for (const auto& h : helpers) {
            // Each helper gets fresh operands, since the one before may have changed the
            // registers. The helpers take everything from registers, so the memory pointer can be
            // null.
            GuestContext ctx = operands(v[0], v[1]);
            h.helper(nullptr, &ctx);
            EXPECT_EQ(result_of(ctx), v[h.column]) << h.name << std::hex << " of " << v[0] << ", " << v[1];
        }
    }
}

TEST(GuestAbiOracle, DoublesSplitIntoEvenAndOddSinglesLikeTheConsole) {
    auto all = cases("FPR");
    ASSERT_EQ(all.size(), 50u);
    for (const auto& v : all) {
        GuestContext ctx;
        init_guest_context(&ctx);
        // In the starting mode a double spans an even and odd pair: the even single is its low
        // half and the odd one its high half. For 1.0, which is 0x3FF0000000000000, single 0 holds
        // 0 and single 1 holds 0x3FF00000.
        ctx.f0.u64 = v[0];
        EXPECT_EQ(guest_single_bits(&ctx, 0), v[1]);
        EXPECT_EQ(guest_single_bits(&ctx, 1), v[2]);
        guest_single_bits(&ctx, 2) = static_cast<std::uint32_t>(v[3]);
        guest_single_bits(&ctx, 3) = static_cast<std::uint32_t>(v[4]);
        EXPECT_EQ(ctx.f2.u64, v[5]);
        // The double as guest memory holds it.
        GuestRam ram;
        mem_write_u64(ram.rdram(), kBuf, ctx.f2.u64);
        // Guest memory is big-endian, so the high half, which is the odd single, comes first.
        EXPECT_EQ(mem_read_u32(ram.rdram(), kBuf), v[4]);
        EXPECT_EQ(mem_read_u32(ram.rdram(), kBuf + 4), v[3]);
    }
}

TEST(GuestAbiOracle, ConversionsFollowTheRoundingModeLikeTheConsole) {
    auto all = cases("RND");
    ASSERT_EQ(all.size(), 240u);
    // The rounding mode belongs to the thread and not to this test, so it is put back at the end
    // for the tests that follow.
    const int saved = std::fegetround();
    for (const auto& v : all) {
        std::uint32_t rm = static_cast<std::uint32_t>(v[0]);
        set_rounding_mode_bits(rm);
        EXPECT_EQ(get_rounding_mode_bits(), v[1]);
        float f;
        std::uint32_t fbits = static_cast<std::uint32_t>(v[2]);
        std::memcpy(&f, &fbits, sizeof f);
        double d;
        std::uint64_t dbits = v[4];
        std::memcpy(&d, &dbits, sizeof d);
        // The volatile copies keep the compiler from working out the rounding in advance, under
        // its own default mode. nearbyint follows the current mode, so 2.5 gives 2 when rounding
        // to nearest and 3 when rounding up; the cast after it has no fraction left to drop.
        volatile float vf = f;
        volatile double vd = d;
        EXPECT_EQ(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(vf))), v[3]) << "rm " << rm << " f " << f;
        EXPECT_EQ(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(vd))), v[5]) << "rm " << rm << " d " << d;
    }
    std::fesetround(saved);
}

TEST(GuestAbi, ContextLayoutAndStatusRegister) {
    GuestContext ctx;
    init_guest_context(&ctx);
    auto* base = reinterpret_cast<std::uint8_t*>(&ctx);
    // The view of the odd singles starts at the upper half of f0, which lies at bytes 256 to 263.
    // In the other mode it starts at 264, the lower half of f1.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(ctx.odd_float_view), base + 260);

    // Bit 26 of the status register is FR, which selects how odd float registers are reached, so
    // writing it has to move the view as well.
    cop0_status_write(&ctx, 0x04000000);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(ctx.odd_float_view), base + 264);
    EXPECT_EQ(ctx.fr_mode, 1);
    // FR = 1: every odd register is its own slot.
    guest_single_bits(&ctx, 1) = 0x3F800000u;
    EXPECT_EQ(ctx.f1.u32l, 0x3F800000u);
    EXPECT_EQ(ctx.f0.u32h, 0u);

    ctx.odd_float_view = reinterpret_cast<std::uint32_t*>(base + 264);
    cop0_status_write(&ctx, 0x04000001); // same FR: only the status changes
    EXPECT_EQ(ctx.status, 0x04000001u);
    EXPECT_EQ(ctx.fr_mode, 1);

    cop0_status_write(&ctx, 0);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(ctx.odd_float_view), base + 260);
    EXPECT_EQ(ctx.fr_mode, 0);

    ctx.status = 0x80000000u;
    // The 32-bit status reads back sign-extended, as a register would receive it.
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000000ull);
}

TEST(GuestAbi, ByteAndHalfwordPlacementInHostOrder) {
    GuestRam ram;
    mem_write_u8(ram.rdram(), 0x80000000u, 0x12);
    // Words are kept in the host's little-endian order, so guest byte 0 of a word is host byte 3.
    // In the same way the halfword at guest address 6 lies at host offset 4.
    EXPECT_EQ(ram.block[3], 0x12);
    mem_write_u16(ram.rdram(), 0x80000006u, 0x1234);
    std::uint16_t host_half;
    std::memcpy(&host_half, &ram.block[4], 2);
    EXPECT_EQ(host_half, 0x1234);
    const std::uint8_t be[] = {0x00, 0x01, 0x02, 0x03};
    // The bytes are copied in guest order, so reading them as a word puts the first byte at the
    // top.
    copy_bytes_to_guest(ram.rdram(), 0x80000010u, be, 4);
    EXPECT_EQ(mem_read_u32(ram.rdram(), 0x80000010u), 0x00010203u);
    EXPECT_EQ(guest_offset(0x80000000u), 0);
    EXPECT_EQ(guest_offset(0x9FFFFFFFu), 0x1FFFFFFF);
    // The valid range is 0x80000000 to 0x9FFFFFFF. Four bytes from 0x9FFFFFFC end exactly at the
    // limit; a fifth would cross it.
    EXPECT_TRUE(guest_range_valid(0x9FFFFFFCu, 4));
    EXPECT_FALSE(guest_range_valid(0x9FFFFFFCu, 5));
    EXPECT_FALSE(guest_range_valid(0x7FFFFFFFu, 1));
    EXPECT_FALSE(guest_range_valid(0xA0000000u, 1));
}

// A plain host division by zero, or of the smallest integer by -1, stops the process on x86, so
// the helpers have to produce these results themselves.
TEST(GuestAbi, DivisionByZeroGivesTheConsoleResultWithoutATrap) {
    struct Row {
        std::uint64_t a, b;
        std::uint64_t udiv, urem, sdiv;
    };
    const Row rows[] = {
        {5, 0, ~0ull, 5, ~0ull},                                                           // positive / 0: quotient -1
        {static_cast<std::uint64_t>(-5ll), 0, ~0ull, static_cast<std::uint64_t>(-5ll), 1}, // negative / 0: +1
        {0, 0, ~0ull, 0, ~0ull},
        {0x8000000000000000ull, ~0ull, 0, 0x8000000000000000ull, 0x8000000000000000ull}, // INT64_MIN / -1
    };
    for (const Row& r : rows) {
        // The operands are set up again before each helper because the results are written into
        // the same context.
        GuestContext ctx = operands(r.a, r.b);
        __ull_div_zephro(nullptr, &ctx);
        EXPECT_EQ(result_of(ctx), r.udiv);
        ctx = operands(r.a, r.b);
        __ull_rem_zephro(nullptr, &ctx);
        EXPECT_EQ(result_of(ctx), r.urem);
        ctx = operands(r.a, r.b);
        __ll_div_zephro(nullptr, &ctx);
        EXPECT_EQ(result_of(ctx), r.sdiv);
    }
    // The quotient is 0x80000000. Its high half is 0, yet r3 holds the low half sign-extended,
    // even for an unsigned result.
    GuestContext ctx = operands(0x100000000ull, 2);
    __ull_div_zephro(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0xFFFFFFFF80000000ull);
}

TEST(GuestAbiDeathTest, FaultExitsPrintTheirLineAndExitWithOne) {
    // Both print on standard output; send it to standard error so the death test sees it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            switch_error("func_80001234", 0x80001240, 0x80050000);
        },
        ::testing::ExitedWithCode(1), "Switch-case out of bounds in func_80001234 at 0x80001240 for jump table at 0x80050000\n");
    // The redirection happens in the child process that runs the statement, so the standard output
    // of the test program stays as it was.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            do_break(0x80002000);
        },
        ::testing::ExitedWithCode(1), "Encountered break at original vram 0x80002000\n");
}

} // namespace
