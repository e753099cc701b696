// The game application's hook points, as the translated game code calls them: the table of
// generated/hook_points.json compiled in (generated/hook_points.py writes hook_points.cpp). The
// program carries it whole (its link asks for vare_hook_points), so every hook is linked into
// the program even while the stand-in of the generated code calls none of them.
//
// Thread: constant data.
#pragma once

#include <cstddef>

namespace vare {

using HookFunction = void (*)();

struct HookPoint {
    const char* game_functions; // guest addresses, ", " between them
    const char* placement;      // "entry", "entry_early_return", "inside" or "whole_body"
    const char* hook;           // the host function's qualified name
    const char* signature;      // its type as the table states it
    HookFunction function;      // its address (of that type)
};

} // namespace vare

extern "C" const vare::HookPoint vare_hook_points[];
extern "C" const std::size_t vare_hook_point_count;
