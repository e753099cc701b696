// Controller, rumble and audio services answered from recording input and audio callbacks,
// and the Timer Thread's ordered set of armed timers.
#include "support/guest_harness.h"

#include "corvane/callbacks.h"
#include "corvane/controller_audio.h"
#include "corvane/guest_records.h"
#include "corvane/timers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

using zephro::mem_read_u16;
using zephro::mem_read_u32;
using zephro::mem_read_u8;
using zephro::mem_write_u16;
using zephro::mem_write_u32;
using zephro::mem_write_u8;

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace services {

// Drives the console-facing controller, rumble, audio, address and timer functions and checks what
// they return, write to guest memory or pass to the host. The fixture resets a shared record and
// the console RAM, then installs callbacks that answer from that record and log into it. A test
// therefore fills in the device, stick or audio state first, calls the service, and reads back the
// guest records or the log. The address and timer tests need no callbacks and run without the
// fixture.
constexpr std::uint32_t kStatus = 0x80150000u;
constexpr std::uint32_t kPfs = 0x80150100u;

// What the recording input and audio callbacks answer and saw.
struct Devices {
    // A port missing here answers 0, which the services treat as no controller.
    std::map<int, std::uint64_t> info; // port -> device info
    // Separate from the device info: a port missing here makes get_input return false, whatever
    // info says about it.
    std::map<int, std::pair<float, float>> sticks;
    std::vector<std::pair<int, bool>> rumble;
    int polls = 0;
    // Holds the pointer and the count as passed, in samples rather than bytes; the samples
    // themselves aren't copied.
    std::vector<std::pair<const std::int16_t*, std::size_t>> buffers;
    std::uint32_t frames_remaining = 0;
    std::vector<std::uint32_t> frequencies;
};
// The callback lambdas capture nothing, so they reach their state through this one global.
Devices devices;

corvane::InputCallbacks recording_input() {
    corvane::InputCallbacks input{};
    input.poll_input = [] { devices.polls++; };
    input.get_input = [](int port, std::uint16_t* buttons, float* x, float* y) {
        // The button word differs by port, 0x8000 >> port, so port 1 reports 0x4000 and an answer
        // taken from the wrong port would show. On false the outputs stay untouched.
        auto it = devices.sticks.find(port);
        if (it == devices.sticks.end()) {
            return false;
        }
        *buttons = static_cast<std::uint16_t>(0x8000 >> port);
        *x = it->second.first;
        *y = it->second.second;
        return true;
    };
    input.set_rumble = [](int port, bool on) { devices.rumble.emplace_back(port, on); };
    input.get_connected_device_info = [](int port) {
        auto it = devices.info.find(port);
        return it == devices.info.end() ? std::uint64_t{0} : it->second;
    };
    return input;
}

corvane::AudioCallbacks recording_audio() {
    corvane::AudioCallbacks audio{};
    audio.queue_samples = [](const std::int16_t* samples, std::size_t count) { devices.buffers.emplace_back(samples, count); };
    audio.get_frames_remaining = [] { return devices.frames_remaining; };
    audio.set_frequency = [](std::uint32_t rate) { devices.frequencies.push_back(rate); };
    return audio;
}

// The low half is the device and the high half the accessory, so device_info(1, 2) is
// 0x0000000200000001. The cast must come before the shift, because shifting a 32-bit value by 32
// is undefined.
std::uint64_t device_info(std::uint32_t device, std::uint32_t accessory) {
    return device | (static_cast<std::uint64_t>(accessory) << 32);
}

class Services : public ::testing::Test {
protected:
    void SetUp() override {
        harness::clear_console_ram();
        devices = Devices{};
        corvane::set_input_callbacks(recording_input());
        corvane::set_audio_callbacks(recording_audio());
    }
    // The callbacks are process-wide, so they are taken out again to keep later tests from logging
    // into this record.
    void TearDown() override {
        corvane::set_input_callbacks({});
        corvane::set_audio_callbacks({});
        harness::clear_console_ram();
    }
    std::uint8_t* rdram = harness::rdram();
};

// Ordered first: before osContInit the controller count is 0 and reads write nothing.
TEST_F(Services, AReadBeforeTheControllersAreInitialisedWritesNothing) {
    ASSERT_EQ(corvane::controller_count(), 0);
    corvane::OSContPad pads[4];
    // A fill other than zero makes even a written 0 visible; the 16-bit button then reads 0xCDCD.
    std::memset(pads, 0xCD, sizeof pads);
    corvane::osContGetReadData(pads);
    EXPECT_EQ(pads[0].error, 0xCD);
    EXPECT_EQ(pads[3].button, 0xCDCD);
}

TEST_F(Services, OnlyPortsWithAControllerAnswerAndTheOthersKeepTheirTypeAndStatus) {
    devices.info[0] = device_info(1, 0);
    // Status records are 4 bytes apart. These seeds show later which ports were written and which
    // only had their error set.
    for (std::uint32_t port = 0; port < 4; port++) {
        mem_write_u16(rdram, kStatus + port * 4 + corvane::os_cont_status::type, 0x1234);
        mem_write_u8(rdram, kStatus + port * 4 + corvane::os_cont_status::status, 0x56);
    }
    // Starts with all bits set, so the expected 0x01 proves that the bits of the empty ports are
    // cleared and not just that bit 0 is set.
    std::uint8_t pattern = 0xFF;
    EXPECT_EQ(corvane::osContInit(rdram, 0, &pattern, kStatus), 0);
    EXPECT_EQ(pattern, 0x01);
    // The count covers all four ports even though only port 0 has a controller.
    EXPECT_EQ(corvane::controller_count(), 4);
    EXPECT_EQ(mem_read_u16(rdram, kStatus + corvane::os_cont_status::type), 5);
    EXPECT_EQ(mem_read_u8(rdram, kStatus + corvane::os_cont_status::status), 0);
    EXPECT_EQ(mem_read_u8(rdram, kStatus + corvane::os_cont_status::error), 0);
    for (std::uint32_t port = 1; port < 4; port++) {
        EXPECT_EQ(mem_read_u8(rdram, kStatus + port * 4 + corvane::os_cont_status::error), 8);
        EXPECT_EQ(mem_read_u16(rdram, kStatus + port * 4 + corvane::os_cont_status::type), 0x1234);
        EXPECT_EQ(mem_read_u8(rdram, kStatus + port * 4 + corvane::os_cont_status::status), 0x56);
    }

    devices.info[2] = device_info(3, 1); // another device kind with an accessory
    corvane::osContGetQuery(rdram, kStatus);
    // Port 2 sits at offset 2 * 4 = 8. It now answers, so its error drops from 8 to 0, its type
    // becomes 0 for this device kind, and its status becomes 1 for the accessory.
    EXPECT_EQ(mem_read_u16(rdram, kStatus + 8 + corvane::os_cont_status::type), 0);
    EXPECT_EQ(mem_read_u8(rdram, kStatus + 8 + corvane::os_cont_status::status), 1);
    EXPECT_EQ(mem_read_u8(rdram, kStatus + 8 + corvane::os_cont_status::error), 0);

    // Port 0 still has device info in the record, so the error 8 below can only come from the
    // missing callback.
    corvane::set_input_callbacks({});
    corvane::osContGetQuery(rdram, kStatus);
    EXPECT_EQ(mem_read_u8(rdram, kStatus + corvane::os_cont_status::error), 8) << "no device callback: no response";
}

TEST_F(Services, TheHostStickMapsOntoTheConsolesOctagonalRange) {
    struct Case {
        const char* label;
        float x, y;
        int stick_x, stick_y;
    };
    // A full push along one axis gives 82, but a full diagonal gives 69 on both axes, not 82. Half
    // a push gives half the range, 0.5 * 82 = 41, and negative input mirrors positive.
    const Case cases[] = {
        {"full right", 1.0f, 0.0f, 82, 0},
        {"full left", -1.0f, 0.0f, -82, 0},
        {"full up", 0.0f, 1.0f, 0, 82},
        {"diagonal", 1.0f, 1.0f, 69, 69},
        {"half right", 0.5f, 0.0f, 41, 0},
        {"centre", 0.0f, 0.0f, 0, 0},
        {"diagonal down-left", -1.0f, -1.0f, -69, -69},
    };
    for (const Case& c : cases) {
        std::int8_t x = 0;
        std::int8_t y = 0;
        corvane::stick_from_host(c.x, c.y, x, y);
        EXPECT_NEAR(x, c.stick_x, 1) << c.label;
        EXPECT_NEAR(y, c.stick_y, 1) << c.label;
    }
    // The loop above allows a difference of 1; these checks pin the straight and diagonal extremes
    // exactly, so a 68 would pass there and fail here.
    std::int8_t x = 0;
    std::int8_t y = 0;
    corvane::stick_from_host(1.0f, 0.0f, x, y);
    EXPECT_EQ(x, 82);
    corvane::stick_from_host(1.0f, 1.0f, x, y);
    EXPECT_EQ(x, 69);
    EXPECT_EQ(y, 69);
}

TEST_F(Services, PadReadsFillPresentPortsAndMarkTheRestAsNotResponding) {
    devices.info[0] = device_info(1, 0);
    std::uint8_t pattern = 0;
    // Needed for the controller count: until it is set, a pad read writes nothing.
    corvane::osContInit(rdram, 0, &pattern, kStatus);
    // Only port 1 has stick data while only port 0 has device info, which shows that a pad read
    // goes by get_input and not by the connected device.
    devices.sticks[1] = {0.5f, 0.0f};
    // The errors start at 0, so the 8 expected for ports 0 and 2 must have been written by the
    // read.
    corvane::OSContPad pads[4] = {{0x1111, 5, 6, 0}, {}, {0x3333, 7, 8, 0}, {}};
    corvane::osContGetReadData(pads);
    EXPECT_EQ(pads[0].error, 8);
    EXPECT_EQ(pads[0].button, 0x1111) << "a port without data keeps its other fields";
    EXPECT_EQ(pads[0].stick_x, 5);
    EXPECT_EQ(pads[1].error, 0);
    EXPECT_EQ(pads[1].button, 0x4000);
    EXPECT_EQ(pads[1].stick_x, 41);
    EXPECT_EQ(pads[1].stick_y, 0);
    EXPECT_EQ(pads[2].error, 8);

    EXPECT_EQ(corvane::osContStartReadData(rdram, 0), 0);
    // Counts the whole test: the one poll belongs to osContStartReadData, and neither osContInit
    // nor osContGetReadData added another.
    EXPECT_EQ(devices.polls, 1);
}

TEST_F(Services, RumbleIsSetUpOnlyForARumblePakAndThenDrivesTheMotor) {
    struct Case {
        const char* label;
        bool has_callback;
        std::uint64_t info;
        std::int32_t result;
        std::uint32_t status;
    };
    // The device is judged before the accessory: anything but device 1 gives 4, even with
    // accessory 1. With device 1, accessory 0 gives 1, accessory 1 succeeds, and accessory 2 gives
    // 11.
    const Case cases[] = {
        {"rumble pak", true, device_info(1, 1), 0, 8},         {"no accessory", true, device_info(1, 0), 1, 0},
        {"another accessory", true, device_info(1, 2), 11, 0}, {"no controller", true, device_info(0, 1), 4, 0},
        {"other device", true, device_info(2, 1), 4, 0},       {"no device information", false, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        devices.info[2] = c.info;
        corvane::set_input_callbacks(recording_input());
        if (!c.has_callback) {
            corvane::InputCallbacks input = recording_input();
            input.get_connected_device_info = nullptr;
            corvane::set_input_callbacks(input);
        }
        // Seeded with a value that no case expects, so both the 8 of success and the 0 of failure
        // must be written by osMotorInit.
        mem_write_u32(rdram, kPfs + corvane::os_pfs::status, 0xFFFF);
        EXPECT_EQ(corvane::osMotorInit(rdram, 0x80150200u, kPfs, 2), c.result);
        EXPECT_EQ(mem_read_u32(rdram, kPfs + corvane::os_pfs::status), c.status);
        // Queue, channel and bank are checked for failing cases too: the record is filled in
        // whatever the result.
        EXPECT_EQ(mem_read_u32(rdram, kPfs + corvane::os_pfs::queue), 0x80150200u);
        EXPECT_EQ(mem_read_u32(rdram, kPfs + corvane::os_pfs::channel), 2u);
        EXPECT_EQ(mem_read_u8(rdram, kPfs + corvane::os_pfs::active_bank), 0xFF);

        devices.rumble.clear();
        // The call gets only the record, so port 2 in the expected log comes from its channel
        // field. Without the status 8 that a successful setup leaves, it returns 5 and the motor
        // callback isn't reached.
        std::int32_t access = corvane::__osMotorAccess(rdram, kPfs, 1);
        if (c.status == 8) {
            EXPECT_EQ(access, 0);
            EXPECT_EQ(devices.rumble, (std::vector<std::pair<int, bool>>{{2, true}}));
        } else {
            EXPECT_EQ(access, 5);
            EXPECT_TRUE(devices.rumble.empty());
        }
    }
}

TEST_F(Services, AudioBuffersInsideRdramArePlayedAndOthersAreDroppedWithOneWarning) {
    corvane::init_audio();
    EXPECT_EQ(devices.frequencies, (std::vector<std::uint32_t>{48000}));

    // The uncached address is offset 0x700000, and 0x700000 + 0x100000 = 0x800000 is exactly the
    // end of the 8 MiB, so this largest buffer still fits. Its 0x100000 bytes are 0x80000 samples
    // of two bytes.
    corvane::osAiSetNextBuffer(rdram, 0xA0700000u, 0x100000);
    ASSERT_EQ(devices.buffers.size(), 1u);
    EXPECT_EQ(devices.buffers[0].first, reinterpret_cast<const std::int16_t*>(rdram + 0x700000));
    EXPECT_EQ(devices.buffers[0].second, 0x80000u);
    corvane::osAiSetNextBuffer(rdram, 0x80001000u, 1); // accepted, under one sample: not queued
    EXPECT_EQ(devices.buffers.size(), 1u);

    ::testing::internal::CaptureStderr();
    // Three ways to be outside: ending 4 bytes past the end of RDRAM, an address below the cached
    // window, and a start past the end with length 0. Only the first may print.
    corvane::osAiSetNextBuffer(rdram, 0xA0700000u, 0x100004);
    corvane::osAiSetNextBuffer(rdram, 0x00001000u, 0x100);
    corvane::osAiSetNextBuffer(rdram, 0x80800004u, 0);
    std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(devices.buffers.size(), 1u);
    EXPECT_EQ(warnings, "corvane: a sound buffer outside RDRAM (0xA0700000, 1048580 bytes) isn't played\n");
}

TEST_F(Services, TheAudioLengthIsWhatIsQueuedLessOneFrameOfAudio) {
    corvane::osAiSetFrequency(48000);
    devices.frames_remaining = 2000;
    // 2000 frames of 4 bytes are 8000, less 48000 / 60 = 800, which leaves 7200.
    EXPECT_EQ(corvane::osAiGetLength(), 7200u);
    devices.frames_remaining = 100;
    // 100 * 4 - 800 would be negative; the result is unsigned, so it has to stop at 0 instead of
    // wrapping to a huge length.
    EXPECT_EQ(corvane::osAiGetLength(), 0u);
    corvane::osAiSetFrequency(32000);
    EXPECT_EQ(devices.frequencies.back(), 32000u);
    devices.frames_remaining = 1000;
    EXPECT_EQ(corvane::osAiGetLength(), 4000u - 533u);
    corvane::set_audio_callbacks({});
    corvane::osAiSetFrequency(48000);
    EXPECT_EQ(corvane::osAiGetLength(), 0u) << "without the callback the length is 100 - 800";
}

TEST(AddressTranslation, CachedAndUncachedWindowsMapToPhysicalAddresses) {
    EXPECT_EQ(corvane::osVirtualToPhysical(0x80200000u), 0x200000u);
    EXPECT_EQ(corvane::osVirtualToPhysical(0xA0200000u), 0x200000u);
    // The last address of the uncached window loses its top three bits; 0xC0000000, one further
    // on, is outside both windows and comes back unchanged.
    EXPECT_EQ(corvane::osVirtualToPhysical(0xBFFFFFFFu), 0x1FFFFFFFu);
    EXPECT_EQ(corvane::osVirtualToPhysical(0xC0000000u), 0xC0000000u);
    EXPECT_EQ(corvane::osVirtualToPhysical(0x00001000u), 0x00001000u);
}

TEST(ArmedTimers, EarliestValueFirstWithTiesByLowerAddressAndReArmingReplaces) {
    corvane::ArmedTimers timers;
    // The higher address goes in first, so the tie at value 100 can't be settled by insertion
    // order.
    timers.add({0x80000200u, 100, 0, 0, 1});
    timers.add({0x80000100u, 100, 0, 0, 2});
    timers.add({0x80000300u, 50, 0, 0, 3});
    EXPECT_EQ(timers.size(), 3u);
    EXPECT_EQ(timers.earliest().timer, 0x80000300u);
    timers.add({0x80000300u, 500, 0, 0, 4}); // re-armed later: replaces, never twice
    EXPECT_EQ(timers.size(), 3u);
    std::vector<std::uint32_t> order;
    while (!timers.empty()) {
        order.push_back(timers.earliest().timer);
        timers.remove(order.back());
    }
    // The re-armed timer moved from first, at 50, to last, at 500; the two with value 100 follow
    // their addresses.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0x80000100u, 0x80000200u, 0x80000300u}));
    timers.remove(0x80000100u); // not armed: nothing happens
    EXPECT_TRUE(timers.empty());
}

} // namespace services
} // namespace
