// Display-list test fixture: guest memory in the console's layout (32-bit words in host
// order, written with the runtime's guest-memory helpers), a small command assembler, and a
// sink that records what leaves the CPU side.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zephro/abi/guest_memory.h>

#include "vosk/core/interpreter.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

namespace vtest {

using Vosk::GBIInstruction;

// Runs display lists written into guest memory through the interpreter and keeps what comes out,
// so that a test can compare it. A test picks a command family with select, writes data and
// commands with the w helpers and put, and hands the list's address to run. The cmd builders only
// compute two-word values; nothing reaches memory until put stores them. Calls leaving the
// interpreter land in the two recorders. select itself clears neither memory nor the recorders, so
// a second run in the same test adds to the earlier records.
struct Triangle {
    std::uint32_t a, b, c;
    bool operator==(const Triangle&) const = default;
};

// Records every call that leaves the CPU side.
struct RecordingSink : Vosk::DisplayListSink {
    std::vector<Triangle> triangles;
    std::vector<Vosk::TexRectParams> texRects;
    std::vector<Vosk::FixedPointRect> fillRects;
    std::vector<Vosk::LoadOperation> loads;
    // Triangles, rectangles, loads and texture rectangles go to their own vectors and leave no
    // entry here, so this list gives the order among the logged events but not, say, whether a
    // triangle came before a flush.
    std::vector<std::string> events;
    std::vector<std::uint32_t> vertexLoads; // first slot, count pairs

    void flush(Vosk::State&) override { events.push_back("flush"); }
    void fullSync(Vosk::State&) override { events.push_back("fullSync"); }
    void interruptDP(Vosk::State&) override { events.push_back("dp"); }
    // The count argument comes before first, but the pair is stored as first, then count. The
    // event name ends in the format's enum number, so value 0 logs "vertices0".
    void vertices(Vosk::State&, Vosk::VertexFormat format, std::uint32_t, std::uint32_t count, std::uint32_t first) override {
        vertexLoads.push_back(first);
        vertexLoads.push_back(count);
        events.push_back("vertices" + std::to_string(static_cast<int>(format)));
    }
    void triangle(Vosk::State&, std::uint32_t a, std::uint32_t b, std::uint32_t c) override { triangles.push_back({a, b, c}); }
    void modifyVertex(Vosk::State&, std::uint32_t slot, std::uint32_t where, std::uint32_t value) override {
        events.push_back("modify " + std::to_string(slot) + " " + std::to_string(where) + " " + std::to_string(value));
    }
    void fillRect(Vosk::State&, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                  const Vosk::RDPAlignment&) override {
        fillRects.push_back(Vosk::FixedPointRect::fromCorners(ulx, uly, lrx, lry));
    }
    void texRect(Vosk::State&, const Vosk::TexRectParams& p) override { texRects.push_back(p); }
    void load(Vosk::State&, const Vosk::LoadOperation& op) override { loads.push_back(op); }
    void beginTextureHashRegion(Vosk::State&, std::uint64_t hash) override { events.push_back("begin " + std::to_string(hash)); }
    void endTextureHashRegion(Vosk::State&) override { events.push_back("end"); }
    void framebufferPairChanged(Vosk::State&, std::uint32_t reason) override {
        events.push_back("pair " + std::to_string(reason));
    }
};

// Stands in for the neighbours of frame completion (shader pool, texture cache, uploads) and
// records what they were asked.
struct RecordingServices : Vosk::FrameServices {
    // The answer hasReplacement gives for every hash; a test that wants replacements sets it
    // before the run.
    bool replacements = false;
    std::vector<Vosk::ShaderDescription> shaders;
    std::vector<std::uint64_t> tileTextures;
    std::vector<std::uint64_t> replacementQueries;
    int uploads = 0;
    void submitShader(const Vosk::ShaderDescription& d) override { shaders.push_back(d); }
    // Keeps the hash alone, so no pointer to the texture bytes outlives the call.
    void useTileTexture(std::uint64_t hash, const std::uint8_t*, const Vosk::DrawCallTile&) override {
        tileTextures.push_back(hash);
    }
    bool hasReplacement(std::uint64_t hash) override {
        replacementQueries.push_back(hash);
        return replacements;
    }
    // The vector is an output, so it is emptied in case the caller reuses one that still holds
    // hashes from an earlier call.
    bool evictTextures(std::uint64_t, std::vector<std::uint64_t>& evicted) override {
        evicted.clear();
        return false;
    }
    void waitForTextureUploads() override {}
    void uploadDrawData(Vosk::Workload&) override { uploads++; }
    void uploadCPUFramebuffer(const Vosk::Framebuffer& framebuffer, Vosk::PresentSlot&) override {
        cpuFramebuffers.push_back(framebuffer.addressStart);
    }
    std::vector<std::uint32_t> cpuFramebuffers;
};

// Command words of the families, written as the commands they are.
namespace cmd {
inline GBIInstruction make(std::uint32_t w0, std::uint32_t w1) { return {w0, w1}; }
// The mask keeps an oversized operand from changing the opcode, but fields inside the low 24 bits
// are not masked by the builders and can spill into their neighbours.
inline GBIInstruction op(std::uint8_t opcode, std::uint32_t low24, std::uint32_t w1) {
    return {(static_cast<std::uint32_t>(opcode) << 24) | (low24 & 0xFFFFFF), w1};
}
// The offset must stay below 0x1000000, or it is ORed into the segment number. seg(5, 0x100) gives
// 0x05000100.
inline std::uint32_t seg(std::uint32_t segment, std::uint32_t offset) { return (segment << 24) | offset; }
// The no-op that controls the extended set: selector in w1 bits 28-31, argument below.
inline GBIInstruction extControl(std::uint8_t noOpOpcode, std::uint32_t selector, std::uint32_t argument) {
    return op(noOpOpcode, ('V' << 16) | ('Z' << 8) | 'd', (selector << 28) | (argument & 0x0FFFFFFF));
}
inline GBIInstruction ext(std::uint8_t opcode, std::uint32_t index, std::uint32_t w1 = 0) { return op(opcode, index, w1); }

namespace f3dex2 {
// The command holds the slot after the last one, doubled, instead of the first slot. vtx(4, 0, a)
// gives 01004008, and a reader gets the first slot back as 8 / 2 - 4 = 0.
inline GBIInstruction vtx(std::uint32_t n, std::uint32_t v0, std::uint32_t address) {
    return op(0x01, (n << 12) | ((v0 + n) << 1), address);
}
// Slots are stored doubled, one per byte, so 0, 1, 2 become 05000204. A slot of 128 or more would
// carry into the next byte.
inline GBIInstruction tri1(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return op(0x05, (a * 2) << 16 | (b * 2) << 8 | (c * 2), 0);
}
inline GBIInstruction tri2(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e, std::uint32_t f) {
    return op(0x06, (a * 2) << 16 | (b * 2) << 8 | (c * 2), (d * 2) << 16 | (e * 2) << 8 | (f * 2));
}
// 0x380000 encodes the 64-byte matrix size as (64 - 1) / 8 = 7 from bit 19 up. params goes in as
// the command stores it, where F3DEX2 has the push bit inverted: a clear bit 0 means push.
inline GBIInstruction mtx(std::uint32_t params, std::uint32_t address) { return op(0xDA, 0x380000 | params, address); }
inline GBIInstruction dl(std::uint32_t address) { return op(0xDE, 0, address); }
// Bit 16 makes this a jump without a return address, so commands after it in the current list do
// not run.
inline GBIInstruction branchDl(std::uint32_t address) { return op(0xDE, 0x010000, address); }
inline GBIInstruction endDl() { return op(0xDF, 0, 0); }
inline GBIInstruction moveWord(std::uint32_t index, std::uint32_t offset, std::uint32_t value) {
    return op(0xDB, (index << 16) | offset, value);
}
// Each segment entry is 4 bytes, hence the offset. segment(5, 0x2000) gives DB060014 00002000.
inline GBIInstruction segment(std::uint32_t segmentId, std::uint32_t base) { return moveWord(6, segmentId * 4, base); }
// a covers bits 8 to 23, so it carries two byte fields at once. Index 8 with a = 0x0800 gives
// DC080008, a viewport load.
inline GBIInstruction moveMem(std::uint32_t index, std::uint32_t a, std::uint32_t address) {
    return op(0xDC, (a << 8) | index, address);
}
// The first operand goes in uninverted, and F3DEX2 ANDs it with the current mode before ORing in
// the second. Passing 0xFFFFFF therefore keeps the mode's low 24 bits, and 0 clears them.
inline GBIInstruction geometryMode(std::uint32_t clearMask, std::uint32_t set) { return op(0xD9, clearMask, set); }
// F3DEX2 stores the position as 32 - shift - length and the length less one: shift 3, length 29
// gives E200001C. Length must be at least 1 and shift + length at most 32, or the subtraction
// wraps. data must already sit at its final bit position.
inline GBIInstruction otherModeL(std::uint32_t shift, std::uint32_t length, std::uint32_t data) {
    return op(0xE2, ((32 - shift - length) << 8) | (length - 1), data);
}
inline GBIInstruction otherModeH(std::uint32_t shift, std::uint32_t length, std::uint32_t data) {
    return op(0xE3, ((32 - shift - length) << 8) | (length - 1), data);
}
// The amount is in bytes of matrix stack, 64 per matrix, so popping 2 passes 128.
inline GBIInstruction popMtx(std::uint32_t count) { return op(0xD8, 0x380002, count * 64); }
inline GBIInstruction rdpHalf1(std::uint32_t v) { return op(0xE1, 0, v); }
inline GBIInstruction loadUcode(std::uint32_t text) { return op(0xDD, 0, text); }
inline GBIInstruction noop() { return op(0xE0, 0, 0); }
} // namespace f3dex2

namespace rdp {
inline GBIInstruction fullSync() { return op(0xE9, 0, 0); }
inline GBIInstruction envColor(std::uint32_t rgba) { return op(0xFB, 0, rgba); }
inline GBIInstruction primColor(std::uint32_t minLevel, std::uint32_t lodFraction, std::uint32_t rgba) {
    return op(0xFA, (minLevel << 8) | lodFraction, rgba);
}
inline GBIInstruction fillColor(std::uint32_t v) { return op(0xF7, 0, v); }
inline GBIInstruction combine(std::uint32_t low24, std::uint32_t w1) { return op(0xFC, low24, w1); }
// Coordinates are 10.2 fixed point, so callers multiply pixels by 4: a lower right corner of
// 320,240 is passed as 1280,960 and gives ED000000 005003C0.
inline GBIInstruction scissor(std::uint32_t mode, std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry) {
    return op(0xED, (ulx << 12) | uly, (mode << 24) | (lrx << 12) | lry);
}
// The field holds width less one, so 16-bit (size 2) at width 320 gives FF10013F. A width of 0
// would wrap and set every bit below the opcode.
inline GBIInstruction colorImage(std::uint32_t format, std::uint32_t size, std::uint32_t width, std::uint32_t address) {
    return op(0xFF, (format << 21) | (size << 19) | (width - 1), address);
}
inline GBIInstruction textureImage(std::uint32_t format, std::uint32_t size, std::uint32_t width, std::uint32_t address) {
    return op(0xFD, (format << 21) | (size << 19) | (width - 1), address);
}
inline GBIInstruction depthImage(std::uint32_t address) { return op(0xFE, 0, address); }
inline GBIInstruction setTile(std::uint32_t format, std::uint32_t size, std::uint32_t line, std::uint32_t tmem,
                              std::uint32_t tile, std::uint32_t palette, std::uint32_t cmt, std::uint32_t maskt,
                              std::uint32_t shiftt, std::uint32_t cms, std::uint32_t masks, std::uint32_t shifts) {
    return op(0xF5, (format << 21) | (size << 19) | (line << 9) | tmem,
              (tile << 24) | (palette << 20) | (cmt << 18) | (maskt << 14) | (shiftt << 10) | (cms << 8) | (masks << 4) | shifts);
}
// Tile sizing and the load commands share this layout, so the opcode decides what the operands
// mean; for a block load (0xF3) the last one is dxt, not a coordinate.
inline GBIInstruction tileOp(std::uint8_t opcode, std::uint32_t tile, std::uint32_t uls, std::uint32_t ult, std::uint32_t lrs,
                             std::uint32_t lrt) {
    return op(opcode, (uls << 12) | ult, (tile << 24) | (lrs << 12) | lrt);
}
// The lower right corner goes in the first word and the upper left in the second, the reverse of
// scissor.
inline GBIInstruction fillRect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry) {
    return op(0xF6, (lrx << 12) | lry, (ulx << 12) | uly);
}
// These two words hold no texture coordinates or steps. An F3DEX2 list supplies them in the two
// commands that follow, 0xE1 and 0xF1.
inline GBIInstruction texRect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry, std::uint32_t tile) {
    return op(0xE4, (lrx << 12) | lry, (tile << 24) | (ulx << 12) | uly);
}
} // namespace rdp
} // namespace cmd

class DisplayListTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t MemorySize = 4u << 20;

    // State gets raw pointers to the buffer and to members declared after it, which exist by the
    // time this body runs. memory must not be resized afterwards, or its data pointer goes stale.
    DisplayListTest() : memory(MemorySize, 0) {
        state = std::make_unique<Vosk::State>(memory.data(), MemorySize);
        state->setSink(&sink);
        state->setFrameServices(&services);
        state->setInterrupts(&miInterrupt, nullptr, nullptr);
    }

    Vosk::RSP& rsp() { return *state->rsp; }
    Vosk::RDP& rdp() { return *state->rdp; }

    // Addresses here and in the helpers below are offsets from the start of memory; 0x1000 is
    // written at guest address 0x80001000. Use the helpers for narrow values too, because on a
    // little-endian host a guest byte is not at its own index in memory.
    void w32(std::uint32_t address, std::uint32_t v) { zephro::mem_write_u32(memory.data(), 0x80000000u + address, v); }
    void w16(std::uint32_t address, std::uint16_t v) { zephro::mem_write_u16(memory.data(), 0x80000000u + address, v); }
    void w8(std::uint32_t address, std::uint8_t v) { zephro::mem_write_u8(memory.data(), 0x80000000u + address, v); }
    void wf(std::uint32_t address, float v) { zephro::mem_write_f32(memory.data(), 0x80000000u + address, v); }
    std::uint32_t r32(std::uint32_t address) { return zephro::mem_read_u32(memory.data(), 0x80000000u + address); }

    // Writes commands from `address` on and returns the address after them.
    std::uint32_t put(std::uint32_t address, std::initializer_list<GBIInstruction> commands) {
        for (const auto& c : commands) {
            w32(address, c.w0);
            w32(address + 4, c.w1);
            address += 8;
        }
        return address;
    }

    // The console's 16.16 fixed-point matrix layout.
    void putFixedMatrix(std::uint32_t address, const Vosk::Matrix4& m) {
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                // 1.5 becomes 98304 = 0x00018000, stored as halves 0x0001 and 0x8000. -0.5 becomes
                // 0xFFFF8000, integer half -1 plus a fraction of one half.
                auto v = static_cast<std::int32_t>(std::lround(m[r][c] * 65536.0));
                auto offset = static_cast<std::uint32_t>((r * 4 + c) * 2);
                w16(address + offset, static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16));
                // All sixteen fraction halves follow the sixteen integer halves, hence the extra
                // 32 bytes.
                w16(address + 32 + offset, static_cast<std::uint16_t>(v & 0xFFFF));
            }
        }
    }
    void putFloatMatrix(std::uint32_t address, const Vosk::Matrix4& m) {
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                wf(address + static_cast<std::uint32_t>((r * 4 + c) * 4), m[r][c]);
            }
        }
    }

    void select(Vosk::GBIFamily family) {
        // The reset comes first so that it cannot undo what selecting the family sets in the
        // state.
        state->reset();
        interpreter.selectFamily(*state, family);
    }
    void run(std::uint32_t address) { interpreter.processDisplayListsAt(*state, address); }

    std::vector<std::uint8_t> memory;
    Vosk::Interpreter interpreter;
    std::unique_ptr<Vosk::State> state;
    RecordingSink sink;
    RecordingServices services;
    std::uint32_t miInterrupt = 0;
};

inline Vosk::Matrix4 testMatrix(float seed) {
    Vosk::Matrix4 m;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // Rounding to multiples of 1/256 gives values that 16.16 fixed point and float both
            // hold exactly, so a matrix can be compared without a tolerance. Seed 1 runs from -4
            // in steps of 0.75 up to 7.25.
            m[r][c] = std::round((seed + static_cast<float>(r * 4 + c) * 0.75f - 5.0f) * 256.0f) / 256.0f;
        }
    }
    return m;
}

} // namespace vtest
