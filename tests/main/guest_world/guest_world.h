// A fake guest world for the hooks: real guest memory (the committed 512 MiB, zero-filled), a
// guest context with a stack, host stand-ins for the game functions the hooks call (registered
// in the function table at the game's addresses, each call logged), and builders that write
// the game's records in the console's layout: objects with setup and state records, camera
// records, map records with vertices, triangles and blocks, heap tables, display-list buffers
// and the world offset.
//
// One world at a time (the stand-ins reach it through a global); tests build one per case.
#pragma once

#include "zephro/abi/guest_context.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/sections.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vtest {

// Eight upper-case hexadecimal digits, for messages.
std::string hex(std::uint32_t v);

inline constexpr std::uint32_t kStackTop = 0x807F0000;
inline constexpr std::uint32_t kRecordArea = 0x80400000; // builders allocate from here up
inline constexpr std::uint32_t kObjectList = 0x800B1920; // list address, count at + 4
inline constexpr std::uint32_t kWorldOffset = 0x80092A70;
inline constexpr std::uint32_t kMapStatePointer = 0x8008C9F4; // the map-state interface
inline constexpr std::uint32_t kMapStateCode = 0x807A0000;    // its stand-ins: + slot
inline constexpr std::uint32_t kMapLoadedWords = 0x800B5328;  // + 4 x map
inline constexpr std::uint32_t kCurvesPointer = 0x8008C9E4;   // the curve interface
inline constexpr std::uint32_t kCurvesCode = 0x807A0100;      // its stand-ins: + slot

class GuestWorld;

// Builds one object: the game's object record (0x100 bytes), added to the object list.
class ObjectBuilder {
public:
    ObjectBuilder(GuestWorld& world, std::uint32_t address) : world_(world), address_(address) {}
    // Current position (+0x18) and, unless previous() says otherwise, the previous one (+0x0C).
    ObjectBuilder& at(float x, float y, float z);
    ObjectBuilder& previous(float x, float y, float z);
    ObjectBuilder& type(std::int16_t type);
    // A setup record (0x40 bytes) at + 0x4C with its height (+0x1C) and game bit (+0x20).
    ObjectBuilder& setup(std::int16_t height, std::int16_t bit);
    // A state record (0x900 bytes) at + 0xB8.
    ObjectBuilder& state();
    // A function table at + 0x68 whose entry at + 0x11C is `function`.
    ObjectBuilder& function_table_entry(std::uint32_t function);
    std::uint32_t address() const { return address_; }
    std::uint32_t setup_record() const;
    std::uint32_t state_record() const;
    operator std::uint32_t() const { return address_; }

private:
    GuestWorld& world_;
    std::uint32_t address_;
    bool previous_set_ = false;
};

// A floor or ceiling triangle of a map block, in map-local coordinates.
struct Triangle {
    float a[3], b[3], c[3];
    bool floor;
};

class GuestWorld {
public:
    GuestWorld();
    ~GuestWorld();
    GuestWorld(const GuestWorld&) = delete;
    GuestWorld& operator=(const GuestWorld&) = delete;

    std::uint8_t* rdram = nullptr;
    GuestContext ctx{};

    // --- Memory ----------------------------------------------------------------------
    void put_u32(std::uint32_t a, std::uint32_t v) { zephro::mem_write_u32(rdram, a, v); }
    void put_u16(std::uint32_t a, std::uint16_t v) { zephro::mem_write_u16(rdram, a, v); }
    void put_u8(std::uint32_t a, std::uint8_t v) { zephro::mem_write_u8(rdram, a, v); }
    void put_f32(std::uint32_t a, float v) { zephro::mem_write_f32(rdram, a, v); }
    std::uint32_t u32(std::uint32_t a) const { return zephro::mem_read_u32(rdram, a); }
    std::uint16_t u16(std::uint32_t a) const { return zephro::mem_read_u16(rdram, a); }
    std::uint8_t u8(std::uint32_t a) const { return zephro::mem_read_u8(rdram, a); }
    float f32(std::uint32_t a) const { return zephro::mem_read_f32(rdram, a); }
    // `size` zeroed bytes from the record area, 16-byte aligned.
    std::uint32_t allocate(std::uint32_t size);

    // --- Registers -------------------------------------------------------------------
    void set(unsigned reg, std::uint32_t value);
    std::uint32_t get(unsigned reg) const;
    std::uint32_t sp() const { return get(29); }

    // --- The game's functions (stand-ins) --------------------------------------------
    // Every call, as "name(args)", in order.
    std::vector<std::string> calls;
    std::map<std::uint32_t, bool> bits; // 0x800147EC / 0x80014670
    // Bits that hold a number (read before `bits`; a set of a value above 1 lands here too).
    std::map<std::uint32_t, std::uint32_t> bit_values;
    std::uint32_t player = 0;                                   // 0x80023914
    std::uint32_t sidekick = 0;                                 // 0x8002394C
    std::vector<std::uint32_t> freed;                           // 0x8001753C
    std::vector<std::pair<std::uint32_t, std::uint32_t>> warps; // 0x8004D1D4 (a0, a1)
    std::uint32_t screen_size = (240u << 16) | 320u;            // 0x8005D6C8: W low, H high
    // 0x800233F4 hands out zeroed setup records with their type; 0x800213EC records each call
    // and (unless `placement_makes_objects` is false) makes an object with a state record whose
    // type (+0x46) and setup (+0x4C) are set, standing at the setup's position.
    struct Made {
        std::uint32_t setup, map, object;
        std::uint32_t a1, a3, stack_word; // the further arguments: 5, -1 and sp + 0x10
    };
    std::vector<Made> made;
    bool placement_makes_objects = true;
    // The map-state interface: slot 0x40/0x44 read and set `acts`, 0x4C/0x50 read and switch on
    // `groups_on` (map, group).
    std::map<std::uint32_t, std::uint32_t> acts;
    std::set<std::pair<std::uint32_t, std::uint32_t>> groups_on;
    // The curve interface: slot 0x08 adds a record to `curves`, 0x0C removes it, 0x10 writes
    // their count to the word at a0 and returns an array of 8-byte entries (second word: the
    // record).
    std::vector<std::uint32_t> curves;
    // A loaded curve record (0x20 bytes): group (+4), position, id (+0x14), kind (+25), subkind (+26).
    std::uint32_t curve(std::uint32_t id, std::uint16_t group, std::uint8_t kind, std::uint8_t subkind, float x, float y,
                        float z);
    void map_loaded(std::uint32_t map, bool loaded) { put_u32(kMapLoadedWords + 4 * map, loaded ? 1 : 0); }
    // Extra stand-ins at any address (module functions, the player's table functions, ...).
    void add_function(std::uint32_t address, std::function<void(GuestContext&)> body);
    // Registers the game's code sections (module code of file 70 and the like) in the function
    // table; the stand-ins stay registered.
    void code_sections(std::vector<CodeSectionRecord>& sections);
    // A stand-in that clobbers every register but sp and records sp: callers must restore.
    std::uint32_t clobbering_function(std::uint32_t address, const std::string& name);

    // --- Records ---------------------------------------------------------------------
    ObjectBuilder object();
    // A camera record of the game's camera table (96 bytes each from 0x800A6278).
    std::uint32_t camera(unsigned index, float x, float y, float z, std::uint16_t yaw = 0, std::uint16_t pitch = 0,
                         std::uint16_t roll = 0);
    void world_offset(float x, float z);

    // A display-list buffer and the word that holds its write pointer.
    struct DisplayList {
        std::uint32_t holder; // the word holding the write pointer
        std::uint32_t start;
    };
    DisplayList display_list(std::uint32_t bytes = 0x1000);
    std::uint32_t write_pointer(const DisplayList& list) const { return u32(list.holder); }
    // The 32-bit words from the list's start up to its write pointer.
    std::vector<std::uint32_t> written(const DisplayList& list) const;

    // A map record with its vertices, triangles and one block, placed as map `number` in layer
    // `layer`'s grid cell (cx, cz) (relative to the origin cell).
    void map_cell(unsigned layer, int cx, int cz, std::uint8_t number, const std::vector<Triangle>& triangles);
    void map_origin(std::int32_t cx, std::int32_t cz);

    // The game's heap records: heap `index`'s block table of `blocks` entries (address, size,
    // in use), chained in order, each block's memory allocated with both guard words.
    struct HeapBlock {
        std::uint32_t size;
        bool in_use;
        std::uint32_t tag;
        std::uint32_t address = 0; // filled in
    };
    void heap(unsigned index, std::vector<HeapBlock>& blocks);

    // Runs the extra stand-in registered at `address` (the function table's trampolines do).
    void run_extra(std::uint32_t address, GuestContext& c) { extra_.at(address)(c); }

private:
    void install_standins();
    std::uint32_t next_record_ = kRecordArea;
    std::map<std::uint32_t, std::function<void(GuestContext&)>> extra_;
};

// Whether a hook's standard error output is exactly one line that starts with "[WARN] ".
bool one_warning(const std::string& err);

// The world the stand-ins act on.
GuestWorld& world();

} // namespace vtest
