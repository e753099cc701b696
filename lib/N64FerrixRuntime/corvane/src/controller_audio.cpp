// Controller, rumble and audio-interface services.
// Thread: the guest thread that makes the console call.
#include "corvane/controller_audio.h"

#include "corvane/events.h"
#include "corvane/guest_records.h"
#include "layer_internal.h"

#include "platform/log.h"
#include "zephro/abi/guest_memory.h"

#include <atomic>
#include <cmath>

namespace corvane {

namespace log = platform::log;

namespace {

using zephro::mem_write_u16;
using zephro::mem_write_u32;
using zephro::mem_write_u8;

// Zero until osContInit sets it to 4. The port loops and controller_count() depend on it, so a
// status query or pad read before then touches no record.
int max_controllers = 0;
std::atomic<std::uint32_t> audio_rate{48000};
// Set by the first rejected sound buffer, so a game that keeps sending bad ones logs a single
// warning.
std::atomic<bool> audio_warning_given{false};

constexpr std::uint32_t kRdramSize = 0x800000;

// Asks the host about each port. The answer packs two values: the device in the low 32 bits and
// the accessory in the high 32 bits. A port without a device gets its error byte written and
// nothing else, so its type and status keep their old contents. With devices on ports 0 and 2,
// bit_pattern gains 1 | 4 = 5.
void fill_status(std::uint8_t* rdram, std::uint32_t status_array, std::uint8_t* bit_pattern) {
    const InputCallbacks& input = detail::input_callbacks();
    for (int port = 0; port < max_controllers; port++) {
        std::uint32_t record = status_array + static_cast<std::uint32_t>(port) * os_cont_status::size;
        if (input.get_connected_device_info == nullptr) {
            mem_write_u8(rdram, record + os_cont_status::error, CONT_NO_RESPONSE_ERROR);
            continue;
        }
        std::uint64_t info = input.get_connected_device_info(port);
        std::uint32_t device = static_cast<std::uint32_t>(info);
        std::uint32_t accessory = static_cast<std::uint32_t>(info >> 32);
        if (device == 0) {
            mem_write_u8(rdram, record + os_cont_status::error, CONT_NO_RESPONSE_ERROR);
            continue;
        }
        // An answer of 0x0000000100000001 (device 1, accessory 1) gives type 5 and status 1;
        // another non-zero device gives type 0.
        mem_write_u16(rdram, record + os_cont_status::type, device == 1 ? 5 : 0);
        mem_write_u8(rdram, record + os_cont_status::status, accessory != 0 ? 1 : 0);
        mem_write_u8(rdram, record + os_cont_status::error, 0);
        if (bit_pattern != nullptr) {
            *bit_pattern |= static_cast<std::uint8_t>(1u << port);
        }
    }
}

} // namespace

std::int32_t osContInit(std::uint8_t* rdram, std::uint32_t queue, std::uint8_t* bit_pattern, std::uint32_t status_array) {
    // Must come before fill_status, whose loop runs up to this count. The pattern is cleared first
    // as well, because fill_status only ORs bits into it.
    max_controllers = 4;
    *bit_pattern = 0;
    fill_status(rdram, status_array, bit_pattern);
    return 0;
}

// Asks the host nothing yet: it posts the SI message at once, to the queue registered through
// osSetEventMesg and not to `queue`. The devices are looked up in osContGetQuery.
std::int32_t osContStartQuery(std::uint8_t* rdram, std::uint32_t queue) {
    send_si_event();
    return 0;
}

std::int32_t osContStartReadData(std::uint8_t* rdram, std::uint32_t queue) {
    // Polling comes before the SI message, so a guest thread woken by it reads input that is
    // already up to date.
    if (detail::input_callbacks().poll_input != nullptr) {
        detail::input_callbacks().poll_input();
    }
    send_si_event();
    return 0;
}

void osContGetQuery(std::uint8_t* rdram, std::uint32_t status_array) { fill_status(rdram, status_array, nullptr); }

int controller_count() { return max_controllers; }

// Maps a host stick position onto an eight-sided range. The angle is folded to a, between 0 and
// pi/4 from the nearest axis, and the law of sines gives the distance to the edge in that
// direction. Full right reaches about 82; a full diagonal reaches a radius of about 98.4, so 69 on
// each axis after truncation. A centred stick has magnitude 0 and gives 0, 0.
void stick_from_host(float x, float y, std::int8_t& stick_x, std::int8_t& stick_y) {
    constexpr float pi = 3.14159265358979323846f;
    float angle = std::atan2(y, x);
    // Capped at 1, so a host stick reporting (1, 1), length 1.41, can't pass the edge.
    float magnitude = std::fmin(1.0f, std::sqrt(x * x + y * y));
    // Adding a full turn makes the angle positive, because fmod keeps the sign of its first
    // argument.
    float d = std::fmod(angle + 2.0f * pi, pi / 2.0f);
    float a = d > pi / 4.0f ? pi / 2.0f - d : d;
    float radius = 80.7239f / std::sin(pi - a - 1.3941457f) * magnitude;
    stick_x = static_cast<std::int8_t>(static_cast<int>(std::cos(angle) * radius));
    stick_y = static_cast<std::int8_t>(static_cast<int>(std::sin(angle) * radius));
}

// `pads` needs room for max_controllers entries. A port that fails gets only its error set; its
// buttons and stick keep their earlier values.
void osContGetReadData(OSContPad* pads) {
    const InputCallbacks& input = detail::input_callbacks();
    for (int port = 0; port < max_controllers; port++) {
        OSContPad& pad = pads[port];
        if (input.get_input == nullptr) {
            pad.error = CONT_NO_RESPONSE_ERROR;
            continue;
        }
        std::uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        if (!input.get_input(port, &buttons, &x, &y)) {
            pad.error = CONT_NO_RESPONSE_ERROR;
            continue;
        }
        stick_from_host(x, y, pad.stick_x, pad.stick_y);
        pad.button = buttons;
        pad.error = 0;
    }
}

std::int32_t osMotorInit(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t pfs, std::int32_t channel) {
    mem_write_u32(rdram, pfs + os_pfs::queue, queue);
    mem_write_u32(rdram, pfs + os_pfs::channel, static_cast<std::uint32_t>(channel));
    mem_write_u8(rdram, pfs + os_pfs::active_bank, 0xFF);
    // Cleared before the checks, so after a failed init __osMotorAccess refuses with 5 even if the
    // record had been ready earlier.
    mem_write_u32(rdram, pfs + os_pfs::status, 0);
    const InputCallbacks& input = detail::input_callbacks();
    if (input.get_connected_device_info == nullptr) {
        return 4;
    }
    std::uint64_t info = input.get_connected_device_info(channel);
    std::uint32_t device = static_cast<std::uint32_t>(info);
    std::uint32_t accessory = static_cast<std::uint32_t>(info >> 32);
    if (device != 1) {
        return 4;
    }
    if (accessory == 0) {
        return 1;
    }
    if (accessory != 1) {
        return 11;
    }
    // The bit __osMotorAccess tests; set only for device 1 with accessory 1.
    mem_write_u32(rdram, pfs + os_pfs::status, 8);
    return 0;
}

std::int32_t __osMotorAccess(std::uint8_t* rdram, std::uint32_t pfs, std::int32_t on) {
    if ((zephro::mem_read_u32(rdram, pfs + os_pfs::status) & 8) == 0) {
        return 5;
    }
    if (detail::input_callbacks().set_rumble != nullptr) {
        detail::input_callbacks().set_rumble(static_cast<std::int32_t>(zephro::mem_read_u32(rdram, pfs + os_pfs::channel)),
                                             on != 0);
    }
    return 0;
}

// Goes through osAiSetFrequency so the host callback and the stored rate start out equal.
void init_audio() { osAiSetFrequency(48000); }

void osAiSetFrequency(std::uint32_t rate) {
    if (detail::audio_callbacks().set_frequency != nullptr) {
        detail::audio_callbacks().set_frequency(rate);
    }
    audio_rate.store(rate);
}

void osAiSetNextBuffer(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) {
    bool inside = address >= 0x80000000u && address <= 0xBFFFFFFFu;
    std::uint32_t physical = address & 0x1FFFFFFFu;
    // The order matters: once physical is known not to exceed the RDRAM size, the subtraction
    // can't wrap, and no sum of address and size can overflow. At physical 0x7FFFF0 there are 0x10
    // bytes left, so a size of 0x20 is rejected.
    if (!inside || physical > kRdramSize || size > kRdramSize - physical) {
        if (!audio_warning_given.exchange(true)) {
            log::printf(log::Category::Console, log::Level::Warning,
                        "corvane: a sound buffer outside RDRAM (0x%08X, %u bytes) isn't played\n", address, size);
        }
        return;
    }
    // The size is in bytes and the callback takes 16-bit samples, hence the halving; an odd last
    // byte is dropped.
    if (size >= 2 && detail::audio_callbacks().queue_samples != nullptr) {
        detail::audio_callbacks().queue_samples(reinterpret_cast<const std::int16_t*>(rdram + physical), size / 2);
    }
}

// Reports 4 times the remaining frames, less a sixtieth of the rate. At 48000 that is 800, so 1000
// frames give 4000 - 800 = 3200. Without a callback the figure starts at 100, which gives 0 at
// this rate.
std::uint32_t osAiGetLength() {
    std::uint32_t queued = 100;
    if (detail::audio_callbacks().get_frames_remaining != nullptr) {
        queued = 4 * detail::audio_callbacks().get_frames_remaining();
    }
    float factor = 0.5f;
    auto frame = static_cast<std::uint32_t>(static_cast<float>(audio_rate.load() / 60) * (2.0f * factor));
    // Compared first because the unsigned subtraction would wrap to a huge length.
    return queued < frame ? 0 : queued - frame;
}

// 0x80000400 and 0xA0000400 both become 0x400; an address outside that range comes back unchanged.
std::uint32_t osVirtualToPhysical(std::uint32_t address) {
    if (address >= 0x80000000u && address <= 0xBFFFFFFFu) {
        return address & 0x1FFFFFFFu;
    }
    return address;
}

} // namespace corvane
