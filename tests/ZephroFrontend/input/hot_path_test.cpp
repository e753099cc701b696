// The per-frame path of the guest thread (poll, then one read per port) allocates nothing
// once warmed up.
#include "input_test_util.h"
#include "zephroinput/controller_read.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

// The replacement pair below allocates with malloc and frees with free, which is consistent;
// GCC cannot see that through the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zephroinput;

class HotPath : public input_test::InputTest {};

TEST_F(HotPath, PollAndReadAllocateNothingPerFrame) {
    load_controls(std::filesystem::path(::testing::TempDir()) / "no-such-dir" / "controls.json");
    set_single_player_mode(true);
    input_test::VirtualPad& pad = attach();
    attach(0x2222, 0x3333, "Second Pad");
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    update_pads();
    input_test::Keyboard kb;
    kb.press(SDL_SCANCODE_D);
    kb.install();
    auto frame = [] {
        poll_inputs();
        for (int port = 0; port < 4; ++port) {
            uint16_t buttons = 0;
            float x = 0, y = 0;
            get_n64_input(port, &buttons, &x, &y);
        }
    };
    frame(); // warm-up
    const long before = allocations.load();
    for (int i = 0; i < 100; ++i)
        frame();
    EXPECT_EQ(allocations.load() - before, 0);
}

} // namespace
