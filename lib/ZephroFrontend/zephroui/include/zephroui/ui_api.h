// The UI functions mods import by name: 98 for contexts, elements, styles and widgets, and 5 for
// textures and image views. Each is a thin adapter with the guest-call signature: it reads its
// arguments from the GuestContext (a0-a3, then the words at sp+16, sp+20, sp+24) and guest
// memory, calls one operation of the UI framework and writes v0 (sign-extended) or f0's low
// word. Everything a mod passes is outside input: every address, length and count is checked
// against committed guest memory first.
//
// Every misuse is fatal: "Fatal error in mod - <text>" through message_box, then the console-OS
// layer's fatal exit with status 1, naming the export (or the host function that does its work)
// as the function on the exit line. Context errors reached through an export name it as well.
//
// Thread: registration on the main thread before any guest thread runs; the exports on the guest
// thread that calls them. Element and style exports act in the calling thread's open context.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <span>
#include <string>

namespace zephroui {

// What an export leaves in the register record.
enum class ExportResult : uint8_t { None, V0, F0 };

struct UiExport {
    const char* name;
    GuestFunction* function;
    ExportResult result;
};

// Registers the 98 UI exports, each once, then calls register_image_exports. A name already in
// the export map keeps its first function.
void register_ui_exports();
// Registers the 5 texture and image-view exports.
void register_image_exports();

// The 98 UI exports and the 5 image exports in registration order.
std::span<const UiExport> ui_exports();
std::span<const UiExport> image_exports();

// Longest string a mod may pass, without its terminating zero.
inline constexpr uint32_t kMaxModString = 64 * 1024;

// Textures made by mods: the source name of an id ("?/mod_api/<id>") and how many are live.
std::string mod_texture_source(uint32_t id);
std::size_t live_mod_texture_count();

} // namespace zephroui
