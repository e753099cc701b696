/*
 * Formats a guest printf call by parsing each specification itself, rebuilding it for the host and
 * passing one value at a time to snprintf. Slots hands out the arguments strictly in order, so
 * each specification has to consume exactly the slots the guest caller filled, or the arguments
 * after it shift. format_guest_printf builds the complete text first; zephro_printf then writes it
 * and returns its length to the guest.
 */
#include "guest_printf.h"

#include "platform/log.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/overlays.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vare {

namespace {

// The argument slots: 1-3 in a1-a3, from 4 on the stack words at sp + 4k.
class Slots {
public:
    Slots(const std::uint8_t* rdram, const GuestContext* ctx) : rdram_(rdram), ctx_(ctx) {}

    std::uint32_t next32() { return read(next_++); }
    std::uint64_t next64() {
        // For "%d %f" the integer takes slot 1 and the double slots 2 and 3. For "%d %d %f" slot 3
        // is skipped and the double comes from slots 4 and 5, at sp + 16 and sp + 20. The high
        // word comes first.
        next_ = (next_ + 1) & ~1u; // pairs start at an even slot
        const std::uint64_t high = read(next_++);
        return (high << 32) | read(next_++);
    }

private:
    std::uint32_t read(std::uint32_t slot) const {
        switch (slot) {
        case 1: return static_cast<std::uint32_t>(ctx_->r5);
        case 2: return static_cast<std::uint32_t>(ctx_->r6);
        case 3: return static_cast<std::uint32_t>(ctx_->r7);
        default: break;
        }
        // Slot 4 lies at sp + 16, behind the four words the convention reserves for a0-a3. A stack
        // word outside guest memory reads as 0 and still uses up its slot.
        const std::uint32_t address = static_cast<std::uint32_t>(ctx_->r29) + 4 * slot;
        return zephro::guest_range_valid(address, 4) ? zephro::mem_read_u32(rdram_, address) : 0;
    }

    const std::uint8_t* rdram_;
    const GuestContext* ctx_;
    std::uint32_t next_ = 1;
};

// Reads a zero-terminated guest string, at most `limit` bytes and never past guest memory.
std::string read_guest_string(const std::uint8_t* rdram, std::uint32_t address, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < limit; i++) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // Each byte is checked by itself, so a string that runs into the end of guest memory still
        // yields its readable part.
        if (!zephro::guest_range_valid(at, 1)) {
            break;
        }
        const char c = static_cast<char>(zephro::mem_read_u8(rdram, at));
        if (c == '\0') {
            break;
        }
        text.push_back(c);
    }
    return text;
}

template <typename T>
void append_formatted(std::string& out, const std::string& spec, T value) {
    // The first pass only measures. snprintf also writes a terminator, so for 5 characters the
    // string grows by 6 and is then cut back by 1. An error or an empty result appends nothing.
    // The spec must hold a single conversion that fits T.
    const int needed = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (needed <= 0) {
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(needed) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(needed) + 1, spec.c_str(), value);
    out.resize(at + static_cast<std::size_t>(needed));
}

void append_field(std::string& spec, long long value) {
    // A negative width from a '*' becomes the '-' flag and digits: -8 turns "%" into "%-8", which
    // is left-justified as in C.
    const long long capped = std::clamp<long long>(value, -kPrintfFieldLimit, kPrintfFieldLimit);
    spec += std::to_string(capped);
}

bool is_flag(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string format_guest_printf(const std::uint8_t* rdram, const GuestContext* ctx) {
    const std::string format = read_guest_string(rdram, static_cast<std::uint32_t>(ctx->r4), kPrintfStringLimit);
    Slots slots(rdram, ctx);
    std::string out;
    std::size_t i = 0;
    const auto at_end = [&] { return i >= format.size(); };
    while (!at_end()) {
        const char c = format[i++];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        std::string spec = "%";
        // Flags; a '*' here is the width from the next slot and ends the flags.
        while (!at_end()) {
            const char f = format[i];
            if (is_flag(f)) {
                spec.push_back(f);
                i++;
            } else if (f == '*') {
                append_field(spec, static_cast<std::int32_t>(slots.next32()));
                i++;
                break;
            } else {
                break;
            }
        }
        // Width digits.
        long long width = -1;
        while (!at_end() && is_digit(format[i])) {
            // Capping after each digit keeps the number from overflowing: "99999" goes 9, 99, 999,
            // 4096, 4096. A width still at -1 means there were no digits, and nothing is added.
            width = std::min<long long>((width < 0 ? 0 : width) * 10 + (format[i++] - '0'), kPrintfFieldLimit);
        }
        if (width >= 0) {
            append_field(spec, width);
        }
        // Precision.
        if (!at_end() && format[i] == '.') {
            spec.push_back('.');
            i++;
            if (!at_end() && format[i] == '*') {
                append_field(spec, static_cast<std::int32_t>(slots.next32()));
                i++;
            } else {
                // With no digits after the '.', the spec keeps the bare '.', which C reads as
                // precision zero.
                long long precision = -1;
                while (!at_end() && is_digit(format[i])) {
                    precision =
                        std::min<long long>((precision < 0 ? 0 : precision) * 10 + (format[i++] - '0'), kPrintfFieldLimit);
                }
                if (precision >= 0) {
                    append_field(spec, precision);
                }
            }
        }
        // Length letters.
        bool wide = false;
        std::string h_letters;
        // "ll" and 'j' select a 64-bit slot pair. A single 'l', 'z' or 't' is dropped because the
        // guest value is 32 bits, while the host's long may be wider than the int passed to
        // snprintf. 'h' letters are kept so that the host narrows the value: "%hhd" prints 300 as
        // 44.
        while (!at_end()) {
            const char l = format[i];
            if (l == 'l' && i + 1 < format.size() && format[i + 1] == 'l') {
                wide = true;
                i += 2;
            } else if (l == 'j') {
                wide = true;
                i++;
            } else if (l == 'h') {
                h_letters.push_back('h');
                i++;
            } else if (l == 'l' || l == 'z' || l == 't' || l == 'L') {
                i++;
            } else {
                break;
            }
        }
        if (at_end()) {
            break; // the unfinished specification is dropped
        }
        const char conversion = format[i++];
        switch (conversion) {
        case '%': out.push_back('%'); break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (wide) {
                append_formatted(out, spec + "ll" + conversion, static_cast<long long>(slots.next64()));
            } else {
                append_formatted(out, spec + h_letters + conversion, static_cast<int>(slots.next32()));
            }
            break;
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            // Variable arguments promote float to double, so a floating-point conversion takes a
            // full pair, and its bits are copied unchanged.
            const std::uint64_t bits = slots.next64();
            double value;
            static_assert(sizeof(value) == sizeof(bits));
            std::memcpy(&value, &bits, sizeof(value));
            append_formatted(out, spec + conversion, value);
            break;
        }
        case 'c': append_formatted(out, spec + 'c', static_cast<int>(slots.next32())); break;
        case 's': {
            const std::uint32_t address = slots.next32();
            const std::string text = address == 0 ? std::string("(null)") : read_guest_string(rdram, address, kPrintfStringLimit);
            append_formatted(out, spec + 's', text.c_str());
            break;
        }
        // Flags, width and precision are ignored for pointers, though a '*' among them has already
        // used its slot.
        case 'p': append_formatted(out, std::string("0x%08X"), slots.next32()); break;
        // The pointer's slot is consumed so that later arguments stay in step; nothing is stored
        // in guest memory.
        case 'n': slots.next32(); break;
        default:
            // An unknown conversion is echoed without its length letters and takes no value slot:
            // "%5lk" comes out as "%5k".
            out += spec;
            out.push_back(conversion);
            break;
        }
    }
    return out;
}

void register_printf_export() { zephro::overlays::register_base_export("zephro_printf", zephro_printf); }

} // namespace vare

extern "C" void zephro_printf(std::uint8_t* rdram, GuestContext* ctx) {
    const std::string text = vare::format_guest_printf(rdram, ctx);
    if (!text.empty()) {
        // The guest's own text, byte for byte.
        platform::log::write(platform::log::Category::Game, platform::log::Level::Info, text, platform::log::Channel::Output);
    }
    // The byte count is sign-extended from 32 bits, the form in which a 64-bit MIPS register holds
    // a 32-bit result. Empty text returns 0.
    ctx->r2 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(text.size())));
}
