// One call of a UI export: its arguments read from the register record and guest memory under
// checks, its handles turned into framework objects, its result written back, and its fatal exit.
//
// Every guest address, length and count is outside input: a read that would leave committed
// guest memory, or a string longer than kMaxModString, ends the program with a message naming
// the export before anything outside guest memory is touched.
#pragma once

#include "zephroui/element.h"
#include "zephroui/ui_api.h"
#include "zephroui/ui_context.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephroui::api {

inline constexpr uint32_t kNoElement = 0xFFFFFFFFu;   // -1
inline constexpr uint32_t kRootElement = 0xFFFFFFFEu; // -2

class GuestCall {
public:
    GuestCall(uint8_t* rdram, GuestContext* ctx, const char* name) : rdram_(rdram), ctx_(ctx), name_(name) {}

    const char* name() const { return name_; }
    uint8_t* rdram() const { return rdram_; }

    // Argument register a0 + n (low 32 bits), as an integer or as a single's bit pattern.
    uint32_t u32(unsigned n) const { return static_cast<uint32_t>((&ctx_->r4)[n]); }
    float f32(unsigned n) const;
    // The word at sp + offset, checked.
    uint32_t stack_u32(uint32_t offset) const;
    float stack_f32(uint32_t offset) const;

    // Guest memory, each read checked against committed guest memory.
    std::string string(uint32_t address) const;
    Color color(uint32_t address) const;
    // `count` words starting at `address` (the whole range checked first).
    std::vector<uint32_t> words(uint32_t address, uint32_t count, const char* what) const;
    // `count` bytes in memory order through the byte mapping, into `out` (resized).
    void bytes(uint32_t address, uint64_t count, std::vector<uint8_t>& out, const char* what) const;

    void set_v0(uint32_t value) const { ctx_->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value))); }
    void set_f0(float value) const;

    [[noreturn]] void fatal(std::string_view text) const { fatal_in(name_, text); }
    // The same, naming the host function that does the export's work on the exit line.
    [[noreturn]] void fatal_in(const char* function, std::string_view text) const;
    // Fatal unless [address, address + size) lies inside committed guest memory.
    void require_guest_range(uint32_t address, uint64_t size, const char* what) const;

    // Handles.
    // Any style or element of the open context; -2 is its root (context errors 5, 12, 13).
    Style* style(unsigned n) const;
    // An element of the open context for the element-only exports: -2 is the root, -1 and bare
    // styles end with `message`.
    Element* element_or(uint32_t handle, const char* message) const;
    // The parent of a new element: -1 none, -2 the root of `ctx` (context error 17), else an
    // element of the open context.
    Element* creation_parent(ContextId ctx, uint32_t handle) const;

private:
    uint8_t* rdram_;
    GuestContext* ctx_;
    const char* name_;
};

// One export as its table lists it.
struct ExportSpec {
    const char* name;
    void (*body)(GuestCall&);
    ExportResult result;
};

// The guest function of table entry I: names the export for context errors, then runs its body.
template <const ExportSpec* Table, std::size_t I>
void adapter(uint8_t* rdram, GuestContext* ctx) {
    GuestCall call(rdram, ctx, Table[I].name);
    ContextErrorFunctionScope scope(Table[I].name);
    Table[I].body(call);
}

template <const ExportSpec* Table, std::size_t... I>
constexpr std::array<UiExport, sizeof...(I)> make_exports(std::index_sequence<I...>) {
    return {UiExport{Table[I].name, &adapter<Table, I>, Table[I].result}...};
}

// Elements the mod API made, by context: the only ones a mod may destroy, and the contexts
// it may open. Thread: any (one lock).
void remember_mod_context(ContextId ctx);
bool is_mod_context(ContextId ctx);
void remember_mod_element(ContextId ctx, ResourceId element);
bool is_mod_element(ContextId ctx, ResourceId element);
void forget_mod_element(ContextId ctx, ResourceId element);

// Creates T in ctx under the resolved parent and remembers it as the mod's; returns its handle.
template <typename T, typename... Args>
ResourceId create_mod_element(ContextId ctx, Element* parent, Args&&... args) {
    T* element = ctx.create_element<T>(parent, std::forward<Args>(args)...);
    ResourceId id = element->get_resource_id();
    remember_mod_element(ctx, id);
    return id;
}

} // namespace zephroui::api
