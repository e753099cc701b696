// Save memory, the save writer and the FlashRAM routines.
//
// Ownership: the buffer and the file path are guarded by the save-buffer lock. The writer
// thread is started by init_saving and joined by join_saving_thread; a file switch while it
// runs is a two-semaphore handshake so that it never writes the old buffer into the new file.
#include "zephro/save.h"

#include "guest_args.h"

#include "corvane/error_handling.h"
#include "corvane/layer.h"
#include "corvane/message_queues.h"
#include "platform/log.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/files.h"
#include "zephro/runtime.h"

#include <platform/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zephro {

namespace log = platform::log;

namespace {

constexpr int kMaxRequestsPerPass = 129;
constexpr auto kPassWait = std::chrono::milliseconds(10);

std::atomic<SaveType> save_type{SaveType::None};

std::mutex buffer_mutex;
std::vector<std::uint8_t> buffer; // guarded by buffer_mutex
std::filesystem::path save_path;  // guarded by buffer_mutex

platform::Semaphore write_requests{0};
platform::Semaphore swap_pending{0};
platform::Semaphore swap_ready{0};

std::mutex writer_mutex;
bool writer_running = false; // guarded by writer_mutex
std::thread writer;
std::atomic<bool> writer_stop{false};
std::atomic<std::uint64_t> writes{0};

// One write of the file at a time: the writer, a joining thread, or the quick-exit handler.
std::mutex file_mutex;
// Changes are counted as they are made, and as committed only once a write that holds them has
// reached the disk: a write that failed leaves them pending for the next flush.
std::uint64_t changes_made = 0;      // guarded by buffer_mutex
std::uint64_t changes_committed = 0; // guarded by buffer_mutex
std::once_flag quick_exit_handler_registered;

// Whether the buffer holds changes that no committed write holds.
bool uncommitted_changes() {
    std::lock_guard lock(buffer_mutex);
    return changes_made != changes_committed && !save_path.empty();
}

// A fatal error ends the process through quick_exit: changes not on disk yet (never written,
// or their write failed) would be lost, so they are written here first.
void write_unsaved_changes_at_quick_exit() {
    if (uncommitted_changes()) {
        write_save_file();
    }
}

// A path component that stays inside its folder.
bool safe_component(const std::string& text) {
    if (text.empty() || text == "." || text == "..") {
        return false;
    }
    return text.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// A save file name (and optional subfolder, a mod id) that keeps the file inside "saves".
bool valid_save_name(const std::string& subfolder, const std::string& name) {
    if (safe_component(name) && (subfolder.empty() || safe_component(subfolder))) {
        return true;
    }
    log::printf(log::Category::Runtime, log::Level::Warning, "[WARN] Refusing the save file name \"%s\" in \"%s\"\n",
                name.c_str(), subfolder.c_str());
    return false;
}

// The part of [offset, offset + count) inside the buffer (buffer_mutex held).
std::uint32_t clip_to_buffer(std::uint32_t offset, std::uint32_t count) {
    if (offset >= buffer.size()) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min<std::size_t>(count, buffer.size() - offset));
}

// Writes whatever changes are not on disk yet (no writer may run): new requests, and changes
// whose write failed.
void flush_pending_writes() {
    while (write_requests.try_wait()) {
    }
    if (uncommitted_changes()) {
        write_save_file();
    }
}

void writer_main() {
    corvane::set_native_thread_name("Save Writer");
    while (!quit_requested() && !writer_stop.load()) {
        bool changes = false;
        int taken = 0;
        while (write_requests.wait_for(kPassWait)) {
            changes = true;
            if (++taken >= kMaxRequestsPerPass) {
                break;
            }
        }
        if (changes) {
            write_save_file();
        }
        if (swap_pending.try_wait()) {
            swap_ready.signal();
        }
    }
    std::lock_guard lock(writer_mutex);
    writer_running = false;
    if (swap_pending.try_wait()) {
        swap_ready.signal();
    }
}

[[noreturn]] void flash_not_allowed(const char* function, int line) {
    corvane::show_error_message("Attempted to use FlashRAM saving with other save type");
    corvane::fatal_exit("flash.cpp", line, function, 1);
}

void check_flash(const char* function, int line) {
    if (!flashram_allowed()) {
        flash_not_allowed(function, line);
    }
}

std::uint32_t page_offset(std::uint32_t page) { return (page * 128u) & 0x1FF80u; }

void post_pi_message(std::uint32_t queue) { corvane::enqueue_external_message(queue, 0, false, corvane::EventKind::PI); }

std::uint8_t flash_page_buffer[128]; // between the write-buffer and write-array calls

} // namespace

std::size_t save_size_of(SaveType type) {
    switch (type) {
    case SaveType::None: return 0;
    case SaveType::Eep4k: return 512;
    case SaveType::Eep16k: return 2048;
    case SaveType::Sram: return 32768;
    case SaveType::Flashram: return 131072;
    case SaveType::AllowAll: return 131072;
    }
    return 0;
}

void set_save_type(SaveType type) { save_type.store(type); }

SaveType get_save_type() { return save_type.load(); }

bool sram_allowed() {
    SaveType t = get_save_type();
    return t == SaveType::Sram || t == SaveType::AllowAll;
}

bool flashram_allowed() {
    SaveType t = get_save_type();
    return t == SaveType::Flashram || t == SaveType::AllowAll;
}

bool set_save_file_path(const std::string& subfolder, const std::string& name) {
    if (!valid_save_name(subfolder, name)) {
        return false;
    }
    std::filesystem::path path = get_app_folder_path() / "saves";
    if (!subfolder.empty()) {
        path /= std::filesystem::u8path(subfolder);
    }
    path /= std::filesystem::u8path(name + ".bin");
    std::lock_guard lock(buffer_mutex);
    save_path = std::move(path);
    return true;
}

std::filesystem::path get_save_file_path() {
    std::lock_guard lock(buffer_mutex);
    return save_path;
}

void init_saving(std::uint8_t*, const std::string& game_id) {
    join_saving_thread();
    std::call_once(quick_exit_handler_registered, [] { std::at_quick_exit(write_unsaved_changes_at_quick_exit); });
    set_save_file_path("", game_id);
    {
        std::lock_guard lock(buffer_mutex);
        buffer.assign(save_size_of(get_save_type()), 0);
    }
    load_save_file();
    while (write_requests.try_wait()) {
    }
    while (swap_pending.try_wait()) {
    }
    while (swap_ready.try_wait()) {
    }
    writer_stop.store(false);
    std::lock_guard lock(writer_mutex);
    writer_running = true;
    writer = std::thread(writer_main);
}

void load_save_file() {
    const std::filesystem::path path = get_save_file_path();
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::uint8_t> contents;
    {
        std::ifstream in = open_for_read_with_backup(path, std::ios::binary);
        if (in.is_open()) {
            std::lock_guard lock(buffer_mutex);
            contents.resize(buffer.size());
        }
        if (in.is_open() && !contents.empty()) {
            in.read(reinterpret_cast<char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
            contents.resize(static_cast<std::size_t>(in.gcount()));
        }
    }
    std::lock_guard lock(buffer_mutex);
    // A shorter file leaves the rest of the buffer as a fresh save, never the previous save's bytes.
    std::fill(buffer.begin(), buffer.end(), 0);
    std::copy_n(contents.begin(), std::min(contents.size(), buffer.size()), buffer.begin());
    changes_committed = changes_made;
}

void write_save_file() {
    std::lock_guard file_lock(file_mutex);
    const std::filesystem::path path = get_save_file_path();
    bool ok = false;
    std::uint64_t changes_in_file = 0;
    {
        std::ofstream out = open_temp_for_write(path, std::ios::binary);
        if (out.is_open()) {
            {
                std::lock_guard lock(buffer_mutex);
                changes_in_file = changes_made;
                out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            }
            out.close();
            ok = out.good();
        }
    }
    if (!ok) {
        discard_temp_file(path); // a full disk: the partial file would keep it full
    }
    ok = ok && commit_temp_file(path);
    writes.fetch_add(1);
    if (ok) {
        std::lock_guard lock(buffer_mutex);
        // A file switch since the copy loaded the new file and counts from there.
        if (save_path == path) {
            changes_committed = changes_in_file;
        }
    }
    if (!ok) {
        corvane::show_error_message(
            "Failed to write to the save file. Check your file permissions and whether the save folder has been "
            "moved to Dropbox or similar, as this can cause issues.");
    }
}

void save_write(std::uint8_t* rdram, std::uint32_t guest_address, std::uint32_t offset, std::uint32_t count) {
    {
        std::lock_guard lock(buffer_mutex);
        count = clip_to_buffer(offset, count);
        if (count == 0 || !guest_range_valid(guest_address, count)) {
            return;
        }
        copy_bytes_from_guest(rdram, guest_address, buffer.data() + offset, count);
        changes_made++;
    }
    write_requests.signal();
}

void save_write_host(const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t count) {
    {
        std::lock_guard lock(buffer_mutex);
        count = clip_to_buffer(offset, count);
        if (count == 0) {
            return;
        }
        std::copy_n(bytes, count, buffer.data() + offset);
        changes_made++;
    }
    write_requests.signal();
}

void save_read(std::uint8_t* rdram, std::uint32_t guest_address, std::uint32_t offset, std::uint32_t count) {
    std::lock_guard lock(buffer_mutex);
    count = clip_to_buffer(offset, count);
    if (count == 0 || !guest_range_valid(guest_address, count)) {
        return;
    }
    copy_bytes_to_guest(rdram, guest_address, buffer.data() + offset, count);
}

void save_clear(std::uint32_t offset, std::uint32_t count, std::uint8_t value) {
    {
        std::lock_guard lock(buffer_mutex);
        count = clip_to_buffer(offset, count);
        if (count == 0) {
            return;
        }
        std::fill_n(buffer.data() + offset, count, value);
        changes_made++;
    }
    write_requests.signal();
}

bool change_save_file(const std::string& subfolder, const std::string& name) {
    if (!valid_save_name(subfolder, name)) {
        return false;
    }
    bool handshake = false;
    {
        std::lock_guard lock(writer_mutex);
        if (writer_running) {
            swap_pending.signal();
            handshake = true;
        }
    }
    if (handshake) {
        swap_ready.wait();
    } else {
        // No writer: this thread writes the old file's pending changes itself.
        flush_pending_writes();
    }
    set_save_file_path(subfolder, name);
    load_save_file();
    return true;
}

void join_saving_thread() {
    writer_stop.store(true);
    if (writer.joinable()) {
        writer.join();
    }
    flush_pending_writes();
}

std::uint64_t save_file_write_count() { return writes.load(); }

std::vector<std::uint8_t> save_buffer_copy() {
    std::lock_guard lock(buffer_mutex);
    return buffer;
}

} // namespace zephro

using namespace zephro;
using zephro::args::reg;
using zephro::args::stack;

extern "C" void osFlashInit_zephro(std::uint8_t*, GuestContext* ctx) {
    check_flash("osFlashInit_zephro", 28);
    ctx->r2 = args::sign_extend(0x808000B8u);
}

extern "C" void osFlashReadStatus_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    check_flash("osFlashReadStatus_zephro", 37);
    if (guest_range_valid(reg(ctx, 0), 1)) {
        mem_write_u8(rdram, reg(ctx, 0), 0);
    }
}

extern "C" void osFlashReadId_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    check_flash("osFlashReadId_zephro", 48);
    if (guest_range_valid(reg(ctx, 0), 4)) {
        mem_write_u32(rdram, reg(ctx, 0), 0x11118001u);
    }
    if (guest_range_valid(reg(ctx, 1), 4)) {
        mem_write_u32(rdram, reg(ctx, 1), 0x00C2001Eu);
    }
}

extern "C" void osFlashClearStatus_zephro(std::uint8_t*, GuestContext*) { check_flash("osFlashClearStatus_zephro", 62); }

extern "C" void osFlashSectorErase_zephro(std::uint8_t*, GuestContext* ctx) {
    check_flash("osFlashSectorErase_zephro", 94);
    save_clear(page_offset(reg(ctx, 0)), 128, 0xFF);
    ctx->r2 = 0;
}

extern "C" void osFlashWriteBuffer_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    check_flash("osFlashWriteBuffer_zephro", 133);
    if (guest_range_valid(reg(ctx, 2), sizeof flash_page_buffer)) {
        copy_bytes_from_guest(rdram, reg(ctx, 2), flash_page_buffer, sizeof flash_page_buffer);
    }
    post_pi_message(reg(ctx, 3));
    ctx->r2 = 0;
}

extern "C" void osFlashWriteArray_zephro(std::uint8_t*, GuestContext* ctx) {
    check_flash("osFlashWriteArray_zephro", 155);
    save_write_host(flash_page_buffer, page_offset(reg(ctx, 0)), sizeof flash_page_buffer);
    ctx->r2 = 0;
}

extern "C" void osFlashReadArray_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    check_flash("osFlashReadArray_zephro", 169);
    const std::uint32_t first_page = reg(ctx, 2);
    const std::uint32_t address = reg(ctx, 3);
    std::uint32_t count = stack(rdram, ctx, 16);
    const std::uint32_t queue = stack(rdram, ctx, 20);
    // Pages past the end of guest memory are not read.
    if (!guest_range_valid(address, 0)) {
        count = 0;
    }
    const std::uint64_t room = (kGuestMemoryCommit - static_cast<std::uint64_t>(guest_offset(address))) / 128;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room));
    for (std::uint32_t k = 0; k < count; k++) {
        save_read(rdram, address + 128 * k, page_offset(first_page + k), 128);
    }
    post_pi_message(queue);
    ctx->r2 = 0;
}
