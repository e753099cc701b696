// Cartridge DMA, save memory and the save writer, the console-OS call replacements that need no
// running guest thread, microcode dispatch, and the stubs of missing console functions. The
// replacements are called as translated code calls them: arguments in a0..a3 and on the guest
// stack, results read back from v0/v1.
#include "missing_os_functions.h"

#include "corvane/callbacks.h"
#include "corvane/controller_audio.h"
#include "corvane/guest_records.h"
#include "corvane/layer.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/files.h"
#include "zephro/game.h"
#include "zephro/os_replacements.h"
#include "zephro/pi.h"
#include "zephro/rom.h"
#include "zephro/rsp.h"
#include "zephro/runtime.h"
#include "zephro/save.h"

#include <platform/memory.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zephro::mem_read_u32;
using zephro::mem_read_u8;
using zephro::mem_write_u32;

// The reservation is made at the first call and lives until the process ends, so tests in one
// process see what earlier ones left in guest memory. That is why they fill a buffer with a known
// value before they check it.
std::uint8_t* rdram() {
    static platform::Reservation memory(zephro::kGuestMemoryReserve, zephro::kGuestMemoryCommit);
    return memory.base();
}

// Guest addresses as the game would use them, far enough apart that the queue, its entries, the
// stack and the data buffers don't overlap.
constexpr std::uint32_t kQueue = 0x80200000u;
constexpr std::uint32_t kQueueArray = 0x80200100u;
constexpr std::uint32_t kStack = 0x80300000u; // sp; stack arguments from sp + 16
constexpr std::uint32_t kBuffer = 0x80100000u;

GuestContext context() {
    GuestContext ctx;
    init_guest_context(&ctx);
    // Registers are 64 bits wide and hold 32-bit addresses sign-extended, so sp becomes
    // 0xFFFFFFFF80300000.
    ctx.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(kStack)));
    return ctx;
}

// Arguments go in sign-extended, as 32-bit loads leave them: 0x80200000 becomes
// 0xFFFFFFFF80200000. Those left out are set to 0, so a reused context keeps none of the earlier
// arguments.
void set_args(GuestContext& ctx, std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
    auto extend = [](std::uint32_t v) { return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); };
    ctx.r4 = extend(a0);
    ctx.r5 = extend(a1);
    ctx.r6 = extend(a2);
    ctx.r7 = extend(a3);
}

// Arguments after the fourth start at sp + 16, since the first 16 bytes are the home slots of a0
// to a3. The values stay in guest memory until they are overwritten, also for a later context,
// because context() gives the same sp.
void set_stack(std::uint32_t offset, std::uint32_t value) { mem_write_u32(rdram(), kStack + offset, value); }

// A fresh message queue of 8 entries at kQueue, made through the replacement.
void make_queue() {
    GuestContext ctx = context();
    set_args(ctx, kQueue, kQueueArray, 8);
    osCreateMesgQueue_zephro(rdram(), &ctx);
}

// Non-blocking receive through the replacement: the v0 result and the message.
std::pair<std::int64_t, std::uint32_t> receive() {
    GuestContext ctx = context();
    // The third argument is the blocking flag; 0 makes an empty queue return -1 at once instead of
    // waiting for a guest thread that isn't there.
    set_args(ctx, kQueue, kBuffer + 0x1000, 0);
    // A receive that reports success without storing a message would show this marker.
    mem_write_u32(rdram(), kBuffer + 0x1000, 0xDEADBEEF);
    osRecvMesg_zephro(rdram(), &ctx);
    return {static_cast<std::int64_t>(ctx.r2), mem_read_u32(rdram(), kBuffer + 0x1000)};
}

std::vector<std::uint8_t> test_rom(std::size_t size) {
    std::vector<std::uint8_t> rom(size);
    for (std::size_t i = 0; i < size; i++) {
        // Seven is odd, so the 256 bytes of a block are all different, and i >> 8 shifts each
        // block by one: byte 0 of the pattern is 0x00 and byte 0x100 is 0x01. A copy from a wrong
        // offset in the 64 KiB image therefore doesn't compare equal.
        rom[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    rom[0] = 0x80;
    rom[1] = 0x37;
    rom[2] = 0x12;
    rom[3] = 0x40;
    return rom;
}

// Goes through the library's copy helper and not a host pointer, so the bytes come out in the
// order of their guest addresses.
std::vector<std::uint8_t> guest_bytes(std::uint32_t address, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    zephro::copy_bytes_from_guest(rdram(), address, out.data(), n);
    return out;
}

// A file that can't be opened gives an empty vector. Tests that index into the result where a file
// may be absent check its size first.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path test_folder() {
    return fs::temp_directory_path() / ("zephro-services-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// A folder that a death test's child processes use too: a child runs the test body again with
// a pid of its own, so it takes the folder from the environment the parent set (and leaves what
// earlier children wrote there alone). The parent empties it first and unsets the variable at
// the end.
fs::path folder_shared_with_child(const char* variable, const char* stem) {
    if (std::getenv(variable) == nullptr) {
        const fs::path folder = fs::temp_directory_path() / (stem + std::to_string(::getpid()));
        // Reached just by the process that found the variable unset, so a child, which inherits
        // the environment, doesn't clear the results of the others.
        fs::remove_all(folder);
        ::setenv(variable, folder.c_str(), 1);
    }
    return std::getenv(variable);
}

// A game whose save memory lives in a fresh app folder.
struct SaveFiles : ::testing::Test {
    fs::path dir = test_folder();
    const std::string game_id = "savegame.test";

    void SetUp() override {
        // A writer thread left from an earlier test has to end before the state it works on is
        // reset.
        zephro::join_saving_thread();
        zephro::reset_runtime_state_for_tests();
        fs::remove_all(dir);
        fs::create_directories(dir);
        zephro::set_app_folder_path(dir);
        // The default for the save tests. A test that needs another type sets it before
        // init_saving, which sizes the save buffer by it.
        zephro::set_save_type(zephro::SaveType::Flashram);
        zephro::start_game(game_id, "");
        make_queue();
        // Takes out messages until the queue is empty, when receive gives -1, so that a test
        // counts just its own completions.
        while (receive().first == 0) {
        }
    }
    void TearDown() override {
        // The writer goes first; otherwise it could write into the folder while it is being
        // removed.
        zephro::join_saving_thread();
        zephro::reset_runtime_state_for_tests();
        fs::remove_all(dir);
    }
    fs::path save_file() const { return dir / "saves" / (game_id + ".bin"); }
    // Runs a replacement in a context of its own, so the result registers are lost; tests that
    // check v0 build the context themselves. Arguments beyond the fourth must be put in place with
    // set_stack before the call.
    void call(GuestFunction* f, std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
        GuestContext ctx = context();
        set_args(ctx, a0, a1, a2, a3);
        f(rdram(), &ctx);
    }
    // Waits until the writer has been quiet for a while: no new file write for 200 ms (a slow
    // disk sync on a loaded machine must not end the wait early), at most 10 s.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::uint64_t seen = zephro::save_file_write_count();
        auto quiet_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            const std::uint64_t now = zephro::save_file_write_count();
            // A new write starts the 200 ms over. With writes at 0 and 150 ms the wait ends at
            // about 350 ms, not at 200.
            if (now != seen) {
                seen = now;
                quiet_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quiet_since >= 200ms) {
                return;
            }
        }
    }
};

// Waits (up to ten seconds: a busy disk makes the writer slow) until the writer has written the
// file, or tried to, `count` times since the count was `before`.
void wait_for_writes(std::uint64_t before, std::uint64_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Attempts are compared as a difference from the earlier count, so the absolute count doesn't
    // matter. Reaching the deadline is not reported here; the checks after the call have to notice
    // that a write did not happen.
    while (zephro::save_file_write_count() - before < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
}

// One change whose write fails (an injected failure at the commit).
void fail_one_write(const std::function<void()>& change) {
    // Gives the writer time to finish earlier work, so that the fault meets the change made here
    // and not an older one.
    std::this_thread::sleep_for(100ms);
    const std::uint64_t before = zephro::save_file_write_count();
    // Set before the change, because the writer may pick the change up at once. It is cleared
    // after the attempt has been counted; clearing it sooner could let the write succeed.
    zephro::testing::set_file_fault(zephro::testing::FileFault::ReplaceTarget);
    change();
    wait_for_writes(before);
    zephro::testing::set_file_fault(zephro::testing::FileFault::None);
}

// ---- Cartridge DMA --------------------------------------------------------------------------

struct CartridgeDma : SaveFiles {
    // 64 KiB is small enough for the tests to reach past its end with ordinary offsets.
    std::vector<std::uint8_t> rom = test_rom(64 * 1024);
    void SetUp() override {
        SaveFiles::SetUp();
        zephro::replace_rom(rom);
        // The base fixture chose flash, with which an SRAM address ends the process. AllowAll lets
        // these tests use SRAM addresses, and init_saving must run after the change.
        zephro::set_save_type(zephro::SaveType::AllowAll);
        zephro::init_saving(rdram(), game_id);
    }
};

TEST_F(CartridgeDma, RomReadsLandInTheConsolesLayoutWithTheirCompletionMessage) {
    // The arguments after the memory are the completion queue, the guest address, the cartridge
    // address, the length and the direction: 0 copies from the cartridge to the guest, 1 the other
    // way. ROM begins at 0x10000000 and SRAM at 0x08000000.
    zephro::do_dma(rdram(), kQueue, kBuffer, 0x10000000u, 4, 0);
    // The guest reads the word big-endian, as the cartridge holds it.
    EXPECT_EQ(mem_read_u32(rdram(), kBuffer), 0x80371240u);
    EXPECT_EQ(receive(), (std::pair<std::int64_t, std::uint32_t>{0, 0}));
    // The second receive finds the queue empty, so the transfer sent exactly one message.
    EXPECT_EQ(receive().first, -1);

    // An odd length at an odd address: bytes land at their own guest byte addresses.
    zephro::do_dma(rdram(), kQueue, kBuffer + 0x101, 0x10000033u, 7, 0);
    // Seven bytes, 0x33 to 0x39, neither starting nor ending on a word boundary on either side, so
    // a copy by whole words would put some in the wrong place.
    EXPECT_EQ(guest_bytes(kBuffer + 0x101, 7), std::vector<std::uint8_t>(rom.begin() + 0x33, rom.begin() + 0x3A));
    EXPECT_EQ(receive().first, 0);
}

TEST_F(CartridgeDma, PiStartDmaAlwaysAddressesTheRom) {
    struct Case {
        const char* label;
        std::uint32_t device;
        std::uint32_t rom_offset;
    };
    // The first two rows name the same place, once as an offset and once as a bus address. The
    // third would be SRAM for do_dma, but through this call it is an offset far beyond the 64 KiB
    // ROM.
    const Case cases[] = {{"device 0x1000", 0x00001000u, 0x1000},
                          {"ROM bus address", 0x10001000u, 0x1000},
                          {"SRAM address stays in the ROM range", 0x08000000u, 0x08000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The third case expects zeros, so the buffer starts with another value to show that they
        // were really written.
        std::fill_n(zephro::guest_ptr(rdram(), kBuffer), 16, 0xEE);
        GuestContext ctx = context();
        set_args(ctx, 0, 0, 0, c.device);
        // The remaining arguments are on the stack: the guest buffer at 16, the length at 20 and
        // the queue at 24. The device address is the fourth register argument.
        set_stack(16, kBuffer);
        set_stack(20, 16);
        set_stack(24, kQueue);
        // A value other than 0, so that the zero checked below must come from the call.
        ctx.r2 = 0x1234;
        osPiStartDma_zephro(rdram(), &ctx);
        EXPECT_EQ(ctx.r2, 0u);
        std::vector<std::uint8_t> expected(16, 0); // past the end of this ROM: zeros, never SRAM
        if (c.rom_offset < rom.size()) {
            expected.assign(rom.begin() + c.rom_offset, rom.begin() + c.rom_offset + 16);
        }
        EXPECT_EQ(guest_bytes(kBuffer, 16), expected);
        EXPECT_EQ(receive().first, 0);
    }
}

TEST_F(CartridgeDma, ExtendedHandleDmaReachesSramAndReadIoReadsRomWords) {
    const std::uint32_t handle = 0x80201000u, message = 0x80201100u;
    // The transfer address is the sum of the handle's base and the offset in the message block:
    // 0x08000000 + 0x20 is byte 0x20 of the save memory.
    mem_write_u32(rdram(), handle + 12, 0x08000000u); // the SRAM handle's base
    // In the message block the queue is at 4, the guest address at 8, the device offset at 12 and
    // the length at 16.
    mem_write_u32(rdram(), message + 4, kQueue);
    mem_write_u32(rdram(), message + 8, kBuffer);
    mem_write_u32(rdram(), message + 12, 0x20);
    mem_write_u32(rdram(), message + 16, 8);
    zephro::copy_bytes_to_guest(rdram(), kBuffer, reinterpret_cast<const std::uint8_t*>("SAVEDATA"), 8);
    GuestContext ctx = context();
    // The third argument is the direction: 1 writes to the device, and the 0 further down reads
    // from it.
    set_args(ctx, handle, message, 1);
    osEPiStartDma_zephro(rdram(), &ctx);
    EXPECT_EQ(receive().first, 0);
    std::vector<std::uint8_t> saved = zephro::save_buffer_copy();
    ASSERT_GE(saved.size(), 0x28u);
    EXPECT_EQ(std::string(saved.begin() + 0x20, saved.begin() + 0x28), "SAVEDATA");

    // Cleared so that the text can only be back in the buffer if the read brought it there.
    std::fill_n(zephro::guest_ptr(rdram(), kBuffer), 8, 0);
    set_args(ctx, handle, message, 0);
    osEPiStartDma_zephro(rdram(), &ctx);
    EXPECT_EQ(receive().first, 0);
    EXPECT_EQ(guest_bytes(kBuffer, 8), std::vector<std::uint8_t>(saved.begin() + 0x20, saved.begin() + 0x28));

    // The same handle now points at the ROM. osEPiReadIo takes the handle, the offset and the
    // address for the result, and sends no message.
    mem_write_u32(rdram(), handle + 12, 0x10000000u);
    mem_write_u32(rdram(), kBuffer, 0x11111111u);
    set_args(ctx, handle, 0, kBuffer);
    osEPiReadIo_zephro(rdram(), &ctx);
    EXPECT_EQ(mem_read_u32(rdram(), kBuffer), 0x80371240u);
    // Four bytes below the start of the ROM: the destination must keep its old value. The
    // arguments in the context are still those of the call before, since just the handle's base
    // has changed.
    mem_write_u32(rdram(), handle + 12, 0x0FFFFFFCu);
    mem_write_u32(rdram(), kBuffer, 0x11111111u);
    osEPiReadIo_zephro(rdram(), &ctx);
    EXPECT_EQ(mem_read_u32(rdram(), kBuffer), 0x11111111u);
}

TEST_F(CartridgeDma, UnknownRegionsWarnTransferNothingAndStillComplete) {
    mem_write_u32(rdram(), kBuffer, 0x12345678u);
    ::testing::internal::CaptureStderr();
    // 0x07FFFFFF is the last address below SRAM, so this checks the lower edge of that range
    // exactly.
    zephro::do_dma(rdram(), kQueue, kBuffer, 0x07FFFFFFu, 4, 1);
    zephro::do_dma(rdram(), kQueue, kBuffer, 0x04000000u, 4, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARN] PI DMA write to unknown region, phys address 0x07FFFFFF\n"
                                                        "[WARN] PI DMA read from unknown region, phys address 0x04000000\n");
    EXPECT_EQ(mem_read_u32(rdram(), kBuffer), 0x12345678u);
    // The game waits for these: both are delivered.
    EXPECT_EQ(receive().first, 0);
    EXPECT_EQ(receive().first, 0);
}

TEST_F(CartridgeDma, LengthsFromGuestCodeStayInsideTheRomSaveMemoryAndGuestMemory) {
    // Past the end of the ROM: the part inside is copied, the rest reads as zero.
    std::fill_n(zephro::guest_ptr(rdram(), kBuffer), 64, 0xEE);
    // Starts 8 bytes before the end of the ROM and asks for 64, so 8 bytes are copied and 56 are
    // zeros. The 0xEE fill shows that the zeros are written and not skipped.
    zephro::do_dma(rdram(), kQueue, kBuffer, 0x10000000u + static_cast<std::uint32_t>(rom.size()) - 8, 64, 0);
    std::vector<std::uint8_t> expected(rom.end() - 8, rom.end());
    expected.resize(64, 0);
    EXPECT_EQ(guest_bytes(kBuffer, 64), expected);

    // A length that runs past guest memory stops at its end (the reservation beyond is not
    // backed, so a stray byte would fault).
    const std::uint32_t last = 0x9FFFFFF0u;
    ::testing::internal::CaptureStderr();
    // 0x9FFFFFF0 is 16 bytes below the end at 0xA0000000, so of the length 0x7FFFFFFF just 0x10
    // bytes remain.
    zephro::do_dma(rdram(), kQueue, last, 0x10000000u, 0x7FFFFFFFu, 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("leaves guest memory; 0x10 bytes copied"), std::string::npos);
    EXPECT_EQ(guest_bytes(last, 16), std::vector<std::uint8_t>(rom.begin(), rom.begin() + 16));
    // The same limit on the way into save memory: bytes 0 to 15 arrive and byte 16 is still 0.
    zephro::do_dma(rdram(), kQueue, last, 0x08000000u, 0x7FFFFFFFu, 1);
    EXPECT_EQ(zephro::save_buffer_copy()[15], rom[15]);
    EXPECT_EQ(zephro::save_buffer_copy()[16], 0);
    // Reads from save offset 0x10, which was not written, so zeros replace the ROM bytes that the
    // first transfer left at the end of guest memory.
    zephro::do_dma(rdram(), kQueue, last, 0x08000010u, 0x7FFFFFFFu, 0);
    EXPECT_EQ(guest_bytes(last, 16), std::vector<std::uint8_t>(16, 0));

    // SRAM offsets past the save buffer touch nothing.
    zephro::do_dma(rdram(), kQueue, kBuffer, 0x0FFFFFF0u, 0x1000, 1);
    zephro::do_dma(rdram(), kQueue, kBuffer, 0x0FFFFFF0u, 0x1000, 0);
    // Shortened and out-of-range transfers complete like the others. No message is taken out
    // before this point, which works because the queue has room for 8.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(receive().first, 0);
    }
}

TEST_F(CartridgeDma, RomWritesAreRefused) {
    // A write to the ROM throws, unlike one to an unknown region, which warns and completes.
    EXPECT_THROW(zephro::do_dma(rdram(), kQueue, kBuffer, 0x10000000u, 4, 1), std::runtime_error);
}

TEST(CartridgeDmaDeathTest, SramWithAFlashSaveTypeEndsTheProcess) {
    // The child starts the binary again and does not copy a process that may have a writer thread
    // running. The save type set in the block therefore changes nothing in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zephro::set_save_type(zephro::SaveType::Flashram);
            zephro::do_dma(rdram(), kQueue, kBuffer, 0x08000000u, 4, 0);
        },
        ::testing::ExitedWithCode(1),
        "Attempted to use SRAM saving with other save type\nExiting with exit status '1'\\. Function do_dma, at file "
        "pi\\.cpp:284");
    // The opposite mismatch: a flash call while the save type is SRAM.
    EXPECT_EXIT(
        {
            zephro::set_save_type(zephro::SaveType::Sram);
            GuestContext ctx = context();
            osFlashInit_zephro(rdram(), &ctx);
        },
        ::testing::ExitedWithCode(1),
        "Attempted to use FlashRAM saving with other save type\nExiting with exit status '1'\\. Function "
        "osFlashInit_zephro, at file flash\\.cpp:28");
}

// ---- Save memory and save files -------------------------------------------------------------

TEST_F(SaveFiles, FlashCommandsChangeSaveMemoryAndABurstIsWrittenOnce) {
    zephro::init_saving(rdram(), game_id);
    // 1024 pages of 128 bytes.
    EXPECT_EQ(zephro::save_buffer_copy().size(), 131072u);
    EXPECT_FALSE(zephro::sram_allowed());
    // Start-up may cause writes of its own; they have to be over before the count is taken.
    settle();
    const std::uint64_t before = zephro::save_file_write_count();

    // A burst: ten erases and a page write, far closer together than the writer's 10 ms pass.
    for (std::uint32_t page = 0; page < 10; page++) {
        call(osFlashSectorErase_zephro, page);
    }
    for (std::uint32_t i = 0; i < 128; i++) {
        zephro::mem_write_u8(rdram(), kBuffer + i, static_cast<std::uint8_t>(i));
    }
    // Writing a page takes two calls: this one takes the 128 bytes and the completion queue, and
    // osFlashWriteArray then puts them at a page number.
    call(osFlashWriteBuffer_zephro, 0, 0, kBuffer, kQueue);
    call(osFlashWriteArray_zephro, 1023);
    wait_for_writes(before);
    settle();
    const std::uint64_t burst_writes = zephro::save_file_write_count() - before;
    std::printf("writes for a burst of 11 changes: %llu\n", static_cast<unsigned long long>(burst_writes));
    // Ten erases and one page write make 11 changes, but the writer must collect them into a
    // single write.
    EXPECT_EQ(burst_writes, 1u);
    EXPECT_EQ(receive().first, 0); // the write-buffer call's completion

    std::vector<std::uint8_t> file = read_file(save_file());
    ASSERT_EQ(file.size(), 131072u);
    EXPECT_EQ(file[0], 0xFF);
    // Pages 0 to 9 cover bytes 0 to 1279, so this is the last erased byte, and the next one, 1280,
    // still has its 0.
    EXPECT_EQ(file[10 * 128 - 1], 0xFF);
    EXPECT_EQ(file[10 * 128], 0x00);
    EXPECT_EQ(file[0x1FF80 + 5], 5); // page 1023 starts at 0x1FF80

    // Page 1024 wraps to page 0; reading pages back through the replacement.
    call(osFlashSectorErase_zephro, 1024 + 1023);
    // The number of pages is at 16 on the stack and the queue at 20.
    set_stack(16, 2);
    set_stack(20, kQueue);
    // Reads pages 1022 and 1023. Page 2047 wrapped to 1023 in the erase above, so the second page
    // is 0xFF in place of the 0 to 127 written earlier, and page 1022 was not touched.
    call(osFlashReadArray_zephro, 0, 0, 1022, kBuffer + 0x400);
    EXPECT_EQ(receive().first, 0);
    EXPECT_EQ(guest_bytes(kBuffer + 0x400, 128), std::vector<std::uint8_t>(128, 0));
    EXPECT_EQ(guest_bytes(kBuffer + 0x480, 128), std::vector<std::uint8_t>(128, 0xFF));

    // A count of zero copies nothing and still completes.
    set_stack(16, 0);
    // The queue is still at 20 on the stack from the call before.
    call(osFlashReadArray_zephro, 0, 0, 0, kBuffer + 0x400);
    EXPECT_EQ(receive().first, 0);
}

TEST_F(SaveFiles, AStreamOfChangesIsWrittenAtLeastEvery129Changes) {
    zephro::init_saving(rdram(), game_id);
    settle();
    const std::uint64_t before = zephro::save_file_write_count();
    // 300 changes are 2 x 129 + 42: two writes forced by the limit and one for the rest, which is
    // where the 3 below comes from.
    for (int i = 0; i < 300; i++) {
        call(osFlashSectorErase_zephro, static_cast<std::uint32_t>(i));
    }
    wait_for_writes(before, 3); // a writer that waited for the stream to end would write once
    EXPECT_GE(zephro::save_file_write_count() - before, 3u);
}

TEST_F(SaveFiles, IdReadStatusAndInitFollowTheConsole) {
    GuestContext ctx = context();
    osFlashInit_zephro(rdram(), &ctx);
    // The returned address 0x808000B8 is sign-extended into the 64-bit register.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF808000B8ull);
    // All ones beforehand, so the 0 read back must have been written by the call.
    mem_write_u32(rdram(), kBuffer, 0xFFFFFFFFu);
    call(osFlashReadStatus_zephro, kBuffer);
    EXPECT_EQ(mem_read_u8(rdram(), kBuffer), 0);
    call(osFlashReadId_zephro, kBuffer, kBuffer + 4);
    // The two words of the id go to the two addresses given as arguments.
    EXPECT_EQ(mem_read_u32(rdram(), kBuffer), 0x11118001u);
    EXPECT_EQ(mem_read_u32(rdram(), kBuffer + 4), 0x00C2001Eu);
}

TEST_F(SaveFiles, ASwitchLoadsTheNewFileWholeAndAShorterFileIsNotMergedWithTheOldSave) {
    fs::create_directories(dir / "saves");
    std::ofstream(save_file(), std::ios::binary) << std::string(131072, '\x11');
    fs::create_directories(dir / "saves" / "somemod");
    // Deliberately shorter than the flash size, and filled with a value different from the old
    // save, so leftovers would be seen.
    std::ofstream(dir / "saves" / "somemod" / "slot.bin", std::ios::binary) << std::string(1000, '\xAB');
    zephro::init_saving(rdram(), game_id);
    EXPECT_EQ(zephro::save_buffer_copy()[131071], 0x11);

    call(osFlashSectorErase_zephro, 0); // pending for the old file when the switch comes
    // The switch has to write the pending erase to the old file before it replaces the buffer;
    // otherwise that change would be lost or land in the new file.
    ASSERT_TRUE(zephro::change_save_file("somemod", "slot"));
    std::vector<std::uint8_t> buffer = zephro::save_buffer_copy();
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(buffer[999], 0xAB);
    // Behind the 1000 bytes of the new file the buffer must be 0 and not the 0x11 of the old save.
    EXPECT_EQ(buffer[1000], 0x00);
    EXPECT_EQ(buffer[131071], 0x00);
    EXPECT_EQ(zephro::get_save_file_path(), dir / "saves" / "somemod" / "slot.bin");
    // The old file got its change before the switch; the new file is untouched until it changes.
    EXPECT_EQ(read_file(save_file())[0], 0xFF);
    // Still 1000 bytes: loading does not pad the file on disk to the size of the buffer.
    EXPECT_EQ(read_file(dir / "saves" / "somemod" / "slot.bin").size(), 1000u);
}

TEST_F(SaveFiles, ASwitchBeforeTheWriterRunsDoesNotHang) {
    fs::create_directories(dir / "saves");
    std::ofstream(dir / "saves" / "early.bin", std::ios::binary) << std::string(16, '\x22');
    // init_saving has not run, so no writer could answer a wait for pending changes. An empty
    // subfolder means the saves folder itself.
    EXPECT_TRUE(zephro::change_save_file("", "early"));
    EXPECT_EQ(zephro::get_save_file_path(), dir / "saves" / "early.bin");
}

TEST_F(SaveFiles, NamesThatWouldLeaveTheSavesFolderAreRefused) {
    zephro::init_saving(rdram(), game_id);
    const fs::path before = zephro::get_save_file_path();
    // Parent folders, separators in a name, an absolute path, and an empty name. "mod" with
    // "../../escape" would lead from saves/mod up to escape.bin in the app folder, the file looked
    // for at the end.
    const std::pair<const char*, const char*> cases[] = {
        {"..", "x"}, {"mod", "../../escape"}, {"", "a/b"}, {"/abs", "x"}, {"", ""}, {"ok", ".."}, {"a\\b", "x"}};
    for (const auto& [subfolder, name] : cases) {
        SCOPED_TRACE(std::string(subfolder) + " | " + name);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(zephro::change_save_file(subfolder, name));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("[WARN] Refusing the save file name"), std::string::npos);
        // A refused name must leave the current save file in use.
        EXPECT_EQ(zephro::get_save_file_path(), before);
    }
    EXPECT_FALSE(fs::exists(dir / "escape.bin"));
}

TEST_F(SaveFiles, ABackupCopyIsLoadedWhenTheFileIsMissing) {
    fs::create_directories(dir / "saves");
    // Just the .bak file exists, so the 0x33 can't come from anywhere else.
    std::ofstream(save_file().string() + ".bak", std::ios::binary) << std::string(131072, '\x33');
    zephro::init_saving(rdram(), game_id);
    EXPECT_EQ(zephro::save_buffer_copy()[1234], 0x33);
}

TEST_F(SaveFiles, ChangesMadeJustBeforeQuitAreOnDiskAfterTheWriterIsJoined) {
    zephro::init_saving(rdram(), game_id);
    settle();
    zephro::request_exit(); // the writer leaves its loop; later changes still reach the file
    call(osFlashSectorErase_zephro, 7);
    // Does the last write if the writer has already left its loop when the erase comes, so it must
    // follow the last change.
    zephro::join_saving_thread();
    EXPECT_EQ(read_file(save_file())[7 * 128], 0xFF);
}

TEST_F(SaveFiles, AFailedWriteIsShownAndTheNextChangeTriesAgain) {
    zephro::init_saving(rdram(), game_id);
    ::testing::internal::CaptureStderr();
    // Returns after the failed attempt, so the message is already in the captured output.
    fail_one_write([&] { call(osFlashSectorErase_zephro, 2); });
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to write to the save file. Check your file permissions"),
              std::string::npos);
    const std::uint64_t before = zephro::save_file_write_count();
    call(osFlashSectorErase_zephro, 4);
    wait_for_writes(before);
    std::vector<std::uint8_t> file = read_file(save_file());
    ASSERT_EQ(file.size(), 131072u);
    // The retry writes the whole buffer, so the page from the failed write reaches the disk
    // together with the new one.
    EXPECT_EQ(file[2 * 128], 0xFF);
    EXPECT_EQ(file[4 * 128], 0xFF);
}

// A change whose write failed once and that no later change follows: the writer does not try
// again by itself, so the flush at the end must.
TEST_F(SaveFiles, ChangesWhoseWriteFailedAreOnDiskAfterACleanQuit) {
    zephro::init_saving(rdram(), game_id);
    ::testing::internal::CaptureStderr();
    fail_one_write([&] { call(osFlashSectorErase_zephro, 2); });
    ::testing::internal::GetCapturedStderr();
    // Proves that the injected failure worked; without this the final check could pass on a write
    // that had simply succeeded.
    const std::vector<std::uint8_t> before_quit = read_file(save_file());
    // The file may be absent, incomplete or hold the older contents, and each of these counts as
    // not written.
    EXPECT_TRUE(before_quit.size() != 131072u || before_quit[2 * 128] != 0xFF) << "the failed write reached the disk";
    zephro::request_exit();
    zephro::join_saving_thread();
    std::vector<std::uint8_t> file = read_file(save_file());
    ASSERT_EQ(file.size(), 131072u);
    EXPECT_EQ(file[2 * 128], 0xFF);
}

// The child's side of the test below: a change (its write failed once, or not yet tried), then
// a console function the program lacks, which ends the process through the fatal path.
[[noreturn]] void fatal_error_after_change(const fs::path& folder, const std::string& game_id, std::uint32_t page,
                                           bool fail_write) {
    zephro::set_app_folder_path(folder);
    zephro::init_saving(rdram(), game_id);
    // Builds its own context, so it can run either directly or inside fail_one_write.
    auto erase = [page] {
        GuestContext ctx = context();
        set_args(ctx, page);
        osFlashSectorErase_zephro(rdram(), &ctx);
    };
    if (fail_write) {
        fail_one_write(erase);
    } else {
        // Lets the writer get through its start-up first. The erase is then followed directly by
        // the fatal call, so the change is most likely still waiting when the process ends.
        std::this_thread::sleep_for(50ms);
        erase();
    }
    GuestContext ctx = context();
    // Reports the function's name and ends the process with status 1, which the parent checks.
    __osSiRawStartDma_zephro(rdram(), &ctx);
    std::_Exit(2); // not reached
}

// A fatal error ends the process through quick_exit: changes not on disk yet are written first,
// whether the writer had not got to them or its write of them failed.
TEST_F(SaveFiles, AFatalErrorWritesChangesNotOnDiskYet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = folder_shared_with_child("ZEPHRO_QUICK_EXIT_DIR", "zephro-quick-exit-");
    // Each case has its own page and, by its name, its own folder, so the two children can't pass
    // on each other's results.
    const struct {
        const char* name;
        std::uint32_t page;
        bool fail_write;
    } cases[] = {{"a change not written yet", 5, false}, {"a change whose write failed once", 6, true}};
    // The child runs the body again up to its own death test: every child first, then the checks.
    for (const auto& row : cases) {
        EXPECT_EXIT(fatal_error_after_change(folder / row.name, game_id, row.page, row.fail_write), ::testing::ExitedWithCode(1),
                    "__osSiRawStartDma")
            << row.name;
    }
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> file = read_file(folder / row.name / "saves" / (game_id + ".bin"));
        ASSERT_EQ(file.size(), 131072u);
        EXPECT_EQ(file[row.page * 128], 0xFF);
    }
    // Reached by the parent alone, since a child ends inside its own death test.
    fs::remove_all(folder);
    ::unsetenv("ZEPHRO_QUICK_EXIT_DIR");
}

TEST_F(SaveFiles, SramCopiesAreClippedToTheSaveBuffer) {
    // Replaces the fixture's flash type before init_saving, so the buffer gets 32768 bytes.
    zephro::set_save_type(zephro::SaveType::Sram);
    zephro::init_saving(rdram(), game_id);
    ASSERT_EQ(zephro::save_buffer_copy().size(), 32768u);
    zephro::copy_bytes_to_guest(rdram(), kBuffer, std::vector<std::uint8_t>(64, 0x44).data(), 64);
    // Starts 16 bytes before the end of the buffer, so 16 of the 64 bytes are stored and 48 are
    // dropped.
    zephro::save_write(rdram(), kBuffer, 32768 - 16, 64);
    // The offset plus the length wraps in 32 bits: 0xFFFFFFF0 + 64 is 0x30, which would look like
    // a valid end.
    zephro::save_write(rdram(), kBuffer, 0xFFFFFFF0u, 64);
    std::vector<std::uint8_t> buffer = zephro::save_buffer_copy();
    ASSERT_EQ(buffer.size(), 32768u);
    EXPECT_EQ(buffer[32767], 0x44);
    // The byte just before the first write, which must stay 0.
    EXPECT_EQ(buffer[32768 - 17], 0x00);
}

// ---- Replacements without a running guest thread --------------------------------------------

TEST(Replacements, MessageQueueResultsFollowTheConsole) {
    make_queue();
    while (receive().first == 0) {
    }
    // The capacity and array address given to the create call are found at the offsets the layer
    // uses for its queue records.
    EXPECT_EQ(mem_read_u32(rdram(), kQueue + corvane::os_mesg_queue::capacity), 8u);
    EXPECT_EQ(mem_read_u32(rdram(), kQueue + corvane::os_mesg_queue::array), kQueueArray);
    EXPECT_EQ(receive().first, -1); // 0xFFFFFFFFFFFFFFFF in v0

    GuestContext ctx = context();
    set_args(ctx, kQueue, 0x11, 0);
    osSendMesg_zephro(rdram(), &ctx);
    set_args(ctx, kQueue, 0x22, 0);
    // Jamming puts a message at the front, so 0x22 comes out before 0x11 although it was sent
    // later.
    osJamMesg_zephro(rdram(), &ctx);
    EXPECT_EQ(receive().second, 0x22u);
    EXPECT_EQ(receive().second, 0x11u);
}

TEST(Replacements, TimeResultsAreSplitAndExtendedAsTheConsoleDoes) {
    GuestContext ctx = context();
    osGetCount_zephro(rdram(), &ctx);
    // The count is zero-extended, unlike addresses and the low word of the time below.
    EXPECT_EQ(ctx.r2 >> 32, 0u);

    // The time is passed as high word and low word. A low word with its top bit set makes the sign
    // extension of the result visible.
    set_args(ctx, 0x00000012u, 0x80000000u);
    osSetTime_zephro(rdram(), &ctx);
    osGetTime_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0x12u);
    // The low word carries on from 0x80000000, sign-extended in its register.
    EXPECT_EQ(ctx.r3 >> 32, 0xFFFFFFFFu);

    set_args(ctx, 0x80001234u);
    osVirtualToPhysical_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0x1234u);
    // The uncached segment at 0xA0000000 is mapped down just like the cached one at 0x80000000.
    set_args(ctx, 0xA0401234u);
    osVirtualToPhysical_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0x00401234u);
}

// The callbacks below capture nothing, so they record what they receive in these two lists at file
// scope.
std::vector<std::uint32_t> frequencies;
std::vector<std::pair<int, bool>> rumbles;

TEST(Replacements, ControllersAudioAndVideoReachTheLayer) {
    corvane::AudioCallbacks audio{};
    audio.set_frequency = [](std::uint32_t rate) { frequencies.push_back(rate); };
    corvane::set_audio_callbacks(audio);
    corvane::InputCallbacks input{};
    // A nonzero answer for port 0 alone: one controller is connected and the other ports are
    // empty.
    input.get_connected_device_info = [](int port) -> std::uint64_t { return port == 0 ? (1ull | (1ull << 32)) : 0; };
    input.get_input = [](int port, std::uint16_t* buttons, float* x, float* y) {
        if (port != 0) {
            return false;
        }
        *buttons = 0x8000;
        *x = 0.0f;
        *y = 0.0f;
        return true;
    };
    input.set_rumble = [](int port, bool on) { rumbles.emplace_back(port, on); };
    corvane::set_input_callbacks(input);

    GuestContext ctx = context();
    set_args(ctx, 32000);
    osAiSetFrequency_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 32000u);
    EXPECT_EQ(frequencies.back(), 32000u);

    const std::uint32_t status = kBuffer + 0x200, pattern = kBuffer + 0x300, pads = kBuffer + 0x400;
    set_args(ctx, kQueue, pattern, status);
    osContInit_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    // The pattern has one bit for each port, so a controller on port 0 alone gives 1.
    EXPECT_EQ(mem_read_u8(rdram(), pattern), 1);
    EXPECT_EQ(zephro::mem_read_u16(rdram(), status), 5);

    // Four records of six bytes. The fill value shows which bytes the call leaves alone.
    std::fill_n(zephro::guest_ptr(rdram(), pads), 24, 0x77);
    set_args(ctx, pads);
    osContGetReadData_zephro(rdram(), &ctx);
    // A record holds the buttons in two bytes, then the two stick bytes and an error byte at
    // offset 4.
    EXPECT_EQ(zephro::mem_read_u16(rdram(), pads), 0x8000);
    EXPECT_EQ(mem_read_u8(rdram(), pads + 2), 0);
    EXPECT_EQ(mem_read_u8(rdram(), pads + 4), 0);
    EXPECT_EQ(guest_bytes(pads + 6, 18), std::vector<std::uint8_t>(18, 0x77)); // ports without a reading

    const std::uint32_t pfs = kBuffer + 0x500;
    // The arguments are the queue, the record to set up and the port. __osMotorAccess gets just
    // the record, so the port has to be remembered in it.
    set_args(ctx, kQueue, pfs, 0);
    osMotorInit_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    set_args(ctx, pfs, 1);
    __osMotorAccess_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(rumbles.back(), (std::pair<int, bool>{0, true}));
    set_args(ctx, kQueue, pfs, 1);
    osMotorInit_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 4u); // nothing on port 2

    set_args(ctx, 0x80380000u);
    osViSwapBuffer_zephro(rdram(), &ctx);
    // Gives back the address just passed to osViSwapBuffer, sign-extended.
    osViGetNextFramebuffer_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80380000ull);

    ctx.r2 = 7;
    osSpTaskYielded_zephro(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    // The callbacks are global to the process and would otherwise stay in place for later tests.
    corvane::set_audio_callbacks({});
    corvane::set_input_callbacks({});
}

TEST(Replacements, GuestTextIsWrittenExactly) {
    // An odd address, so the text does not start at a word boundary.
    zephro::copy_bytes_to_guest(rdram(), kBuffer + 1, reinterpret_cast<const std::uint8_t*>("hi\n"), 3);
    GuestContext ctx = context();
    // The arguments are the address of the text and its length; the length comes back in v0.
    set_args(ctx, kBuffer + 1, 3, 0);
    ::testing::internal::CaptureStdout();
    zephro::print_guest_text(rdram(), &ctx);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hi\n");
    EXPECT_EQ(ctx.r2, 3u);

    // Set to something else first, so the 0 must come from the replacement.
    ctx.r2 = 5;
    zephro::zero_replacement_80081660(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
}

// The game's text reaches standard output byte for byte: no formatting, no end at a zero byte,
// no newline added.
TEST(Replacements, GuestTextKeepsEveryByte) {
    struct Case {
        const char* label;
        std::string text;
    };
    // The second text is built with an explicit length, because a string made from the literal
    // alone would end at the zero byte.
    const Case cases[] = {
        {"conversion letters stay as they are", "%s %d %%\n"},
        {"a zero byte does not end the text", std::string("a\0b\n", 4)},
        {"no newline is added", "tail"},
    };
    for (const Case& c : cases) {
        zephro::copy_bytes_to_guest(rdram(), kBuffer, reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
        GuestContext ctx = context();
        set_args(ctx, kBuffer, static_cast<std::uint32_t>(c.text.size()), 0);
        ::testing::internal::CaptureStdout();
        zephro::print_guest_text(rdram(), &ctx);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text) << c.label;
        EXPECT_EQ(ctx.r2, c.text.size()) << c.label;
    }
}

// ---- Microcode dispatch ---------------------------------------------------------------------

std::uint32_t ucode_seen = 0;
std::uint8_t dmem_seen[zephro::kDmemSize];
// What the microcode function below returns: run_rsp_task takes 1 as a normal end and reports 3 as
// a failure.
std::uint32_t standin_exit = 1;

std::uint32_t standin_microcode(std::uint8_t*, std::uint32_t ucode) {
    ucode_seen = ucode;
    // A copy is taken during the run, so the test sees DMEM exactly as the microcode finds it.
    std::memcpy(dmem_seen, zephro::rsp_dmem(), sizeof dmem_seen);
    return standin_exit;
}

zephro::RspMicrocode* lookup(const corvane::OSTask* task) {
    // Knows audio tasks alone; a null result for other types leads to the "No registered RSP
    // ucode" message.
    return task->type == corvane::kAudioTask ? standin_microcode : nullptr;
}

TEST(MicrocodeDispatch, TablesMatchTheirReferenceEntries) {
    // The tables are filled here, so this call comes before the first lookup.
    zephro::init_rsp_tables();
    const auto& rcp = zephro::rsp_reciprocal_table();
    EXPECT_EQ(rcp[0], 0xFFFF);
    EXPECT_EQ(rcp[1], 0xFF00);
    EXPECT_EQ(rcp[2], 0xFE01);
    EXPECT_EQ(rcp[511], 0x0040);
    const auto& rsq = zephro::rsp_inverse_sqrt_table();
    EXPECT_EQ(rsq[0], 0x6A09);
    EXPECT_EQ(rsq[1], 0xFFFF);
    EXPECT_EQ(rsq[511], 0x6A64);
}

TEST(MicrocodeDispatch, ATaskIsLoadedIntoDmemAndRunsItsMicrocode) {
    zephro::set_rsp_microcode_lookup(lookup);
    corvane::OSTask task{};
    task.type = corvane::kAudioTask;
    task.ucode = 0x80250000u;
    // Neither aligned to 8 bytes nor a segment address: it is rounded down to 0x00123450 and read
    // as a physical address, the same memory that the loop below fills through 0x80123450.
    task.ucode_data = 0x00123457u;
    // Each word holds its own offset, so a load from a wrong address or with a shift would be
    // noticed.
    for (std::uint32_t i = 0; i < 0xF80; i += 4) {
        mem_write_u32(rdram(), 0x80123450u + i, 0xA0000000u + i);
    }
    standin_exit = 1;
    EXPECT_TRUE(zephro::run_rsp_task(rdram(), &task));
    EXPECT_EQ(ucode_seen, 0x80250000u);
    std::uint32_t first, last;
    std::memcpy(&first, dmem_seen, 4);
    // 0xF7C is the last word of the 0xF80 bytes of data.
    std::memcpy(&last, dmem_seen + 0xF7C, 4);
    EXPECT_EQ(first, 0xA0000000u); // from guest physical 0x00123450
    EXPECT_EQ(last, 0xA0000F7Cu);
    // The task record itself lies at 0xFC0, byte for byte, so its data address is the one given
    // and not the rounded one.
    EXPECT_EQ(std::memcmp(dmem_seen + 0xFC0, &task, sizeof task), 0);

    standin_exit = 3;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(zephro::run_rsp_task(rdram(), &task));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "RSP ucode 2 exited unexpectedly. exit_reason: 3\n");

    task.type = 7;
    std::uint8_t before[zephro::kDmemSize];
    // The microcode lookup has to come before loading: a task of an unknown type must not change
    // DMEM.
    std::memcpy(before, zephro::rsp_dmem(), sizeof before);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(zephro::run_rsp_task(rdram(), &task));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No registered RSP ucode for 7 (returned `nullptr`)\n");
    EXPECT_EQ(std::memcmp(before, zephro::rsp_dmem(), sizeof before), 0);
}

// ---- Console functions the program lacks ----------------------------------------------------

TEST(MissingOsFunctionsDeathTest, ACallEndsTheProgramWithItsMessageAndStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message is expected twice on the error output and once more through the error callback,
    // and the process ends with status 1.
    EXPECT_EXIT(
        {
            corvane::set_error_callbacks({[](const char* text) { std::fprintf(stderr, "[box] %s\n", text); }});
            GuestContext ctx = context();
            osEPiWriteIo_zephro(rdram(), &ctx);
        },
        ::testing::ExitedWithCode(1),
        "The game called libultra's osEPiWriteIo, which this build doesn't have\\.\n"
        "The game called libultra's osEPiWriteIo, which this build doesn't have\\.\n"
        "\\[box\\] The game called libultra's osEPiWriteIo, which this build doesn't have\\.\n");
    GuestContext ctx = context();
    // An empty call must leave v0 as it is, unlike the replacement tested above that returns 0.
    ctx.r2 = 9;
    vare::empty_os_call(rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 9u);
}

} // namespace
