// The live generator: x86-64 code for the translator's generator calls, through the zjit emitter.
//
// Register use in every generated function: S0 = guest memory base + 0x80000000 (so S0 plus a
// sign-extended guest address is the host address), S1 = GuestContext pointer. The general
// registers a function uses most live in host registers for the whole function (loaded after its
// entry, written back to the GuestContext before every host call and return, and loaded again
// after calls); short innermost loops may hold others of their own (see State::Region); the
// rest, and every FPR, live in the GuestContext. The frame's local slots hold a jump target kept
// across a delay slot, the floating-point condition flag, HI and LO.

#include "N64Zephro/live_generator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/core.h>
#include <zephro/abi/fpu.h>
#include <zjit/emitter.h>

namespace N64Zephro {

using namespace zjit;
using asmjit::Label;
using mipsdecode::InstrId;
using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;

namespace {

constexpr int32_t kFprBase = static_cast<int32_t>(offsetof(GuestContext, f0));
constexpr int32_t kOddViewOffset = static_cast<int32_t>(offsetof(GuestContext, odd_float_view));
constexpr uint64_t kImportPlaceholder = ~uint64_t{0};
constexpr uint64_t kReferencePlaceholder = ~uint64_t{0} - 1;

x86::Mem gpr_mem(uint32_t reg) { return x86::qword_ptr(S1, static_cast<int32_t>(8 * reg)); }

// The largest scaled index a load's 64-bit address computation may add to a base register (the
// guest memory block's guards are far larger, with a 16-bit offset on top).
constexpr uint64_t kScaledIndexReach = 0xFFFF;

// Frame locals: [rsp] the held jump target, then the condition flag, HI and LO.
constexpr int32_t kFrameLocals = 40;
x86::Mem held_target_mem() { return x86::qword_ptr(x86::rsp, 0); }
x86::Mem condition_mem() { return x86::qword_ptr(x86::rsp, 8); }
x86::Mem hi_mem() { return x86::qword_ptr(x86::rsp, 16); }
x86::Mem lo_mem() { return x86::qword_ptr(x86::rsp, 24); }

// Host registers that hold guest GPRs, best first: callee-saved ones keep their values across
// host helpers. The caller-saved ones are also the first two call arguments (rsi, rdi), the
// scratch of the function entry (T0) and the call target (T2): every call writes them back first.
const x86::Gp kGprPool[] = {x86::rbp, x86::r13, x86::r14, x86::r15, x86::rsi, x86::rdi, T0, T2};
constexpr size_t kFirstCallerSaved = 4;  // kGprPool[4..]: not saved by the generated frame
constexpr size_t kGprPoolSize = std::size(kGprPool);
bool caller_saved(const x86::Gp& reg) { return reg == x86::rsi || reg == x86::rdi || reg == T0 || reg == T2; }

// Up to kGprPoolSize guest register numbers, without allocating.
class HeldList {
public:
    const uint32_t* begin() const { return regs_.data(); }
    const uint32_t* end() const { return regs_.data() + size_; }
    size_t size() const { return size_; }
    void push_back(uint32_t reg) { regs_[size_++] = reg; }
    void clear() { size_ = 0; }

private:
    std::array<uint32_t, kGprPoolSize> regs_{};
    size_t size_ = 0;
};

// Which guest GPRs the current function (or one of its loops) keeps in host registers.
struct GprMap {
    std::array<int8_t, 32> slot;  // index into kGprPool, or -1
    HeldList cached;              // guest register numbers
    // The registers the function's instructions may write: the others always equal their
    // GuestContext slots and are never written back.
    uint32_t written = ~0u;
    // The registers whose host copy may differ from their GuestContext slot when code moves to
    // another map (the function's: those it writes; a loop's: those the loop writes).
    uint32_t stored_on_leave = ~0u;
    GprMap() { clear(); }
    void clear() {
        slot.fill(-1);
        cached.clear();
        written = ~0u;
        stored_on_leave = ~0u;
    }
    bool has(uint32_t reg) const { return reg < 32 && slot[reg] >= 0; }
    x86::Gp host(uint32_t reg) const { return kGprPool[slot[reg]]; }
};

// dst <- guest GPR (64 bits); reg 0 reads 0.
void read_gpr(zjit::FastAssembler& a, const GprMap& m, const x86::Gp& dst, uint32_t reg) {
    if (reg == 0) {
        a.xor_(dst.r32(), dst.r32());
    } else if (m.has(reg)) {
        if (m.host(reg) != dst) {
            a.mov(dst, m.host(reg));
        }
    } else {
        a.mov(dst, gpr_mem(reg));
    }
}
// dst (32 bits) <- the guest GPR's low word; reg 0 reads 0.
void read_gpr32(zjit::FastAssembler& a, const GprMap& m, const x86::Gp& dst, uint32_t reg) {
    if (reg == 0) {
        a.xor_(dst.r32(), dst.r32());
    } else if (m.has(reg)) {
        a.mov(dst.r32(), m.host(reg).r32());
    } else {
        a.mov(dst.r32(), x86::dword_ptr(S1, static_cast<int32_t>(8 * reg)));
    }
}
// guest GPR (not 0) <- src (64 bits).
void write_gpr(zjit::FastAssembler& a, const GprMap& m, uint32_t reg, const x86::Gp& src) {
    if (m.has(reg)) {
        a.mov(m.host(reg), src);
    } else {
        a.mov(gpr_mem(reg), src);
    }
}
x86::Mem fpr_mem(uint32_t reg) { return x86::qword_ptr(S1, kFprBase + static_cast<int32_t>(8 * reg)); }

// Host helpers called by generated code. A result out of the integer's range, and NaN, give the
// most negative value (0x80000000 or 0x8000000000000000), as the direct truncations do.
int64_t to_i32(double integral) {
    if (!(integral > -2147483649.0 && integral < 2147483648.0)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(integral);
}
int64_t to_i64(double integral) {
    if (!(integral >= -9223372036854775808.0 && integral < 9223372036854775808.0)) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(integral);
}
int64_t trunc_to_i32(double v) { return to_i32(v); }
int64_t trunc_to_i64(double v) { return to_i64(v); }
// cvt: the current rounding mode (ctc1 sets the host's). llrint converts with the host's mode in
// one step; rint is not used because the compiler expands it inline on the assumption of
// round-to-nearest (it rounds the magnitude, so -3.5 rounds upward to -4).
int64_t cvt_in_mode(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
        return INT64_MIN;
    }
    return llrint(v);
}
int64_t helper_cvt_w_s(float f) {
    const int64_t v = cvt_in_mode(f);
    return v >= INT32_MIN && v <= INT32_MAX ? v : INT32_MIN;
}
int64_t helper_cvt_w_d(double d) {
    const int64_t v = cvt_in_mode(d);
    return v >= INT32_MIN && v <= INT32_MAX ? v : INT32_MIN;
}
int64_t helper_cvt_l_s(float f) { return cvt_in_mode(f); }
int64_t helper_cvt_l_d(double d) { return cvt_in_mode(d); }
// round: to nearest, halfway cases to even, whatever the rounding mode.
int64_t helper_round_w_s(float f) { return to_i32(roundevenf(f)); }
int64_t helper_round_w_d(double d) { return to_i32(roundeven(d)); }
int64_t helper_round_l_s(float f) { return to_i64(roundevenf(f)); }
int64_t helper_round_l_d(double d) { return to_i64(roundeven(d)); }
int64_t helper_ceil_w_s(float f) { return trunc_to_i32(ceilf(f)); }
int64_t helper_ceil_w_d(double d) { return trunc_to_i32(ceil(d)); }
int64_t helper_ceil_l_s(float f) { return trunc_to_i64(ceilf(f)); }
int64_t helper_ceil_l_d(double d) { return trunc_to_i64(ceil(d)); }
int64_t helper_floor_w_s(float f) { return trunc_to_i32(floorf(f)); }
int64_t helper_floor_w_d(double d) { return trunc_to_i32(floor(d)); }
int64_t helper_floor_l_s(float f) { return trunc_to_i64(floorf(f)); }
int64_t helper_floor_l_d(double d) { return trunc_to_i64(floor(d)); }
float helper_sqrtf(float f) { return sqrtf(f); }
double helper_sqrt(double d) { return sqrt(d); }
int64_t helper_cop1_cs_read() { return static_cast<int32_t>(zephro::get_rounding_mode_bits()); }
void helper_cop1_cs_write(uint32_t value) { zephro::set_rounding_mode_bits(value & 3); }
void helper_no_syscall_handler(uint32_t vram) {
    std::fprintf(stderr, "Encountered syscall at original vram 0x%08X with no handler\n", vram);
    std::fflush(stderr);
    std::_Exit(1);
}

const void* rounding_helper(U kind) {
    switch (kind) {
    case U::CvtWFromS: return reinterpret_cast<const void*>(&helper_cvt_w_s);
    case U::CvtWFromD: return reinterpret_cast<const void*>(&helper_cvt_w_d);
    case U::CvtLFromS: return reinterpret_cast<const void*>(&helper_cvt_l_s);
    case U::CvtLFromD: return reinterpret_cast<const void*>(&helper_cvt_l_d);
    case U::RoundWFromS: return reinterpret_cast<const void*>(&helper_round_w_s);
    case U::RoundWFromD: return reinterpret_cast<const void*>(&helper_round_w_d);
    case U::RoundLFromS: return reinterpret_cast<const void*>(&helper_round_l_s);
    case U::RoundLFromD: return reinterpret_cast<const void*>(&helper_round_l_d);
    case U::CeilWFromS: return reinterpret_cast<const void*>(&helper_ceil_w_s);
    case U::CeilWFromD: return reinterpret_cast<const void*>(&helper_ceil_w_d);
    case U::CeilLFromS: return reinterpret_cast<const void*>(&helper_ceil_l_s);
    case U::CeilLFromD: return reinterpret_cast<const void*>(&helper_ceil_l_d);
    case U::FloorWFromS: return reinterpret_cast<const void*>(&helper_floor_w_s);
    case U::FloorWFromD: return reinterpret_cast<const void*>(&helper_floor_w_d);
    case U::FloorLFromS: return reinterpret_cast<const void*>(&helper_floor_l_s);
    case U::FloorLFromD: return reinterpret_cast<const void*>(&helper_floor_l_d);
    default: return nullptr;
    }
}

bool is_double_input(U kind) {
    switch (kind) {
    case U::CvtWFromD:
    case U::CvtLFromD:
    case U::RoundWFromD:
    case U::RoundLFromD:
    case U::CeilWFromD:
    case U::CeilLFromD:
    case U::FloorWFromD:
    case U::FloorLFromD:
        return true;
    default:
        return false;
    }
}

bool is_word_operand(O k) { return k >= O::FdWord && k <= O::FtWord; }
bool is_alt_word(O k) { return k >= O::FdAltWord && k <= O::FtAltWord; }
bool is_gpr(O k) { return k == O::Rd || k == O::Rs || k == O::Rt; }

// The FPR number a float operand names, 0 for other kinds.
uint32_t fpr_of(O k, const InstructionContext& c) {
    if (is_fpr_operand(k)) {
        switch ((static_cast<uint32_t>(k) - 3) % 3) {
        case 0: return c.fd;
        case 1: return c.fs;
        default: return c.ft;
        }
    }
    return 0;
}
// The register number an operand names (GPR or FPR), 0 for other kinds.
inline uint32_t reg_of(O k, const InstructionContext& c) {
    switch (k) {
    case O::Rd: return c.rd;
    case O::Rs: return c.rs;
    case O::Rt: return c.rt;
    default: return fpr_of(k, c);
    }
}

// A lowered operand: a constant, a memory location or a callee-saved register.
struct Operand {
    enum class Kind { None, Const, Mem, Reg } kind = Kind::None;
    int64_t value = 0;
    x86::Mem mem;
    x86::Gp reg;
    bool word = false;  // a 4-byte memory location
};

}  // namespace

namespace {

// A label of the function being generated.
struct NamedLabel {
    Label label;
    bool bound = false;
    bool used = false;
};

// The translator's label names as numbers: an address label ("L_" and eight hex digits) is its
// address, "skip_N" and "after_N" lie above 2^32; any other name is numbered on first sight.
class LabelKeys {
public:
    uint64_t key(const std::string& name) {
        if (name.size() == 10 && name[0] == 'L' && name[1] == '_') {
            uint64_t value = 0;
            bool hex = true;
            for (size_t i = 2; i < 10 && hex; i++) {
                const char c = name[i];
                const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                hex = digit >= 0;
                value = value << 4 | static_cast<uint64_t>(digit);
            }
            if (hex) {
                return value;
            }
        }
        if (const uint64_t n = numbered(name, "skip_"); n != kNone) {
            return 1ull << 32 | n;
        }
        if (const uint64_t n = numbered(name, "after_"); n != kNone) {
            return 2ull << 32 | n;
        }
        auto [it, inserted] = others_.try_emplace(name, 3ull << 32 | others_.size());
        return it->second;
    }
    static bool is_address(uint64_t key) { return key < (1ull << 32); }

private:
    static constexpr uint64_t kNone = ~0ull;
    // N of a name made of `prefix` and up to nine decimal digits, or kNone.
    static uint64_t numbered(const std::string& name, std::string_view prefix) {
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || !name.starts_with(prefix)) {
            return kNone;
        }
        uint64_t n = 0;
        for (size_t i = prefix.size(); i < name.size(); i++) {
            if (name[i] < '0' || name[i] > '9') {
                return kNone;
            }
            n = n * 10 + static_cast<uint64_t>(name[i] - '0');
        }
        return n;
    }
    std::unordered_map<std::string, uint64_t> others_;
};

// The function's labels by key: open addressing over a table that keeps its memory from one
// function to the next.
class LabelTable {
public:
    // The label of `key`, made (with a new assembler label) if it is not there yet.
    NamedLabel& get(uint64_t key, Emitter& emitter) {
        if (2 * (labels_.size() + 1) > slots_.size()) {
            grow();
        }
        size_t i = slot_of(key);
        if (slots_[i].index == kFree) {
            slots_[i] = {key, static_cast<uint32_t>(labels_.size())};
            used_.push_back(i);
            labels_.push_back({key, NamedLabel{emitter.new_label(), false, false}});
        }
        return labels_[slots_[i].index].second;
    }
    const NamedLabel* find(uint64_t key) const {
        if (slots_.empty()) {
            return nullptr;
        }
        const size_t i = slot_of(key);
        return slots_[i].index == kFree ? nullptr : &labels_[slots_[i].index].second;
    }
    const std::vector<std::pair<uint64_t, NamedLabel>>& all() const { return labels_; }
    void clear() {
        for (size_t i : used_) {
            slots_[i].index = kFree;
        }
        used_.clear();
        labels_.clear();
    }

private:
    static constexpr uint32_t kFree = UINT32_MAX;
    struct Slot {
        uint64_t key = 0;
        uint32_t index = kFree;
    };
    size_t slot_of(uint64_t key) const {
        const size_t mask = slots_.size() - 1;
        size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (slots_[i].index != kFree && slots_[i].key != key) {
            i = (i + 1) & mask;
        }
        return i;
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, 2 * old.size()), Slot{});
        used_.clear();
        for (uint32_t index = 0; index < labels_.size(); index++) {
            const size_t i = slot_of(labels_[index].first);
            slots_[i] = {labels_[index].first, index};
            used_.push_back(i);
        }
    }
    std::vector<Slot> slots_;
    std::vector<size_t> used_;
    std::vector<std::pair<uint64_t, NamedLabel>> labels_;
};

}  // namespace

struct LiveGenerator::State {
    explicit State(const LiveGeneratorInputs& generator_inputs) : inputs(generator_inputs) {}

    LiveGeneratorInputs inputs;
    bool errored = false;
    Emitter emitter;
    std::string function_name;
    LabelKeys label_keys;
    LabelTable labels;
    std::vector<Label> entry_labels;
    std::vector<bool> started;
    std::vector<std::pair<size_t, Label>> local_calls;  // (callee, call site) for the record
    struct PendingSwitch {
        std::vector<uint64_t> entry_keys;
        std::unique_ptr<uintptr_t[]> table;
    };
    std::vector<PendingSwitch> function_switches;
    struct FinishedSwitch {
        std::vector<Label> entries;
        std::unique_ptr<uintptr_t[]> table;
    };
    std::vector<FinishedSwitch> switches;
    std::vector<std::pair<uint64_t, size_t>> reference_calls;  // key, rewritable handle
    std::unordered_multimap<uint64_t, size_t> import_calls;
    struct RangeCheck {
        uint32_t jump_vram;
        uint32_t table_vram;
        Label target;
        std::string function_name;
    };
    std::vector<RangeCheck> range_checks;
    bool block_open = false;
    Label block_end;
    // A conditional branch whose delay-slot instruction writes neither compared register runs
    // that instruction first and compares after it: the taken path then jumps straight to its
    // label, and the fall-through path skips the instruction's own copy that follows the block.
    // Deferred: the compare waits for the delay slot; InSlot: the delay slot is being emitted;
    // Jumped: the goto became the compare's jump; Open: the compare jumps over the block;
    // Closed: the block is closed and the copy comes next; Skipping: the copy emits nothing;
    // CopyAhead/CopyRuns: a label sits before the copy, so the fall-through path jumps over it
    // to `skip` (bound after the copy).
    enum class Delay { None, Deferred, InSlot, Jumped, Open, Closed, Skipping, CopyAhead, CopyRuns };
    struct PendingBranch {
        BranchOperation op;
        InstructionContext c;
        uint32_t slot_vram;
        std::array<uint32_t, 2> compared;
        Label skip;
    };
    PendingBranch branch{};
    Delay delay = Delay::None;
    // The code of the last lui of a constant, while nothing else has followed it: an ori or
    // addiu of the same register right after it replaces that code with the whole constant.
    struct Upper {
        bool valid = false;
        uint32_t reg = 0;
        int64_t value = 0;
        uint32_t next_vram = 0;
        size_t start = 0, end = 0;  // assembler offsets of its code
    } upper;
    // The register a relocated lui (not in a delay slot) wrote the high half of an address to,
    // while it keeps it: a low half of the same address based on that register is the whole
    // address, taken from the section table without reading the register. Forgotten at labels,
    // jumps and calls, and after an instruction that writes the register.
    struct RelocatedUpper {
        bool valid = false;
        bool expires = false;  // the instruction being emitted writes the register
        uint32_t reg = 0;
        bool tag_as_reference = false;
        uint32_t section = 0, offset = 0, symbol = 0;
        uint32_t next_vram = 0;
        size_t start = 0, end = 0;  // assembler offsets of the lui's code
    } relocated_upper;
    bool last_control = false;     // the last instruction noted was a branch or jump
    bool follows_control = false;  // the instruction being emitted follows one (a delay slot)
    // The last instruction's 32-bit result, while nothing else (code or label) has followed it,
    // for the next instruction of the same register: `extension` is the offset of the movsxd that
    // ends its code (a held register extended in place), which an instruction that reads only the
    // low word and overwrites the register drops; `bound` is the largest value the result can be.
    struct Result32 {
        uint32_t reg = 0;
        uint32_t next_vram = 0;
        size_t end = 0, binds = 0;
        std::optional<size_t> extension;
        uint64_t bound = UINT64_MAX;
        // A left shift by 1 to 3 of a held register: where its code starts, the shifted guest
        // register and the amount (a sum that overwrites the result scales the register itself).
        struct Shift {
            size_t start;
            uint32_t source;
            uint8_t amount;
            uint64_t bound;  // the largest value the shifted register can hold
        };
        std::optional<Shift> shift;
        // A sum of a register and a shifted one, computed by one 32-bit address computation
        // from `start` and sign-extended: a load that overwrites the sum's register may take
        // it as a 64-bit address computation instead.
        struct ScaledSum {
            size_t start;
            uint32_t base;   // the guest register added
            uint32_t index;  // the guest register shifted
            uint8_t amount;
            uint64_t bound;  // the largest value the shifted register can hold
        };
        std::optional<ScaledSum> scaled;
    };
    std::optional<Result32> result;
    bool finished = false;
    // The function started and not yet ended, if any.
    bool function_open = false;
    size_t open_function = 0;
    // One slot per import whose address the code takes, filled when imports are bound.
    std::unordered_map<uint64_t, std::unique_ptr<int32_t>> import_addresses;
    std::string last_comment;  // the instruction being translated, when given as a comment
    std::optional<mipsdecode::Instruction> instruction;  // or as the instruction itself
    std::string reason;        // why the error flag was first set
    GprMap gprs;               // the GPRs held in host registers where code is being emitted
    // Innermost loops hold registers of their own: code moving between the function's map and a
    // loop's (by falling into or out of the loop, or by a jump) moves the registers that differ
    // between the two. Jumps between maps go through a stub, placed after the function, that
    // moves them and jumps on.
    struct Region {
        uint32_t start = 0, end = 0;
        GprMap map;
        // Held registers whose host register may carry an unextended upper half here (only
        // the low word is the guest's; see LoopUse::narrow).
        uint32_t narrow = 0;
        // Held registers that hold sign-extended words throughout (see LoopUse::words).
        uint32_t words = 0;
    };
    GprMap function_gprs;
    std::vector<Region> regions;
    std::vector<uint32_t> pointer_steps;  // see RegisterUse::pointer_steps
    // Float registers whose value the last float sums and products left in host registers too
    // (their slots were written as well): per FPR the xmm register or -1, and whether it holds the
    // whole double or only the single in its low word. Good while no label is bound, no call is
    // made and no other coprocessor instruction runs (see note_instruction).
    struct FloatCache {
        std::array<int8_t, 32> xmm;
        std::array<bool, 32> dbl;
        std::array<int8_t, 16> owner;  // per xmm register: the FPR it holds, or -1
        size_t binds = 0, calls = 0;
        uint32_t next = 0;  // round robin over kFirstCachedXmm..15
    } fcache;
    static constexpr int kFirstCachedXmm = 3;  // xmm0..2 are the emitter's float temporaries
    void clear_float_cache() {
        fcache.xmm.fill(-1);
        fcache.owner.fill(-1);
        fcache.binds = emitter.binds();
        fcache.calls = emitter.calls();
    }
    // Forgets the cached floats once a label was bound or a call emitted since they were kept.
    void refresh_float_cache() {
        if (fcache.binds != emitter.binds() || fcache.calls != emitter.calls()) {
            clear_float_cache();
        }
    }
    // The xmm register holding FPR `fpr` for a read of a double (`dbl`) or a single, if any.
    int cached_float(uint32_t fpr, bool dbl) {
        refresh_float_cache();
        const int x = fcache.xmm[fpr];
        return x >= 0 && (fcache.dbl[fpr] || !dbl) ? x : -1;
    }
    // FR0 was just stored to FPR `fpr`: kept in an xmm register too.
    void cache_float(uint32_t fpr, bool dbl) {
        refresh_float_cache();
        int x = fcache.xmm[fpr];
        if (x < 0) {
            x = kFirstCachedXmm + static_cast<int>(fcache.next++ % (16 - kFirstCachedXmm));
            if (fcache.owner[x] >= 0) {
                fcache.xmm[static_cast<size_t>(fcache.owner[x])] = -1;
            }
        }
        a().movaps(x86::xmm(static_cast<uint32_t>(x)), FR0);
        fcache.xmm[fpr] = static_cast<int8_t>(x);
        fcache.dbl[fpr] = dbl;
        fcache.owner[x] = static_cast<int8_t>(fpr);
    }
    // The open function's frame: where its code starts and where the frame set-up ends, the
    // calls emitted before it, and whether it has the frame of a function that calls nothing.
    size_t frame_start = 0, frame_end = 0, calls_at_start = 0;
    bool leaf = false;
    // A 32-bit multiply's code end: while nothing else has followed it, R0 holds LO and R1 HI
    // (both as they were stored), for an mflo or mfhi right after it. `stores`: where its
    // stores of HI and LO into the frame start, while they end its code.
    struct Product {
        size_t end = SIZE_MAX, binds = 0, stores = SIZE_MAX;
    } product;
    bool products_read_at_multiply = false;  // of the function (see RegisterUse)
    bool product_held() { return product.end == a().offset() && product.binds == emitter.binds(); }
    bool pointer_step = false;            // the current instruction is one
    int region = -1;  // where code is being emitted: a loop, or -1 (the function's map)
    struct RegionCache {  // the addresses [low, high) lie in `region` (none at first)
        uint32_t low = 0, high = 0;
        int region = -1;
    } region_cache;
    struct RegionStub {
        Label stub, target;
        int from = -1, to = -1;
    };
    std::vector<RegionStub> region_stubs;

    zjit::FastAssembler& a() { return emitter.a(); }
    void note_result(uint32_t reg, std::optional<size_t> extension, uint64_t bound) {
        if (instruction) {
            result = Result32{reg, instruction->vram() + 4, a().offset(), emitter.binds(), extension, bound};
        }
    }
    // The last result, when it is GPR `reg`'s and this instruction's code comes straight after it.
    const Result32* result_of(uint32_t reg) {
        if (!result || !instruction || result->reg != reg || instruction->vram() != result->next_vram ||
            a().offset() != result->end || emitter.binds() != result->binds) {
            return nullptr;
        }
        return &*result;
    }
    // The next instruction writes `reg` from low words only: a sign extension left pending for it
    // is dropped (the code is rewound over it).
    void drop_extension(uint32_t reg) {
        const Result32* r = result_of(reg);
        if (r != nullptr && r->extension) {
            a().setOffset(*r->extension);
        }
        result.reset();
    }
    // A held register's low word sign-extended in place, left for the next instruction to drop.
    void extend_in_place(uint32_t reg, const x86::Gp& host) {
        const size_t start = a().offset();
        a().movsxd(host, host.r32());
        note_result(reg, start, UINT64_MAX);
    }
    std::string current_instruction() const {
        return instruction ? instruction_comment(*instruction) : last_comment;
    }
    // Before a host call: the cached GPRs into the GuestContext (only those in caller-saved
    // registers when the callee neither reads nor writes guest registers).
    void write_back(bool caller_saved_only = false) {
        moves(caller_saved_only ? 1 : 0, [&] {
            extend_narrow(narrow_mask(), gprs);
            for (uint32_t r : gprs.cached) {
                if ((gprs.written >> r & 1) != 0 && (!caller_saved_only || caller_saved(gprs.host(r)))) {
                    a().mov(gpr_mem(r), gprs.host(r));
                }
            }
        });
    }
    // After a host call: the cached GPRs from the GuestContext again.
    void reload(bool caller_saved_only = false) {
        moves(caller_saved_only ? 3 : 2, [&] {
            for (uint32_t r : gprs.cached) {
                if (!caller_saved_only || caller_saved(gprs.host(r))) {
                    a().mov(gprs.host(r), gpr_mem(r));
                }
            }
        });
    }
    // The write-backs and reloads depend only on the map and its narrow registers, and come
    // at every call and return: each kind is encoded once per map and copied after that.
    struct MovesKey {
        std::array<int8_t, 32> slot{};
        std::array<uint32_t, kGprPoolSize> cached{};
        uint32_t count = 0, written = 0, narrow = 0;
        bool operator==(const MovesKey&) const = default;
    };
    struct Moves {
        bool valid = false;
        MovesKey key;
        std::vector<uint8_t> bytes;
    };
    std::array<Moves, 4> cached_moves;  // write-backs, of caller-saved only, reloads, of caller-saved only
    template <typename Emit>
    void moves(size_t kind, Emit&& emit) {
        MovesKey key;
        key.slot = gprs.slot;
        std::copy(gprs.cached.begin(), gprs.cached.end(), key.cached.begin());
        key.count = static_cast<uint32_t>(gprs.cached.size());
        key.written = gprs.written;
        key.narrow = narrow_mask();
        Moves& m = cached_moves[kind];
        if (m.valid && m.key == key) {
            if (!m.bytes.empty()) {
                a().embed(m.bytes.data(), m.bytes.size());
            }
            return;
        }
        const size_t start = a().offset();
        emit();
        m.valid = true;
        m.key = key;
        m.bytes.assign(a().bufferData() + start, a().bufferData() + a().offset());
    }

    const GprMap& map_of(int r) const { return r < 0 ? function_gprs : regions[static_cast<size_t>(r)].map; }
    uint32_t narrow_mask() const { return region < 0 ? 0 : regions[static_cast<size_t>(region)].narrow; }
    // Registers whose guest value is a sign-extended word wherever a branch compares them: the
    // narrow ones (written before any compare) and the loop's words.
    uint32_t word_mask() const {
        return region < 0 ? 0 : regions[static_cast<size_t>(region)].narrow | regions[static_cast<size_t>(region)].words;
    }
    bool is_narrow(uint32_t reg) const { return reg < 32 && (narrow_mask() >> reg & 1) != 0; }
    // The narrow registers whose upper half may be unextended where code is being emitted (all
    // of them where paths join), and those the current instruction writes whole (they leave the
    // set once its code is done).
    uint32_t dirty = 0;
    uint32_t written_whole = 0;
    bool is_dirty(uint32_t reg) const { return reg < 32 && (dirty >> reg & 1) != 0; }
    // A narrow register's sum left unextended by the current instruction.
    void leave_unextended(uint32_t reg) {
        dirty |= 1u << reg;
        written_whole &= ~(1u << reg);
    }
    // Paths join here: any narrow register may be unextended.
    void join() {
        dirty = narrow_mask();
        written_whole = 0;
    }
    // Sign-extends the held registers of `mask` in place.
    void extend_narrow(uint32_t mask, const GprMap& map) {
        for (uint32_t r : map.cached) {
            if ((mask >> r & 1) != 0) {
                a().movsxd(map.host(r), map.host(r).r32());
            }
        }
    }
    // A held register's host register for a read of its whole value: a narrow one sign-extended
    // into `scratch`.
    x86::Gp full_value(uint32_t reg, const x86::Gp& host, const x86::Gp& scratch) {
        if (!is_dirty(reg)) {
            return host;
        }
        a().movsxd(scratch, host.r32());
        return scratch;
    }
    // The region of an address (the last answer's address range is kept: instructions come in
    // address order).
    int region_at(uint32_t vram) {
        if (vram >= region_cache.low && vram < region_cache.high) {
            return region_cache.region;
        }
        // The regions are in address order and do not overlap.
        auto it = std::upper_bound(regions.begin(), regions.end(), vram,
                                   [](uint32_t v, const Region& r) { return v < r.start; });
        const uint32_t high = it == regions.end() ? UINT32_MAX : it->start;
        if (it != regions.begin() && vram < std::prev(it)->end) {
            region_cache = {std::prev(it)->start, std::prev(it)->end, static_cast<int>(std::prev(it) - regions.begin())};
        } else {
            region_cache = {it == regions.begin() ? 0 : std::prev(it)->end, high, -1};
        }
        return region_cache.region;
    }
    // The region of a label: an address label's by its address, any other label is local.
    int region_of_label(uint64_t key) {
        if (regions.empty() || !LabelKeys::is_address(key)) {
            return region;
        }
        return region_at(static_cast<uint32_t>(key));
    }
    // Stores the registers `from` holds that `to` does not hold in the same host register,
    // then loads those `to` holds that `from` did not.
    void move_registers(const GprMap& from, const GprMap& to) {
        for (uint32_t r : from.cached) {
            if (to.slot[r] != from.slot[r] && (from.stored_on_leave >> r & 1) != 0) {
                a().mov(gpr_mem(r), from.host(r));
            }
        }
        for (uint32_t r : to.cached) {
            if (from.slot[r] != to.slot[r]) {
                a().mov(to.host(r), gpr_mem(r));
            }
        }
    }
    // The code that moves from one region's map to another's (through the function's).
    void region_moves(int from, int to) {
        if (from == to) {
            return;
        }
        if (from >= 0) {
            extend_narrow(regions[static_cast<size_t>(from)].narrow, map_of(from));
            move_registers(map_of(from), function_gprs);
        }
        if (to >= 0) {
            move_registers(function_gprs, map_of(to));
        }
    }
    // Code from here on runs in region `to` (the fall-through path moves its registers).
    void enter_region(int to) {
        if (to == region) {
            return;
        }
        region_moves(region, to);
        region = to;
        gprs = map_of(to);
        upper.valid = false;
        result.reset();
        join();
    }
    // The label to jump to for `target` in region `to` from the current region: the target
    // itself, or a stub that moves the registers first.
    Label jump_label(Label target, int to) {
        if (to == region) {
            return target;
        }
        RegionStub& stub = region_stubs.emplace_back();
        stub.stub = emitter.new_label();
        stub.target = target;
        stub.from = region;
        stub.to = to;
        return stub.stub;
    }

    // Sets the error flag; the first reason stays (by default: the instruction being translated).
    void fault(const std::string& why = {});
    bool relocation_target(const InstructionContext& c, uint32_t host_register_id);
    // Conditional branches whose delay slot runs ahead of the compare (see Delay).
    void open_branch_block();
    void settle_delay_slot();
    bool fold_upper(const BinaryOperation& op, const InstructionContext& c);
    // A low half of the address whose high half a relocated lui left in its base register.
    bool completes_relocated_upper(const InstructionContext& c);
    void drop_relocated_upper(uint32_t overwritten);
    int32_t relocated_base(const InstructionContext& c, uint32_t host_register_id);
    void binary_code(const BinaryOperation& op, const InstructionContext& c);
    // False while an instruction's operations are to emit nothing (the delay slot's copy).
    bool operation_emits();
};

LiveGenerator::LiveGenerator(size_t function_count, const LiveGeneratorInputs& inputs) : state_(std::make_unique<State>(inputs)) {
    state_->entry_labels.reserve(function_count);
    for (size_t i = 0; i < function_count; i++) {
        state_->entry_labels.push_back(state_->emitter.new_label());
    }
    state_->started.assign(function_count, false);
}

LiveGenerator::~LiveGenerator() = default;

void LiveGenerator::State::fault(const std::string& why) {
    if (!errored && reason.empty()) {
        reason = why.empty() ? "Cannot generate code for " + current_instruction() : why;
    }
    errored = true;
}

bool LiveGenerator::error() const {
    return state_->errored;
}

const std::string& LiveGenerator::error_reason() const { return state_->reason; }

namespace {

// Guest memory base (S0 - 0x80000000) into a register.
void guest_base_into(zjit::FastAssembler& a, const x86::Gp& reg) { a.lea(reg, x86::ptr(S0, INT32_MIN)); }

void set_call_args(zjit::FastAssembler& a) {
    guest_base_into(a, Arg0);
    a.mov(Arg1, S1);
}

// dst <- a jump's target register (64 bits): GPR 0, a GPR, or the held target.
void read_jump_register(zjit::FastAssembler& a, const GprMap& m, const x86::Gp& dst, int reg) {
    if (reg == HeldJumpTarget) {
        a.mov(dst, held_target_mem());
    } else {
        read_gpr(a, m, dst, static_cast<uint32_t>(reg));
    }
}

}  // namespace

// ---- Operands ---------------------------------------------------------------------------------

namespace {

Operand constant(int64_t value) {
    Operand o;
    o.kind = Operand::Kind::Const;
    o.value = value;
    return o;
}
Operand in_register(const x86::Gp& reg) {
    Operand o;
    o.kind = Operand::Kind::Reg;
    o.reg = reg;
    return o;
}

// Lowers an operand. `temp` holds the odd-single view pointer for word operands of odd
// registers. False: the operand cannot be lowered.
bool lower(zjit::FastAssembler& a, const GprMap& gprs, O kind, const InstructionContext& c, const x86::Gp& temp,
           Operand& out) {
    // Only the fields every kind reads: the register and memory operand are set by their kinds.
    out.kind = Operand::Kind::None;
    out.value = 0;
    out.word = false;
    switch (kind) {
    case O::Rd:
    case O::Rs:
    case O::Rt: {
        const uint32_t r = kind == O::Rd ? c.rd : kind == O::Rs ? c.rs : c.rt;
        if (r == 0) {
            out.kind = Operand::Kind::Const;
        } else if (gprs.has(r)) {
            out = in_register(gprs.host(r));
        } else {
            out.kind = Operand::Kind::Mem;
            out.mem = gpr_mem(r);
        }
        return true;
    }
    case O::FdWord:
    case O::FsWord:
    case O::FtWord: {
        uint32_t r = reg_of(kind, c);
        out.kind = Operand::Kind::Mem;
        out.word = true;
        if ((r & 1) == 0) {
            out.mem = x86::dword_ptr(S1, kFprBase + static_cast<int32_t>(8 * r));
        } else {
            a.mov(temp, x86::qword_ptr(S1, kOddViewOffset));
            out.mem = x86::dword_ptr(temp, static_cast<int32_t>(8 * (r - 1)));
        }
        return true;
    }
    case O::ImmUnsigned:
        out = constant(c.imm16);
        return true;
    case O::ImmSigned:
        out = constant(static_cast<int16_t>(c.imm16));
        return true;
    case O::ShiftAmount:
        out = constant(c.sa);
        return true;
    case O::ShiftAmountPlus32:
        out = constant(c.sa + 32);
        return true;
    case O::FpCondition:
        out.kind = Operand::Kind::Mem;
        out.mem = condition_mem();
        return true;
    case O::Hi:
        out.kind = Operand::Kind::Mem;
        out.mem = hi_mem();
        return true;
    case O::Lo:
        out.kind = Operand::Kind::Mem;
        out.mem = lo_mem();
        return true;
    case O::Zero:
        out.kind = Operand::Kind::Const;
        return true;
    default:
        break;
    }
    if (is_fpr_operand(kind) && !is_alt_word(kind)) {
        out.kind = Operand::Kind::Mem;
        out.mem = fpr_mem(reg_of(kind, c));
        return true;
    }
    return false;
}

// reg <- operand (64 bits; a word operand is read as 32 bits, zero-extended).
void load(Emitter& e, const x86::Gp& reg, const Operand& op) {
    auto& a = e.a();
    switch (op.kind) {
    case Operand::Kind::Const: e.mov_const(reg, op.value); break;
    case Operand::Kind::Reg:
        if (reg != op.reg) {
            a.mov(reg, op.reg);
        }
        break;
    case Operand::Kind::Mem:
        if (op.word) {
            a.mov(reg.r32(), op.mem);
        } else {
            a.mov(reg, op.mem);
        }
        break;
    case Operand::Kind::None: break;
    }
}

// operand <- reg (a word operand receives the low 32 bits).
void store(zjit::FastAssembler& a, const Operand& op, const x86::Gp& reg) {
    switch (op.kind) {
    case Operand::Kind::Reg: a.mov(op.reg, reg); break;
    case Operand::Kind::Mem:
        if (op.word) {
            a.mov(op.mem, reg.r32());
        } else {
            a.mov(op.mem, reg);
        }
        break;
    default: break;
    }
}

// The low word of an operand as a 32-bit source: a register, a dword in memory or an immediate.
bool is_reg(const Operand& op) { return op.kind == Operand::Kind::Reg; }
bool is_const(const Operand& op) { return op.kind == Operand::Kind::Const; }
x86::Mem low_word(const Operand& op) {
    x86::Mem m = op.mem;
    m.setSize(4);
    return m;
}
// reg (32 bits) <- the operand's low word.
void load32(zjit::FastAssembler& a, const x86::Gp& reg, const Operand& op) {
    switch (op.kind) {
    case Operand::Kind::Const: a.mov(reg.r32(), static_cast<uint32_t>(op.value)); break;
    case Operand::Kind::Reg: a.mov(reg.r32(), op.reg.r32()); break;
    case Operand::Kind::Mem: a.mov(reg.r32(), low_word(op)); break;
    case Operand::Kind::None: break;
    }
}
// operand <- reg's low word sign-extended (a register operand receives it directly).
void store_sign_extended32(zjit::FastAssembler& a, const Operand& out, const x86::Gp& reg) {
    if (is_reg(out)) {
        a.movsxd(out.reg, reg.r32());
    } else {
        a.movsxd(reg, reg.r32());
        store(a, out, reg);
    }
}

}  // namespace

// ---- Unaligned accesses ---------------------------------------------------------------------------

namespace {

// R0 holds a guest address. R1 <- the bit shift of the unaligned part (counted from the other
// end for the right forms), R0 <- the aligned address, `old` <- the aligned value there (4 bytes
// sign-extended, or 8 bytes with their halves swapped). `old` may be R0.
void unaligned_setup(zjit::FastAssembler& a, bool wide, bool left, const x86::Gp& old) {
    const int n = wide ? 8 : 4;
    a.mov(R1, R0);
    a.and_(R1, n - 1);
    a.and_(R0, -n);
    if (wide) {
        a.mov(old, x86::qword_ptr(S0, R0));
        a.rol(old, 32);
    } else {
        a.movsxd(old, x86::dword_ptr(S0, R0));
    }
    if (!left) {
        a.neg(R1);
        a.add(R1, n - 1);
    }
    a.shl(R1, 3);
}

}  // namespace

// ---- Relocations --------------------------------------------------------------------------------

namespace {

// reg <- table entry (+ offset), sign-extended.
void relocated_address(Emitter& e, const int32_t* table, uint32_t section, uint32_t offset, const x86::Gp& reg) {
    auto& a = e.a();
    a.mov(T1, reinterpret_cast<uint64_t>(table + section));
    a.movsxd(reg, x86::dword_ptr(T1));
    if (offset != 0 && offset <= 0x7FFFFFFFu) {
        a.add(reg, static_cast<int32_t>(offset));
    } else if (offset != 0) {
        e.mov_const(T1, offset);
        a.add(reg, T1);
    }
}

}  // namespace

namespace {

// FR0 <- operand 1, FT0 <- operand 2 (single or double); false when either is not a register slot.
bool load_float_pair(zjit::FastAssembler& a, bool dbl, const Operand& in1, const Operand& in2) {
    if (in1.kind != Operand::Kind::Mem || in2.kind != Operand::Kind::Mem) {
        return false;
    }
    if (dbl) {
        a.movsd(FR0, in1.mem);
        a.movsd(FT0, in2.mem);
    } else {
        a.movss(FR0, in1.mem);
        a.movss(FT0, in2.mem);
    }
    return true;
}

}  // namespace

// The address that a high- or low-half relocation names, into `reg`: the load address of a
// section (from the reference or the local table) plus the offset, or the address of an import
// from its slot. False (error flag set) for a target that has no address.
bool LiveGenerator::State::relocation_target(const InstructionContext& c, uint32_t host_register_id) {
    Emitter& e = emitter;
    const x86::Gp reg = x86::gpq(host_register_id);
    if (c.reloc_section_index == SectionImport) {
        auto& slot = import_addresses[c.reloc_symbol_index];
        if (!slot) {
            slot = std::make_unique<int32_t>(0);
        }
        relocated_address(e, slot.get(), 0, 0, reg);
        return true;
    }
    if (c.reloc_section_index >= SectionEvent) {
        fault("Cannot take the address of an event (" + current_instruction() + ")");
        return false;
    }
    const int32_t* table = c.reloc_tag_as_reference ? inputs.reference_section_addresses : inputs.local_section_addresses;
    relocated_address(e, table, c.reloc_section_index, c.reloc_target_section_offset, reg);
    return true;
}

// The low half `c` of the address whose high half the last relocated lui left in its base
// register: base plus low half is that address, whatever the register's host copy holds.
bool LiveGenerator::State::completes_relocated_upper(const InstructionContext& c) {
    const State::RelocatedUpper& ru = relocated_upper;
    return ru.valid && c.reloc_type == RelocMipsLo16 && c.rs == ru.reg &&
           c.reloc_tag_as_reference == ru.tag_as_reference && c.reloc_section_index == ru.section &&
           c.reloc_target_section_offset == ru.offset && c.reloc_symbol_index == ru.symbol &&
           (c.reloc_section_index == SectionImport ||
            (c.reloc_section_index < SectionEvent && c.reloc_target_section_offset <= 0x7FFFFFFFu));
}

// The instruction overwrites the register the lui right before it wrote: the lui's code goes.
void LiveGenerator::State::drop_relocated_upper(uint32_t overwritten) {
    const State::RelocatedUpper& ru = relocated_upper;
    if (overwritten == ru.reg && instruction && instruction->vram() == ru.next_vram && a().offset() == ru.end) {
        a().setOffset(ru.start);
    }
}

// reg <- the load address of the section (or the import's address) that `c` names; returns the
// offset to add (the same sum the two halves give).
int32_t LiveGenerator::State::relocated_base(const InstructionContext& c, uint32_t host_register_id) {
    InstructionContext base = c;
    base.reloc_target_section_offset = 0;
    relocation_target(base, host_register_id);
    return c.reloc_section_index == SectionImport ? 0 : static_cast<int32_t>(c.reloc_target_section_offset);
}

// ---- Binary operations ----------------------------------------------------------------------------

namespace {

// operand (a GPR) <- a constant.
void put_constant(Emitter& e, const Operand& out, int64_t value) {
    if (is_reg(out)) {
        e.mov_const(out.reg, value);
    } else if (value == static_cast<int32_t>(value)) {
        e.a().mov(out.mem, asmjit::imm(value));  // sign-extended 32-bit immediate
    } else {
        e.mov_const(R0, value);
        store(e.a(), out, R0);
    }
}

}  // namespace

// An ori or addiu that completes the constant of the lui just before it into the same register:
// the lui's code is replaced by the whole constant. False: the instruction is emitted as usual.
bool LiveGenerator::State::fold_upper(const BinaryOperation& op, const InstructionContext& c) {
    State::Upper& u = upper;
    if (!u.valid) {
        return false;
    }
    u.valid = false;
    auto& a = emitter.a();
    const bool is_or = op.operation == B::Or && op.operands[1] == O::ImmUnsigned;
    const bool is_add = op.operation == B::Add32 && op.operands[1] == O::ImmSigned;
    if (!(is_or || is_add) || !instruction || instruction->vram() != u.next_vram || c.reloc_type != 0 ||
        op.operands[0] != O::Rs || c.rs != u.reg || !is_gpr(op.output) || reg_of(op.output, c) != u.reg || a.offset() != u.end) {
        return false;
    }
    Operand out;
    if (!lower(a, gprs, op.output, c, R1, out)) {
        return false;
    }
    const int64_t value = is_or ? (u.value | c.imm16)
                                : static_cast<int32_t>(static_cast<uint32_t>(u.value) +
                                                       static_cast<uint32_t>(static_cast<int16_t>(c.imm16)));
    a.setOffset(u.start);
    put_constant(emitter, out, value);
    return true;
}

void LiveGenerator::emit_binary_op(const BinaryOperation& op, const InstructionContext& c) {
    State& s = *state_;
    const size_t start = s.a().offset();
    state_->binary_code(op, c);
    // An andi's result is at most its mask (a shift of it may need no sign extension).
    if (op.operation == B::And && op.operands[1] == O::ImmUnsigned && is_gpr(op.output) && c.reloc_type == 0 &&
        !state_->errored && s.a().offset() != start) {
        s.note_result(reg_of(op.output, c), std::nullopt, c.imm16);
    }
}

void LiveGenerator::State::binary_code(const BinaryOperation& op, const InstructionContext& c) {
    if (!operation_emits() || fold_upper(op, c)) {
        return;
    }
    Emitter& e = emitter;
    auto& a = e.a();
    if (is_gpr(op.output) && reg_of(op.output, c) == 0) {
        return;
    }
    // A sum or load at the low half of a relocated lui's address takes the whole address.
    bool fused = false;
    switch (op.operation) {
    case B::Add32:
    case B::LD:
    case B::LW:
    case B::LWU:
    case B::LH:
    case B::LHU:
    case B::LB:
    case B::LBU:
        fused = op.operands[0] == O::Rs && op.operands[1] == O::ImmSigned && completes_relocated_upper(c);
        break;
    default:
        break;
    }
    if (fused && is_gpr(op.output)) {
        drop_relocated_upper(reg_of(op.output, c));
    }
    if (is_word_operand(op.operands[0]) || is_word_operand(op.operands[1]) ||
        (is_word_operand(op.output) && op.operation != B::LW)) {
        fault();
        return;
    }
    Operand out, in1, in2;
    const GprMap& g = gprs;
    if (!lower(a, g, op.output, c, R1, out) || !lower(a, g, op.operands[0], c, R1, in1) ||
        !lower(a, g, op.operands[1], c, R1, in2)) {
        fault();
        return;
    }
    bool relocated = false;
    if (c.reloc_type != 0) {
        bool kind_ok = op.operation == B::Add32 || op.operation == B::Add64 ||
                       (op.operation >= B::LD && op.operation <= B::LWR);
        if (c.reloc_type != RelocMipsLo16 || in2.kind != Operand::Kind::Const || !kind_ok) {
            fault();
            return;
        }
        relocated = true;
    }
    const U m1 = op.operand_modifiers[0];
    const U m2 = op.operand_modifiers[1];
    if (!(m1 == U::Copy || m1 == U::AsUnsigned32 || m1 == U::AsSigned64 || m1 == U::AsUnsigned64) ||
        !(m2 == U::Copy || m2 == U::AsSigned64 || m2 == U::AsUnsigned64 || m2 == U::Mask5 || m2 == U::Mask6)) {
        fault();
        return;
    }
    if (op.operation == B::Reserved45) {
        fault();
        return;
    }
    if (relocated && c.reloc_section_index >= SectionEvent && c.reloc_section_index != SectionImport) {
        fault("Cannot take the address of an event (" + current_instruction() + ")");
        return;
    }
    // Operand 2 into R1 (the relocated low half when the instruction carries one).
    auto load_operand2 = [&](const x86::Gp& reg) {
        if (relocated) {
            relocation_target(c, reg.id());
            a.movsx(reg, reg.r16());
        } else {
            load(e, reg, in2);
        }
    };
    const bool is_signed = m1 == U::AsSigned64;

    // Operand 2 applied straight from its register, memory slot or immediate (16 bits at most).
    auto apply64 = [&](B kind, const x86::Gp& dst) {
        auto emit = [&](auto&& src) {
            switch (kind) {
            case B::Add64: a.add(dst, src); break;
            case B::Sub64: a.sub(dst, src); break;
            case B::And: a.and_(dst, src); break;
            case B::Xor: a.xor_(dst, src); break;
            default: a.or_(dst, src); break;
            }
        };
        if (is_const(in2)) {
            emit(asmjit::imm(in2.value));
        } else if (is_reg(in2)) {
            emit(in2.reg);
        } else {
            emit(in2.mem);
        }
    };
    auto apply32 = [&](bool add) {
        if (is_const(in2)) {
            add ? a.add(R0.r32(), static_cast<int32_t>(in2.value)) : a.sub(R0.r32(), static_cast<int32_t>(in2.value));
        } else if (is_reg(in2)) {
            add ? a.add(R0.r32(), in2.reg.r32()) : a.sub(R0.r32(), in2.reg.r32());
        } else {
            add ? a.add(R0.r32(), low_word(in2)) : a.sub(R0.r32(), low_word(in2));
        }
    };
    if (fused) {
        in2 = constant(relocated_base(c, R0.id()));
        in1 = in_register(R0);
        relocated = false;
    }
    const bool direct = !relocated && in2.kind != Operand::Kind::None && !in2.word;

    switch (op.operation) {
    case B::Add32:
    case B::Sub32:
        if (op.operation == B::Add32 && direct && is_reg(out) && is_reg(in1) && is_reg(in2)) {
            // A left shift by 1 to 3 just before, into this sum's output, of one operand: one
            // scaled address computation (the shift's code goes).
            const uint32_t target = reg_of(op.output, c);
            const State::Result32* r = result_of(target);
            const uint32_t g1 = reg_of(op.operands[0], c), g2 = reg_of(op.operands[1], c);
            if (r != nullptr && r->shift && (g1 == target) != (g2 == target) && gprs.has(r->shift->source)) {
                const State::Result32::Shift shift = *r->shift;
                const x86::Gp other = g1 == target ? in2.reg : in1.reg;
                a.setOffset(shift.start);
                result.reset();
                a.lea(out.reg.r32(), x86::ptr(other, gprs.host(shift.source), shift.amount));
                if (is_narrow(target)) {
                    result.reset();
                    leave_unextended(target);
                } else {
                    extend_in_place(target, out.reg);
                    if (result) {
                        result->scaled = State::Result32::ScaledSum{shift.start, g1 == target ? g2 : g1, shift.source,
                                                                    shift.amount, shift.bound};
                    }
                }
                return;
            }
        }
        if (op.operation == B::Add32 && direct && !fused && is_reg(out) && is_const(in2) && in2.value == 0 &&
            reg_of(op.output, c) == reg_of(op.operands[0], c)) {
            // x + 0 right after x was extended in place (a jump table's load turned sum): done.
            const State::Result32* r = result_of(reg_of(op.output, c));
            if (r != nullptr && r->extension && !is_narrow(r->reg)) {
                result.reset();
                return;
            }
        }
        // Both direct forms read the operands' low words only.
        if (direct && is_reg(out)) {
            drop_extension(reg_of(op.output, c));
        }
        if (direct && is_const(in1) && is_const(in2)) {
            // GPR 0 and an immediate (li): a constant.
            const uint32_t x = static_cast<uint32_t>(in1.value), y = static_cast<uint32_t>(in2.value);
            result.reset();
            put_constant(e, out, static_cast<int32_t>(op.operation == B::Add32 ? x + y : x - y));
            return;
        }
        if (direct && is_reg(in1) && (is_const(in2) || (is_reg(in2) && op.operation == B::Add32))) {
            // One address computation gives the 32-bit sum.
            const x86::Gp dst = is_reg(out) ? out.reg : R0;
            if (is_const(in2) && pointer_step && !fused && op.operation == B::Add32 &&
                (dirty >> reg_of(op.operands[0], c) & 1) == 0) {
                // A pointer step: the 64-bit sum is the sign-extended word (see RegisterUse).
                a.lea(dst, x86::ptr(in1.reg, static_cast<int32_t>(in2.value)));
                result.reset();
                if (!is_reg(out)) {
                    store(a, out, R0);
                }
                return;
            }
            if (is_const(in2)) {
                const int32_t value = static_cast<int32_t>(op.operation == B::Add32 ? in2.value : -in2.value);
                a.lea(dst.r32(), x86::ptr(in1.reg, value));
            } else {
                a.lea(dst.r32(), x86::ptr(in1.reg, in2.reg));
            }
            if (is_reg(out) && is_narrow(reg_of(op.output, c))) {
                result.reset(); // the upper half stays as the sum left it
                leave_unextended(reg_of(op.output, c));
            } else if (is_reg(out)) {
                extend_in_place(reg_of(op.output, c), out.reg);
            } else {
                store_sign_extended32(a, out, R0);
            }
            return;
        }
        if (direct && is_reg(out) && op.operation == B::Add32 && is_reg(in2) && in2.reg == out.reg &&
            in1.kind == Operand::Kind::Mem && !in1.word) {
            // x = y + x with y in the GuestContext: summed into x's host register itself.
            drop_extension(reg_of(op.output, c));
            a.add(out.reg.r32(), low_word(in1));
            extend_in_place(reg_of(op.output, c), out.reg);
            return;
        }
        if (direct) {
            load32(a, R0, in1);
            apply32(op.operation == B::Add32);
            store_sign_extended32(a, out, R0);
            return;
        }
        load(e, R0, in1);
        load_operand2(R1);
        if (op.operation == B::Add32) {
            a.add(R0.r32(), R1.r32());
        } else {
            a.sub(R0.r32(), R1.r32());
        }
        a.movsxd(R0, R0.r32());
        store(a, out, R0);
        return;
    case B::Add64:
    case B::Sub64:
    case B::And:
    case B::Or:
    case B::Xor:
    case B::Nor:
        if (direct && is_const(in1) && is_const(in2)) {
            // GPR 0 and an immediate (li, move from GPR 0): a constant.
            const uint64_t x = static_cast<uint64_t>(in1.value), y = static_cast<uint64_t>(in2.value);
            uint64_t value;
            switch (op.operation) {
            case B::Add64: value = x + y; break;
            case B::Sub64: value = x - y; break;
            case B::And: value = x & y; break;
            case B::Xor: value = x ^ y; break;
            case B::Or: value = x | y; break;
            default: value = ~(x | y); break;
            }
            put_constant(e, out, static_cast<int64_t>(value));
            return;
        }
        if (direct && is_const(in2) && in2.value == 0 && op.operation != B::And && op.operation != B::Nor) {
            // x + 0, x - 0, x | 0, x ^ 0: a copy (the move idiom).
            if (is_reg(out) && is_reg(in1)) {
                if (out.reg != in1.reg) {
                    a.mov(out.reg, in1.reg);
                }
                return;
            }
            load(e, R0, in1);
            store(a, out, R0);
            return;
        }
        if (direct && op.operation != B::Nor && is_reg(out) && !(is_reg(in2) && in2.reg == out.reg)) {
            // Computed in the output's own host register.
            load(e, out.reg, in1);
            apply64(op.operation, out.reg);
            return;
        }
        if (direct && op.operation != B::Nor && op.operation != B::Sub64 && is_reg(out) && is_reg(in2) &&
            in2.reg == out.reg && !in1.word) {
            // The output is operand 2's register: the commutative operation applies operand 1 to it.
            std::swap(in1, in2);
            apply64(op.operation, out.reg);
            return;
        }
        load(e, R0, in1);
        if (direct) {
            apply64(op.operation == B::Nor ? B::Or : op.operation, R0);
            if (op.operation == B::Nor) {
                a.not_(R0);
            }
            store(a, out, R0);
            return;
        }
        load_operand2(R1);
        switch (op.operation) {
        case B::Add64: a.add(R0, R1); break;
        case B::Sub64: a.sub(R0, R1); break;
        case B::And: a.and_(R0, R1); break;
        case B::Xor: a.xor_(R0, R1); break;
        default: a.or_(R0, R1); break;
        }
        if (op.operation == B::Nor) {
            a.not_(R0);
        }
        store(a, out, R0);
        return;
    case B::AddFloat:
    case B::SubFloat:
    case B::MulFloat:
    case B::DivFloat:
    case B::AddDouble:
    case B::SubDouble:
    case B::MulDouble:
    case B::DivDouble: {
        const bool dbl = op.operation == B::AddDouble || op.operation == B::SubDouble ||
                         op.operation == B::MulDouble || op.operation == B::DivDouble;
        if (out.kind != Operand::Kind::Mem || in1.kind != Operand::Kind::Mem || in2.kind != Operand::Kind::Mem) {
            fault();
            return;
        }
        // Each operand from the host register that still holds it, or straight from its slot.
        const int x1 = cached_float(reg_of(op.operands[0], c), dbl);
        const int x2 = cached_float(reg_of(op.operands[1], c), dbl);
        if (x1 >= 0) {
            a.movaps(FR0, x86::xmm(static_cast<uint32_t>(x1)));
        } else {
            dbl ? a.movsd(FR0, in1.mem) : a.movss(FR0, in1.mem);
        }
        auto apply = [&](const auto& src) {
            switch (op.operation) {
            case B::AddFloat: a.addss(FR0, src); break;
            case B::SubFloat: a.subss(FR0, src); break;
            case B::MulFloat: a.mulss(FR0, src); break;
            case B::DivFloat: a.divss(FR0, src); break;
            case B::AddDouble: a.addsd(FR0, src); break;
            case B::SubDouble: a.subsd(FR0, src); break;
            case B::MulDouble: a.mulsd(FR0, src); break;
            default: a.divsd(FR0, src); break;
            }
        };
        x2 >= 0 ? apply(x86::xmm(static_cast<uint32_t>(x2))) : apply(in2.mem);
        if (dbl) {
            a.movsd(out.mem, FR0);
        } else {
            a.movss(out.mem, FR0);
        }
        cache_float(reg_of(op.output, c), dbl);
        return;
    }
    case B::ShiftLeft32:
    case B::ShiftRightLogical32:
        if (is_const(in2)) {
            const uint32_t amount = static_cast<uint32_t>(in2.value) & 31;
            const bool left = op.operation == B::ShiftLeft32;
            // A left shift of an andi's result that stays below bit 31.
            const State::Result32* source = is_gpr(op.operands[0]) ? result_of(reg_of(op.operands[0], c)) : nullptr;
            const uint64_t source_bound = source != nullptr ? source->bound : UINT64_MAX;  // read before it goes
            const bool small = left && source_bound <= (uint64_t{0x7FFFFFFF} >> amount);
            if (is_reg(out)) {
                drop_extension(reg_of(op.output, c)); // the shift reads the low word only
            }
            const size_t shift_start = a.offset();
            // Notes the shift for a sum that may fold it into its address computation.
            auto note_shift = [&] {
                if (left && amount >= 1 && amount <= 3 && is_reg(out) && is_reg(in1) && !errored) {
                    if (!result || result->end != a.offset()) {
                        note_result(reg_of(op.output, c), std::nullopt, UINT64_MAX);
                    }
                    if (result) {
                        result->shift = State::Result32::Shift{shift_start, reg_of(op.operands[0], c),
                                                               static_cast<uint8_t>(amount), source_bound};
                    }
                }
            };
            if ((!left && amount != 0) || small) {
                // A logical right shift clears bit 31 (as does the small left shift): the 32-bit
                // result, zero-extended as every 32-bit x86 operation does, is already
                // sign-extended.
                const x86::Gp dst = is_reg(out) ? out.reg : R0;
                if (!(is_reg(in1) && in1.reg == dst)) {
                    load32(a, dst, in1);
                }
                left ? a.shl(dst.r32(), amount) : a.shr(dst.r32(), amount);
                if (!is_reg(out)) {
                    store(a, out, R0);
                }
                note_shift();
                return;
            }
            if (is_reg(out)) {
                // In the output's own register.
                if (!(is_reg(in1) && in1.reg == out.reg)) {
                    load32(a, out.reg, in1);
                }
                left ? a.shl(out.reg.r32(), amount) : a.shr(out.reg.r32(), amount);
                extend_in_place(reg_of(op.output, c), out.reg);
                note_shift();
                return;
            }
            load32(a, R0, in1);
            left ? a.shl(R0.r32(), amount) : a.shr(R0.r32(), amount);
            store_sign_extended32(a, out, R0);
            return;
        }
        load(e, R0, in1);
        load(e, R1, in2);
        if (op.operation == B::ShiftLeft32) {
            a.shl(R0.r32(), x86::cl);
        } else {
            a.shr(R0.r32(), x86::cl);
        }
        a.movsxd(R0, R0.r32());
        store(a, out, R0);
        return;
    case B::ShiftRightArith32:
        if (is_const(in2)) {
            load(e, R0, in1);
            a.sar(R0, static_cast<uint32_t>(in2.value) & 31);
            store_sign_extended32(a, out, R0);
            return;
        }
        load(e, R0, in1);
        load(e, R1, in2);
        a.and_(R1.r32(), 31);
        a.sar(R0, x86::cl);
        a.movsxd(R0, R0.r32());
        store(a, out, R0);
        return;
    case B::ShiftLeft64:
    case B::ShiftRightLogical64:
    case B::ShiftRightArith64:
        load(e, R0, in1);
        if (is_const(in2)) {
            const uint32_t amount = static_cast<uint32_t>(in2.value) & 63;
            if (op.operation == B::ShiftLeft64) {
                a.shl(R0, amount);
            } else if (op.operation == B::ShiftRightLogical64) {
                a.shr(R0, amount);
            } else {
                a.sar(R0, amount);
            }
            store(a, out, R0);
            return;
        }
        load(e, R1, in2);
        if (op.operation == B::ShiftLeft64) {
            a.shl(R0, x86::cl);
        } else if (op.operation == B::ShiftRightLogical64) {
            a.shr(R0, x86::cl);
        } else {
            a.sar(R0, x86::cl);
        }
        store(a, out, R0);
        return;
    case B::Equal:
    case B::NotEqual:
    case B::Less:
    case B::LessEqual:
    case B::Greater:
    case B::GreaterEqual:
        // Compared straight from the held register, the context slot or the immediate.
        if (is_reg(in1) && !relocated) {
            is_reg(in2) ? a.cmp(in1.reg, in2.reg)
                        : (is_const(in2) ? a.cmp(in1.reg, static_cast<int32_t>(in2.value)) : a.cmp(in1.reg, in2.mem));
        } else if (in1.kind == Operand::Kind::Mem && !relocated && (is_reg(in2) || is_const(in2))) {
            is_reg(in2) ? a.cmp(in1.mem, in2.reg) : a.cmp(in1.mem, static_cast<int32_t>(in2.value));
        } else {
            load(e, R0, in1);
            load(e, R1, in2);
            a.cmp(R0, R1);
        }
        switch (op.operation) {
        case B::Equal: a.sete(R0.r8()); break;
        case B::NotEqual: a.setne(R0.r8()); break;
        case B::Less: is_signed ? a.setl(R0.r8()) : a.setb(R0.r8()); break;
        case B::LessEqual: is_signed ? a.setle(R0.r8()) : a.setbe(R0.r8()); break;
        case B::Greater: is_signed ? a.setg(R0.r8()) : a.seta(R0.r8()); break;
        default: is_signed ? a.setge(R0.r8()) : a.setae(R0.r8()); break;
        }
        if (is_reg(out)) {
            a.movzx(out.reg.r32(), R0.r8());
            return;
        }
        a.movzx(R0.r32(), R0.r8());
        store(a, out, R0);
        return;
    case B::EqualFloat:
    case B::LessFloat:
    case B::LessEqualFloat:
    case B::EqualDouble:
    case B::LessDouble:
    case B::LessEqualDouble: {
        const bool dbl = op.operation >= B::EqualDouble;
        if (!load_float_pair(a, dbl, in1, in2)) {
            fault();
            return;
        }
        if (op.operation == B::EqualFloat || op.operation == B::EqualDouble) {
            dbl ? a.ucomisd(FR0, FT0) : a.ucomiss(FR0, FT0);
            a.sete(R0.r8());
            a.setnp(R1.r8());
            a.and_(R0.r8(), R1.r8());
        } else {
            // a < b is b > a (false when unordered); a <= b is b >= a.
            dbl ? a.ucomisd(FT0, FR0) : a.ucomiss(FT0, FR0);
            if (op.operation == B::LessFloat || op.operation == B::LessDouble) {
                a.seta(R0.r8());
            } else {
                a.setae(R0.r8());
            }
        }
        a.movzx(R0.r32(), R0.r8());
        store(a, out, R0);
        return;
    }
    case B::LD:
        if (is_reg(in1) && !fused && op.operands[0] == O::Rs && is_dirty(c.rs)) {
            in1 = in_register(full_value(c.rs, in1.reg, R0));
        }
        if (!relocated && is_const(in2) && is_reg(in1)) {
            a.mov(R0, x86::qword_ptr(S0, in1.reg, 0, static_cast<int32_t>(in2.value)));
        } else {
            load(e, R0, in1);
            load_operand2(R1);
            a.add(R0, R1);
            a.mov(R0, x86::qword_ptr(S0, R0));
        }
        a.rol(R0, 32);
        store(a, out, R0);
        return;
    case B::LW:
    case B::LWU:
    case B::LH:
    case B::LHU:
    case B::LB:
    case B::LBU:
        if (is_reg(in1) && !fused && op.operands[0] == O::Rs && is_dirty(c.rs)) {
            in1 = in_register(full_value(c.rs, in1.reg, R0));
        }
        if (const State::Result32* r = result_of(c.rs);
            r != nullptr && r->scaled && r->extension && !fused && !relocated && is_const(in2) && is_reg(in1) &&
            op.operands[0] == O::Rs && is_gpr(op.output) && reg_of(op.output, c) == c.rs && !is_dirty(r->scaled->base) &&
            r->scaled->bound <= (kScaledIndexReach >> r->scaled->amount)) {
            // The load overwrites the sum it is based on: the sum goes into the address in 64
            // bits. It differs from the sign-extended word only when a non-negative base (an
            // address no guest memory backs) plus the small index passes bit 31; the address
            // then lies in the guard past the guest window (see guest_memory_block.h).
            const State::Result32::ScaledSum sum = *r->scaled;
            a.setOffset(sum.start);
            result.reset();
            a.lea(in1.reg, x86::ptr(gprs.host(sum.base), gprs.host(sum.index), sum.amount));
        }
        if (!relocated && is_const(in2) && (op.operation == B::LW || op.operation == B::LWU)) {
            // S0 + base + offset addresses the word in one operand.
            const int32_t offset = static_cast<int32_t>(in2.value);
            x86::Mem word;
            if (is_reg(in1)) {
                word = x86::dword_ptr(S0, in1.reg, 0, offset);
            } else {
                load(e, R0, in1);
                word = x86::dword_ptr(S0, R0, 0, offset);
            }
            const x86::Gp dst = is_reg(out) ? out.reg : R0;
            if (op.operation == B::LW) {
                a.movsxd(dst, word);
            } else {
                a.mov(dst.r32(), word);
            }
            if (!is_reg(out)) {
                store(a, out, R0);
            }
            return;
        }
        if (!relocated && is_const(in2) && is_reg(in1)) {
            a.lea(R0, x86::ptr(in1.reg, static_cast<int32_t>(in2.value)));
        } else {
            load(e, R0, in1);
            load_operand2(R2);
            a.add(R0, R2);
        }
        switch (op.operation) {
        case B::LW: a.movsxd(R0, x86::dword_ptr(S0, R0)); break;
        case B::LWU: a.mov(R0.r32(), x86::dword_ptr(S0, R0)); break;
        case B::LH:
            a.xor_(R0, 2);
            a.movsx(R0, x86::word_ptr(S0, R0));
            break;
        case B::LHU:
            a.xor_(R0, 2);
            a.movzx(R0.r32(), x86::word_ptr(S0, R0));
            break;
        case B::LB:
            a.xor_(R0, 3);
            a.movsx(R0, x86::byte_ptr(S0, R0));
            break;
        default:
            a.xor_(R0, 3);
            a.movzx(R0.r32(), x86::byte_ptr(S0, R0));
            break;
        }
        store(a, out, R0);
        return;
    case B::LDL:
    case B::LDR:
    case B::LWL:
    case B::LWR: {
        const bool wide = op.operation == B::LDL || op.operation == B::LDR;
        const bool left = op.operation == B::LDL || op.operation == B::LWL;
        load(e, R0, in1);
        load_operand2(R1);
        a.add(R0, R1);
        unaligned_setup(a, wide, left, R0);
        if (wide) {
            a.mov(R2, -1);
            left ? a.shl(R2, x86::cl) : a.shr(R2, x86::cl);
        } else {
            a.mov(R2.r32(), -1);
            left ? a.shl(R2.r32(), x86::cl) : a.shr(R2.r32(), x86::cl);
            a.movsxd(R2, R2.r32());
        }
        left ? a.shl(R0, x86::cl) : a.shr(R0, x86::cl);
        if (op.operation == B::LWL) {
            a.movsxd(R0, R0.r32());
        }
        // output <- (output & ~mask) | (R0 & mask)
        load(e, R3, out);
        a.and_(R0, R2);
        a.not_(R2);
        a.and_(R3, R2);
        a.or_(R3, R0);
        store(a, out, R3);
        return;
    }
    case B::AlwaysFalse:
        a.xor_(R0.r32(), R0.r32());
        store(a, out, R0);
        return;
    default:
        fault();
        return;
    }
}

// ---- Unary operations -----------------------------------------------------------------------------

void LiveGenerator::emit_unary_op(const UnaryOperation& op, const InstructionContext& c) {
    if (!state_->operation_emits()) {
        return;
    }
    state_->upper.valid = false;
    Emitter& e = state_->emitter;
    auto& a = e.a();
    if (is_gpr(op.output) && reg_of(op.output, c) == 0) {
        return;
    }
    if (is_word_operand(op.output) && is_word_operand(op.input)) {
        state_->fault();
        return;
    }
    Operand out, in;
    const GprMap& g = state_->gprs;
    if (!lower(a, g, op.output, c, R2, out) || !lower(a, g, op.input, c, R2, in)) {
        state_->fault();
        return;
    }
    if (c.reloc_type != 0) {
        if (op.operation != U::LoadUpper || op.input != O::ImmUnsigned || c.reloc_type != RelocMipsHi16) {
            state_->fault();
            return;
        }
        // The high half of address x: x - sext16(x), which is (x + 0x8000) with the low 16 bits
        // cleared (the 0x8000 goes into the section offset where it fits).
        const size_t start = a.offset();
        const x86::Gp dst = is_reg(out) ? out.reg : R0;
        InstructionContext rounded = c;
        const bool in_offset = c.reloc_section_index != SectionImport && c.reloc_target_section_offset <= 0x7FFF7FFFu;
        if (in_offset) {
            rounded.reloc_target_section_offset += 0x8000;
        }
        if (!state_->relocation_target(rounded, dst.id())) {
            return;
        }
        if (!in_offset) {
            a.add(dst, 0x8000);
        }
        a.and_(dst, -0x10000);
        if (!is_reg(out)) {
            store(a, out, R0);
        }
        State& s = *state_;
        if (is_gpr(op.output) && s.instruction && !s.follows_control && s.delay == State::Delay::None) {
            s.relocated_upper = {true,  false, reg_of(op.output, c), c.reloc_tag_as_reference, c.reloc_section_index,
                                 c.reloc_target_section_offset, c.reloc_symbol_index, s.instruction->vram() + 4,
                                 start, a.offset()};
        }
        return;
    }
    if (op.operation == U::Copy && (op.input == O::Lo || op.input == O::Hi) && state_->product_held()) {
        // mflo or mfhi right after the multiply: the product is still at hand.
        State::Product& p = state_->product;
        if (state_->products_read_at_multiply && p.stores != SIZE_MAX) {
            // Nothing else reads this HI and LO: they stay out of the frame.
            a.setOffset(p.stores);
            a.movsxd(R0, R0.r32());
            p.stores = SIZE_MAX;
        }
        load(e, is_reg(out) ? out.reg : R2, in_register(op.input == O::Lo ? R0 : R1));
        if (!is_reg(out)) {
            store(a, out, R2);
        }
        state_->product.end = a.offset();
        return;
    }
    // Every floating-point kind reads and writes register slots in memory.
    if (op.operation >= U::NegFloat && (in.kind != Operand::Kind::Mem || out.kind != Operand::Kind::Mem)) {
        state_->fault();
        return;
    }
    switch (op.operation) {
    case U::Copy:
        if (is_reg(out) && !in.word) {
            load(e, out.reg, in);  // straight into the held register (mflo, mfhi, dmfc1)
            return;
        }
        if (in.kind == Operand::Kind::Mem && !in.word && !out.word && op.input != O::Rt && op.output != O::Rt &&
            is_fpr_operand(op.input)) {
            a.mov(R0, in.mem);  // 64-bit register copy (mov.s, mov.d)
        } else {
            load(e, R0, in);
        }
        store(a, out, R0);
        return;
    case U::SignExtend32:
    case U::WordToSigned:
        if (in.kind == Operand::Kind::Mem) {
            x86::Mem m = in.mem;
            m.setSize(4);
            a.movsxd(R0, m);
        } else {
            load(e, R0, in);
            a.movsxd(R0, R0.r32());
        }
        store(a, out, R0);
        return;
    case U::LoadUpper:
        if (in.kind != Operand::Kind::Const) {
            state_->fault();
            return;
        }
        {
            const int64_t value = static_cast<int32_t>(static_cast<uint32_t>(in.value) << 16);
            State::Upper& u = state_->upper;
            u.start = a.offset();
            put_constant(e, out, value);
            if (is_gpr(op.output) && state_->instruction) {
                u = {true, reg_of(op.output, c), value, state_->instruction->vram() + 4, u.start, a.offset()};
            }
        }
        return;
    case U::NegFloat:
    case U::AbsFloat:
        a.mov(R0.r32(), x86::dword_ptr(in.mem.baseReg().as<x86::Gp>(), static_cast<int32_t>(in.mem.offset())));
        if (op.operation == U::NegFloat) {
            a.xor_(R0.r32(), 0x80000000u);
        } else {
            a.and_(R0.r32(), 0x7FFFFFFF);
        }
        a.mov(x86::dword_ptr(out.mem.baseReg().as<x86::Gp>(), static_cast<int32_t>(out.mem.offset())), R0.r32());
        return;
    case U::NegDouble:
    case U::AbsDouble:
        a.mov(R0, in.mem);
        if (op.operation == U::NegDouble) {
            a.btc(R0, 63);
        } else {
            a.btr(R0, 63);
        }
        a.mov(out.mem, R0);
        return;
    case U::SqrtFloat:
    case U::SqrtDouble:
        if (op.operation == U::SqrtFloat) {
            a.movss(FR0, in.mem);
            state_->write_back(true);
            e.call(reinterpret_cast<const void*>(&helper_sqrtf));
            state_->reload(true);
            a.movss(out.mem, FR0);
        } else {
            a.movsd(FR0, in.mem);
            state_->write_back(true);
            e.call(reinterpret_cast<const void*>(&helper_sqrt));
            state_->reload(true);
            a.movsd(out.mem, FR0);
        }
        return;
    case U::CvtSFromW:
    case U::CvtDFromW:
    case U::CvtSFromL:
    case U::CvtDFromL:
        if (op.operation == U::CvtSFromW || op.operation == U::CvtDFromW) {
            a.mov(R0.r32(), in.mem);
            a.movsxd(R0, R0.r32());
        } else {
            a.mov(R0, in.mem);
        }
        a.xorps(FR0, FR0);
        if (op.operation == U::CvtSFromW || op.operation == U::CvtSFromL) {
            a.cvtsi2ss(FR0, R0);
            a.movss(out.mem, FR0);
        } else {
            a.cvtsi2sd(FR0, R0);
            a.movsd(out.mem, FR0);
        }
        return;
    case U::CvtDFromS:
    case U::CvtSFromD: {
        // From the host register that still holds the input, if one does (see FloatCache).
        const bool to_double = op.operation == U::CvtDFromS;
        const int x = state_->cached_float(reg_of(op.input, c), !to_double);
        if (x >= 0) {
            to_double ? a.cvtss2sd(FR0, x86::xmm(static_cast<uint32_t>(x)))
                      : a.cvtsd2ss(FR0, x86::xmm(static_cast<uint32_t>(x)));
        } else if (to_double) {
            a.movss(FR0, in.mem);
            a.cvtss2sd(FR0, FR0);
        } else {
            a.movsd(FR0, in.mem);
            a.cvtsd2ss(FR0, FR0);
        }
        to_double ? a.movsd(out.mem, FR0) : a.movss(out.mem, FR0);
        state_->cache_float(reg_of(op.output, c), to_double);
        return;
    }
    case U::TruncWFromS:
    case U::TruncWFromD:
    case U::TruncLFromS:
    case U::TruncLFromD: {
        const bool from_double = op.operation == U::TruncWFromD || op.operation == U::TruncLFromD;
        const bool to_long = op.operation == U::TruncLFromS || op.operation == U::TruncLFromD;
        if (from_double) {
            a.movsd(FR0, in.mem);
            to_long ? a.cvttsd2si(R0, FR0) : a.cvttsd2si(R0.r32(), FR0);
        } else {
            a.movss(FR0, in.mem);
            to_long ? a.cvttss2si(R0, FR0) : a.cvttss2si(R0.r32(), FR0);
        }
        store(a, out, R0);
        return;
    }
    default:
        break;
    }
    if (const void* helper = rounding_helper(op.operation)) {
        if (is_double_input(op.operation)) {
            a.movsd(FR0, in.mem);
        } else {
            a.movss(FR0, in.mem);
        }
        state_->write_back(true);
        e.call(helper);
        state_->reload(true);
        if (out.word) {
            // The view pointer of an odd word register does not survive the call: lower again.
            lower(a, g, op.output, c, R2, out);
        }
        store(a, out, R0);
        return;
    }
    state_->fault();
}

// ---- Stores -------------------------------------------------------------------------------------

void LiveGenerator::emit_store_op(const StoreOperation& op, const InstructionContext& c) {
    if (!state_->operation_emits()) {
        return;
    }
    state_->upper.valid = false;
    Emitter& e = state_->emitter;
    auto& a = e.a();
    Operand value;
    // R3 holds the odd-single view pointer of a word value (the unaligned forms load the value
    // into R3 itself, last).
    if (!lower(a, state_->gprs, op.value, c, R3, value) || is_alt_word(op.value)) {
        state_->fault();
        return;
    }
    const bool aligned_kind = op.operation == StoreOpKind::SW || op.operation == StoreOpKind::SWC1 ||
                              op.operation == StoreOpKind::SD || op.operation == StoreOpKind::SDC1;
    // At the low half of a relocated lui's address: the whole address.
    const bool fused = state_->completes_relocated_upper(c);
    if (aligned_kind && (fused || (c.reloc_type == 0 && state_->gprs.has(c.rs)))) {
        // S0 + base + offset addresses the stored bytes in one operand.
        const int32_t offset = fused ? state_->relocated_base(c, R0.id()) : static_cast<int16_t>(c.imm16);
        const x86::Gp base = fused ? R0 : state_->full_value(c.rs, state_->gprs.host(c.rs), R0);
        if (op.operation == StoreOpKind::SW || op.operation == StoreOpKind::SWC1) {
            if (is_reg(value)) {
                a.mov(x86::dword_ptr(S0, base, 0, offset), value.reg.r32());
            } else {
                load(e, R1, value);
                a.mov(x86::dword_ptr(S0, base, 0, offset), R1.r32());
            }
        } else {
            load(e, R1, value);
            a.rol(R1, 32);
            a.mov(x86::qword_ptr(S0, base, 0, offset), R1);
        }
        return;
    }
    // Address into R0.
    if (fused) {
        const int32_t offset = state_->relocated_base(c, R0.id());
        a.lea(R0, x86::ptr(R0, offset));
    } else {
        if (c.reloc_type != 0) {
            if (c.reloc_type != RelocMipsLo16) {
                state_->fault();
                return;
            }
            if (!state_->relocation_target(c, R0.id())) {
                return;
            }
            a.movsx(R0, R0.r16());
        } else {
            e.mov_const(R0, static_cast<int16_t>(c.imm16));
        }
        if (state_->gprs.has(c.rs)) {
            a.add(R0, state_->full_value(c.rs, state_->gprs.host(c.rs), R1));
        } else if (c.rs != 0) {
            a.add(R0, gpr_mem(c.rs));
        }
    }
    switch (op.operation) {
    case StoreOpKind::SD:
    case StoreOpKind::SDC1:
        load(e, R1, value);
        a.rol(R1, 32);
        a.mov(x86::qword_ptr(S0, R0), R1);
        return;
    case StoreOpKind::SW:
    case StoreOpKind::SWC1:
        load(e, R1, value);
        a.mov(x86::dword_ptr(S0, R0), R1.r32());
        return;
    case StoreOpKind::SH:
        load(e, R1, value);
        a.xor_(R0, 2);
        a.mov(x86::word_ptr(S0, R0), R1.r16());
        return;
    case StoreOpKind::SB:
        load(e, R1, value);
        a.xor_(R0, 3);
        a.mov(x86::byte_ptr(S0, R0), R1.r8());
        return;
    default:
        break;
    }
    // Unaligned stores.
    const bool wide = op.operation == StoreOpKind::SDL || op.operation == StoreOpKind::SDR;
    const bool left = op.operation == StoreOpKind::SDL || op.operation == StoreOpKind::SWL;
    unaligned_setup(a, wide, left, R2);
    load(e, R3, value);
    left ? a.shr(R3, x86::cl) : a.shl(R3, x86::cl);
    if (wide) {
        a.mov(T1, -1);
        left ? a.shr(T1, x86::cl) : a.shl(T1, x86::cl);
    } else {
        a.mov(T1.r32(), -1);
        left ? a.shr(T1.r32(), x86::cl) : a.shl(T1.r32(), x86::cl);
    }
    a.and_(R3, T1);
    a.not_(T1);
    a.and_(R2, T1);
    a.or_(R3, R2);
    if (wide) {
        a.rol(R3, 32);
        a.mov(x86::qword_ptr(S0, R0), R3);
    } else {
        a.mov(x86::dword_ptr(S0, R0), R3.r32());
    }
}

// ---- Functions, calls, labels -------------------------------------------------------------------

void LiveGenerator::emit_function_start(const std::string& function_name, size_t func_index) {
    State& s = *state_;
    auto& a = s.a();
    if (s.function_open) {
        // The previous function failed part-way: its entry would fall into this one.
        state_->fault(fmt::format("Function {} was started but never ended", s.open_function));
    }
    s.function_name = function_name;
    if (func_index >= s.entry_labels.size() || s.started[func_index]) {
        state_->fault(fmt::format("Function {} is started twice or does not exist", func_index));
        s.function_open = false;
        return;
    }
    s.started[func_index] = true;
    s.function_open = true;
    s.delay = State::Delay::None;
    s.open_function = func_index;
    s.emitter.bind(s.entry_labels[func_index]);
    s.frame_start = a.offset();
    s.emitter.enter_frame(kFrameLocals);
    s.gprs.clear();
    s.function_gprs.clear();
    s.regions.clear();
    s.region_cache = {};
    s.region_stubs.clear();
    s.region = -1;
    s.pointer_steps.clear();
    s.pointer_step = false;
    s.clear_float_cache();
    a.sub(S0, INT32_MIN);  // S0 += 0x80000000
    s.frame_end = a.offset();
    s.calls_at_start = s.emitter.calls();
    s.leaf = false;
    auto hook = state_->inputs.entry_func_hooks.find(func_index);
    if (hook != state_->inputs.entry_func_hooks.end()) {
        set_call_args(a);
        s.emitter.mov_const(Arg2, static_cast<int64_t>(hook->second));
        s.emitter.call(reinterpret_cast<const void*>(state_->inputs.run_hook));
    }
}

void LiveGenerator::emit_function_end() {
    state_->settle_delay_slot();
    State& s = *state_;
    if (s.leaf && s.emitter.calls() != s.calls_at_start) {
        state_->fault("A call in " + s.function_name + ", translated as a function that makes none");
    }
    if (!s.region_stubs.empty()) {
        // The stubs of jumps between regions, out of the way of the function's last code.
        auto& a = s.a();
        const Label over = s.emitter.new_label();
        a.jmp(over);
        for (const State::RegionStub& stub : s.region_stubs) {
            s.emitter.bind(stub.stub);
            s.region_moves(stub.from, stub.to);
            a.jmp(stub.target);
        }
        s.emitter.bind(over);
    }
    s.region_stubs.clear();
    s.regions.clear();
    s.region_cache = {};
    s.region = -1;
    s.function_gprs.clear();
    s.function_open = false;
    s.gprs.clear();
    for (const auto& [key, label] : s.labels.all()) {
        if (label.used && !label.bound) {
            state_->fault();
        }
    }
    for (auto& pending : s.function_switches) {
        State::FinishedSwitch finished;
        for (uint64_t key : pending.entry_keys) {
            const NamedLabel* label = s.labels.find(key);
            if (label == nullptr || !label->bound) {
                state_->fault();
                break;
            }
            finished.entries.push_back(label->label);
        }
        finished.table = std::move(pending.table);
        s.switches.push_back(std::move(finished));
    }
    s.function_switches.clear();
    s.labels.clear();
    if (s.block_open) {
        state_->fault();
        s.block_open = false;
    }
}

void LiveGenerator::emit_call_by_address(uint32_t target) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    a.mov(Arg0.r32(), target);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.get_function));
    a.mov(R3, R0);
    set_call_args(a);
    a.call(R3);
    s.reload();
}

void LiveGenerator::emit_call_by_register(int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    read_jump_register(a, s.gprs, Arg0, reg);
    a.mov(Arg0.r32(), Arg0.r32());  // the low 32 bits
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.get_function));
    a.mov(R3, R0);
    set_call_args(a);
    a.call(R3);
    s.reload();
}

void LiveGenerator::emit_call_reference_symbol(const ProgramContext&, uint16_t section_index, size_t symbol_index,
                                               uint32_t target_section_offset) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back();
    set_call_args(s.a());
    if (section_index == SectionImport) {
        size_t handle = s.emitter.call_rewritable(kImportPlaceholder);
        s.import_calls.emplace(symbol_index, handle);
    } else {
        size_t handle = s.emitter.call_rewritable(kReferencePlaceholder);
        uint64_t key = section_index | (uint64_t{target_section_offset} << 32);
        s.reference_calls.emplace_back(key, handle);
    }
    s.reload();
}

void LiveGenerator::emit_call_local(const ProgramContext&, size_t function_index) {
    state_->settle_delay_slot();
    State& s = *state_;
    if (function_index >= s.entry_labels.size()) {
        state_->fault();
        return;
    }
    s.write_back();
    set_call_args(s.a());
    s.emitter.call_label(s.entry_labels[function_index]);
    s.reload();
    s.local_calls.emplace_back(function_index, Label());
}

void LiveGenerator::emit_call_by_name(const std::string&) {
    state_->fault();
}

void LiveGenerator::emit_tail_call_begin(const ProgramContext&) {}

namespace {

// The compared registers of a branch; false when an operand is neither a GPR nor zero.
bool compared_gprs(const BranchOperation& op, const InstructionContext& c, std::array<uint32_t, 2>& regs) {
    for (int i = 0; i < 2; i++) {
        const O k = op.operands[i];
        if (k != O::Zero && !is_gpr(k)) {
            return false;
        }
        regs[i] = k == O::Zero ? 0 : reg_of(k, c);
    }
    return true;
}

// Whether a delay-slot instruction can run ahead of its branch's compare: it reaches the
// generator only through operation-table rows, multiply/divide or nothing, and writes neither
// compared register.
bool runs_ahead_of_compare(const mipsdecode::Instruction& slot, const std::array<uint32_t, 2>& compared) {
    const InstrId id = slot.id();
    if (slot.is_branch() || slot.is_jump() || slot.does_link()) {
        return false;
    }
    if (id != InstrId::nop && !is_multiply_divide(id) && find_binary_op(id) == nullptr &&
        find_unary_op(id) == nullptr && find_store_op(id) == nullptr) {
        return false;
    }
    for (uint32_t r : compared) {
        if (r != 0 && ((slot.modifies_rd() && slot.rd() == r) || (slot.modifies_rt() && slot.rt() == r))) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// Compares a branch's operands and jumps to `target` when the branch is taken (or, with `taken`
// false, when it is not). False: an operand or the comparison is not supported.
bool compare_and_jump(Emitter& e, const GprMap& gprs, uint32_t narrow, uint32_t words, const BranchOperation& op,
                      const InstructionContext& c, bool taken, Label target) {
    auto& a = e.a();
    Operand in1, in2;
    if (!lower(a, gprs, op.operands[0], c, R1, in1) || !lower(a, gprs, op.operands[1], c, R1, in2)) {
        return false;
    }
    // Two sign-extended words (or a word and 0) compare as their low words, for every relation.
    const bool words_only =
        is_reg(in1) && (words >> reg_of(op.operands[0], c) & 1) != 0 &&
        ((is_const(in2) && in2.value == 0) || (is_reg(in2) && (words >> reg_of(op.operands[1], c) & 1) != 0));
    if (words_only) {
        is_reg(in2) ? a.cmp(in1.reg.r32(), in2.reg.r32()) : a.test(in1.reg.r32(), in1.reg.r32());
    }
    // Other narrow registers are compared through sign-extended copies.
    if (!words_only && is_reg(in1) && (narrow >> reg_of(op.operands[0], c) & 1) != 0) {
        a.movsxd(R0, in1.reg.r32());
        in1 = in_register(R0);
    }
    if (!words_only && is_reg(in2) && (narrow >> reg_of(op.operands[1], c) & 1) != 0) {
        a.movsxd(R1, in2.reg.r32());
        in2 = in_register(R1);
    }
    const bool is_signed = op.operand_modifiers[0] == U::AsSigned64;
    if (words_only) {
        // compared above
    } else if (is_reg(in1) && is_const(in2) && in2.value == 0) {
        a.test(in1.reg, in1.reg);
    } else if (in1.kind == Operand::Kind::Mem && is_const(in2) && in2.value == 0) {
        a.cmp(in1.mem, 0);
    } else if (is_reg(in1) && (is_reg(in2) || in2.kind == Operand::Kind::Mem)) {
        is_reg(in2) ? a.cmp(in1.reg, in2.reg) : a.cmp(in1.reg, in2.mem);
    } else if (in1.kind == Operand::Kind::Mem && is_reg(in2)) {
        a.cmp(in1.mem, in2.reg);
    } else {
        load(e, R0, in1);
        if (in2.kind == Operand::Kind::Const && in2.value == 0) {
            a.test(R0, R0);
        } else {
            load(e, R1, in2);
            a.cmp(R0, R1);
        }
    }
    // The condition code of the relation (taken) or of its inverse (not taken).
    x86::CondCode cc;
    switch (op.comparison) {
    case B::Equal: cc = x86::CondCode::kEqual; break;
    case B::NotEqual: cc = x86::CondCode::kNotEqual; break;
    case B::Less: cc = is_signed ? x86::CondCode::kSignedLT : x86::CondCode::kUnsignedLT; break;
    case B::LessEqual: cc = is_signed ? x86::CondCode::kSignedLE : x86::CondCode::kUnsignedLE; break;
    case B::Greater: cc = is_signed ? x86::CondCode::kSignedGT : x86::CondCode::kUnsignedGT; break;
    case B::GreaterEqual: cc = is_signed ? x86::CondCode::kSignedGE : x86::CondCode::kUnsignedGE; break;
    default:
        return false;
    }
    a.j(taken ? cc : x86::negateCond(cc), target);
    return true;
}

}  // namespace

void LiveGenerator::emit_goto(const std::string& label) {
    State& s = *state_;
    s.upper.valid = false;
    s.relocated_upper.valid = false;
    const bool after_slot = s.delay == State::Delay::InSlot;
    // A branch that runs no delay slot: its goto follows the compare.
    const bool no_slot = s.delay == State::Delay::Deferred;
    if (!after_slot && !no_slot) {
        state_->settle_delay_slot();
    }
    const uint64_t key = s.label_keys.key(label);
    NamedLabel& named = s.labels.get(key, s.emitter);
    named.used = true;
    const Label target = s.jump_label(named.label, s.region_of_label(key));
    if (after_slot || no_slot) {
        // The branch's own jump: taken straight to the label.
        if (!compare_and_jump(s.emitter, s.gprs, s.dirty, s.word_mask(), s.branch.op, s.branch.c, true, target)) {
            state_->fault();
        }
        s.delay = State::Delay::Jumped;
        if (no_slot) {
            s.branch.slot_vram = 0;  // no copy of a delay slot follows either
        }
        return;
    }
    s.a().jmp(target);
}

void LiveGenerator::emit_label(const std::string& label) {
    State& s = *state_;
    s.upper.valid = false;
    s.relocated_upper.valid = false;
    if (s.delay == State::Delay::Closed) {
        // Other code jumps to the delay slot's copy: the fall-through path goes round it.
        s.branch.skip = s.emitter.new_label();
        s.a().jmp(s.branch.skip);
        s.delay = State::Delay::CopyAhead;
    } else if (s.delay != State::Delay::CopyAhead) {
        state_->settle_delay_slot();
    }
    const uint64_t key = s.label_keys.key(label);
    if (const int to = s.region_of_label(key); to != s.region) {
        if (s.block_open || s.delay != State::Delay::None) {
            // A loop's first instruction or the one after it inside a branch's code: never
            // chosen as a loop (see LoopUse).
            state_->fault("Loop boundary inside a branch at " + label);
        }
        s.enter_region(to);
    }
    NamedLabel& named = s.labels.get(key, s.emitter);
    if (!named.bound) {
        s.emitter.bind(named.label);
        named.bound = true;
    }
    s.join();
}

void LiveGenerator::emit_jump_table_base(const JumpTable&, int) {}

void LiveGenerator::emit_branch_condition(const BranchOperation& op, const InstructionContext& c) {
    State& s = *state_;
    state_->settle_delay_slot();
    const U m1 = op.operand_modifiers[0];
    if (s.block_open || !(m1 == U::Copy || m1 == U::AsSigned64) || op.operand_modifiers[1] != U::Copy ||
        is_word_operand(op.operands[0]) || is_word_operand(op.operands[1]) || c.reloc_type != 0) {
        state_->fault();
        return;
    }
    s.block_end = s.emitter.new_label();
    s.block_open = true;
    std::array<uint32_t, 2> compared{};
    if (!op.likely && !op.link && s.instruction && compared_gprs(op, c, compared)) {
        // The compare waits for the delay slot (see State::Delay).
        s.branch = {op, c, s.instruction->vram() + 4, compared, Label()};
        s.delay = State::Delay::Deferred;
        return;
    }
    if (!compare_and_jump(s.emitter, s.gprs, s.dirty, s.word_mask(), op, c, false, s.block_end)) {
        state_->fault();
    }
}

// The pending branch's compare, jumping over the block when the branch is not taken.
void LiveGenerator::State::open_branch_block() {
    if (!compare_and_jump(emitter, gprs, dirty, word_mask(), branch.op, branch.c, false, block_end)) {
        fault();
    }
}

void LiveGenerator::State::settle_delay_slot() {
    using D = State::Delay;
    switch (delay) {
    case D::None:
    case D::Open:
        return;
    case D::Deferred:
        upper.valid = false;
        // The delay slot did not come first: an ordinary block.
        open_branch_block();
        delay = D::None;
        return;
    case D::InSlot:
        // Something other than a goto follows the delay slot: the block opens after it.
        open_branch_block();
        delay = D::Open;
        return;
    case D::Jumped:
        // Code after the goto is unreachable; the fall-through path goes round it.
        a().jmp(block_end);
        delay = D::Open;
        return;
    case D::CopyAhead:
    case D::CopyRuns:
        emitter.bind(branch.skip);
        join();
        delay = D::None;
        return;
    case D::Closed:
    case D::Skipping: delay = D::None; return;
    }
}

bool LiveGenerator::State::operation_emits() {
    switch (delay) {
    case State::Delay::Skipping:
        return false;
    case State::Delay::Jumped:
    case State::Delay::Closed:
        settle_delay_slot();
        return true;
    default:
        return true;
    }
}

void LiveGenerator::emit_branch_close() {
    State& s = *state_;
    using D = State::Delay;
    if (!s.block_open) {
        state_->fault();
        return;
    }
    if (s.delay == D::Deferred || s.delay == D::InSlot) {
        state_->settle_delay_slot();
    }
    s.block_open = false;
    if (s.delay == D::Jumped) {
        s.delay = s.branch.slot_vram == 0 ? D::None : D::Closed;
        return;
    }
    s.emitter.bind(s.block_end);
    s.join();
    if (s.delay == D::Open) {
        s.delay = D::Closed;
    }
}

void LiveGenerator::emit_switch(const ProgramContext& context, const JumpTable& table, int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    Emitter& e = s.emitter;
    auto& a = e.a();
    State::PendingSwitch pending;
    for (uint32_t entry : table.entries) {
        pending.entry_keys.push_back(entry);
    }
    const size_t count = table.entries.size();
    pending.table = std::make_unique<uintptr_t[]>(count == 0 ? 1 : count);
    const uintptr_t host_table = reinterpret_cast<uintptr_t>(pending.table.get());
    s.function_switches.push_back(std::move(pending));

    read_jump_register(a, s.gprs, R0, reg);
    const bool relocatable =
        table.section_index < context.sections.size() && context.sections[table.section_index].relocatable;
    if (relocatable) {
        uint64_t section = table.section_index;
        if (!state_->inputs.original_section_indices.empty()) {
            if (section >= state_->inputs.original_section_indices.size()) {
                state_->fault();
                return;
            }
            section = state_->inputs.original_section_indices[section] & 0xFFFF;
        }
        const uint32_t ram = context.sections[table.section_index].ram_addr;
        relocated_address(e, state_->inputs.local_section_addresses, static_cast<uint32_t>(section), table.vram - ram, R1);
        a.sub(R0, R1);
    } else {
        e.mov_const(R1, static_cast<int32_t>(table.vram));
        a.sub(R0, R1);
    }
    Label range_error = e.new_label();
    if (4 * count <= INT32_MAX) {
        a.cmp(R0, static_cast<int32_t>(4 * count));
    } else {
        e.mov_const(R1, static_cast<int64_t>(4 * count));
        a.cmp(R0, R1);
    }
    a.jae(range_error);
    s.range_checks.push_back({0, table.vram, range_error, s.function_name});
    // The offset into the guest table (4 bytes an entry) scaled to the host table's 8.
    e.mov_const(R1, static_cast<int64_t>(host_table));
    a.jmp(x86::qword_ptr(R1, R0, 1));
}

void LiveGenerator::emit_case(int, const std::string&) {}

void LiveGenerator::emit_switch_error(uint32_t instr_vram, uint32_t) {
    // The range check just emitted belongs to this jump instruction.
    if (!state_->range_checks.empty()) {
        state_->range_checks.back().jump_vram = instr_vram;
    }
}

void LiveGenerator::emit_switch_close() {}

void LiveGenerator::emit_return(const ProgramContext&, size_t func_index) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back();
    auto hook = state_->inputs.return_func_hooks.find(func_index);
    if (hook != state_->inputs.return_func_hooks.end()) {
        set_call_args(s.a());
        s.emitter.mov_const(Arg2, static_cast<int64_t>(hook->second));
        s.emitter.call(reinterpret_cast<const void*>(state_->inputs.run_hook));
    }
    if (s.leaf) {
        s.emitter.leave_leaf_frame(kFrameLocals);
    } else {
        s.emitter.leave_frame(kFrameLocals);
    }
}

void LiveGenerator::emit_check_fr(int) {}
void LiveGenerator::emit_check_nan(int, bool) {}

void LiveGenerator::emit_cop0_status_read(int reg) {
    state_->settle_delay_slot();
    if (reg == 0) {
        return;
    }
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    a.mov(Arg0, S1);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.cop0_status_read));
    s.reload();
    a.mov(R0.r32(), R0.r32());
    write_gpr(a, s.gprs, static_cast<uint32_t>(reg), R0);
}

void LiveGenerator::emit_cop0_status_write(int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    read_gpr32(a, s.gprs, Arg1, static_cast<uint32_t>(reg));
    a.mov(Arg0, S1);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.cop0_status_write));
    s.reload();
}

void LiveGenerator::emit_cop1_cs_read(int reg) {
    state_->settle_delay_slot();
    if (reg == 0) {
        return;
    }
    State& s = *state_;
    s.write_back(true);
    s.emitter.call(reinterpret_cast<const void*>(&helper_cop1_cs_read));
    s.reload(true);
    write_gpr(s.a(), s.gprs, static_cast<uint32_t>(reg), R0);
}

void LiveGenerator::emit_cop1_cs_write(int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back(true);
    read_gpr32(a, s.gprs, Arg0, static_cast<uint32_t>(reg));
    s.emitter.call(reinterpret_cast<const void*>(&helper_cop1_cs_write));
    s.reload(true);
}

void LiveGenerator::emit_muldiv(InstrId instr, int reg1, int reg2) {
    if (!state_->operation_emits()) {
        return;
    }
    state_->upper.valid = false;
    State& s = *state_;
    Emitter& e = s.emitter;
    auto& a = e.a();
    auto read = [&](const x86::Gp& dst, int reg) {
        switch (instr) {
        case InstrId::mult:
        case InstrId::div:
            if (reg == 0) {
                a.xor_(dst.r32(), dst.r32());
            } else if (s.gprs.has(static_cast<uint32_t>(reg))) {
                a.movsxd(dst, s.gprs.host(static_cast<uint32_t>(reg)).r32());
            } else {
                a.movsxd(dst, x86::dword_ptr(S1, 8 * reg));
            }
            break;
        case InstrId::multu:
        case InstrId::divu:
            read_gpr32(a, s.gprs, dst, static_cast<uint32_t>(reg));
            break;
        default:
            read_gpr(a, s.gprs, dst, static_cast<uint32_t>(reg));
            break;
        }
    };
    switch (instr) {
    case InstrId::mult:
    case InstrId::multu:
        read(R0, reg1);
        read(R1, reg2);
        a.imul(R0, R1);
        a.mov(R1, R0);
        a.sar(R1, 32);
        {
            const size_t stores = a.offset();
            a.mov(hi_mem(), R1);
            a.movsxd(R0, R0.r32());
            a.mov(lo_mem(), R0);
            s.product = {a.offset(), e.binds(), stores};
        }
        return;
    case InstrId::dmult:
    case InstrId::dmultu:
        read(R0, reg1);
        read(R1, reg2);
        if (instr == InstrId::dmult) {
            a.imul(R1);
        } else {
            a.mul(R1);
        }
        a.mov(hi_mem(), R2);
        a.mov(lo_mem(), R0);
        return;
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        break;
    default:
        return;
    }
    const bool word = instr == InstrId::div || instr == InstrId::divu;
    const bool is_signed = instr == InstrId::div || instr == InstrId::ddiv;
    read(R0, reg1);
    read(R1, reg2);
    Label nonzero = e.new_label();
    Label done = e.new_label();
    if (instr == InstrId::ddiv) {
        // INT64_MIN / -1 overflows the host division: the divisor becomes 1.
        Label keep = e.new_label();
        a.cmp(R1, -1);
        a.jne(keep);
        a.mov(T1, INT64_MIN);
        a.cmp(R0, T1);
        a.jne(keep);
        a.mov(R1.r32(), 1);
        a.bind(keep);
    }
    a.test(R1, R1);
    a.jnz(nonzero);
    // Divide by zero: HI <- dividend, LO <- -1 (or 1 for a negative signed dividend).
    if (word) {
        a.movsxd(R2, R0.r32());
    } else {
        a.mov(R2, R0);
    }
    a.mov(hi_mem(), R2);
    a.mov(R3, -1);
    if (is_signed) {
        Label non_negative = e.new_label();
        a.test(R2, R2);
        a.jns(non_negative);
        a.mov(R3.r32(), 1);
        a.bind(non_negative);
    }
    a.mov(lo_mem(), R3);
    a.jmp(done);
    a.bind(nonzero);
    if (is_signed) {
        a.cqo();
        a.idiv(R1);
    } else if (word) {
        a.xor_(R2.r32(), R2.r32());
        a.div(R1.r32());
    } else {
        a.xor_(R2.r32(), R2.r32());
        a.div(R1);
    }
    if (word) {
        a.movsxd(R0, R0.r32());
        a.movsxd(R2, R2.r32());
    }
    a.mov(lo_mem(), R0);
    a.mov(hi_mem(), R2);
    a.bind(done);
}

void LiveGenerator::emit_syscall(uint32_t instr_vram) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    if (state_->inputs.syscall_handler == nullptr) {
        a.mov(Arg0.r32(), instr_vram);
        s.emitter.call(reinterpret_cast<const void*>(&helper_no_syscall_handler));
        return;
    }
    set_call_args(a);
    a.mov(Arg2.r32(), instr_vram);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.syscall_handler));
    s.reload();
}

void LiveGenerator::emit_do_break(uint32_t instr_vram) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back();
    s.a().mov(Arg0.r32(), instr_vram);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.do_break));
}

void LiveGenerator::emit_pause_self() {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back(true);
    guest_base_into(s.a(), Arg0);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.pause_self));
    s.reload(true);
}

void LiveGenerator::emit_trigger_event(uint32_t event_index) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back();
    set_call_args(s.a());
    s.a().mov(Arg2.r32(), event_index + state_->inputs.base_event_index);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.trigger_event));
    s.reload();
}

void LiveGenerator::emit_comment(const std::string& comment) {
    state_->last_comment = comment;
    state_->instruction.reset();
}

namespace {

// The float instructions that keep the float cache up to date (LiveGenerator::State::FloatCache).
bool kept_in_float_cache(InstrId id) {
    switch (id) {
    case InstrId::add_s:
    case InstrId::sub_s:
    case InstrId::mul_s:
    case InstrId::div_s:
    case InstrId::add_d:
    case InstrId::sub_d:
    case InstrId::mul_d:
    case InstrId::div_d:
    case InstrId::cvt_d_s:
    case InstrId::cvt_s_d:
        return true;
    default:
        return false;
    }
}

}  // namespace

void LiveGenerator::note_instruction(const mipsdecode::Instruction& instruction) {
    State& s = *state_;
    using D = State::Delay;
    const bool is_slot = instruction.vram() == s.branch.slot_vram;
    switch (s.delay) {
    case D::Deferred:
        if (is_slot && runs_ahead_of_compare(instruction, s.branch.compared)) {
            s.delay = D::InSlot;
        } else {
            state_->settle_delay_slot();
        }
        break;
    case D::Closed:
        s.delay = is_slot ? D::Skipping : D::None;
        break;
    case D::CopyAhead:
        if (is_slot) {
            s.delay = D::CopyRuns;
        } else {
            state_->settle_delay_slot();
        }
        break;
    case D::None:
        break;  // nothing to settle
    default: state_->settle_delay_slot(); break;
    }
    if (!s.block_open && s.delay == D::None && !s.regions.empty()) {
        s.enter_region(s.region_at(instruction.vram()));
    }
    // The last instruction's code is done: what it wrote whole is extended.
    s.dirty &= ~s.written_whole;
    s.written_whole = 0;
    if (s.narrow_mask() != 0 && s.delay != D::Skipping) {
        if (s.dirty != 0 && !instruction.is_branch() && !reads_gpr_low_words_only(instruction)) {
            // Any other read of a narrow register sees its whole value.
            const uint32_t reads = instruction.gpr_reads();
            if ((reads & s.dirty) != 0) {
                s.extend_narrow(reads & s.dirty, s.gprs);
                s.dirty &= ~reads;
                s.result.reset();
            }
        }
        s.written_whole = instruction.gpr_writes() & s.narrow_mask();
    }
    if (instruction.has(mipsdecode::Float) && !kept_in_float_cache(instruction.id())) {
        s.clear_float_cache();  // it may write float registers some other way
    }
    const bool control = instruction.is_branch() || instruction.is_jump();
    if (State::RelocatedUpper& ru = s.relocated_upper; ru.valid) {
        if (ru.expires || instruction.does_link() || !instruction.valid() ||
            instruction.id() == mipsdecode::InstrId::syscall || instruction.id() == mipsdecode::InstrId::break_) {
            ru.valid = false;
        } else if ((instruction.gpr_writes() >> ru.reg & 1) != 0) {
            ru.expires = true;  // the instruction may still read it
        }
    }
    s.follows_control = s.last_control;
    s.last_control = control;
    s.pointer_step = !s.pointer_steps.empty() && instruction.id() == mipsdecode::InstrId::addiu &&
                     std::binary_search(s.pointer_steps.begin(), s.pointer_steps.end(), instruction.vram());
    s.instruction = instruction;
}

void LiveGenerator::emit_register_use(const RegisterUse& use) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.pointer_steps = use.pointer_steps;
    s.products_read_at_multiply = use.products_read_at_multiply;
    // The most used registers, of equal weights the lower number first. A held register costs
    // its load at entry, and at every call its reload and (when the function writes it) its
    // write-back: one used less than that, or only once or twice, stays in the GuestContext.
    s.gprs.clear();
    // Ranking keys: the weight, then the lower register number (GPR 0 is never held), of the
    // registers used three times or more, best first.
    std::array<uint64_t, 32> keys;
    size_t candidates = 0;
    for (uint32_t r = 1; r < 32; r++) {
        if (use.weights[r] >= 3) {
            keys[candidates++] = uint64_t{use.weights[r]} << 5 | (31 - r);
        }
    }
    std::sort(keys.begin(), keys.begin() + candidates, std::greater<>());
    for (size_t k = 0; k < candidates && s.gprs.cached.size() < kGprPoolSize; k++) {
        const uint32_t best = 31 - static_cast<uint32_t>(keys[k] & 31);
        const uint64_t cost = uint64_t{use.call_weight} * ((use.written >> best & 1) != 0 ? 2 : 1);
        if (use.weights[best] < cost) {
            continue;
        }
        s.gprs.slot[best] = static_cast<int8_t>(s.gprs.cached.size());
        s.gprs.cached.push_back(best);
    }
    // A function that calls nothing and holds at most the caller-saved host registers of the
    // pool needs to save only S0 and S1: its frame set-up is emitted again in that form.
    if (use.leaf && use.loops.empty() && s.gprs.cached.size() <= kGprPoolSize - kFirstCallerSaved &&
        s.a().offset() == s.frame_end && s.emitter.calls() == s.calls_at_start &&
        !state_->inputs.entry_func_hooks.contains(s.open_function) &&
        !state_->inputs.return_func_hooks.contains(s.open_function)) {
        s.a().setOffset(s.frame_start);
        s.emitter.enter_leaf_frame(kFrameLocals);
        s.a().sub(S0, INT32_MIN);
        s.leaf = true;
        for (size_t i = 0; i < s.gprs.cached.size(); i++) {
            s.gprs.slot[s.gprs.cached.begin()[i]] = static_cast<int8_t>(kFirstCallerSaved + i);
        }
    }
    s.gprs.written = use.written;
    s.gprs.stored_on_leave = use.written;
    s.reload();
    s.function_gprs = s.gprs;

    // A loop keeps the function's registers where they are and gives the host registers the
    // function leaves free, then those of the function's registers it does not use, to the
    // registers it uses most that the function does not hold. A loop that would hold what the
    // function holds, and has no narrow registers (see LoopUse::narrow), gets no map of its own.
    for (const LoopUse& loop : use.loops) {
        std::array<uint32_t, 32> wanted{};  // the loop's registers the function does not hold
        size_t wanted_count = 0;
        for (uint32_t r = 1; r < 32; r++) {
            if (loop.weights[r] > 0 && !s.function_gprs.has(r)) {
                wanted[wanted_count++] = r;
            }
        }
        uint32_t held_narrow = 0;
        for (uint32_t r : s.function_gprs.cached) {
            held_narrow |= loop.narrow & (1u << r);
        }
        if (wanted_count == 0 && held_narrow == 0) {
            continue;
        }
        // Most used first, of equal weights the lower number first (insertion: a few at most).
        for (size_t i = 1; i < wanted_count; i++) {
            const uint32_t r = wanted[i];
            size_t j = i;
            for (; j > 0 && loop.weights[wanted[j - 1]] < loop.weights[r]; j--) {
                wanted[j] = wanted[j - 1];
            }
            wanted[j] = r;
        }
        std::array<int8_t, kGprPoolSize> holder;  // per host register: the function's guest register
        holder.fill(-1);
        for (uint32_t r : s.function_gprs.cached) {
            holder[static_cast<size_t>(s.function_gprs.slot[r])] = static_cast<int8_t>(r);
        }
        std::array<size_t, kGprPoolSize> order{};  // free host registers first, then unused ones
        size_t order_count = 0;
        for (size_t i = 0; i < kGprPoolSize; i++) {
            if (holder[i] < 0) order[order_count++] = i;
        }
        for (size_t i = 0; i < kGprPoolSize; i++) {
            if (holder[i] >= 0 && loop.weights[static_cast<size_t>(holder[i])] == 0) order[order_count++] = i;
        }
        if (order_count == 0 && held_narrow == 0) {
            continue;
        }
        State::Region& region = s.regions.emplace_back();
        region.start = loop.start;
        region.end = loop.end;
        GprMap& m = region.map;
        m = s.function_gprs;
        m.stored_on_leave = loop.written;
        for (size_t i = 0; i < std::min(wanted_count, order_count); i++) {
            const size_t host = order[i];
            m.slot[wanted[i]] = static_cast<int8_t>(host);
            if (holder[host] >= 0) {
                m.slot[static_cast<size_t>(holder[host])] = -1;
            }
        }
        m.cached.clear();
        for (uint32_t r = 1; r < 32; r++) {
            if (m.slot[r] >= 0) {
                m.cached.push_back(r);
                region.narrow |= loop.narrow & (1u << r);
                region.words |= loop.words & (1u << r);
            }
        }
    }
    s.region_cache = {};
}

void LiveGenerator::emit_set_return_address(uint32_t return_address) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.emitter.mov_const(R0, static_cast<int32_t>(return_address));
    write_gpr(s.a(), s.gprs, 31, R0);
}

void LiveGenerator::emit_local_return_switch(int reg, std::span<const uint32_t> returns) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    read_jump_register(a, s.gprs, R0, reg);
    for (uint32_t r : returns) {
        s.emitter.mov_const(R1, static_cast<int32_t>(r));
        a.cmp(R0, R1);
        NamedLabel& named = s.labels.get(r, s.emitter);
        named.used = true;
        a.je(named.label);
    }
}

void LiveGenerator::emit_hold_jump_target(int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    read_jump_register(a, s.gprs, R0, reg);
    a.mov(held_target_mem(), R0);
}

// ---- finish -------------------------------------------------------------------------------------

void LiveGenerator::finish(LiveGeneratorOutput& output) {
    output = LiveGeneratorOutput();
    State& s = *state_;
    if (s.function_open) {
        state_->fault(fmt::format("Function {} was started but never ended", s.open_function));
    }
    if (state_->errored || s.finished) {
        output.reason = s.finished ? "The generator was already finished" : s.reason;
        return;
    }
    for (const auto& [callee, unused] : s.local_calls) {
        if (!s.started[callee]) {
            output.reason = fmt::format("Function {} is called but was never translated", callee);
            return;
        }
    }
    Emitter& e = s.emitter;
    auto& a = e.a();
    if (!s.range_checks.empty()) {
        Label exit = e.new_label();
        for (const auto& check : s.range_checks) {
            e.bind(check.target);
            const size_t length = check.function_name.size();
            auto text = std::make_unique<char[]>(length + 1);
            std::memcpy(text.get(), check.function_name.c_str(), length + 1);
            e.mov_const(Arg0, static_cast<int64_t>(reinterpret_cast<uintptr_t>(text.get())));
            a.mov(Arg1.r32(), check.jump_vram);
            a.mov(Arg2.r32(), check.table_vram);
            e.call(reinterpret_cast<const void*>(state_->inputs.switch_error));
            a.jmp(exit);
            output.string_literals.push_back(std::move(text));
        }
        e.bind(exit);
        e.leave_frame(kFrameLocals);
    }
    auto code = std::make_unique<CodeBlock>();
    if (!e.generate(*code)) {
        output = LiveGeneratorOutput();
        output.reason = "The generated code could not be placed in executable memory";
        return;
    }
    output.executable_offset = code->executable_offset();
    output.functions.resize(s.entry_labels.size(), nullptr);
    for (size_t i = 0; i < s.entry_labels.size(); i++) {
        if (s.started[i]) {
            output.functions[i] = reinterpret_cast<GuestFunction*>(e.label_address(s.entry_labels[i]));
        }
    }
    for (const auto& [key, handle] : s.reference_calls) {
        output.reference_symbol_jumps.emplace_back(key, e.rewritable_slot(handle));
    }
    for (const auto& [import, handle] : s.import_calls) {
        output.import_jumps.emplace(import, e.rewritable_slot(handle));
    }
    for (auto& sw : s.switches) {
        for (size_t i = 0; i < sw.entries.size(); i++) {
            sw.table[i] = e.label_address(sw.entries[i]);
        }
        output.jump_tables.push_back(std::move(sw.table));
    }
    s.switches.clear();
    output.import_addresses = std::move(s.import_addresses);
    output.code = std::move(code);
    output.good = true;
    s.finished = true;
    state_->errored = false;
}

// ---- Output -------------------------------------------------------------------------------------

LiveGeneratorOutput::LiveGeneratorOutput() = default;
LiveGeneratorOutput::LiveGeneratorOutput(LiveGeneratorOutput&&) noexcept = default;
LiveGeneratorOutput& LiveGeneratorOutput::operator=(LiveGeneratorOutput&&) noexcept = default;
LiveGeneratorOutput::~LiveGeneratorOutput() = default;

std::pair<uint16_t, uint32_t> LiveGeneratorOutput::fetch_reference_symbol(size_t index) const {
    uint64_t key = reference_symbol_jumps.at(index).first;
    return {static_cast<uint16_t>(key & 0xFFFF), static_cast<uint32_t>(key >> 32)};
}

void LiveGeneratorOutput::set_reference_symbol_target(size_t index, const void* target) {
    set_call_target(reference_symbol_jumps.at(index).second, executable_offset, target);
}

void LiveGeneratorOutput::set_import_address(uint64_t import_index, uint32_t guest_address) {
    auto it = import_addresses.find(import_index);
    if (it != import_addresses.end()) {
        *it->second = static_cast<int32_t>(guest_address);
    }
}

void LiveGeneratorOutput::bind_import(uint64_t import_index, const void* target) {
    auto [first, last] = import_jumps.equal_range(import_index);
    for (auto it = first; it != last; ++it) {
        set_call_target(it->second, executable_offset, target);
    }
}

TranslationResult translate_function_live(LiveGenerator& generator, const ProgramContext& context, size_t function_index,
                             std::string& text, std::vector<std::vector<uint32_t>>& static_funcs,
                             bool tag_reference_relocs) {
    return translate_function(generator, context, function_index, text, static_funcs, tag_reference_relocs);
}

// ---- Trampolines --------------------------------------------------------------------------------

CallTrampoline::CallTrampoline() = default;
CallTrampoline::CallTrampoline(CallTrampoline&&) noexcept = default;
CallTrampoline& CallTrampoline::operator=(CallTrampoline&&) noexcept = default;
CallTrampoline::~CallTrampoline() = default;

void CallTrampoline::release() {
    code_.reset();
    entry_ = nullptr;
}

CallTrampoline make_call_trampoline(TrampolineTarget* function, uint64_t constant) {
    CallTrampoline trampoline;
    Emitter e;
    Label entry = e.new_label();
    e.bind(entry);
    // The two pointer arguments stay where the caller put them; the constant is the third.
    e.mov_const(Arg2, static_cast<int64_t>(constant));
    e.tail_jump(reinterpret_cast<const void*>(function));
    auto code = std::make_unique<CodeBlock>();
    if (!e.generate(*code)) {
        return trampoline;
    }
    trampoline.entry_ = reinterpret_cast<GuestFunction*>(e.label_address(entry));
    trampoline.code_ = std::move(code);
    return trampoline;
}

}  // namespace N64Zephro
