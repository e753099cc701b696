// What the game application tells the runtime about the one game it hosts: the list of
// supported games and the functions it puts into the console-OS layer's callback records.
#pragma once

#include "zephro/game.h"
#include "zephro/rsp.h"
#include "zephro/start.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vare {

// Built before main; exactly one entry.
const std::vector<zephro::GameDescription>& supported_games();

// Audio tasks (type 2) get the translated audio microcode; any other task prints
// "Unknown task: <type>" on standard error and gets none.
zephro::RspMicrocode* get_rsp_microcode(const corvane::OSTask* task);
void create_render_context(std::unique_ptr<corvane::renderer::RendererContext>& out, std::uint8_t* rdram,
                           corvane::WindowHandle window, bool developer_mode);
// Port 0: a controller with a rumble pak (in multi-player mode only when player 0 exists).
std::uint64_t get_connected_device_info(int port);
// "[Game] <id> (priority <priority>)".
void get_game_thread_name(std::string& out, const corvane::OSThread* thread);
bool get_input(int port, std::uint16_t* buttons, float* x, float* y);

// The runtime configuration of this program: every callback record, the requeue flags, an
// empty argument list and a window the runtime creates.
zephro::RuntimeConfiguration make_runtime_configuration(const zephro::Version& version);

} // namespace vare
