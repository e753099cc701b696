// Checked reads of guest memory, handle resolution, results and the fatal exit of the UI exports;
// the record of what the mod API made.
#include "guest_call.h"

#include "zephroui/message_box.h"

#include "corvane/error_handling.h"
#include "zephro/abi/guest_memory.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace zephroui::api {

namespace {

// Pads to eight digits, so 255 becomes 0x000000FF; with its terminator the text takes 11 of the 16
// bytes.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
    return text;
}

// Bytes of committed guest memory from `address` to its end (0 when outside).
uint64_t bytes_to_end(uint32_t address) {
    // A range of size 0 tests the address alone, before the offset is derived from it.
    if (!zephro::guest_range_valid(address, 0))
        return 0;
    return zephro::kGuestMemoryCommit - static_cast<uint64_t>(zephro::guest_offset(address));
}

} // namespace

// Reinterprets the register's bits and converts nothing: 0x3F800000 becomes 1.0.
float GuestCall::f32(unsigned n) const { return std::bit_cast<float>(u32(n)); }

uint32_t GuestCall::stack_u32(uint32_t offset) const {
    // The sum wraps at 32 bits, and the check below sees the same wrapped address that is then
    // read.
    const uint32_t address = static_cast<uint32_t>(ctx_->r29) + offset;
    require_guest_range(address, 4, "stack argument");
    return zephro::mem_read_u32(rdram_, address);
}

float GuestCall::stack_f32(uint32_t offset) const { return std::bit_cast<float>(stack_u32(offset)); }

void GuestCall::set_f0(float value) const { ctx_->f0.u32l = std::bit_cast<uint32_t>(value); }

void GuestCall::fatal_in(const char* function, std::string_view text) const {
    const std::string message = "Fatal error in mod - " + std::string(text);
    // Shown first, because fatal_exit does not come back.
    message_box(message.c_str());
    corvane::fatal_exit(__FILE__, __LINE__, function, 1);
}

void GuestCall::require_guest_range(uint32_t address, uint64_t size, const char* what) const {
    if (!zephro::guest_range_valid(address, size))
        fatal(std::string(name_) + " was given a " + what + " at " + hex(address) + " of " + std::to_string(size) +
              " bytes outside guest memory");
}

std::string GuestCall::string(uint32_t address) const {
    const uint64_t available = bytes_to_end(address);
    if (available == 0)
        fatal(std::string(name_) + " was given a string at " + hex(address) + " outside guest memory");
    // One byte past the longest allowed string, so the scan can tell the two cases apart: a string
    // of exactly kMaxModString bytes stops at its zero with n equal to the maximum, a longer one
    // reaches maximum + 1.
    const uint64_t limit = std::min<uint64_t>(available, uint64_t(kMaxModString) + 1);
    uint64_t n = 0;
    while (n < limit && zephro::mem_read_u8(rdram_, address + static_cast<uint32_t>(n)) != 0)
        ++n;
    // Reaching the end of memory means no zero was found. This comes before the length test, so it
    // also wins when both limits fall on the same byte.
    if (n == available)
        fatal(std::string(name_) + " was given a string at " + hex(address) + " that does not end inside guest memory");
    if (n > kMaxModString)
        fatal(std::string(name_) + " was given a string at " + hex(address) + " longer than " + std::to_string(kMaxModString) +
              " bytes");
    std::string text;
    text.reserve(n + 1);
    for (uint64_t i = 0; i < n; ++i)
        text.push_back(static_cast<char>(zephro::mem_read_u8(rdram_, address + static_cast<uint32_t>(i))));
    return text;
}

Color GuestCall::color(uint32_t address) const {
    require_guest_range(address, 4, "colour");
    return Color{zephro::mem_read_u8(rdram_, address), zephro::mem_read_u8(rdram_, address + 1),
                 zephro::mem_read_u8(rdram_, address + 2), zephro::mem_read_u8(rdram_, address + 3)};
}

std::vector<uint32_t> GuestCall::words(uint32_t address, uint32_t count, const char* what) const {
    // An empty array may come with any address, even 0, since nothing is read.
    if (count == 0)
        return {};
    // The product is formed in 64 bits: a count of 0x40000001 would wrap to 4 bytes in 32 bits and
    // pass. Checking before the vector is made also keeps a huge count from causing a huge
    // allocation.
    require_guest_range(address, uint64_t(count) * 4, what);
    std::vector<uint32_t> out(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = zephro::mem_read_u32(rdram_, address + 4 * i);
    return out;
}

void GuestCall::bytes(uint32_t address, uint64_t count, std::vector<uint8_t>& out, const char* what) const {
    // With a count of 0 the address goes unchecked and out ends up empty.
    if (count != 0)
        require_guest_range(address, count, what);
    out.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        out[i] = zephro::mem_read_u8(rdram_, address + static_cast<uint32_t>(i));
}

// --- Handles ----------------------------------------------------------------------------------

namespace {
// Callers use the result without a null test, so they rely on context_error not returning.
Style* live_style(uint32_t handle) {
    Style* style = get_style_from_current_context(ResourceId{handle});
    if (!style) // a slot reserved for an object still being made
        context_error(ContextErrorType::GetResourceFailed);
    return style;
}
} // namespace

Style* GuestCall::style(unsigned n) const {
    const uint32_t handle = u32(n);
    // The root handle is a marker and not a slot, so it has to be caught before the lookup.
    if (handle == kRootElement)
        return get_current_context().get_root_element();
    return live_style(handle);
}

Element* GuestCall::element_or(uint32_t handle, const char* message) const {
    if (handle == kNoElement)
        fatal(message);
    if (handle == kRootElement)
        return get_current_context().get_root_element();
    Style* style = live_style(handle);
    // Bare styles and elements share one handle space, so the kind must be known before the
    // downcast.
    if (!style->is_element())
        fatal(message);
    return static_cast<Element*>(style);
}

// Unlike element_or, this accepts -1 as "no parent" and takes the root from ctx. Other handles are
// looked up in the open context.
Element* GuestCall::creation_parent(ContextId ctx, uint32_t handle) const {
    if (handle == kNoElement)
        return nullptr;
    if (handle == kRootElement)
        return ctx.get_root_element();
    Style* style = live_style(handle);
    if (!style->is_element())
        context_error(ContextErrorType::GetResourceFailed);
    return static_cast<Element*>(style);
}

// --- What the mod API made --------------------------------------------------------------------

namespace {

struct Made {
    // Guards both sets; each function below holds it for its whole access.
    std::mutex lock;
    std::unordered_set<uint32_t> contexts;
    std::unordered_set<uint64_t> elements;
};

Made& made() {
    static Made* m = new Made; // lives for the whole run
    return *m;
}

// The context fills the upper half, so equal element ids in two contexts stay apart: context 2,
// element 0x10 gives 0x0000000200000010. The cast has to precede the shift, which would otherwise
// push the id out of 32 bits.
uint64_t key(ContextId ctx, ResourceId element) { return (uint64_t(ctx.id) << 32) | element.id; }

} // namespace

void remember_mod_context(ContextId ctx) {
    std::lock_guard lock(made().lock);
    made().contexts.insert(ctx.id);
}

bool is_mod_context(ContextId ctx) {
    std::lock_guard lock(made().lock);
    return made().contexts.count(ctx.id) != 0;
}

void remember_mod_element(ContextId ctx, ResourceId element) {
    std::lock_guard lock(made().lock);
    made().elements.insert(key(ctx, element));
}

bool is_mod_element(ContextId ctx, ResourceId element) {
    std::lock_guard lock(made().lock);
    return made().elements.count(key(ctx, element)) != 0;
}

void forget_mod_element(ContextId ctx, ResourceId element) {
    std::lock_guard lock(made().lock);
    made().elements.erase(key(ctx, element));
}

} // namespace zephroui::api
