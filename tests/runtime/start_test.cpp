// The runtime's start, main loop, game start and shutdown, driven by a test host: it registers
// a synthetic game (a small ROM whose XXH3 hash it declares, computed by xxhsum), hands the
// runtime its configuration and callback records, starts the game from its event pump and
// quits once the game has done its work. Each scenario runs the whole program in a child
// process, as the real program runs once per process.
#include "support/recording_renderer.h"
#include "tool_output.h"

#include "corvane/message_queues.h"
#include "corvane/threads.h"
#include "corvane/timers.h"
#include "zephro/game.h"
#include "zephro/guest_memory.h"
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

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zephro::mem_read_u32;
using zephro::mem_write_u32;

// Guest addresses for the synthetic game. Code sits just after the entry, while thread records,
// queues and buffers have spaced-out slots from 0x80200000 up, so that none of the writes below
// lands on another object.
constexpr std::uint32_t kEntry = 0x80000400u;
// The offset from kEntry has to match the one given for game_thread_main in boot_functions,
// because threads are created by guest address and not by host pointer. The same holds for the
// other three thread entries.
constexpr std::uint32_t kThreadMain = kEntry + 0x100;   // in the boot section
constexpr std::uint32_t kIdleMain = kEntry + 0x180;
constexpr std::uint32_t kThreadRecord = 0x80200000u;
constexpr std::uint32_t kIdleRecord = 0x80200200u;
constexpr std::uint32_t kQueue = 0x80200400u;
constexpr std::uint32_t kQueueArray = 0x80200500u;
constexpr std::uint32_t kTask = 0x80200600u;
constexpr std::uint32_t kTimer = 0x80200700u;
constexpr std::uint32_t kEventQueue = 0x80200800u;
constexpr std::uint32_t kEventArray = 0x80200900u;
constexpr std::uint32_t kSoundBuffer = 0x80310000u;
constexpr std::uint32_t kViMode = 0x80200A00u;
constexpr std::uint32_t kDmaTarget = 0x80300000u;
// Guest stacks grow downwards from their top. The first thread starts here, the idle thread 0x4000
// lower at 0x8037C000 and the late thread 0x8000 lower at 0x80378000, and a thread that ran deeper
// than its gap would overwrite its neighbour's stack.
constexpr std::uint32_t kStackTop = 0x80380000u;
constexpr std::uint32_t kScratchStack = 0x80390000u;
constexpr std::uint32_t kQuitterMain = kEntry + 0x1C0;
constexpr std::uint32_t kLateMain = kEntry + 0x1E0;
constexpr std::uint32_t kLateRecord = 0x80201000u;
const std::string kGameId = "synthetic.n64.test";

// What the game saw, checked by the host after start returns (guest memory is gone by then).
struct Observed {
    // Four words of low guest memory that no code in this test writes, so the values full_run
    // expects in them must have been put there by the runtime.
    std::uint32_t boot_values[4] = {};
    std::uint32_t first_rom_word = 0;      // read by the game through PI DMA
    std::uint32_t boot_segment_word = 0;   // the boot segment copied to the entry address
    // Starts at 1 because success is 0: a receive that did not return cannot be mistaken for one
    // that did.
    std::int64_t recv_result = 1;
    std::uint32_t thread_priority = 0;
    bool game_start_hook_ran = false;
    bool microcode_ran = false;
    std::uint32_t timer_message = 0;
    std::uint32_t vi_message = 0;
    std::int64_t new_priority = 0;
    // The members from here on are atomic because they are touched while several threads run, for
    // instance by the event pump and the guest threads. The plain ones above are read by the
    // scenario after start has returned.
    std::atomic<std::size_t> samples_queued{0};
    std::atomic<int> step{0};  // how far the game got
    std::atomic<bool> done{false};
    std::atomic<int> pumps{0};
    std::atomic<bool> late_thread_ran{false};
};
// One object per process. It is not reset anywhere, which works because each scenario that runs
// the game has a child process to itself.
Observed observed;

// Filled by the Host constructor and kept afterwards, so that full_run can work out which word the
// boot segment should begin with.
std::vector<std::uint8_t> rom_image;

// On Linux this directory has one entry per live thread of the process, named by its thread id.
// The ids stay strings because they are only compared and put into paths.
std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ids.insert(entry.path().filename().string());
    }
    return ids;
}

// Threads of the process before the runtime started (a sanitizer may run threads of its own).
std::set<std::string> threads_before;


// Calls a replacement the way guest code would: the first four arguments go in r4 to r7, later
// ones must already be on the guest stack from r29 + 16, and the result comes back in r2. The
// context is shared by successive calls, so a caller has to fetch r2 before the next one.
void call(GuestFunction* f, std::uint8_t* rdram, GuestContext* ctx, std::uint32_t a0, std::uint32_t a1 = 0,
          std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
    // Registers hold 32-bit values sign-extended to 64 bits, so 0x80200400 becomes
    // 0xFFFFFFFF80200400. Zero extension would give a different address.
    auto extend = [](std::uint32_t v) { return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); };
    ctx->r4 = extend(a0);
    ctx->r5 = extend(a1);
    ctx->r6 = extend(a2);
    ctx->r7 = extend(a3);
    f(rdram, ctx);
}

std::uint32_t stand_in_audio_microcode(std::uint8_t*, std::uint32_t) {
    observed.microcode_ran = true;
    return 1;
}

// Decides by the task type alone. The one task this game submits is an audio task, so the null
// result is not expected to be used.
zephro::RspMicrocode* microcode_lookup(const corvane::OSTask* task) {
    return task->type == corvane::kAudioTask ? stand_in_audio_microcode : nullptr;
}

// The game's idle thread, as every game has one.
void idle_thread_main(std::uint8_t* rdram, GuestContext*) {
    corvane::run_idle_loop(rdram);
}

// The game's first thread: starts the idle thread, then DMA from the cartridge, an audio task,
// a save, and waits.
void game_thread_main(std::uint8_t* rdram, GuestContext* ctx) {
    // Makes a frame of 64 bytes below the incoming stack pointer. The stack arguments written
    // below reach up to sp + 28, so they stay inside it.
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->r29) - 0x40;
    ctx->r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(sp)));
    // The fifth and sixth arguments of osCreateThread: the top of the new thread's stack and its
    // priority. Priority 0 is below this thread's 10, so starting the idle thread does not take
    // the processor away from here.
    mem_write_u32(rdram, sp + 16, kStackTop - 0x4000);
    mem_write_u32(rdram, sp + 20, 0);
    call(osCreateThread_zephro, rdram, ctx, kIdleRecord, 2, kIdleMain, 0);
    call(osStartThread_zephro, rdram, ctx, kIdleRecord);
    // Thread 0 stands for the calling thread, so this reads back the priority 10 that game_entry
    // passed when creating it.
    call(osGetThreadPri_zephro, rdram, ctx, 0);
    observed.thread_priority = static_cast<std::uint32_t>(ctx->r2);

    // The rest of the DMA arguments: target address, length in bytes and the queue to notify. With
    // direction 0 and cartridge offset 0 in the registers, this reads the first 16 bytes of the
    // ROM into guest memory.
    mem_write_u32(rdram, sp + 16, kDmaTarget);
    mem_write_u32(rdram, sp + 20, 16);
    mem_write_u32(rdram, sp + 24, kQueue);
    // The step is stored before the calls that may block, so after a hang full_run can print which
    // stage the game was stuck in.
    observed.step = 1;
    call(osPiStartDma_zephro, rdram, ctx, 0, 0, 0, 0);
    // The transfer is finished once its message arrives, so the target must not be read before
    // this returns. The destination 0 drops the message itself.
    call(osRecvMesg_zephro, rdram, ctx, kQueue, 0, corvane::OS_MESG_BLOCK);
    observed.recv_result = static_cast<std::int64_t>(ctx->r2);
    observed.first_rom_word = mem_read_u32(rdram, kDmaTarget);

    // An audio task: the SP Task Thread runs the registered microcode, then the SP event arrives.
    call(osSetEventMesg_zephro, rdram, ctx, corvane::OS_EVENT_SP, kQueue, 0x5A);
    mem_write_u32(rdram, kTask, corvane::kAudioTask);
    observed.step = 2;
    call(osSpTaskStartGo_zephro, rdram, ctx, kTask);
    // The task runs on another thread, so the game waits here for the SP event. The message goes
    // to kDmaTarget + 0x20, clear of the 16 bytes that the DMA wrote.
    call(osRecvMesg_zephro, rdram, ctx, kQueue, kDmaTarget + 0x20, corvane::OS_MESG_BLOCK);

    observed.step = 3;
    // Erasing page 3 leaves a mark that can be found in the save file: flash pages are 128 bytes,
    // so byte 3 * 128 = 384 becomes 0xFF while byte 0 stays as it was.
    call(osFlashInit_zephro, rdram, ctx, 0);
    call(osFlashSectorErase_zephro, rdram, ctx, 3);

    // A one-shot timer of 1 ms (countdown in a2:a3, interval, queue and message on the stack).
    call(osCreateMesgQueue_zephro, rdram, ctx, kEventQueue, kEventArray, 4);
    mem_write_u32(rdram, sp + 16, 0);
    mem_write_u32(rdram, sp + 20, 0);
    mem_write_u32(rdram, sp + 24, kEventQueue);
    mem_write_u32(rdram, sp + 28, 0x77);
    // The 64-bit countdown has to begin in an even register, so a1 is skipped and gets 0. The high
    // word in a2 is 0 and the low word in a3 is a thousandth of the counts per second.
    call(osSetTimer_zephro, rdram, ctx, kTimer, 0, 0, static_cast<std::uint32_t>(corvane::kCountsPerSecond / 1000));
    call(osRecvMesg_zephro, rdram, ctx, kEventQueue, kDmaTarget + 0x24, corvane::OS_MESG_BLOCK);
    observed.timer_message = mem_read_u32(rdram, kDmaTarget + 0x24);

    // Video interrupts to the game's queue, then no more.
    // Video: a mode (a zeroed record will do), the screen on, interrupts to the game's queue.
    observed.step = 4;
    call(osViSetMode_zephro, rdram, ctx, kViMode);
    call(osViBlack_zephro, rdram, ctx, 0);
    call(osViSetEvent_zephro, rdram, ctx, kEventQueue, 0x99, 1);
    call(osRecvMesg_zephro, rdram, ctx, kEventQueue, kDmaTarget + 0x28, corvane::OS_MESG_BLOCK);
    observed.vi_message = mem_read_u32(rdram, kDmaTarget + 0x28);
    // A null queue stops the retrace messages. kEventQueue has four slots and is not read again
    // after this point.
    call(osViSetEvent_zephro, rdram, ctx, 0, 0, 1);

    observed.step = 5;
    // The length is in bytes: 64 bytes are 32 samples of 16 bits, which is the total full_run
    // expects from the audio callback.
    call(osAiSetNextBuffer_zephro, rdram, ctx, kSoundBuffer, 64);
    call(osSetThreadPri_zephro, rdram, ctx, 0, 12);
    call(osGetThreadPri_zephro, rdram, ctx, 0);
    observed.new_priority = static_cast<std::int64_t>(ctx->r2);

    observed.boot_values[0] = mem_read_u32(rdram, 0x80000300u);
    observed.boot_values[1] = mem_read_u32(rdram, 0x80000308u);
    observed.boot_values[2] = mem_read_u32(rdram, 0x8000030Cu);
    observed.boot_values[3] = mem_read_u32(rdram, 0x80000318u);
    // Stored last, after the other observations are in place, because the event pump answers it
    // with request_exit and shutdown may begin at once.
    observed.done.store(true);
    // Wait for ever, as a game's thread does; shutdown ends it.
    call(osRecvMesg_zephro, rdram, ctx, kQueue, 0, corvane::OS_MESG_BLOCK);
    call(osRecvMesg_zephro, rdram, ctx, kQueue, 0, corvane::OS_MESG_BLOCK);
}

// A first thread that saves, asks to quit, and then starts another thread (of a higher priority,
// so that it runs at once) after the quit.
void quitter_thread_main(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->r29) - 0x40;
    ctx->r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(sp)));
    call(osFlashInit_zephro, rdram, ctx, 0);
    call(osFlashSectorErase_zephro, rdram, ctx, 3);
    // Comes after the erase, so the save is already changed when the quit is requested, and
    // shutdown has to bring that change to disk.
    zephro::request_exit();
    // Stack top and priority of the late thread. Its priority 20 is above this thread's 10, so
    // without the quit it would run as soon as it is started.
    mem_write_u32(rdram, sp + 16, kStackTop - 0x8000);
    mem_write_u32(rdram, sp + 20, 20);
    call(osCreateThread_zephro, rdram, ctx, kLateRecord, 3, kLateMain, 0);
    // Set before the start call, since that call may not come back to this thread once the runtime
    // is quitting.
    observed.done.store(true);
    call(osStartThread_zephro, rdram, ctx, kLateRecord);  // the late thread takes the processor
    call(osRecvMesg_zephro, rdram, ctx, kQueue, 0, corvane::OS_MESG_BLOCK);
}

// Leaves a trace if the entry is ever run; thread_started_after_quit fails when it finds the flag
// set.
void late_thread_main(std::uint8_t*, GuestContext*) {
    observed.late_thread_ran.store(true);
}

// What a child scenario changes of the game before it starts the runtime.
std::uint32_t first_thread_entry = kThreadMain;
// Like the two variables around it, this must be set before zephro::start, because the callbacks
// that read it run during the start.
bool quit_in_game_start_hook = false;
std::optional<zephro::LoadingStep> quit_before_step;

// The boot code: creates and starts the first thread through the replacements.
void game_entry(std::uint8_t* rdram, GuestContext* ctx) {
    // Doubles as proof that the boot code ran. The ROM pattern makes this word 0x010E1B28, so a
    // value still at 0 means game_entry was not reached.
    observed.boot_segment_word = mem_read_u32(rdram, kEntry);
    // The boot code gets a stack area of its own above kStackTop, so its argument slots do not
    // overlap the first thread's stack.
    ctx->r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(kScratchStack)));
    // The queue must exist before the first thread starts, since that thread passes it to the DMA
    // and waits on it.
    call(osCreateMesgQueue_zephro, rdram, ctx, kQueue, kQueueArray, 8);
    // Stack top and priority 10 for the first thread, passed as the fifth and sixth arguments.
    mem_write_u32(rdram, kScratchStack + 16, kStackTop);
    mem_write_u32(rdram, kScratchStack + 20, 10);
    call(osCreateThread_zephro, rdram, ctx, kThreadRecord, 1, first_thread_entry, 0);
    call(osStartThread_zephro, rdram, ctx, kThreadRecord);
}

void game_start_hook(std::uint8_t*, GuestContext*) {
    observed.game_start_hook_ran = true;
    if (quit_in_game_start_hook) {
        zephro::request_exit();
    }
}

// Pairs each host function with its offset in the section: 0x100 from kEntry is kThreadMain, and
// so on. A changed offset must be changed in the constants at the top too.
SectionFunctionRecord boot_functions[] = {
    {game_thread_main, 0x100, 4}, {idle_thread_main, 0x180, 4}, {quitter_thread_main, 0x1C0, 4}, {late_thread_main, 0x1E0, 4}};
// One section, taken from ROM offset 0x1000 and placed at kEntry. Its size 0x200 covers the last
// function at 0x1E0, and the count 4 must follow the length of boot_functions.
CodeSectionRecord boot_sections[] = {{0x1000, kEntry, 0x200, boot_functions, 4, nullptr, 0, 0}};

// Prepares what the runtime needs before start: folder, ROM, game registration and overlays. A
// scenario creates it first, then adjusts the configuration or the globals, then calls
// zephro::start.
struct Host {
    fs::path dir;
    std::uint64_t hash = 0;

    // Writes a synthetic ROM, hashes it with xxhsum, registers the game and stores the ROM.
    explicit Host(const char* name, bool store_rom = true) {
        // A sanitizer starts a helper thread with the first thread the process creates.
        std::thread([] {}).join();
        // Taken after the short-lived thread above has been joined, so a sanitizer's helper is
        // already in the set and is not later counted as a leftover.
        threads_before = thread_ids();
        // Process id and scenario name together keep children that run at the same time out of
        // each other's folders.
        dir = fs::temp_directory_path() / ("zephro-start-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir / "app");
        // Save files end up below this folder, as app/saves and the game id with .bin, which is
        // where the scenarios look for them.
        zephro::set_app_folder_path(dir / "app");
        rom_image.assign(0x40000, 0);
        for (std::size_t i = 0; i < rom_image.size(); i++) {
            // The cast keeps the low byte, so neighbouring bytes differ. At 0x1000 the pattern
            // gives 0x01, 0x0E, 0x1B, 0x28.
            rom_image[i] = static_cast<std::uint8_t>(i * 13 + 1);
        }
        // Replaces the first four pattern bytes with the big-endian header word 0x80371240, which
        // the game later reads back through DMA.
        const std::uint8_t header[4] = {0x80, 0x37, 0x12, 0x40};
        std::copy(header, header + 4, rom_image.begin());
        const fs::path image = dir / "game.z64";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before xxhsum opens the file.
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(rom_image.data()), static_cast<std::streamsize>(rom_image.size()));
        // The hash comes from a separate tool, so the runtime's own hashing is checked against an
        // independent result when select_rom accepts the image.
        hash = testtools::xxhsum_h3(image);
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
        // Sign-extended like the register values, so the entry is 0xFFFFFFFF80000400.
        game.entrypoint_address = static_cast<std::int64_t>(static_cast<std::int32_t>(kEntry));
        game.entrypoint = game_entry;
        game.game_start_hook = game_start_hook;
        zephro::register_game(game);
        zephro::overlays::register_overlays({boot_sections, 1, 1}, {nullptr, 0});
        // The game has to be registered by now, because the image is checked against the hash
        // declared for this game id.
        if (store_rom && zephro::select_rom(image, kGameId) != zephro::RomValidationError::Good) {
            std::fprintf(stderr, "the ROM was not accepted\n");
            std::_Exit(10);
        }
    }
    ~Host() { fs::remove_all(dir); }

    zephro::RuntimeConfiguration configuration() const {
        zephro::RuntimeConfiguration config;
        zephro::Version::from_string("1.2.3", config.project_version);
        config.get_rsp_microcode = microcode_lookup;
        config.renderer_callbacks = harness::RecordingRenderer::callbacks();
        // The [box] prefix marks text that came through the error callback, so the death tests can
        // tell it from other output on stderr.
        config.error_callbacks = {[](const char* text) { std::fprintf(stderr, "[box] %s\n", text); }};
        config.audio_callbacks.queue_samples = [](const std::int16_t*, std::size_t count) {
            observed.samples_queued.fetch_add(count);
        };
        // The event pump starts the game, then quits once the game has done its work.
        config.gfx_callbacks.update_gfx = [](void*) {
            // fetch_add returns the old count, so the value 5 is seen by exactly one call, the
            // sixth, and the game is started once.
            int pump = observed.pumps.fetch_add(1);
            if (pump == 5) {
                zephro::start_game(kGameId, "");
            }
            // The upper bound ends a run whose game gets stuck; start then returns and full_run
            // reports the step reached. Until the loop ends, request_exit may be called on several
            // pumps.
            if (observed.done.load() || pump > 20000) {
                zephro::request_exit();
            }
        };
        return config;
    }
};

// The number of threads started since threads_before that still exist.
int thread_count() {
    // Starts at 1 for the main thread, which is in threads_before and so is not counted by the
    // loop. A result of 1 therefore means that no new thread is left.
    int n = 1;
    for (const std::string& id : thread_ids()) {
        n += threads_before.contains(id) ? 0 : 1;
    }
    return n;
}

// Prints the live threads with their names, which helps to find the one that was not joined. It
// leaves through _Exit, so no destructor or static cleanup runs while such threads may still be
// alive.
[[noreturn]] void fail(int status, const char* what) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    for (const std::string& id : thread_ids()) {
        std::ifstream comm("/proc/self/task/" + id + "/comm");
        std::string name;
        std::getline(comm, name);
        std::fprintf(stderr, "thread %s: %s%s\n", id.c_str(), name.c_str(), threads_before.contains(id) ? " (before)" : "");
    }
    std::_Exit(status);
}

// The body of a child process. Each check has its own exit status, so a failed run can be traced
// from the status as well as from the text.
[[noreturn]] void full_run() {
    Host host("full");
    zephro::start(host.configuration());
    if (!observed.done.load()) {
        std::fprintf(stderr, "the game reached step %d\n", observed.step.load());
        fail(2, "the game did not run");
    }
    // Puts the bytes together in big-endian order, the order in which the guest reads a word: 01
    // 0E 1B 28 gives 0x010E1B28.
    const std::uint32_t boot_word = static_cast<std::uint32_t>(rom_image[0x1000]) << 24 |
                                    static_cast<std::uint32_t>(rom_image[0x1001]) << 16 |
                                    static_cast<std::uint32_t>(rom_image[0x1002]) << 8 | rom_image[0x1003];
    if (observed.boot_segment_word != boot_word)
        fail(3, "the boot segment is not at the entry address");
    // The first ROM word shows that the data arrived, and the result 0 shows that the blocking
    // receive was completed by a message.
    if (observed.first_rom_word != 0x80371240u || observed.recv_result != 0) fail(4, "the DMA did not complete");
    if (observed.boot_values[0] != 1 || observed.boot_values[1] != 0xB0000000u || observed.boot_values[2] != 0 ||
        observed.boot_values[3] != 0x00800000u)
        fail(5, "boot values");
    if (!observed.game_start_hook_ran) fail(6, "game-start hook");
    if (!observed.microcode_ran) fail(7, "the audio microcode did not run");
    if (observed.thread_priority != 10 || observed.new_priority != 12) fail(8, "thread priority");
    if (observed.timer_message != 0x77) fail(14, "the timer message did not arrive");
    if (observed.vi_message != 0x99) fail(15, "the VI message did not arrive");
    if (observed.samples_queued.load() != 32) fail(16, "the sound buffer did not reach the audio callback");
    // Shutdown: the renderer shut down after the loop, every thread joined, the save on disk.
    harness::RendererRecord record = harness::RecordingRenderer::instance().snapshot();
    if (!record.shut_down || !record.destroyed) fail(9, "the renderer was not shut down");
    if (corvane::live_guest_thread_count() != 0) fail(10, "guest threads are left");
    if (thread_count() != 1) fail(11, "threads are left after start returned");
    std::ifstream save(host.dir / "app" / "saves" / (kGameId + ".bin"), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(save), std::istreambuf_iterator<char>()};
    // The flash save is 128 KiB. Byte 384 is the start of the erased page 3, and byte 0 belongs to
    // a page the game did not touch.
    if (bytes.size() != 131072 || static_cast<std::uint8_t>(bytes[3 * 128]) != 0xFF || bytes[0] != 0)
        fail(12, "the save is not on disk");
    if (zephro::get_project_version().to_string() != "1.2.3") fail(13, "project version");
    // The parent requires both this text and status 0, so a child that exits early with 0 does not
    // pass.
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

[[noreturn]] void quit_before_any_game() {
    Host host("quit");
    zephro::RuntimeConfiguration config = host.configuration();
    // Replaces the usual pump with one that asks to quit on its first call, so no game is ever
    // chosen.
    config.gfx_callbacks.update_gfx = [](void*) { zephro::request_exit(); };
    zephro::start(config);
    if (zephro::game_status() != zephro::GameStatus::QuitBeforeStart) fail(2, "status");
    if (!zephro::is_rom_valid(kGameId)) fail(3, "the stored ROM was not checked at start");
    if (thread_count() != 1) fail(4, "threads are left");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

[[noreturn]] void renderer_failure() {
    Host host("renderer");
    // Must be set before start, which is when the renderer is set up.
    harness::RecordingRenderer::instance().set_setup_result(corvane::renderer::SetupResult::GraphicsDeviceNotFound,
                                                            corvane::renderer::GraphicsApi::Vulkan);
    zephro::RuntimeConfiguration config = host.configuration();
    // With no event pump nothing in this scenario requests an exit, so start has to return by
    // itself after the failed setup.
    config.gfx_callbacks.update_gfx = nullptr;
    zephro::start(config);
    if (thread_count() != 1) fail(4, "threads are left");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// The stored ROM vanished between program start and game start: a message, and the launcher
// stays usable (the status goes back to idle until quit).
[[noreturn]] void stored_rom_missing_at_game_start() {
    Host host("norom");
    zephro::RuntimeConfiguration config = host.configuration();
    config.gfx_callbacks.update_gfx = [](void*) {
        int pump = observed.pumps.fetch_add(1);
        if (pump == 2) {
            // The ROM was stored by Host and is removed after the main loop has begun, so the loss
            // first shows when start_game tries to load it.
            fs::remove(zephro::stored_rom_path(kGameId));
            zephro::start_game(kGameId, "");
        }
        // The status is also Idle before the game start, so the pump count is tested as well.
        // Without it the program would quit on the first pump and the failure would not be
        // exercised.
        if (pump > 2 && zephro::game_status() == zephro::GameStatus::Idle) {
            zephro::request_exit();
        }
    };
    zephro::start(config);
    if (thread_count() != 1) fail(4, "threads are left");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

std::vector<zephro::ModLoadFailure> failing_mods(const zephro::GameDescription&, const std::string& mode,
                                                  std::uint8_t*, std::uint32_t code_base, std::uint32_t& code_size) {
    code_size = 0;
    // Two forms of the same record: one with a detail, which the message shows in parentheses, and
    // one with an empty detail, for which no parentheses are printed.
    return {{"named_mod", "Mod code could not be loaded", "bad symbol"}, {"other_mod", "Missing dependencies", ""}};
}

[[noreturn]] void mods_fail_at_game_start() {
    Host host("mods");
    zephro::ModServices services;
    services.load_mods_for_game = failing_mods;
    services.mod_display_name = [](const std::string& id) -> std::optional<std::string> {
        if (id == "named_mod") return std::string("A Named Mod");
        // No display name for the other mod, so the message has to fall back on its id, other_mod.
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
    if (observed.done.load()) fail(2, "the game ran despite failed mods");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// The save file as it is on disk.
std::vector<std::uint8_t> save_on_disk(const Host& host) {
    // If the file is missing the stream yields nothing and the result is empty, which the callers'
    // size or content checks reject.
    std::ifstream save(host.dir / "app" / "saves" / (kGameId + ".bin"), std::ios::binary);
    return {std::istreambuf_iterator<char>(save), std::istreambuf_iterator<char>()};
}

// Quit requested while the game loads: in the game-start hook (hook set) or just before a
// loading step. The start ends there, every thread is joined, and the save file that was on
// disk is untouched.
[[noreturn]] void quit_while_loading(std::optional<zephro::LoadingStep> step, bool in_hook) {
    Host host("loading");
    fs::create_directories(host.dir / "app" / "saves");
    // A full-size save with a recognisable fill. Any write by the runtime, be it zeros for a new
    // save or 0xFF from an erase, would show in the comparison at the end.
    std::ofstream(host.dir / "app" / "saves" / (kGameId + ".bin"), std::ios::binary) << std::string(131072, '\x5A');
    quit_before_step = step;
    quit_in_game_start_hook = in_hook;
    zephro::testing::set_loading_step_observer([](zephro::LoadingStep next) {
        // An empty optional equals no step, so in the game-start hook case the observer does
        // nothing and the hook alone requests the quit.
        if (next == quit_before_step) {
            zephro::request_exit();
        }
    });
    zephro::start(host.configuration());
    // A run of game_entry would have stored 0x010E1B28 here, so 0 shows that the start ended
    // before the game's entry.
    if (observed.boot_segment_word != 0) fail(2, "the boot code ran after the quit");
    if (corvane::live_guest_thread_count() != 0) fail(3, "guest threads are left");
    if (thread_count() != 1) fail(4, "threads are left after start returned");
    if (save_on_disk(host) != std::vector<std::uint8_t>(131072, 0x5A)) fail(5, "the save file changed");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

// The game's first thread saves, asks to quit, then starts a thread: that thread ends without
// running, the program ends cleanly and the save is on disk.
[[noreturn]] void thread_started_after_quit() {
    Host host("late");
    // Has game_entry create the quitter as the first thread; boot_functions already lists it, so
    // nothing else needs to change.
    first_thread_entry = kQuitterMain;
    zephro::start(host.configuration());
    // The quitter sets this flag just before it starts the late thread. Without this check the
    // next one would also pass if that start had never been tried.
    if (!observed.done.load()) fail(2, "the first thread did not get to the late thread");
    if (observed.late_thread_ran.load()) fail(3, "a thread started after the quit ran its entry");
    if (corvane::live_guest_thread_count() != 0) fail(4, "guest threads are left");
    if (thread_count() != 1) fail(5, "threads are left after start returned");
    const std::vector<std::uint8_t> save = save_on_disk(host);
    if (save.size() != 131072 || save[3 * 128] != 0xFF || save[0] != 0) fail(6, "the save is not on disk");
    std::fprintf(stderr, "clean end\n");
    std::_Exit(0);
}

class RuntimeStartDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test binary again for each child instead of just forking, so
    // the child begins with fresh globals and without the state of threads in the parent.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RuntimeStartDeathTest, AGameStartsRunsAndQuitsJoiningEveryThread) {
    EXPECT_EXIT(full_run(), ::testing::ExitedWithCode(0), "clean end");
}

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
        // Each row gets a new child process, so a quit requested in one case cannot reach the
        // next.
        EXPECT_EXIT(quit_while_loading(row.step, row.in_hook), ::testing::ExitedWithCode(0), "clean end");
    }
}

TEST_F(RuntimeStartDeathTest, AGuestThreadStartedAfterQuitEndsQuietly) {
    EXPECT_EXIT(thread_started_after_quit(), ::testing::ExitedWithCode(0), "clean end");
}

TEST_F(RuntimeStartDeathTest, QuitBeforeAnyGameEndsTheGameStartThread) {
    EXPECT_EXIT(quit_before_any_game(), ::testing::ExitedWithCode(0), "clean end");
}

TEST_F(RuntimeStartDeathTest, ARendererSetupFailureShowsItsMessageAndEndsCleanly) {
    // The pattern is searched for within stderr, so other output may surround it, but the two
    // messages and the clean end must come in this order.
    EXPECT_EXIT(renderer_failure(), ::testing::ExitedWithCode(0),
                "\\[box\\] An error has been encountered on startup: Unable to find compatible graphics device\\..*"
                "Failed to initialize the renderer; the program ends\\.\n.*clean end");
}

TEST_F(RuntimeStartDeathTest, AMissingStoredRomAtGameStartIsReportedAndTheLauncherStays) {
    EXPECT_EXIT(stored_rom_missing_at_game_start(), ::testing::ExitedWithCode(0),
                "\\[box\\] Error opening stored ROM! Please restart this program\\.\n.*clean end");
}

TEST_F(RuntimeStartDeathTest, FailedModsAreListedInOneMessage) {
    // The first entry shows the display name and the detail, the second the bare id, both in the
    // same box.
    EXPECT_EXIT(mods_fail_at_game_start(), ::testing::ExitedWithCode(0),
                "\\[box\\] Error loading mods:\n\nA Named Mod: Mod code could not be loaded \\(bad symbol\\)\n"
                "other_mod: Missing dependencies\n\n.*clean end");
}

// ---- The runtime's command line ---------------------------------------------------------------

struct CommandLine : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // These tests run in the test process itself and not in a child, so the global state has
        // to be reset around each one.
        zephro::reset_runtime_state_for_tests();
        zephro::testing::reset_game_registry();
        zephro::GameDescription game;
        game.display_name = "Synthetic Game";
        game.game_id = kGameId;
        game.mod_game_id = "synthetic";
        zephro::register_game(game);
        // States the starting point explicitly; a test that needs a playable game sets this to
        // true itself.
        zephro::set_rom_valid(kGameId, false);
    }
    void TearDown() override {
        // Removes the callbacks a test has installed, so the next test does not see its mods.
        zephro::set_mod_services({});
        zephro::reset_runtime_state_for_tests();
    }
    std::string run_args(std::vector<const char*> args) {
        // The first argument is skipped as the program name, as in argv of main, so the tests can
        // pass just the options.
        args.insert(args.begin(), "program");
        ::testing::internal::CaptureStderr();
        zephro::process_game_arguments(static_cast<int>(args.size()), args.data());
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(CommandLine, NoArgumentsDoNothing) {
    EXPECT_EQ(run_args({}), "");
    EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Idle);
    EXPECT_EQ(run_args({"--game-mode"}),
              "No argument was specified for the game mode. The game must be specified first to show the options.\n");
}

TEST_F(CommandLine, AGameWithoutAValidRomIsNotStarted) {
    // Two messages are expected: why the named game was refused, then the list of choices with its
    // ROM state.
    EXPECT_EQ(run_args({"--game", "synthetic"}),
              "Game \"synthetic\" does not have a valid ROM. Please select a ROM on the launcher first.\n"
              "Game \"synthetic\" is not available. Possible options are:\n"
              "\"synthetic\" (Synthetic Game) (No ROM)\n");
    EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Idle);
    EXPECT_EQ(run_args({"--game"}),
              "No argument was specified for the game. Possible options are:\n\"synthetic\" (Synthetic Game) (No ROM)\n");
}

TEST_F(CommandLine, GameModesMustBeEnabledGameModeMods) {
    // With an invalid ROM the command line would be refused before the game mode is looked at.
    zephro::set_rom_valid(kGameId, true);
    zephro::ModServices services;
    // The flag at the end says whether a mod is a game mode. plain_mod has it false and is
    // therefore missing from the expected options, while off_mode is listed but marked as
    // disabled.
    services.summaries_for_game = [](const std::string&) {
        return std::vector<zephro::GameModeSummary>{
            {"plain_mod", "Plain", false}, {"off_mode", "Off Mode", true}, {"on_mode", "On Mode", true}};
    };
    services.mod_enabled = [](const std::string& id) { return id == "on_mode"; };
    // Static, so that the lambda below can write to it without a capture.
    static std::string latest_mode;
    services.set_latest_game_mode = [](const std::string& mode) { latest_mode = mode; };
    zephro::set_mod_services(services);

    EXPECT_EQ(run_args({"--game", "synthetic", "--game-mode", "off_mode"}),
              "Game mode \"off_mode\" is disabled. Please enable it on the mods menu first.\n"
              "Game mode \"off_mode\" is not available. Possible options are:\n"
              "\"off_mode\" (Off Mode) (Disabled)\n\"on_mode\" (On Mode)\n");
    EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Idle);

    // An accepted command line prints nothing. It moves the status to Running and passes the
    // chosen mode on through set_latest_game_mode.
    EXPECT_EQ(run_args({"--game", "synthetic", "--game-mode", "on_mode"}), "");
    EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Running);
    EXPECT_EQ(zephro::current_game_id(), kGameId);
    EXPECT_EQ(zephro::current_game_mode(), "on_mode");
    EXPECT_EQ(latest_mode, "on_mode");
}

} // namespace
