/*
 * Runs RSP tasks natively: a registered lookup picks the function for a task, which then works on
 * a static DMEM image prepared here. It also builds the reciprocal and inverse square root tables,
 * which read as zeros until init_rsp_tables has run. The DMEM buffer is shared by all runs and has
 * no lock, so tasks must not overlap.
 */
#include "zephro/rsp.h"

#include "platform/log.h"
#include "zephro/abi/guest_memory.h"

#include <cmath>
#include <cstring>

namespace zephro {

namespace log = platform::log;

namespace {

alignas(16) std::uint8_t dmem[kDmemSize];
std::array<std::uint16_t, 512> reciprocal_table{};
std::array<std::uint16_t, 512> inverse_sqrt_table{};
RspMicrocodeLookup* microcode_lookup = nullptr;

constexpr std::uint32_t kTaskOffset = 0xFC0;
// The data copy ends at 0xF80, below the task header at 0xFC0, so it can't overwrite it; the bytes
// between keep their earlier contents.
constexpr std::uint32_t kDataBytes = 0xF80;

} // namespace

void set_rsp_microcode_lookup(RspMicrocodeLookup* lookup) { microcode_lookup = lookup; }

void init_rsp_tables() {
    // The formula would give 0x20000 here, which the 16-bit cast would turn into 0.
    reciprocal_table[0] = 0xFFFF;
    for (std::uint64_t i = 1; i < 512; i++) {
        // The cast drops the leading one at bit 16: i = 1 gives 0x1FF00, stored as 0xFF00.
        reciprocal_table[i] = static_cast<std::uint16_t>((((1ull << 34) / (512 + i)) + 1) >> 8);
    }
    for (std::uint64_t i = 0; i < 512; i++) {
        const std::uint64_t a = (i & 1) ? (512 + i) >> 1 : 512 + i;
        // The smallest B >= 0x20000 with a * (B + 1)^2 >= 2^44: start from the square root and
        // settle on the exact integer.
        std::uint64_t b = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(1ull << 44) / static_cast<double>(a)));
        // Starting slightly low absorbs floating-point rounding; the integer loops then fix the
        // result.
        b = b > 2 ? b - 2 : 0;
        while (a * (b + 1) * (b + 1) < (1ull << 44)) {
            b++;
        }
        while (b > 0 && a * b * b >= (1ull << 44)) {
            b--;
        }
        if (b < 0x20000) {
            b = 0x20000;
        }
        // Bit 16 is dropped here too: i = 0 gives b = 185363, halved to 0x16A09 and stored as
        // 0x6A09.
        inverse_sqrt_table[i] = static_cast<std::uint16_t>(b >> 1);
    }
}

bool run_rsp_task(std::uint8_t* rdram, const corvane::OSTask* task) {
    // An unset lookup fails the same way as an unknown task, before DMEM is touched.
    RspMicrocode* entry = microcode_lookup != nullptr ? microcode_lookup(task) : nullptr;
    if (entry == nullptr) {
        log::printf(log::Category::Runtime, log::Level::Error, "No registered RSP ucode for %u (returned `nullptr`)\n",
                    task->type);
        return false;
    }
    std::memcpy(dmem + kTaskOffset, task, sizeof(corvane::OSTask));
    // The data segment comes from guest physical memory; the mask keeps it inside the first
    // 16 MiB, well inside guest memory.
    const std::uint32_t source = kGuestBaseAddress + (task->ucode_data & 0xFFFFF8u);
    std::memcpy(dmem, guest_ptr(rdram, source), kDataBytes); // both sides keep words in host order
    const std::uint32_t exit_code = entry(rdram, task->ucode);
    // Only exit code 1 counts as success.
    if (exit_code != 1) {
        log::printf(log::Category::Runtime, log::Level::Error, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type,
                    static_cast<int>(exit_code));
        return false;
    }
    return true;
}

std::uint8_t* rsp_dmem() { return dmem; }

const std::array<std::uint16_t, 512>& rsp_reciprocal_table() { return reciprocal_table; }

const std::array<std::uint16_t, 512>& rsp_inverse_sqrt_table() { return inverse_sqrt_table; }

} // namespace zephro
