// The runtime's start, main loop, game start and shutdown, driven by a test host: it registers
// a synthetic game (a small ROM whose XXH3 hash it declares, computed by xxhsum), hands the
// runtime its configuration and callback records, starts the game from its event pump and
// quits once the game has done its work. Each scenario runs the whole program in a child
// process, as the real program runs once per process.
//
// [SECTION] The synthetic game
// [SECTION] The test host
// [SECTION] Scenarios, each run in a child process
// [SECTION] The catalogue of console-OS call replacements
// [SECTION] The start, game start and shutdown tests
// [SECTION] The runtime's command line
#include "support/recording_renderer.h"
#include "tool_output.h"

#include "corvane/controller_audio.h"
#include "corvane/events.h"
#include "corvane/guest_records.h"
#include "corvane/message_queues.h"
#include "corvane/threads.h"
#include "corvane/timers.h"
#include "corvane/vi.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/game.h"
#include "zephro/mod_services.h"
#include "zephro/os_replacements.h"
#include "zephro/overlays.h"
#include "zephro/pi.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"
#include "zephro/save.h"
#include "zephro/start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zephro::mem_read_u32;
using zephro::mem_write_u32;

// Guest addresses are KSEG0, so 0x80000400 is physical 0x400. The thread entries below are offsets
// into the same 0x200-byte boot section and must equal the offsets in boot_functions: kThreadMain
// is kEntry + 0x100 = 0x80000500, found there as offset 0x100.
constexpr std::uint32_t kEntry = 0x80000400u;
constexpr std::uint32_t kThreadMain = kEntry + 0x100; // in the boot section
constexpr std::uint32_t kIdleMain = kEntry + 0x180;
// The records and queues from here on are hand-placed in guest memory, so a larger one needs its
// neighbours moved. kStartQueueArray, for example, holds 8 messages of 4 bytes and ends at
// 0x80200520, well before kTask at 0x80200600.
constexpr std::uint32_t kThreadRecord = 0x80200000u;
constexpr std::uint32_t kIdleRecord = 0x80200200u;
constexpr std::uint32_t kStartQueue = 0x80200400u;
constexpr std::uint32_t kStartQueueArray = 0x80200500u;
constexpr std::uint32_t kTask = 0x80200600u;
constexpr std::uint32_t kTimer = 0x80200700u;
constexpr std::uint32_t kEventQueue = 0x80200800u;
constexpr std::uint32_t kEventArray = 0x80200900u;
constexpr std::uint32_t kSoundBuffer = 0x80310000u;
constexpr std::uint32_t kViMode = 0x80200A00u;
constexpr std::uint32_t kDmaTarget = 0x80300000u;
// Stacks grow down from their top. The first thread starts here, the idle thread 0x4000 lower and
// the late or helper thread 0x8000 lower, which leaves the first two 16 KiB each before they reach
// the next stack.
constexpr std::uint32_t kStackTop = 0x80380000u;
constexpr std::uint32_t kScratchStack = 0x80390000u;
constexpr std::uint32_t kCatalogueMain = kEntry + 0x140;
constexpr std::uint32_t kHelperMain = kEntry + 0x160;
constexpr std::uint32_t kQuitterMain = kEntry + 0x1C0;
constexpr std::uint32_t kLateMain = kEntry + 0x1E0;
constexpr std::uint32_t kLateRecord = 0x80201000u;
const std::string kGameId = "synthetic.n64.test";

// ============================================================================================
// [SECTION] The synthetic game
// ============================================================================================

// What the game saw, checked by the host after start returns (guest memory is gone by then).
struct Observed {
    // Copied by the game thread from 0x80000300, 0x80000308, 0x8000030C and 0x80000318. full_run
    // expects 1, 0xB0000000, 0 and 0x00800000 in that order.
    std::uint32_t boot_values[4] = {};
    std::uint32_t first_rom_word = 0;    // read by the game through PI DMA
    std::uint32_t boot_segment_word = 0; // the boot segment copied to the entry address
    // Starts at 1, which is neither the success value 0 nor the failure value -1 of a receive, so
    // a game that never got to its DMA cannot pass the check for 0.
    std::int64_t recv_result = 1;
    std::uint32_t thread_priority = 0;
    bool game_start_hook_ran = false;
    bool microcode_ran = false;
    std::uint32_t timer_message = 0;
    std::uint32_t vi_message = 0;
    std::int64_t new_priority = 0;
    // The fields from here on are atomic because a host callback or the pump uses them while guest
    // threads run. The plain fields above are written by the game and read after start has
    // returned.
    std::atomic<std::size_t> samples_queued{0};
    std::atomic<int> step{0}; // how far the game got
    std::atomic<bool> done{false};
    std::atomic<int> pumps{0};
    std::atomic<bool> late_thread_ran{false};
};
// One global serves each scenario, since the death tests run every scenario in a process of its
// own and it starts from these defaults there. Callbacks and guest threads reach it without any
// captured state.
Observed observed;

// Kept after the file is written so that full_run can compare guest memory with the bytes at ROM
// offset 0x1000.
std::vector<std::uint8_t> rom_image;

// Each directory name under /proc/self/task is the kernel id of one live thread, so comparing two
// of these sets shows which threads appeared between them. This ties the tests to Linux.
std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// Threads of the process before the runtime started (a sanitizer may run threads of its own).
std::set<std::string> threads_before;

// Calls a replacement as translated code does: a0..a3 go to r4..r7, sign-extended to 64 bits, and
// the result is left in ctx->r2. Arguments after the fourth must already be on the guest stack
// from sp + 16. The caller's own r4..r7 are overwritten, and omitted arguments become 0.
void call(GuestFunction* f, std::uint8_t* rdram, GuestContext* ctx, std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
          std::uint32_t a3 = 0) {
    // A 32-bit value sits sign-extended in a 64-bit MIPS register: 0x80200000 becomes
    // 0xFFFFFFFF80200000, while 0x5A stays 0x5A.
    auto extend = [](std::uint32_t v) { return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); };
    ctx->r4 = extend(a0);
    ctx->r5 = extend(a1);
    ctx->r6 = extend(a2);
    ctx->r7 = extend(a3);
    f(rdram, ctx);
}

// Does no audio work; it records that the SP task reached the function the lookup returned, then
// hands back 1.
std::uint32_t stand_in_audio_microcode(std::uint8_t*, std::uint32_t) {
    observed.microcode_ran = true;
    return 1;
}

// Chooses by task type alone. A task that is not audio gets a null pointer, that is, no microcode.
zephro::RspMicrocode* microcode_lookup(const corvane::OSTask* task) {
    return task->type == corvane::kAudioTask ? stand_in_audio_microcode : nullptr;
}

// The game's idle thread, as every game has one.
void idle_thread_main(std::uint8_t* rdram, GuestContext*) { corvane::run_idle_loop(rdram); }

// The game's first thread: starts the idle thread, then DMA from the cartridge, an audio task,
// a save, and waits.
void game_thread_main(std::uint8_t* rdram, GuestContext* ctx) {
    // Opens a 0x40-byte frame below the thread's stack pointer. The calling convention keeps sp +
    // 0 to sp + 15 for a0..a3, so a fifth argument goes to sp + 16, a sixth to sp + 20 and so on,
    // all inside this frame.
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->r29) - 0x40;
    ctx->r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(sp)));
    // The two stack arguments of osCreateThread: the idle thread's stack top and its priority 0.
    // Being below this thread's 10, the idle thread gets the processor when the game thread
    // blocks.
    mem_write_u32(rdram, sp + 16, kStackTop - 0x4000);
    mem_write_u32(rdram, sp + 20, 0);
    call(osCreateThread_zephro, rdram, ctx, kIdleRecord, 2, kIdleMain, 0);
    call(osStartThread_zephro, rdram, ctx, kIdleRecord);
    // Thread 0 stands for the caller, so this reads back the priority 10 that game_entry put on
    // the stack.
    call(osGetThreadPri_zephro, rdram, ctx, 0);
    observed.thread_priority = static_cast<std::uint32_t>(ctx->r2);

    // The stack arguments of osPiStartDma: target address, size of 16 bytes and the queue told of
    // completion. With cartridge address 0 in a3, the copy begins at the ROM header, so the first
    // word at kDmaTarget should be 0x80371240.
    mem_write_u32(rdram, sp + 16, kDmaTarget);
    mem_write_u32(rdram, sp + 20, 16);
    mem_write_u32(rdram, sp + 24, kStartQueue);
    // The step is set before the calls that can block. If one of them never returns, full_run
    // prints the last step and so tells which phase hung.
    observed.step = 1;
    call(osPiStartDma_zephro, rdram, ctx, 0, 0, 0, 0);
    // The data at kDmaTarget may be read once this receive has returned, as the message signals
    // the end of the transfer. Address 0 means the message itself is not stored.
    call(osRecvMesg_zephro, rdram, ctx, kStartQueue, 0, corvane::OS_MESG_BLOCK);
    observed.recv_result = static_cast<std::int64_t>(ctx->r2);
    observed.first_rom_word = mem_read_u32(rdram, kDmaTarget);

    // An audio task: the SP Task Thread runs the registered microcode, then the SP event arrives.
    call(osSetEventMesg_zephro, rdram, ctx, corvane::OS_EVENT_SP, kStartQueue, 0x5A);
    // The type is the first word of the task record and must be set before the task starts,
    // because microcode_lookup decides on it.
    mem_write_u32(rdram, kTask, corvane::kAudioTask);
    observed.step = 2;
    call(osSpTaskStartGo_zephro, rdram, ctx, kTask);
    // Blocks until the SP event's message 0x5A is queued, which comes after the microcode has run.
    // It is stored at kDmaTarget + 0x20, past the 16 bytes the DMA filled, so first_rom_word's
    // source stays intact.
    call(osRecvMesg_zephro, rdram, ctx, kStartQueue, kDmaTarget + 0x20, corvane::OS_MESG_BLOCK);

    observed.step = 3;
    // Gives the save a recognisable content: erasing at page 3 turns the bytes from 3 * 128 = 384
    // on into 0xFF, while byte 0 stays 0. full_run looks for both in the save file.
    call(osFlashInit_zephro, rdram, ctx, 0);
    call(osFlashSectorErase_zephro, rdram, ctx, 3);

    // A one-shot timer of 1 ms (countdown in a2:a3, interval, queue and message on the stack).
    call(osCreateMesgQueue_zephro, rdram, ctx, kEventQueue, kEventArray, 4);
    // A 64-bit interval of zero, high word first, makes the timer fire once. The queue and the
    // message follow at sp + 24 and sp + 28.
    mem_write_u32(rdram, sp + 16, 0);
    mem_write_u32(rdram, sp + 20, 0);
    mem_write_u32(rdram, sp + 24, kEventQueue);
    mem_write_u32(rdram, sp + 28, 0x77);
    // A 64-bit argument must start in an even register, so a1 is left at 0 and the countdown fills
    // a2 (high word, 0) and a3 (low word, the counts of one millisecond).
    call(osSetTimer_zephro, rdram, ctx, kTimer, 0, 0, static_cast<std::uint32_t>(corvane::kCountsPerSecond / 1000));
    call(osRecvMesg_zephro, rdram, ctx, kEventQueue, kDmaTarget + 0x24, corvane::OS_MESG_BLOCK);
    observed.timer_message = mem_read_u32(rdram, kDmaTarget + 0x24);

    // Video interrupts to the game's queue, then no more.
    // Video: a mode (a zeroed record will do), the screen on, interrupts to the game's queue.
    observed.step = 4;
    // The mode comes before the event registration, since the game then waits without limit for a
    // video interrupt's message.
    call(osViSetMode_zephro, rdram, ctx, kViMode);
    call(osViBlack_zephro, rdram, ctx, 0);
    call(osViSetEvent_zephro, rdram, ctx, kEventQueue, 0x99, 1);
    call(osRecvMesg_zephro, rdram, ctx, kEventQueue, kDmaTarget + 0x28, corvane::OS_MESG_BLOCK);
    observed.vi_message = mem_read_u32(rdram, kDmaTarget + 0x28);
    // Queue 0 takes the registration away, so later video interrupts put no more messages into
    // kEventQueue.
    call(osViSetEvent_zephro, rdram, ctx, 0, 0, 1);

    observed.step = 5;
    // The length is in bytes: 64 bytes are 32 samples of 16 bits, which is the total full_run
    // expects from the audio callback.
    call(osAiSetNextBuffer_zephro, rdram, ctx, kSoundBuffer, 64);
    // Raises the caller from 10 to 12 and reads the value back, which shows that setting and
    // getting act on the same thread.
    call(osSetThreadPri_zephro, rdram, ctx, 0, 12);
    call(osGetThreadPri_zephro, rdram, ctx, 0);
    observed.new_priority = static_cast<std::int64_t>(ctx->r2);

    observed.boot_values[0] = mem_read_u32(rdram, 0x80000300u);
    observed.boot_values[1] = mem_read_u32(rdram, 0x80000308u);
    observed.boot_values[2] = mem_read_u32(rdram, 0x8000030Cu);
    observed.boot_values[3] = mem_read_u32(rdram, 0x80000318u);
    // This store comes after the plain fields have been filled, because the pump asks to quit as
    // soon as it sees it. A field written later could be lost to the shutdown, and the atomic
    // store also makes the earlier writes visible to the host.
    observed.done.store(true);
    // Wait for ever, as a game's thread does; shutdown ends it.
    call(osRecvMesg_zephro, rdram, ctx, kStartQueue, 0, corvane::OS_MESG_BLOCK);
    // A message that still reaches the queue would satisfy the first receive; this second one
    // keeps the thread blocked.
    call(osRecvMesg_zephro, rdram, ctx, kStartQueue, 0, corvane::OS_MESG_BLOCK);
}

// A first thread that saves, asks to quit, and then starts another thread (of a higher priority,
// so that it runs at once) after the quit.
void quitter_thread_main(std::uint8_t* rdram, GuestContext* ctx) {
    // Uses the same 0x40-byte frame as game_thread_main, for the two stack arguments of
    // osCreateThread below.
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->r29) - 0x40;
    ctx->r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(sp)));
    call(osFlashInit_zephro, rdram, ctx, 0);
    call(osFlashSectorErase_zephro, rdram, ctx, 3);
    // The quit must come before the late thread is created and started, since the scenario is
    // about a thread that starts after it. The flash was erased before it, so shutdown has a
    // change to write to disk.
    zephro::request_exit();
    mem_write_u32(rdram, sp + 16, kStackTop - 0x8000);
    // Priority 20 against this thread's 10: starting the late thread switches to it at once
    // instead of leaving it ready.
    mem_write_u32(rdram, sp + 20, 20);
    call(osCreateThread_zephro, rdram, ctx, kLateRecord, 3, kLateMain, 0);
    // Stored before osStartThread because that call gives the processor away while the runtime is
    // shutting down, so this thread may never execute another line.
    observed.done.store(true);
    call(osStartThread_zephro, rdram, ctx, kLateRecord); // the late thread takes the processor
    call(osRecvMesg_zephro, rdram, ctx, kStartQueue, 0, corvane::OS_MESG_BLOCK);
}

// Sets a flag that must stay false: thread_started_after_quit fails if this entry is ever run.
void late_thread_main(std::uint8_t*, GuestContext*) { observed.late_thread_ran.store(true); }

// Declared here because boot_functions needs their addresses, while their definitions sit with the
// catalogue further down.
void catalogue_thread_main(std::uint8_t* rdram, GuestContext* ctx);
void helper_thread_main(std::uint8_t* rdram, GuestContext* ctx);

// What a child scenario changes of the game before it starts the runtime.
std::uint32_t first_thread_entry = kThreadMain;
// These switches are read by the boot code, the hook and the observer on the runtime's threads, so
// a scenario sets them before it calls start.
bool quit_in_game_start_hook = false;
// Empty means no loading step triggers the quit, because an empty optional compares unequal to
// each step.
std::optional<zephro::LoadingStep> quit_before_step;

// The boot code: creates and starts the first thread through the replacements.
// A boot that gives its start up (as a build without the game's code does): how many times it
// ran, and whether it asks to quit first (the user closing the program while its message shows).
std::atomic<int> boots_given_up{0};
bool give_up_in_entry = false;
bool quit_before_giving_up = false;
// Counted by the unload callback that boot_gives_the_start_up installs, to be compared with the
// number of boots.
std::atomic<int> mods_unloaded{0};

void game_entry(std::uint8_t* rdram, GuestContext* ctx) {
    // Leaves before any guest queue or thread exists, so nothing of a game is left behind when the
    // start is given up. The optional quit comes before the reset, as if the user closed the
    // program while the boot was still busy.
    if (give_up_in_entry) {
        boots_given_up.fetch_add(1);
        if (quit_before_giving_up) {
            zephro::request_exit();
        }
        zephro::reset_game_start();
        return;
    }
    // Read before the boot code changes anything. The word at ROM offset 0x1000 is the bytes 0x01,
    // 0x0E, 0x1B, 0x28, so it arrives as 0x010E1B28. As it is never 0, quit_while_loading can take
    // 0 to mean that this code did not run.
    observed.boot_segment_word = mem_read_u32(rdram, kEntry);
    // The boot code needs a stack of its own for the arguments that follow, kept apart from the
    // stack it gives to the thread it creates.
    ctx->r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(kScratchStack)));
    // The queue is created before the thread starts, because the first thread uses it at once for
    // the DMA, the SP event and its final wait.
    call(osCreateMesgQueue_zephro, rdram, ctx, kStartQueue, kStartQueueArray, 8);
    mem_write_u32(rdram, kScratchStack + 16, kStackTop);
    mem_write_u32(rdram, kScratchStack + 20, 10);
    // The scenario chooses the entry through first_thread_entry, so the same boot code serves the
    // game, quitter and catalogue threads. Each runs as thread 1 at priority 10.
    call(osCreateThread_zephro, rdram, ctx, kThreadRecord, 1, first_thread_entry, 0);
    call(osStartThread_zephro, rdram, ctx, kThreadRecord);
}

bool throw_in_game_start_hook = false;

// Runs before the entry. It records the call first and then, if the scenario asks for it, quits or
// throws. The exception is not caught here and has to be dealt with by the runtime thread that
// called the hook.
void game_start_hook(std::uint8_t*, GuestContext*) {
    observed.game_start_hook_ran = true;
    if (quit_in_game_start_hook) {
        zephro::request_exit();
    }
    if (throw_in_game_start_hook) {
        throw std::runtime_error("the hook failed");
    }
}

// Maps guest code to host functions as function, offset in the section and size. Offset 0x140
// added to kEntry gives kCatalogueMain, so starting a thread at that address runs
// catalogue_thread_main. A new thread function needs both a constant and a row here.
SectionFunctionRecord boot_functions[] = {{game_thread_main, 0x100, 4},    {catalogue_thread_main, 0x140, 4},
                                          {helper_thread_main, 0x160, 4},  {idle_thread_main, 0x180, 4},
                                          {quitter_thread_main, 0x1C0, 4}, {late_thread_main, 0x1E0, 4}};
// One section of 0x200 bytes, taken from ROM offset 0x1000 and placed at kEntry. The 6 is the
// length of boot_functions and must be changed along with it.
CodeSectionRecord boot_sections[] = {{0x1000, kEntry, 0x200, boot_functions, 6, nullptr, 0, 0}};

// ============================================================================================
// [SECTION] The test host
// ============================================================================================

struct Host {
    // The scenario's own folder: it holds the ROM image, and below it app, where the runtime keeps
    // its files.
    fs::path dir;
    std::uint64_t hash = 0;

    // Writes a synthetic ROM, hashes it with xxhsum, registers the game and stores the ROM.
    explicit Host(const char* name, bool store_rom = true) {
        // A sanitizer starts a helper thread with the first thread the process creates.
        std::thread([] {}).join();
        // Taken after the throwaway thread has ended and before the runtime starts, so a
        // sanitizer's helper counts as already present and is not mistaken for a thread that start
        // left behind.
        threads_before = thread_ids();
        // The process id and the scenario name keep children that run at the same time apart.
        // Process ids are reused, so whatever an earlier run left under the same name is removed
        // first.
        dir = fs::temp_directory_path() / ("zephro-start-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir / "app");
        // Set before the ROM is stored and before start, so that the runtime's files, such as
        // app/saves, land in this scenario's folder and not in the user's.
        zephro::set_app_folder_path(dir / "app");
        rom_image.assign(0x40000, 0);
        for (std::size_t i = 0; i < rom_image.size(); i++) {
            // 13 is odd, so every 256 consecutive bytes hold each byte value once. Data copied
            // from a wrong offset therefore rarely looks right; byte 0 is 1, byte 1 is 14 and byte
            // 20 is 261 mod 256 = 5.
            rom_image[i] = static_cast<std::uint8_t>(i * 13 + 1);
        }
        // Read as a big-endian word these bytes are 0x80371240, the usual start of a ROM in native
        // byte order. They replace the first four bytes of the pattern.
        const std::uint8_t header[4] = {0x80, 0x37, 0x12, 0x40};
        std::copy(header, header + 4, rom_image.begin());
        const fs::path image = dir / "game.z64";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. xxhsum, which reads it next, must find the complete image.
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(rom_image.data()), static_cast<std::streamsize>(rom_image.size()));
        hash = testtools::xxhsum_h3(image);
        // A hash of 0 means the tool gave no usable output. Going on would register a game that
        // the image could not match, so the child ends here with a message.
        if (hash == 0) {
            std::fprintf(stderr, "xxhsum gave no hash\n");
            std::_Exit(11);
        }

        zephro::GameDescription game;
        game.rom_hash = hash;
        game.internal_name = "SYNTHETIC";
        game.display_name = "Synthetic Game";
        game.game_id = kGameId;
        game.mod_game_id = "synthetic";
        game.save_type = zephro::SaveType::Flashram;
        // The entry address is stored as a signed 64-bit value, so 0x80000400 becomes
        // 0xFFFFFFFF80000400, the same form that guest registers hold.
        game.entrypoint_address = static_cast<std::int64_t>(static_cast<std::int32_t>(kEntry));
        game.entrypoint = game_entry;
        game.game_start_hook = game_start_hook;
        // The registration comes before select_rom, which is given the game's id and needs the
        // declared hash to accept the image.
        zephro::register_game(game);
        zephro::overlays::register_overlays({boot_sections, 1, 1}, {nullptr, 0});
        // A caller that passes store_rom as false skips the selection altogether, because the left
        // operand is tested first.
        if (store_rom && zephro::select_rom(image, kGameId) != zephro::RomValidationError::Good) {
            std::fprintf(stderr, "the ROM was not accepted\n");
            std::_Exit(10);
        }
    }
    ~Host() { fs::remove_all(dir); }

    // Builds the callbacks of a normal run; scenarios take the result and replace single entries.
    // The lambdas capture nothing and reach their state through observed, so the configuration can
    // be used after this Host method has returned.
    zephro::RuntimeConfiguration configuration() const {
        zephro::RuntimeConfiguration config;
        zephro::Version::from_string("1.2.3", config.project_version);
        config.get_rsp_microcode = microcode_lookup;
        config.renderer_callbacks = harness::RecordingRenderer::callbacks();
        config.error_callbacks = {[](const char* text) { std::fprintf(stderr, "[box] %s\n", text); }};
        // Adds up samples, not bytes or calls, so the total stays right if a buffer arrives in
        // several pieces.
        config.audio_callbacks.queue_samples = [](const std::int16_t*, std::size_t count) {
            observed.samples_queued.fetch_add(count);
        };
        // The event pump starts the game, then quits once the game has done its work.
        config.gfx_callbacks.update_gfx = [](void*) {
            // fetch_add gives the count before the increment, so pump == 5 is true in the sixth
            // call and in no other, and the game is started exactly once after the loop has gone
            // round a few times.
            int pump = observed.pumps.fetch_add(1);
            if (pump == 5) {
                zephro::start_game(kGameId, "");
            }
            // The limit on pumps ends a run whose game hangs. start then returns with done still
            // false, and the scenario reports where the game stopped instead of blocking the test.
            if (observed.done.load() || pump > 20000) {
                zephro::request_exit();
            }
        };
        return config;
    }
};

// ============================================================================================
// [SECTION] Scenarios, each run in a child process
// ============================================================================================

// The number of threads started since threads_before that still exist. A joined thread can
// stay listed under /proc/self/task for a moment after the join returns (the kernel wakes the
// joiner before the thread is gone), so a count above one is looked at again for up to 2 s.
int thread_count() {
    // The 1 stands for the threads that were there before, and each new id adds one. Two threads
    // left running give 3, and the desired result is 1.
    int n = 1;
    // 2000 rounds with a sleep of 1 ms make up the 2 seconds. The count starts afresh each round
    // and the loop ends at the first round that finds no new thread, so a clean shutdown costs
    // hardly any time.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        n = 1;
        for (const std::string& id : thread_ids()) {
            n += threads_before.contains(id) ? 0 : 1;
        }
        if (n == 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return n;
}

// Ends the child with the given status, after listing each thread that still exists with its name,
// which helps to find one that was not joined. The status is never 0 in these scenarios, so the
// parent's test fails.
[[noreturn]] void fail(int status, const char* what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    for (const std::string& id : thread_ids()) {
        // A thread can end between the listing and this read. The name then stays empty and the
        // line is still printed.
        std::ifstream comm("/proc/self/task/" + id + "/comm");
        std::string name;
        std::getline(comm, name);
        std::fprintf(stderr, "thread %s: %s%s\n", id.c_str(), name.c_str(), threads_before.contains(id) ? " (before)" : "");
    }
    // Leaves without running destructors or exit handlers, which could wait for, or pull data away
    // from, threads that are still running.
    std::_Exit(status);
}

// Runs the game from start to quit and then checks what it left. start blocks until the shutdown
// is complete, so the order is: run, check that the game finished, check its observations, then
// check the renderer, the threads and the save.
[[noreturn]] void full_run() {
    Host host("full");
    zephro::start(host.configuration());
    if (!observed.done.load()) {
        std::fprintf(stderr, "the game reached step %d\n", observed.step.load());
        fail(2, "the game did not run");
    }
    // Puts the four ROM bytes together with the most significant first, as the guest reads a word:
    // 0x01, 0x0E, 0x1B, 0x28 give 0x010E1B28.
    const std::uint32_t boot_word = static_cast<std::uint32_t>(rom_image[0x1000]) << 24 |
                                    static_cast<std::uint32_t>(rom_image[0x1001]) << 16 |
                                    static_cast<std::uint32_t>(rom_image[0x1002]) << 8 | rom_image[0x1003];
    if (observed.boot_segment_word != boot_word)
        fail(3, "the boot segment is not at the entry address");
    if (observed.first_rom_word != 0x80371240u || observed.recv_result != 0)
        fail(4, "the DMA did not complete");
    if (observed.boot_values[0] != 1 || observed.boot_values[1] != 0xB0000000u || observed.boot_values[2] != 0 ||
        observed.boot_values[3] != 0x00800000u)
        fail(5, "boot values");
    if (!observed.game_start_hook_ran)
        fail(6, "game-start hook");
    if (!observed.microcode_ran)
        fail(7, "the audio microcode did not run");
    if (observed.thread_priority != 10 || observed.new_priority != 12)
        fail(8, "thread priority");
    if (observed.timer_message != 0x77)
        fail(14, "the timer message did not arrive");
    if (observed.vi_message != 0x99)
        fail(15, "the VI message did not arrive");
    if (observed.samples_queued.load() != 32)
        fail(16, "the sound buffer did not reach the audio callback");
    // Shutdown: the renderer shut down after the loop, every thread joined, the save on disk.
    harness::RendererRecord record = harness::RecordingRenderer::instance().snapshot();
    // Two separate facts: the renderer was told to shut down, and its object was destroyed
    // afterwards.
    if (!record.shut_down || !record.destroyed)
        fail(9, "the renderer was not shut down");
    // Counts the threads the guest created, whereas the next check counts threads of the process.
    // A guest thread record could be left over although its host thread has gone, and the reverse.
    if (corvane::live_guest_thread_count() != 0)
        fail(10, "guest threads are left");
    if (thread_count() != 1)
        fail(11, "threads are left after start returned");
    std::ifstream save(host.dir / "app" / "saves" / (kGameId + ".bin"), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(save), std::istreambuf_iterator<char>()};
    // The save is 131072 bytes, 128 KiB. Byte 384 is 0xFF because the game erased there, and byte
    // 0 must still be 0, which shows that the erase did not cover the whole save. A file that
    // cannot be opened gives an empty vector and fails on the size.
    if (bytes.size() != 131072 || static_cast<std::uint8_t>(bytes[3 * 128]) != 0xFF || bytes[0] != 0)
        fail(12, "the save is not on disk");
    if (zephro::get_project_version().to_string() != "1.2.3")
        fail(13, "project version");
    // The text the parent test looks for, printed after the last check. Status 0 without it would
    // not pass.
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// Quits in the first pump, so the runtime's game start thread is never given a game and has to be
// woken and joined without one. The status must tell this apart from a game that ran.
[[noreturn]] void quit_before_any_game() {
    Host host("quit");
    zephro::RuntimeConfiguration config = host.configuration();
    config.gfx_callbacks.update_gfx = [](void*) { zephro::request_exit(); };
    zephro::start(config);
    if (zephro::game_status() != zephro::GameStatus::QuitBeforeStart)
        fail(2, "status");
    if (!zephro::is_rom_valid(kGameId))
        fail(3, "the stored ROM was not checked at start");
    if (thread_count() != 1)
        fail(4, "threads are left");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

[[noreturn]] void renderer_failure() {
    Host host("renderer");
    // Set before start, which creates and sets up the renderer. The chosen result leads to the
    // message about a compatible graphics device that the parent test expects.
    harness::RecordingRenderer::instance().set_setup_result(corvane::renderer::SetupResult::GraphicsDeviceNotFound,
                                                            corvane::renderer::GraphicsApi::Vulkan);
    zephro::RuntimeConfiguration config = host.configuration();
    // Without an event callback nothing in this scenario asks to quit, so start must return
    // because of the setup failure alone.
    config.gfx_callbacks.update_gfx = nullptr;
    zephro::start(config);
    if (thread_count() != 1)
        fail(4, "threads are left");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// The stored ROM vanished between program start and game start: a message, and the launcher
// stays usable (the status goes back to idle until quit).
[[noreturn]] void stored_rom_missing_at_game_start() {
    Host host("norom");
    zephro::RuntimeConfiguration config = host.configuration();
    config.gfx_callbacks.update_gfx = [](void*) {
        // The file is removed in the third pump, by which time the program start is over, and the
        // game is asked for in the same call. The game start is therefore the step that finds it
        // gone.
        int pump = observed.pumps.fetch_add(1);
        if (pump == 2) {
            fs::remove(zephro::stored_rom_path(kGameId));
            zephro::start_game(kGameId, "");
        }
        // Once the start has been asked for, an Idle status means that it gave up. Quitting at
        // that point proves that the launcher loop was still turning after the error.
        if (pump > 2 && zephro::game_status() == zephro::GameStatus::Idle) {
            zephro::request_exit();
        }
    };
    zephro::start(config);
    if (thread_count() != 1)
        fail(4, "threads are left");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

std::vector<zephro::ModLoadFailure> failing_mods(const zephro::GameDescription&, const std::string& mode, std::uint8_t*,
                                                 std::uint32_t code_base, std::uint32_t& code_size) {
    // No mod code was loaded, so its size is reported as 0. The two failures cover both forms of a
    // line: one with a detail text, which appears in brackets, and one without.
    code_size = 0;
    return {{"named_mod", "Mod code could not be loaded", "bad symbol"}, {"other_mod", "Missing dependencies", ""}};
}

[[noreturn]] void mods_fail_at_game_start() {
    Host host("mods");
    zephro::ModServices services;
    services.load_mods_for_game = failing_mods;
    // Knows a name for one of the two ids. The message should read "A Named Mod" for named_mod and
    // fall back to the bare id other_mod when it gets no name.
    services.mod_display_name = [](const std::string& id) -> std::optional<std::string> {
        if (id == "named_mod")
            return std::string("A Named Mod");
        return std::nullopt;
    };
    zephro::set_mod_services(services);
    zephro::RuntimeConfiguration config = host.configuration();
    config.gfx_callbacks.update_gfx = [](void*) {
        int pump = observed.pumps.fetch_add(1);
        if (pump == 2) {
            zephro::start_game(kGameId, "");
        }
        if (pump > 2 && zephro::game_status() == zephro::GameStatus::Idle) {
            zephro::request_exit();
        }
    };
    zephro::start(config);
    // The failed mods must stop the start before the entry, so the game thread cannot have set
    // done.
    if (observed.done.load())
        fail(2, "the game ran despite failed mods");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// The boot gives the start up twice: each time the game's mods are unloaded and the launcher
// may start the game again; a quit asked for while the boot runs still ends the program.
[[noreturn]] void boot_gives_the_start_up(bool quit_first) {
    // The two variants use different folder names, although each also runs in its own process.
    Host host(quit_first ? "giveupquit" : "giveup");
    give_up_in_entry = true;
    quit_before_giving_up = quit_first;
    zephro::ModServices services;
    services.unload_mods = [] { mods_unloaded.fetch_add(1); };
    zephro::set_mod_services(services);
    zephro::RuntimeConfiguration config = host.configuration();
    config.gfx_callbacks.update_gfx = [](void*) {
        const int pump = observed.pumps.fetch_add(1);
        // Does nothing while a start is in progress or during the first two pumps. An Idle status
        // later on means that the previous start was given up, and the count then decides between
        // another start and the quit.
        if (zephro::game_status() != zephro::GameStatus::Idle || pump < 2) {
            return;
        }
        if (boots_given_up.load() < 2) {
            zephro::start_game(kGameId, "");
        } else {
            zephro::request_exit();
        }
    };
    zephro::start(config);
    // With quit_first the boot itself asks to quit, so it runs once and the mods are not unloaded
    // by the give-up. Without it there are two starts, two boots and two unloads, and then the
    // pump quits.
    const int expected = quit_first ? 1 : 2;
    if (boots_given_up.load() != expected || mods_unloaded.load() != (quit_first ? 0 : 2))
        fail(2, "the boot did not run as often as the launcher started it");
    if (thread_count() != 1)
        fail(3, "threads are left");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// The save file as it is on disk.
std::vector<std::uint8_t> save_on_disk(const Host& host) {
    // Reads the file by the path that the runtime derives from the game id. A file that cannot be
    // opened yields an empty vector, which fails each caller's comparison.
    std::ifstream save(host.dir / "app" / "saves" / (kGameId + ".bin"), std::ios::binary);
    return {std::istreambuf_iterator<char>(save), std::istreambuf_iterator<char>()};
}

// Quit requested while the game loads: in the game-start hook (hook set) or just before a
// loading step. The start ends there, every thread is joined, and the save file that was on
// disk is untouched.
[[noreturn]] void quit_while_loading(std::optional<zephro::LoadingStep> step, bool in_hook) {
    // The step and the hook flag are alternatives: a case passes a step with in_hook false, or no
    // step with in_hook true. Both only choose where request_exit is called; the checks that
    // follow are the same.
    Host host("loading");
    // Opening an output file does not create its folder, so the folder must be made first or the
    // save below would silently not be written.
    fs::create_directories(host.dir / "app" / "saves");
    // A complete 131072-byte save filled with 0x5A. The runtime's fresh flash content would be
    // different, so a save written during the aborted start shows up in the comparison at the end.
    std::ofstream(host.dir / "app" / "saves" / (kGameId + ".bin"), std::ios::binary) << std::string(131072, '\x5A');
    quit_before_step = step;
    quit_in_game_start_hook = in_hook;
    // The observer is told of each step before it runs. It captures nothing and so compares with
    // the global quit_before_step.
    zephro::testing::set_loading_step_observer([](zephro::LoadingStep next) {
        if (next == quit_before_step) {
            zephro::request_exit();
        }
    });
    zephro::start(host.configuration());
    // game_entry stores a non-zero word here as its first act on the normal path, so 0 shows that
    // the entry was not reached.
    if (observed.boot_segment_word != 0)
        fail(2, "the boot code ran after the quit");
    if (corvane::live_guest_thread_count() != 0)
        fail(3, "guest threads are left");
    if (thread_count() != 1)
        fail(4, "threads are left after start returned");
    if (save_on_disk(host) != std::vector<std::uint8_t>(131072, 0x5A))
        fail(5, "the save file changed");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// An error that escapes the game start ends the process through the fatal path: its message,
// status 1, the function named; never std::terminate.
[[noreturn]] void error_escapes_the_game_start() {
    Host host("escape");
    // The hook throws on the runtime's game start thread. The process must end inside start with
    // status 1, so reaching the call to fail, which uses status 2, is itself the failure.
    throw_in_game_start_hook = true;
    zephro::start(host.configuration());
    fail(2, "start returned after the error");
}

// The game's first thread saves, asks to quit, then starts a thread: that thread ends without
// running, the program ends cleanly and the save is on disk.
[[noreturn]] void thread_started_after_quit() {
    Host host("late");
    // Must be set before start, because game_entry reads it when it creates the first thread.
    first_thread_entry = kQuitterMain;
    zephro::start(host.configuration());
    if (!observed.done.load())
        fail(2, "the first thread did not get to the late thread");
    if (observed.late_thread_ran.load())
        fail(3, "a thread started after the quit ran its entry");
    if (corvane::live_guest_thread_count() != 0)
        fail(4, "guest threads are left");
    if (thread_count() != 1)
        fail(5, "threads are left after start returned");
    // The erase was done before the quit, so shutdown has to write it: 0xFF at byte 384 and 0 at
    // byte 0, as in the full run.
    const std::vector<std::uint8_t> save = save_on_disk(host);
    if (save.size() != 131072 || save[3 * 128] != 0xFF || save[0] != 0)
        fail(6, "the save is not on disk");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// ============================================================================================
// [SECTION] The catalogue of console-OS call replacements
// ============================================================================================

// Every replacement is called as translated code calls it, on a real guest thread of a running
// runtime: arguments in a0..a3 and on the guest stack, every other register holding a marker.
// A row says what the replacement must leave in v0 and v1 and how to see that the layer function
// it stands for was reached with those arguments; no other register may change.

constexpr gpr kMarker = 0x5A5A5A5A5A5A5A5Aull;
// From here on the catalogue has its own records and queues, apart from those of the game thread.
// Each queue's array begins 0x100 bytes after the queue record, room for 64 messages, while the
// largest queue made here has 8.
constexpr std::uint32_t kHelperRecord = 0x80201200u;
// A stack pointer just for the rows, 0x10000 below kStackTop. Arguments written above it do not
// touch the stack on which the catalogue thread itself is running.
constexpr std::uint32_t kCatalogueStack = 0x80370000u;
constexpr std::uint32_t kRowQueue = 0x80202000u, kRowArray = 0x80202100u;
constexpr std::uint32_t kSpQueue = 0x80202200u, kSpArray = 0x80202300u;
constexpr std::uint32_t kSiQueue = 0x80202400u, kSiArray = 0x80202500u;
constexpr std::uint32_t kViQueue = 0x80202600u, kViArray = 0x80202700u;
constexpr std::uint32_t kTimerQueue = 0x80202800u, kTimerArray = 0x80202900u;
constexpr std::uint32_t kStatusArray = 0x80202A00u, kPattern = 0x80202A80u, kPads = 0x80202B00u;
constexpr std::uint32_t kPfs = 0x80202C00u, kTimerRecord = 0x80202D00u, kModeRecord = 0x80202E00u;
constexpr std::uint32_t kAudioTaskRecord = 0x80202F00u, kText = 0x80203000u, kScratch = 0x80203100u;
constexpr std::uint32_t kFramebuffer = 0x80380000u;
// Two non-zero values that make the mode recognisable among the presented screens. Bit 0x08 is
// clear in the control word, so the special-features row can see it being set.
constexpr std::uint32_t kModeControl = 0x00003206u, kModeHStart = 0x006C02ECu;

// What the host callbacks and the helper thread noticed during the rows. The counts run on from
// row to row, so a check such as microcode_runs == 2 includes what earlier rows caused.
struct CatalogueSeen {
    std::atomic<int> helper_runs{0};
    std::uint32_t helper_argument = 0;
    std::atomic<int> polls{0};
    std::atomic<int> microcode_runs{0};
    std::vector<std::pair<int, bool>> rumbles;
    std::vector<std::uint32_t> frequencies;
    std::string failures;
    // Points at the name of the row being run, so a catalogue that hangs can still be located. The
    // names are string literals and stay valid after the table itself has been destroyed.
    std::atomic<const char*> current_row{""};
};
CatalogueSeen seen;

// The sign extension for expected values and register arguments: 0xFFFFFFFF becomes -1 in 64 bits,
// the form in which a failed receive is returned.
gpr extend(std::uint32_t v) { return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

// The helper thread: runs once the catalogue thread stops itself, and starts it again.
void helper_thread_main(std::uint8_t* rdram, GuestContext* ctx) {
    // Keeps the argument before counting the run, so a check that sees the count also sees the
    // argument.
    seen.helper_argument = static_cast<std::uint32_t>(ctx->r4);
    seen.helper_runs.fetch_add(1);
    // The catalogue thread has stopped itself and needs someone to start it again. At priority 10
    // it takes the processor back from this thread at once.
    corvane::osStartThread(rdram, kThreadRecord);
}

std::uint32_t receive_blocking(std::uint8_t* rdram, std::uint32_t queue) {
    // The message goes to kScratch + 0x40, so it does not overwrite kScratch, where the osRecvMesg
    // row stores its own. If no message comes, the thread stays blocked until the pump limit ends
    // the run.
    corvane::osRecvMesg(rdram, queue, kScratch + 0x40, corvane::OS_MESG_BLOCK);
    return mem_read_u32(rdram, kScratch + 0x40);
}

// Waits (up to two seconds) until a presented screen satisfies the test.
template <typename Test>
bool presented(Test test) {
    // 200 rounds of 10 ms. The screens are presented by another thread some time after the call,
    // so a single look would often be too early. Just the latest screen is tested, not the earlier
    // ones.
    for (int i = 0; i < 200; i++) {
        harness::RendererRecord record = harness::RecordingRenderer::instance().snapshot();
        if (!record.screens.empty() && test(record.screens.back())) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// What a replacement leaves in v0 or v1.
struct Result {
    // Untouched means the register still holds its value from before the call, Equals compares all
    // 64 bits, and CheckedByRow leaves the judgement to the row's own check.
    enum Kind { Untouched, Equals, CheckedByRow } kind = Untouched;
    gpr value = 0;
};
Result untouched() { return {Result::Untouched, 0}; }
Result equals(gpr value) { return {Result::Equals, value}; }
Result checked_by_row() { return {Result::CheckedByRow, 0}; }

using Check = std::string (*)(std::uint8_t* rdram, const GuestContext& ctx);

// One call with what it must leave behind. Shorter argument lists are filled up with zeros, so
// {kHelperRecord} passes 0 in a1..a3. A row with a null check tests the registers alone.
struct ReplacementRow {
    const char* name;
    GuestFunction* function;
    std::uint32_t a[4];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack; // (offset from sp, word)
    Result v0, v1;
    Check reached; // "" when the layer saw the call
    // Runs before the call and before the registers are filled; used to create queues or to fill
    // memory with a pattern that the call has to overwrite.
    void (*prepare)(std::uint8_t* rdram) = nullptr;
};

std::string expect(bool ok, const char* what) { return ok ? "" : what; }

// The order of the rows matters, as later ones use what earlier ones left: the helper thread is
// created, started, raised and destroyed; the row queue is filled and then drained; time is set
// before it is read; a video mode precedes the other video calls. A row put in between must keep
// that state.
std::vector<ReplacementRow> replacement_rows() {
    using namespace corvane;
    return {
        // Threads
        {"osCreateThread",
         osCreateThread_zephro,
         {kHelperRecord, 7, kHelperMain, 0x1234},
         {{16, kStackTop - 0x8000}, {20, 5}},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // Identifier 7 comes from a1, priority 5 and the stack top from the guest stack. The
             // record keeps the stack pointer 16 bytes lower: 0x80378000 becomes 0x80377FF0. A
             // non-zero host link shows that a host thread belongs to the record.
             return expect(mem_read_u32(rdram, kHelperRecord + os_thread::id) == 7 &&
                               mem_read_u32(rdram, kHelperRecord + os_thread::priority) == 5 &&
                               mem_read_u32(rdram, kHelperRecord + os_thread::initial_sp) == kStackTop - 0x8000 - 16 &&
                               zephro::mem_read_u64(rdram, kHelperRecord + os_thread::host_link) != 0,
                           "the thread record was not set up from a0..a3 and the stack");
         }},
        {"osStartThread",
         osStartThread_zephro,
         {kHelperRecord},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // The helper has priority 5 and the caller 10, so starting it must not switch
             // threads: its state becomes 1 and its entry has not run yet.
             return expect(zephro::mem_read_u16(rdram, kHelperRecord + os_thread::state) == 1 && seen.helper_runs == 0,
                           "the lower-priority thread was not made ready");
         }},
        {"osSetThreadPri",
         osSetThreadPri_zephro,
         {kHelperRecord, 6},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             return expect(mem_read_u32(rdram, kHelperRecord + os_thread::priority) == 6, "priority not set");
         }},
        {"osGetThreadPri of another thread", osGetThreadPri_zephro, {kHelperRecord}, {}, equals(6), untouched(), nullptr},
        {"osGetThreadPri of the caller", osGetThreadPri_zephro, {0}, {}, equals(10), untouched(), nullptr},
        {"osStopThread of another thread",
         osStopThread_zephro,
         {kHelperRecord},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // The helper must be as it was before the call: still in state 1 and still not run.
             return expect(zephro::mem_read_u16(rdram, kHelperRecord + os_thread::state) == 1 && seen.helper_runs == 0,
                           "another thread was touched");
         }},
        {"osStopThread of the caller",
         osStopThread_zephro,
         {0},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             // With the caller stopped, the helper at priority 6 is the next to run, ahead of the
             // idle thread at 0. It starts the caller again, and the call then returns here. The
             // value 0x1234 is the a3 of the osCreateThread row.
             return expect(seen.helper_runs == 1 && seen.helper_argument == 0x1234,
                           "the caller did not stop for the next ready thread");
         }},
        {"osDestroyThread",
         osDestroyThread_zephro,
         {kHelperRecord},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // A cleared host link shows that the record no longer has a host thread behind it.
             return expect(zephro::mem_read_u64(rdram, kHelperRecord + os_thread::host_link) == 0, "the thread lives on");
         }},
        // Message queues and events
        {"osCreateMesgQueue",
         osCreateMesgQueue_zephro,
         {kRowQueue, kRowArray, 2},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             return expect(mem_read_u32(rdram, kRowQueue + os_mesg_queue::capacity) == 2 &&
                               mem_read_u32(rdram, kRowQueue + os_mesg_queue::array) == kRowArray &&
                               mem_read_u32(rdram, kRowQueue + os_mesg_queue::valid_count) == 0,
                           "the queue record");
         }},
        {"osSendMesg",
         osSendMesg_zephro,
         {kRowQueue, 0x11, 0},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             return expect(mem_read_u32(rdram, kRowQueue + os_mesg_queue::valid_count) == 1, "no message queued");
         }},
        {"osJamMesg",
         osJamMesg_zephro,
         {kRowQueue, 0x22, 0},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // The slot is looked up through the record's first index, since jamming moves that
             // index and the message need not lie in slot 0. The two messages now fill the queue
             // of capacity 2, which the next row relies on.
             const std::uint32_t first = mem_read_u32(rdram, kRowQueue + os_mesg_queue::first);
             return expect(mem_read_u32(rdram, kRowArray + 4 * first) == 0x22, "the message was not put first");
         }},
        {"osSendMesg to a full queue",
         osSendMesg_zephro,
         {kRowQueue, 0x33, 0},
         {},
         equals(extend(0xFFFFFFFFu)),
         untouched(),
         nullptr},
        {"osRecvMesg",
         osRecvMesg_zephro,
         {kRowQueue, kScratch, 0},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // 0x22 was jammed in front of 0x11, so it comes out first, although it was queued
             // second.
             return expect(mem_read_u32(rdram, kScratch) == 0x22, "the first message was not stored at a1");
         }},
        {"osRecvMesg without an address",
         osRecvMesg_zephro,
         {kRowQueue, 0, 0},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // Takes out the remaining 0x11 without storing it. The empty queue is what the next
             // row needs for its failure result of -1.
             return expect(mem_read_u32(rdram, kRowQueue + os_mesg_queue::valid_count) == 0, "the message stayed");
         }},
        {"osRecvMesg from an empty queue",
         osRecvMesg_zephro,
         {kRowQueue, kScratch, 0},
         {},
         equals(extend(0xFFFFFFFFu)),
         untouched(),
         nullptr},
        {"osSetEventMesg",
         osSetEventMesg_zephro,
         {OS_EVENT_SP, kSpQueue, 0x5A},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // Runs a task directly through the layer to produce the event. This is the first
             // microcode run, the reason why the osSpTaskStartGo row expects the count to be 2.
             submit_rsp_task(rdram, kAudioTaskRecord);
             return expect(receive_blocking(rdram, kSpQueue) == 0x5A, "the SP event did not reach the queue");
         },
         [](std::uint8_t* rdram) {
             osCreateMesgQueue(rdram, kSpQueue, kSpArray, 8);
             // The audio type written here also serves the later rows that pass the same task
             // record.
             mem_write_u32(rdram, kAudioTaskRecord, kAudioTask);
         }},
        // Time
        {"osGetCount",
         osGetCount_zephro,
         {},
         {},
         checked_by_row(),
         untouched(),
         [](std::uint8_t*, const GuestContext& ctx) {
             // The unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFFF0
             // to 0x00000010 gives 0x20. Unlike most results the count is zero-extended, so the
             // upper half of v0 must be 0. Less than a second may have passed since the call.
             const std::uint32_t since = static_cast<std::uint32_t>(osGetCount()) - static_cast<std::uint32_t>(ctx.r2);
             return expect((ctx.r2 >> 32) == 0 && since < kCountsPerSecond, "not the count, zero-extended");
         }},
        {"osSetTime",
         osSetTime_zephro,
         {0x00000001, 0x00000000},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t*, const GuestContext&) { return expect((osGetTime() >> 32) == 1, "the time was not set from a0:a1"); }},
        {"osGetTime",
         osGetTime_zephro,
         {},
         {},
         equals(1),
         checked_by_row(),
         [](std::uint8_t*, const GuestContext& ctx) {
             // The time was set to 1:0 in the row before, so v0 is 1 and v1 holds what has passed
             // since then, under five seconds' worth of counts. v1 must also be a sign-extended
             // 32-bit word.
             return expect(ctx.r3 == extend(static_cast<std::uint32_t>(ctx.r3)) &&
                               static_cast<std::uint32_t>(ctx.r3) < 5 * kCountsPerSecond,
                           "v1 is not the low word");
         }},
        {"osSetTimer",
         osSetTimer_zephro,
         {kTimerRecord, 0, 0, static_cast<std::uint32_t>(kCountsPerSecond / 1000)},
         {{16, 0}, {20, 0}, {24, kTimerQueue}, {28, 0x77}},
         equals(0),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             return expect(receive_blocking(rdram, kTimerQueue) == 0x77, "the timer's message did not arrive");
         },
         [](std::uint8_t* rdram) { osCreateMesgQueue(rdram, kTimerQueue, kTimerArray, 4); }},
        {"osVirtualToPhysical of KSEG0", osVirtualToPhysical_zephro, {0x80001234u}, {}, equals(0x1234), untouched(), nullptr},
        {"osVirtualToPhysical of KSEG1", osVirtualToPhysical_zephro, {0xA0401234u}, {}, equals(0x00401234), untouched(), nullptr},
        {"osVirtualToPhysical of KSEG2",
         osVirtualToPhysical_zephro,
         {0xC0001234u},
         {},
         equals(0xC0001234u),
         untouched(),
         nullptr},
        // Caches, interrupts, managers and other calls with nothing to do
        {"osInitialize", osInitialize_zephro, {1, 2, 3, 4}, {}, untouched(), untouched(), nullptr},
        {"osInvalICache", osInvalICache_zephro, {0x80000000u, 0x4000}, {}, untouched(), untouched(), nullptr},
        {"osInvalDCache", osInvalDCache_zephro, {0x80000000u, 0x4000}, {}, untouched(), untouched(), nullptr},
        {"osWritebackDCache", osWritebackDCache_zephro, {0x80000000u, 0x4000}, {}, untouched(), untouched(), nullptr},
        {"osWritebackDCacheAll", osWritebackDCacheAll_zephro, {}, {}, untouched(), untouched(), nullptr},
        {"osSetIntMask", osSetIntMask_zephro, {0x3FFF01}, {}, untouched(), untouched(), nullptr},
        {"__osDisableInt", __osDisableInt_zephro, {}, {}, untouched(), untouched(), nullptr},
        {"__osRestoreInt", __osRestoreInt_zephro, {1}, {}, untouched(), untouched(), nullptr},
        {"osCreatePiManager", osCreatePiManager_zephro, {150, kRowQueue, kRowArray, 8}, {}, untouched(), untouched(), nullptr},
        {"osCreateViManager", osCreateViManager_zephro, {254}, {}, untouched(), untouched(), nullptr},
        {"osSpTaskLoad", osSpTaskLoad_zephro, {kAudioTaskRecord}, {}, untouched(), untouched(), nullptr},
        {"osSpTaskYield", osSpTaskYield_zephro, {}, {}, untouched(), untouched(), nullptr},
        {"osDpSetNextBuffer", osDpSetNextBuffer_zephro, {kScratch, 0, 0, 0x100}, {}, untouched(), untouched(), nullptr},
        {"osFlashClearStatus", osFlashClearStatus_zephro, {}, {}, untouched(), untouched(), nullptr},
        {"set_vi_feature_flags", zephro::set_vi_feature_flags, {0x42}, {}, untouched(), untouched(), nullptr},
        {"noop_replacement_80082980", zephro::noop_replacement_80082980, {1, 2}, {}, untouched(), untouched(), nullptr},
        {"zero_replacement_80081660", zephro::zero_replacement_80081660, {1, 2}, {}, equals(0), untouched(), nullptr},
        // Controllers and rumble
        {"osContInit",
         osContInit_zephro,
         {kSiQueue, kPattern, kStatusArray},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // Bit 0 stands for port 0, the one port for which the device callback reports
             // something, so the pattern must be exactly 1.
             return expect(zephro::mem_read_u8(rdram, kPattern) == 1 &&
                               zephro::mem_read_u16(rdram, kStatusArray + os_cont_status::type) == 5,
                           "the bit pattern or the status records");
         },
         [](std::uint8_t* rdram) { osCreateMesgQueue(rdram, kSiQueue, kSiArray, 8); }},
        {"osSetEventMesg of the serial interface",
         osSetEventMesg_zephro,
         {OS_EVENT_SI, kSiQueue, 0x33},
         {},
         untouched(),
         untouched(),
         nullptr},
        {"osContStartQuery",
         osContStartQuery_zephro,
         {kSiQueue},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // 0x33 is the message that the previous row registered for the serial interface
             // event.
             return expect(receive_blocking(rdram, kSiQueue) == 0x33, "no SI message");
         }},
        {"osContGetQuery",
         osContGetQuery_zephro,
         {kStatusArray},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             return expect(zephro::mem_read_u16(rdram, kStatusArray + os_cont_status::type) == 5 &&
                               zephro::mem_read_u8(rdram, kStatusArray + os_cont_status::error) == 0,
                           "the status records were not filled");
         },
         [](std::uint8_t* rdram) { std::fill_n(zephro::guest_ptr(rdram, kStatusArray), 16, 0xFF); }},
        {"osContStartReadData",
         osContStartReadData_zephro,
         {kSiQueue},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // Exactly one poll so far: starting a read polls the host's input once, and the
             // earlier controller rows must not have done so.
             return expect(seen.polls == 1 && receive_blocking(rdram, kSiQueue) == 0x33, "no poll or no SI message");
         }},
        {"osContGetReadData",
         osContGetReadData_zephro,
         {kPads},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // A pad record is 6 bytes. Port 0 gives the first one, with buttons 0x8000 and error
             // byte 0; bytes 6 to 23 belong to the three other ports and must keep the 0x77 put
             // there before the call.
             bool others_kept = true;
             for (std::uint32_t i = 6; i < 24; i++) {
                 others_kept = others_kept && zephro::mem_read_u8(rdram, kPads + i) == 0x77;
             }
             return expect(zephro::mem_read_u16(rdram, kPads) == 0x8000 && zephro::mem_read_u8(rdram, kPads + 4) == 0 &&
                               others_kept,
                           "the pad records");
         },
         [](std::uint8_t* rdram) { std::fill_n(zephro::guest_ptr(rdram, kPads), 24, 0x77); }},
        {"osMotorInit on a port with a controller", osMotorInit_zephro, {kSiQueue, kPfs, 0}, {}, equals(0), untouched(), nullptr},
        {"osMotorInit on an empty port", osMotorInit_zephro, {kSiQueue, kPfs + 0x80, 1}, {}, equals(4), untouched(), nullptr},
        {"__osMotorAccess",
         __osMotorAccess_zephro,
         {kPfs, 1},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             // The access value 1 must arrive at the host as port 0 switched on. The port comes
             // from the record that osMotorInit set up two rows earlier.
             return expect(!seen.rumbles.empty() && seen.rumbles.back() == std::pair<int, bool>{0, true}, "no rumble");
         }},
        // Audio
        {"osAiSetFrequency",
         osAiSetFrequency_zephro,
         {32000},
         {},
         equals(32000),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             return expect(!seen.frequencies.empty() && seen.frequencies.back() == 32000, "the rate did not arrive");
         }},
        {"osAiSetNextBuffer",
         osAiSetNextBuffer_zephro,
         {kSoundBuffer, 64},
         {},
         equals(0),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             // The total is exact, so no other row may queue sound: 64 bytes are 32 samples of 16
             // bits.
             return expect(observed.samples_queued.load() == 32, "the buffer's 32 samples were not queued");
         }},
        {"osAiGetLength",
         osAiGetLength_zephro,
         {},
         {},
         checked_by_row(),
         untouched(),
         [](std::uint8_t*, const GuestContext& ctx) {
             // Asking the layer again is a fair comparison because the frames-remaining callback
             // gives the constant 10000, so the answer does not change between the two calls.
             return expect(ctx.r2 == osAiGetLength() && ctx.r2 != 0, "not the bytes remaining, zero-extended");
         }},
        // Video
        {"osViSetMode",
         osViSetMode_zephro,
         {kModeRecord},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             return expect(presented([](const ViRegisters& r) { return r.status == kModeControl && r.h_start == kModeHStart; }),
                           "the mode was not presented");
         },
         [](std::uint8_t* rdram) {
             // The rest of the mode record is not set here; the check looks at these two fields in
             // the presented registers.
             mem_write_u32(rdram, kModeRecord + os_vi_mode::ctrl, kModeControl);
             mem_write_u32(rdram, kModeRecord + os_vi_mode::h_start, kModeHStart);
         }},
        {"osViSetEvent (once a mode is set)",
         osViSetEvent_zephro,
         {kViQueue, 0x99, 1},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // The result is kept before the registration is removed with queue 0, so that no
             // further interrupts fill the queue while the remaining rows run.
             const bool arrived = receive_blocking(rdram, kViQueue) == 0x99;
             osViSetEvent(rdram, 0, 0, 1);
             return expect(arrived, "no video interrupt reached the queue");
         },
         [](std::uint8_t* rdram) { osCreateMesgQueue(rdram, kViQueue, kViArray, 8); }},
        {"osViSetSpecialFeatures",
         osViSetSpecialFeatures_zephro,
         {0x01},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             // The argument 0x01 must add bit 0x08 to the mode's control word: 0x3206 becomes
             // 0x320E, with the other bits unchanged.
             return expect(presented([](const ViRegisters& r) { return r.status == (kModeControl | 0x08); }),
                           "the feature bit was not presented");
         }},
        {"osViBlack",
         osViBlack_zephro,
         {0x101},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             // The low byte of 0x101 is 1, so the screen goes black, which shows as a horizontal
             // start of 0.
             return expect(presented([](const ViRegisters& r) { return r.h_start == 0; }), "the screen did not go black");
         }},
        {"osViBlack off (the low byte)",
         osViBlack_zephro,
         {0x100},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             // 0x100 is not zero, but its low byte is. The screen must come back with the mode's
             // own horizontal start, which proves that the argument is read as a byte.
             return expect(presented([](const ViRegisters& r) { return r.h_start == kModeHStart; }), "the screen stayed black");
         }},
        {"osViSwapBuffer",
         osViSwapBuffer_zephro,
         {kFramebuffer},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t*, const GuestContext&) {
             return expect(osViGetNextFramebuffer() == kFramebuffer, "the framebuffer was not queued");
         }},
        {"osViGetNextFramebuffer", osViGetNextFramebuffer_zephro, {}, {}, equals(extend(kFramebuffer)), untouched(), nullptr},
        {"osViGetCurrentFramebuffer",
         osViGetCurrentFramebuffer_zephro,
         {},
         {},
         equals(extend(kFramebuffer)),
         untouched(),
         nullptr,
         [](std::uint8_t*) {
             // A swapped buffer becomes the current one some time after osViSwapBuffer, so this
             // waits until it has; the call under test would otherwise still return the old
             // buffer.
             while (osViGetCurrentFramebuffer() != kFramebuffer) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
             }
         }},
        // Signal processor
        {"osSpTaskStartGo",
         osSpTaskStartGo_zephro,
         {kAudioTaskRecord},
         {},
         untouched(),
         untouched(),
         [](std::uint8_t* rdram, const GuestContext&) {
             // The receive comes first, because the message arrives once the task has run and the
             // count can then be trusted. One run came from the SP event row and one from here;
             // osSpTaskLoad must have added none.
             const bool message = receive_blocking(rdram, kSpQueue) == 0x5A;
             return expect(message && seen.microcode_runs == 2, "the task did not run");
         }},
        {"osSpTaskYielded", osSpTaskYielded_zephro, {kAudioTaskRecord}, {}, equals(0), untouched(), nullptr},
        // Debug output
        {"print_guest_text",
         zephro::print_guest_text,
         {kText, 3, 0},
         {},
         equals(3),
         untouched(),
         nullptr,
         [](std::uint8_t* rdram) {
             // Copies three bytes without the terminating zero, so the function has to go by the
             // length in a1. It returns that length.
             zephro::copy_bytes_to_guest(rdram, kText, reinterpret_cast<const std::uint8_t*>("ok\n"), 3);
         }},
    };
}

// Runs one row; "" when it passed.
std::string run_row(std::uint8_t* rdram, const ReplacementRow& row) {
    if (row.prepare != nullptr) {
        row.prepare(rdram);
    }
    // A context made for this row, not the one of the running thread, so the markers and the
    // changed stack pointer cannot disturb the catalogue itself.
    GuestContext ctx;
    init_guest_context(&ctx);
    // Treats r0 to r31 as an array, which relies on their being adjacent in the context. r0 is
    // left out because it is always zero on MIPS. Each register gets its own marker, r4 for
    // example 0x5A5A5A5A5A5A5A5E, so a value copied from one to another is noticed.
    gpr* registers = &ctx.r0;
    for (int i = 1; i < 32; i++) {
        registers[i] = kMarker + static_cast<gpr>(i);
    }
    ctx.r29 = extend(kCatalogueStack);
    // The arguments replace the markers in r4..r7; the copy taken below therefore holds the
    // arguments, and a replacement that alters them is reported.
    for (unsigned i = 0; i < 4; i++) {
        (&ctx.r4)[i] = extend(row.a[i]);
    }
    for (const auto& [offset, word] : row.stack) {
        mem_write_u32(rdram, kCatalogueStack + offset, word);
    }
    const GuestContext before = ctx;
    row.function(rdram, &ctx);

    std::string problems;
    auto check_result = [&](const Result& expected, gpr got, gpr was, const char* name) {
        // A result that the row checks itself passes here whatever it is. An untouched register is
        // compared with its marker, which no replacement would produce by chance.
        if ((expected.kind == Result::Untouched && got != was) || (expected.kind == Result::Equals && got != expected.value)) {
            char text[96];
            std::snprintf(text, sizeof text, "%s = 0x%016llX; ", name, static_cast<unsigned long long>(got));
            problems += text;
        }
    };
    check_result(row.v0, ctx.r2, before.r2, "v0");
    check_result(row.v1, ctx.r3, before.r3, "v1");
    // v0 and v1 have been judged already, so they are set back to their old values. The bytewise
    // comparison then covers the rest of the context, not just the general registers.
    GuestContext others = ctx;
    others.r2 = before.r2;
    others.r3 = before.r3;
    if (std::memcmp(&others, &before, sizeof before) != 0) {
        problems += "another register changed; ";
    }
    // Comes last because the check may call the layer itself, block or wait for a screen. It gets
    // the context as the call left it.
    if (row.reached != nullptr) {
        problems += row.reached(rdram, ctx);
    }
    return problems;
}

// The catalogue thread: the game's first thread, at priority 10, with an idle thread below it.
void catalogue_thread_main(std::uint8_t* rdram, GuestContext* ctx) {
    mem_write_u32(rdram, static_cast<std::uint32_t>(ctx->r29) - 0x40 + 16, kStackTop - 0x4000);
    mem_write_u32(rdram, static_cast<std::uint32_t>(ctx->r29) - 0x40 + 20, 0);
    // The idle thread at priority 0 gives the scheduler something to run whenever a row blocks
    // this thread.
    corvane::osCreateThread(rdram, kIdleRecord, 2, kIdleMain, 0, kStackTop - 0x4000, 0);
    corvane::osStartThread(rdram, kIdleRecord);
    for (const ReplacementRow& row : replacement_rows()) {
        // Set before the row runs, so that a row that never returns can be named afterwards.
        seen.current_row = row.name;
        const std::string problems = run_row(rdram, row);
        if (!problems.empty()) {
            // Collects the problems instead of stopping, so one run reports each row that failed.
            seen.failures += std::string(row.name) + ": " + problems + "\n";
        }
    }
    // Lets the pump ask for the quit. It comes after the last row, so a catalogue that hangs
    // leaves done false and is reported with its current row.
    observed.done.store(true);
    // Creating the queue again empties it, which makes sure that the receive below blocks until
    // shutdown ends the thread.
    corvane::osCreateMesgQueue(rdram, kRowQueue, kRowArray, 2);
    corvane::osRecvMesg(rdram, kRowQueue, 0, corvane::OS_MESG_BLOCK);
}

[[noreturn]] void replacement_catalogue() {
    Host host("catalogue");
    first_thread_entry = kCatalogueMain;
    zephro::RuntimeConfiguration config = host.configuration();
    // Replaces the lookup of the normal run with one whose microcode counts its runs, because the
    // rows need to know how often it ran and not merely that it did.
    config.get_rsp_microcode = [](const corvane::OSTask* task) -> zephro::RspMicrocode* {
        if (task->type != corvane::kAudioTask) {
            return nullptr;
        }
        return [](std::uint8_t*, std::uint32_t) -> std::uint32_t {
            seen.microcode_runs.fetch_add(1);
            return 1;
        };
    };
    config.audio_callbacks.set_frequency = [](std::uint32_t rate) { seen.frequencies.push_back(rate); };
    config.audio_callbacks.get_frames_remaining = []() -> std::uint32_t { return 10000; };
    config.input_callbacks.poll_input = [] { seen.polls.fetch_add(1); };
    // Reports a device on port 0 and 0, meaning none, on the others. The osContInit and
    // osMotorInit rows depend on this difference.
    config.input_callbacks.get_connected_device_info = [](int port) -> std::uint64_t {
        return port == 0 ? (1ull | (1ull << 32)) : 0;
    };
    config.input_callbacks.get_input = [](int port, std::uint16_t* buttons, float* x, float* y) {
        if (port != 0) {
            return false;
        }
        *buttons = 0x8000;
        *x = 0.0f;
        *y = 0.0f;
        return true;
    };
    config.input_callbacks.set_rumble = [](int port, bool on) { seen.rumbles.emplace_back(port, on); };
    zephro::start(config);
    // Checked before the failures: a catalogue that stopped early may have an empty failure text,
    // which would otherwise look like success.
    if (!observed.done.load()) {
        std::fprintf(stderr, "stopped at %s\n", seen.current_row.load());
        fail(2, "the catalogue did not run to its end");
    }
    if (!seen.failures.empty()) {
        std::fprintf(stderr, "%s", seen.failures.c_str());
        fail(3, "replacements did not do what they stand for");
    }
    std::fprintf(stderr, "%zu replacements checked\n", replacement_rows().size());
    std::_Exit(0);
}

// ============================================================================================
// [SECTION] The start, game start and shutdown tests
// ============================================================================================

class RuntimeStartDeathTest : public ::testing::Test {
protected:
    // In this style each death test runs the program anew for its child instead of forking and
    // going on. The globals therefore start from their initial values, and threads of the parent
    // cannot get in the way.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RuntimeStartDeathTest, AGameStartsRunsAndQuitsJoiningEveryThread) {
    // Passes if the child ends with status 0 and its error output contains the text. The text
    // matters as well as the status, since it is printed after the last check of the scenario.
    EXPECT_EXIT(full_run(), ::testing::ExitedWithCode(0), "clean end");
}

// One child per place at which the quit can arrive, in the order in which loading goes through
// them. The hook case has no step, because the hook itself asks for the quit.
TEST_F(RuntimeStartDeathTest, QuitWhileTheGameLoadsEndsTheStartThereAndExitsCleanly) {
    using zephro::LoadingStep;
    const struct {
        const char* name;
        std::optional<LoadingStep> step;
        bool in_hook;
    } cases[] = {
        {"before the stored ROM is loaded", LoadingStep::StoredRom, false},
        {"before the game code is set up", LoadingStep::GameCode, false},
        {"in the game-start hook", std::nullopt, true},
        {"before the mods load", LoadingStep::Mods, false},
        {"before saving starts", LoadingStep::Saving, false},
        {"before the game's entry", LoadingStep::Entry, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(quit_while_loading(row.step, row.in_hook), ::testing::ExitedWithCode(0), "clean end");
    }
}

TEST_F(RuntimeStartDeathTest, AnErrorThatEscapesTheGameStartTakesTheFatalPath) {
    // The expected order is the exception's text, the same text in the message box, and then the
    // exit line naming the thread function. The brackets and the full stop are escaped because
    // this is a regular expression.
    EXPECT_EXIT(error_escapes_the_game_start(), ::testing::ExitedWithCode(1),
                "the hook failed\n\\[box\\] the hook failed\nExiting with exit status '1'\\. Function game_start_thread_main");
}

TEST_F(RuntimeStartDeathTest, AGuestThreadStartedAfterQuitEndsQuietly) {
    EXPECT_EXIT(thread_started_after_quit(), ::testing::ExitedWithCode(0), "clean end");
}

TEST_F(RuntimeStartDeathTest, EveryReplacementReadsItsArgumentsReachesItsLayerCallAndLeavesItsResult) {
    EXPECT_EXIT(replacement_catalogue(), ::testing::ExitedWithCode(0), "replacements checked");
}

TEST_F(RuntimeStartDeathTest, QuitBeforeAnyGameEndsTheGameStartThread) {
    EXPECT_EXIT(quit_before_any_game(), ::testing::ExitedWithCode(0), "clean end");
}

TEST_F(RuntimeStartDeathTest, ARendererSetupFailureShowsItsMessageAndEndsCleanly) {
    // The box must come first, then the runtime's own line, then the scenario's end, which shows
    // that start returned after the failure instead of ending the process.
    EXPECT_EXIT(renderer_failure(), ::testing::ExitedWithCode(0),
                "\\[box\\] An error has been encountered on startup: Unable to find compatible graphics device\\..*"
                "Failed to initialize the renderer; the program ends\\.\n.*clean end");
}

TEST_F(RuntimeStartDeathTest, AMissingStoredRomAtGameStartIsReportedAndTheLauncherStays) {
    EXPECT_EXIT(stored_rom_missing_at_game_start(), ::testing::ExitedWithCode(0),
                "\\[box\\] Error opening stored ROM! Please restart this program\\.\n.*clean end");
}

TEST_F(RuntimeStartDeathTest, ABootThatGivesItsStartUpLeavesTheLauncherUsable) {
    // The two variants differ in who ends the program: the pump after the second boot, or the
    // first boot itself.
    EXPECT_EXIT(boot_gives_the_start_up(false), ::testing::ExitedWithCode(0), "clean end");
    EXPECT_EXIT(boot_gives_the_start_up(true), ::testing::ExitedWithCode(0), "clean end");
}

TEST_F(RuntimeStartDeathTest, FailedModsAreListedInOneMessage) {
    EXPECT_EXIT(mods_fail_at_game_start(), ::testing::ExitedWithCode(0),
                "\\[box\\] Error loading mods:\n\nA Named Mod: Mod code could not be loaded \\(bad symbol\\)\n"
                "other_mod: Missing dependencies\n\n.*clean end");
}

// ============================================================================================
// [SECTION] The runtime's command line
// ============================================================================================

struct CommandLine : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // These tests run in the test program itself, not in a child, so the global state must be
        // reset before each one and again after it.
        zephro::reset_runtime_state_for_tests();
        zephro::testing::reset_game_registry();
        zephro::GameDescription game;
        game.display_name = "Synthetic Game";
        game.game_id = kGameId;
        game.mod_game_id = "synthetic";
        zephro::register_game(game);
        // The default for these tests is a registered game whose ROM is not valid; a test that
        // wants the game to start changes this.
        zephro::set_rom_valid(kGameId, false);
    }
    void TearDown() override {
        // Takes out the callbacks a test has installed, so that the next one starts without mods.
        zephro::set_mod_services({});
        zephro::reset_runtime_state_for_tests();
    }
    // Puts a program name in front, since argument 0 is not an option, and returns what was
    // written to the error output. An empty result means that the arguments were accepted or that
    // there were none.
    std::string run_args(std::vector<const char*> args) {
        args.insert(args.begin(), "program");
        ::testing::internal::CaptureStderr();
        zephro::process_game_arguments(static_cast<int>(args.size()), args.data());
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(CommandLine, NoArgumentsDoNothing) {
    EXPECT_EQ(run_args({}), "");
    EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Idle);
    // An option at the end of the line without its value is answered with a message instead of
    // reading past the arguments. The text says that the game has to be given first, because the
    // possible modes depend on it.
    EXPECT_EQ(run_args({"--game-mode"}),
              "No argument was specified for the game mode. The game must be specified first to show the options.\n");
}

TEST_F(CommandLine, AGameWithoutAValidRomIsNotStarted) {
    // The game is known by its short id, yet refused. The reason comes first and then the list, in
    // which the game is marked as having no ROM; the status stays Idle.
    EXPECT_EQ(run_args({"--game", "synthetic"}),
              "Game \"synthetic\" does not have a valid ROM. Please select a ROM on the launcher first.\n"
              "Game \"synthetic\" is not available. Possible options are:\n"
              "\"synthetic\" (Synthetic Game) (No ROM)\n");
    EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Idle);
    EXPECT_EQ(run_args({"--game"}),
              "No argument was specified for the game. Possible options are:\n\"synthetic\" (Synthetic Game) (No ROM)\n");
}

TEST_F(CommandLine, GameModesMustBeEnabledGameModeMods) {
    zephro::set_rom_valid(kGameId, true);
    zephro::ModServices services;
    // Three summaries for three cases: a mod that is no game mode, a disabled mode and an enabled
    // one. The last field marks game modes, so plain_mod must not appear among the options.
    services.summaries_for_game = [](const std::string&) {
        return std::vector<zephro::GameModeSummary>{
            {"plain_mod", "Plain", false}, {"off_mode", "Off Mode", true}, {"on_mode", "On Mode", true}};
    };
    services.mod_enabled = [](const std::string& id) { return id == "on_mode"; };
    // Static, so that the lambda can write to it without a capture and it outlives the services
    // that refer to it.
    static std::string latest_mode;
    services.set_latest_game_mode = [](const std::string& mode) { latest_mode = mode; };
    zephro::set_mod_services(services);

    // The refused mode is named with its reason, and the list then shows both game modes, the
    // disabled one marked. The game must not start without the mode that was asked for.
    EXPECT_EQ(run_args({"--game", "synthetic", "--game-mode", "off_mode"}),
              "Game mode \"off_mode\" is disabled. Please enable it on the mods menu first.\n"
              "Game mode \"off_mode\" is not available. Possible options are:\n"
              "\"off_mode\" (Off Mode) (Disabled)\n\"on_mode\" (On Mode)\n");
    EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Idle);

    // An accepted start prints nothing. The status is Running at once, although no runtime loop is
    // active here, and the mode is passed on to the mod services as the latest one.
    EXPECT_EQ(run_args({"--game", "synthetic", "--game-mode", "on_mode"}), "");
    EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Running);
    EXPECT_EQ(zephro::current_game_id(), kGameId);
    EXPECT_EQ(zephro::current_game_mode(), "on_mode");
    EXPECT_EQ(latest_mode, "on_mode");
}

} // namespace
