// Save memory and save files. The cartridge's save memory is one host buffer sized by the save
// type and mirrored to "saves/<name>.bin" in the app folder. Every change wakes the save
// writer, which gathers a burst of changes and rewrites the whole file once through the
// temporary-and-backup file helpers.
//
// Offsets and counts that come from guest code are clipped to the buffer and to guest memory:
// nothing outside either is ever read or written.
//
// Thread: the copy operations run on the running guest thread (and hold the save-buffer lock);
// the writer thread reads the buffer under the same lock.
#pragma once

#include "zephro/game.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zephro {

std::size_t save_size_of(SaveType type);
// The running game's save type (set at game start) and what it allows.
void set_save_type(SaveType type);
SaveType get_save_type();
bool sram_allowed();
bool flashram_allowed();

// app folder / "saves" [/ subfolder] / name + ".bin". A subfolder or name that would leave the
// saves folder (absolute, "..", a separator, empty name) is refused: false, path unchanged.
bool set_save_file_path(const std::string& subfolder, const std::string& name);
std::filesystem::path get_save_file_path();

// At game start: the path of the game's save file, a buffer of the save type's size, its file
// loaded, and the writer started. Changes not on disk when a fatal error ends the process
// (quick_exit) are written by an at_quick_exit handler.
void init_saving(std::uint8_t* rdram, const std::string& game_id);
// Reads the save file (or its backup) into the buffer; bytes the file does not hold are zero.
void load_save_file();
// Writes the whole buffer through the temporary file; a failure shows a message. Changes count
// as on disk only once the file is committed, so the flush at shutdown and the one at a fatal
// exit write again what a failed write left out.
void write_save_file();

void save_write(std::uint8_t* rdram, std::uint32_t guest_address, std::uint32_t offset, std::uint32_t count);
void save_write_host(const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t count);
void save_read(std::uint8_t* rdram, std::uint32_t guest_address, std::uint32_t offset, std::uint32_t count);
void save_clear(std::uint32_t offset, std::uint32_t count, std::uint8_t value);

// Switches to another save file (after the writer wrote pending changes to the old one) and
// loads it whole. Returns false when the name is refused. Works before the writer runs too.
bool change_save_file(const std::string& subfolder, const std::string& name);
// Stops and joins the writer when it runs; changes not on disk yet (never written, or whose
// write failed) are written then.
void join_saving_thread();

// Diagnostics: how many times the writer has written the save file.
std::uint64_t save_file_write_count();
// A copy of the save buffer (diagnostics and tests).
std::vector<std::uint8_t> save_buffer_copy();

} // namespace zephro

// FlashRAM routines of the console library (translated signature).
extern "C" {
void osFlashInit_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osFlashReadStatus_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osFlashReadId_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osFlashClearStatus_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osFlashSectorErase_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osFlashWriteBuffer_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osFlashWriteArray_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osFlashReadArray_zephro(std::uint8_t* rdram, GuestContext* ctx);
}
