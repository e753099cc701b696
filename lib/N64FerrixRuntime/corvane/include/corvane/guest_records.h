// The console's own records that the layer reads and writes in guest memory: field offsets
// from a record's guest address, accessed with the guest-memory helpers (so a halfword at
// 0x10 lies at host offset 0x12 and a 64-bit field keeps its high word at the lower address).
#pragma once

#include <cstdint>

namespace corvane {

// The start of an OSThread as a host overlay of its 32-bit words (word fields only: the
// halfword state lies inside state_word). Used to hand a record to host callbacks.
struct OSThread {
    std::uint32_t next;
    std::int32_t priority;
    std::uint32_t queue;
    std::uint32_t tlnext;
    std::uint32_t state_word;
    std::int32_t id;
};

// OSThread
namespace os_thread {
inline constexpr std::uint32_t next = 0x00;       // u32 next thread in the same queue
inline constexpr std::uint32_t priority = 0x04;   // s32, higher runs first
inline constexpr std::uint32_t queue = 0x08;      // u32 queue holding the thread (0xFFFFFFFF: run queue)
inline constexpr std::uint32_t state = 0x10;      // u16, used as the scheduled marker
inline constexpr std::uint32_t id = 0x14;         // s32
inline constexpr std::uint32_t host_link = 0x20;  // 8 bytes: the host side of the thread
inline constexpr std::uint32_t initial_sp = 0x28; // u32 stack top - 16
} // namespace os_thread

// The queue value that names the run queue.
inline constexpr std::uint32_t kRunQueue = 0xFFFFFFFFu;

// OSMesgQueue
namespace os_mesg_queue {
inline constexpr std::uint32_t receivers = 0x00;   // u32 thread queue head
inline constexpr std::uint32_t senders = 0x04;     // u32 thread queue head
inline constexpr std::uint32_t valid_count = 0x08; // s32
inline constexpr std::uint32_t first = 0x0C;       // s32
inline constexpr std::uint32_t capacity = 0x10;    // s32
inline constexpr std::uint32_t array = 0x14;       // u32 guest address of capacity u32 messages
} // namespace os_mesg_queue

// OSTimer
namespace os_timer {
inline constexpr std::uint32_t next = 0x00;
inline constexpr std::uint32_t prev = 0x04;
inline constexpr std::uint32_t interval = 0x08; // u64 counts; 0 = one-shot
inline constexpr std::uint32_t value = 0x10;    // u64 count at which it fires
inline constexpr std::uint32_t queue = 0x18;    // u32
inline constexpr std::uint32_t message = 0x1C;  // u32
} // namespace os_timer

// OSViMode (first field's registers only)
namespace os_vi_mode {
inline constexpr std::uint32_t type = 0x00; // u8
inline constexpr std::uint32_t ctrl = 0x04;
inline constexpr std::uint32_t width = 0x08;
inline constexpr std::uint32_t burst = 0x0C;
inline constexpr std::uint32_t v_sync = 0x10;
inline constexpr std::uint32_t h_sync = 0x14;
inline constexpr std::uint32_t leap = 0x18;
inline constexpr std::uint32_t h_start = 0x1C;
inline constexpr std::uint32_t x_scale = 0x20;
inline constexpr std::uint32_t v_current = 0x24;
inline constexpr std::uint32_t origin = 0x28;
inline constexpr std::uint32_t y_scale = 0x2C;
inline constexpr std::uint32_t v_start = 0x30;
inline constexpr std::uint32_t v_burst = 0x34;
inline constexpr std::uint32_t v_intr = 0x38;
inline constexpr std::uint32_t field_size = 0x14; // the second field starts at origin + field_size
inline constexpr std::uint32_t size = 0x50;
} // namespace os_vi_mode

// OSContStatus (4 bytes per port)
namespace os_cont_status {
inline constexpr std::uint32_t type = 0x00;   // u16: 5 standard controller
inline constexpr std::uint32_t status = 0x02; // u8: 1 accessory present
inline constexpr std::uint32_t error = 0x03;  // u8: 0 present, 8 no response
inline constexpr std::uint32_t size = 0x04;
} // namespace os_cont_status

// OSPfs (fields the rumble calls use)
namespace os_pfs {
inline constexpr std::uint32_t status = 0x00;      // s32: 8 = rumble motor initialised
inline constexpr std::uint32_t queue = 0x04;       // u32
inline constexpr std::uint32_t channel = 0x08;     // s32
inline constexpr std::uint32_t active_bank = 0x65; // u8
} // namespace os_pfs

// OSTask: 16 words. Guest memory keeps 32-bit words in host order, so this record overlays a
// task in guest memory directly; the pointer fields are guest addresses.
struct OSTask {
    std::uint32_t type; // 1 graphics, 2 audio, others
    std::uint32_t flags;
    std::uint32_t ucode_boot;
    std::uint32_t ucode_boot_size;
    std::uint32_t ucode;
    std::uint32_t ucode_size;
    std::uint32_t ucode_data;
    std::uint32_t ucode_data_size;
    std::uint32_t dram_stack;
    std::uint32_t dram_stack_size;
    std::uint32_t output_buff;
    std::uint32_t output_buff_size;
    std::uint32_t data_ptr;
    std::uint32_t data_size;
    std::uint32_t yield_data_ptr;
    std::uint32_t yield_data_size;
};
static_assert(sizeof(OSTask) == 64);

inline constexpr std::uint32_t kGraphicsTask = 1;
inline constexpr std::uint32_t kAudioTask = 2;

} // namespace corvane
