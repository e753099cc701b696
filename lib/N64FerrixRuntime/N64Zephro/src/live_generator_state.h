// The live generator's private state and the helpers its files share: the host registers that
// hold guest registers, lowered operands, the frame's local slots, and the state one generator
// keeps from call to call (LiveGenerator::State).
//
// Register use in every generated function: S0 = guest memory base + 0x80000000 (so S0 plus a
// sign-extended guest address is the host address), S1 = GuestContext pointer. The general
// registers a function uses most live in host registers for the whole function (loaded after its
// entry, written back to the GuestContext before every host call and return, and loaded again
// after calls); short innermost loops may hold others of their own (see GeneratorState::Region);
// the rest, and every FPR, live in the GuestContext. The frame's local slots hold a jump target
// kept across a delay slot, the floating-point condition flag, HI and LO.
//
// Threads: as the generator's (one thread).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zjit/emitter.h>

#include "N64Zephro/live_generator.h"
#include "live_label_jumps.h"
#include "live_labels.h"

namespace N64Zephro::live {

using namespace zjit;
using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;

inline constexpr int32_t kFprBase = static_cast<int32_t>(offsetof(GuestContext, f0));
inline constexpr int32_t kOddViewOffset = static_cast<int32_t>(offsetof(GuestContext, odd_float_view));

inline x86::Mem gpr_mem(uint32_t reg) { return x86::qword_ptr(S1, static_cast<int32_t>(8 * reg)); }

// Frame locals: [rsp] the held jump target, then the condition flag, HI, LO and (in a function
// that receives jumps to its labels) the guest stack pointer at the run's entry.
inline constexpr int32_t kFrameLocals = 40;
inline x86::Mem held_target_mem() { return x86::qword_ptr(x86::rsp, 0); }
inline x86::Mem condition_mem() { return x86::qword_ptr(x86::rsp, 8); }
inline x86::Mem hi_mem() { return x86::qword_ptr(x86::rsp, 16); }
inline x86::Mem lo_mem() { return x86::qword_ptr(x86::rsp, 24); }
inline x86::Mem entry_sp_mem() { return x86::qword_ptr(x86::rsp, 32); }

// Host registers that hold guest GPRs, best first: callee-saved ones keep their values across
// host helpers. The caller-saved ones are also the first two call arguments (rsi, rdi), the
// scratch of the function entry (T0) and the call target (T2): every call writes them back first.
inline const x86::Gp kGprPool[] = {x86::rbp, x86::r13, x86::r14, x86::r15, x86::rsi, x86::rdi, T0, T2};
inline constexpr size_t kFirstCallerSaved = 4; // kGprPool[4..]: not saved by the generated frame
inline constexpr size_t kGprPoolSize = std::size(kGprPool);
inline bool caller_saved(const x86::Gp& reg) { return reg == x86::rsi || reg == x86::rdi || reg == T0 || reg == T2; }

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
    std::array<int8_t, 32> slot; // index into kGprPool, or -1
    HeldList cached;             // guest register numbers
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
inline void read_gpr(zjit::FastAssembler& a, const GprMap& m, const x86::Gp& dst, uint32_t reg) {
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
inline void read_gpr32(zjit::FastAssembler& a, const GprMap& m, const x86::Gp& dst, uint32_t reg) {
    if (reg == 0) {
        a.xor_(dst.r32(), dst.r32());
    } else if (m.has(reg)) {
        a.mov(dst.r32(), m.host(reg).r32());
    } else {
        a.mov(dst.r32(), x86::dword_ptr(S1, static_cast<int32_t>(8 * reg)));
    }
}
// guest GPR (not 0) <- src (64 bits).
inline void write_gpr(zjit::FastAssembler& a, const GprMap& m, uint32_t reg, const x86::Gp& src) {
    if (m.has(reg)) {
        a.mov(m.host(reg), src);
    } else {
        a.mov(gpr_mem(reg), src);
    }
}
inline x86::Mem fpr_mem(uint32_t reg) { return x86::qword_ptr(S1, kFprBase + static_cast<int32_t>(8 * reg)); }

inline bool is_word_operand(O k) { return k >= O::FdWord && k <= O::FtWord; }
inline bool is_alt_word(O k) { return k >= O::FdAltWord && k <= O::FtAltWord; }
inline bool is_gpr(O k) { return k == O::Rd || k == O::Rs || k == O::Rt; }

// The FPR number a float operand names, 0 for other kinds.
inline uint32_t fpr_of(O k, const InstructionContext& c) {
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
    bool word = false; // a 4-byte memory location
};

// Guest memory base (S0 - 0x80000000) into a register.
inline void guest_base_into(zjit::FastAssembler& a, const x86::Gp& reg) { a.lea(reg, x86::ptr(S0, INT32_MIN)); }

inline void set_call_args(zjit::FastAssembler& a) {
    guest_base_into(a, Arg0);
    a.mov(Arg1, S1);
}

// dst <- a jump's target register (64 bits): GPR 0, a GPR, or the held target.
inline void read_jump_register(zjit::FastAssembler& a, const GprMap& m, const x86::Gp& dst, int reg) {
    if (reg == HeldJumpTarget) {
        a.mov(dst, held_target_mem());
    } else {
        read_gpr(a, m, dst, static_cast<uint32_t>(reg));
    }
}

inline Operand constant(int64_t value) {
    Operand o;
    o.kind = Operand::Kind::Const;
    o.value = value;
    return o;
}
inline Operand in_register(const x86::Gp& reg) {
    Operand o;
    o.kind = Operand::Kind::Reg;
    o.reg = reg;
    return o;
}

// reg <- operand (64 bits; a word operand is read as 32 bits, zero-extended).
inline void load(Emitter& e, const x86::Gp& reg, const Operand& op) {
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
inline void store(zjit::FastAssembler& a, const Operand& op, const x86::Gp& reg) {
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
inline bool is_reg(const Operand& op) { return op.kind == Operand::Kind::Reg; }
inline bool is_const(const Operand& op) { return op.kind == Operand::Kind::Const; }
inline x86::Mem low_word(const Operand& op) {
    x86::Mem m = op.mem;
    m.setSize(4);
    return m;
}
// reg (32 bits) <- the operand's low word.
inline void load32(zjit::FastAssembler& a, const x86::Gp& reg, const Operand& op) {
    switch (op.kind) {
    case Operand::Kind::Const: a.mov(reg.r32(), static_cast<uint32_t>(op.value)); break;
    case Operand::Kind::Reg: a.mov(reg.r32(), op.reg.r32()); break;
    case Operand::Kind::Mem: a.mov(reg.r32(), low_word(op)); break;
    case Operand::Kind::None: break;
    }
}
// operand <- reg's low word sign-extended (a register operand receives it directly).
inline void store_sign_extended32(zjit::FastAssembler& a, const Operand& out, const x86::Gp& reg) {
    if (is_reg(out)) {
        a.movsxd(out.reg, reg.r32());
    } else {
        a.movsxd(reg, reg.r32());
        store(a, out, reg);
    }
}

// Lowers an operand. `temp` holds the odd-single view pointer for word operands of odd
// registers. False: the operand cannot be lowered.
bool lower(zjit::FastAssembler& a, const GprMap& gprs, O kind, const InstructionContext& c, const x86::Gp& temp, Operand& out);

// reg <- table entry (+ offset), sign-extended.
void relocated_address(Emitter& e, const int32_t* table, uint32_t section, uint32_t offset, const x86::Gp& reg);

// The operands of one binary operation, lowered (GeneratorState::lower_binary).
struct BinaryOperands {
    Operand out, in1, in2;
    bool relocated = false; // operand 2 is the low half of the address a relocation names
    bool fused = false;     // operand 1 is that address's load base and operand 2 its offset (see completes_relocated_upper)
    bool direct = false;    // operand 2 is used straight from its register, memory slot or immediate
};

// What one generator keeps from call to call: the emitter, the labels and tables of the code so
// far, the function being generated and what the last instructions left for the next ones.
struct GeneratorState {
    explicit GeneratorState(const LiveGeneratorInputs& generator_inputs)
        : inputs(generator_inputs), label_jumps(std::make_unique<LabelJumps>()) {
        label_jumps->fault = guest_fault();
        label_jumps->owner = inputs.fault_owner;
    }

    LiveGeneratorInputs inputs;
    bool errored = false;
    Emitter emitter;
    std::string function_name;
    LabelKeys label_keys;
    LabelTable labels;
    std::vector<Label> entry_labels;
    std::vector<bool> started;
    std::vector<std::pair<size_t, Label>> local_calls; // (callee, call site) for the record
    struct PendingSwitch {
        std::vector<uint64_t> entry_keys;
        std::unique_ptr<uintptr_t[]> table;
        bool labels = false; // the table of a function's label addresses, not a switch's
    };
    std::vector<PendingSwitch> function_switches;
    static constexpr uint64_t kNoEntry = ~uint64_t{0}; // an entry key of a table word that is no label
    struct FinishedSwitch {
        std::vector<Label> entries;
        std::unique_ptr<uintptr_t[]> table;
        bool labels = false;
    };
    std::vector<FinishedSwitch> switches;
    std::vector<std::pair<uint64_t, size_t>> reference_calls; // key, rewritable handle
    std::unordered_multimap<uint64_t, size_t> import_calls;
    struct RangeCheck {
        uint32_t jump_vram;
        uint32_t table_vram;
        Label target;
        std::string function_name;
    };
    std::vector<RangeCheck> range_checks;
    // A trap's jump taken when it fires, to code placed after every function that ends the
    // program through the guest-fault handler.
    struct FaultCheck {
        Label target;
        uint32_t vram;
        std::string what; // the instruction as text
    };
    std::vector<FaultCheck> fault_checks;
    // The labels of the current function that jumps through registers may reach (see
    // emit_label_addresses): a host table of their code addresses, one entry per word from the
    // first to the last, and where their section lies.
    struct FunctionLabels {
        bool active = false;
        bool receives = false;                    // code forms some of them: other runs may jump there (see LabelJumps)
        uint32_t first = 0;                       // link address of the first label
        uint32_t span = 0;                        // bytes from the first label to the end of the last
        uint32_t ram_addr = 0;                    // the section's link address
        const int32_t* section_address = nullptr; // its load address, or null: at its link address
        uintptr_t table = 0;
        Label resume; // the entry that resumes the body at a label
    } function_labels;
    std::unique_ptr<LabelJumps> label_jumps; // moved to the output
    struct ReceiverEntry {
        LabelReceiver* receiver;
        Label body, resume;
    };
    std::vector<ReceiverEntry> receiver_entries; // their addresses are set at finish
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
        size_t start = 0, end = 0; // assembler offsets of its code
    } upper;
    // The register a relocated lui (not in a delay slot) wrote the high half of an address to,
    // while it keeps it: a low half of the same address based on that register is the whole
    // address, taken from the section table without reading the register. Forgotten at labels,
    // jumps and calls, and after an instruction that writes the register.
    struct RelocatedUpper {
        bool valid = false;
        bool expires = false; // the instruction being emitted writes the register
        uint32_t reg = 0;
        bool tag_as_reference = false;
        uint32_t section = 0, offset = 0, symbol = 0;
        uint32_t next_vram = 0;
        size_t start = 0, end = 0; // assembler offsets of the lui's code
    } relocated_upper;
    bool last_control = false;    // the last instruction noted was a branch or jump
    bool follows_control = false; // the instruction being emitted follows one (a delay slot)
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
            uint64_t bound; // the largest value the shifted register can hold
        };
        std::optional<Shift> shift;
        // A sum of a register and a shifted one, computed by one 32-bit address computation
        // from `start` and sign-extended: a load that overwrites the sum's register may take
        // it as a 64-bit address computation instead.
        struct ScaledSum {
            size_t start;
            uint32_t base;  // the guest register added
            uint32_t index; // the guest register shifted
            uint8_t amount;
            uint64_t bound; // the largest value the shifted register can hold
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
    std::string last_comment;                           // the instruction being translated, when given as a comment
    std::optional<mipsdecode::Instruction> instruction; // or as the instruction itself
    std::string reason;                                 // why the error flag was first set
    GprMap gprs;                                        // the GPRs held in host registers where code is being emitted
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
    std::vector<uint32_t> pointer_steps; // see RegisterUse::pointer_steps
    // Float registers whose value the last float sums and products left in host registers too
    // (their slots were written as well): per FPR the xmm register or -1, and whether it holds the
    // whole double or only the single in its low word. Good while no label is bound, no call is
    // made and no other coprocessor-1 instruction runs (one without the FloatArith flag; see note_instruction).
    struct FloatCache {
        std::array<int8_t, 32> xmm;
        std::array<bool, 32> dbl;
        std::array<int8_t, 16> owner; // per xmm register: the FPR it holds, or -1
        size_t binds = 0, calls = 0;
        uint32_t next = 0; // round robin over kFirstCachedXmm..15
    } fcache;
    static constexpr int kFirstCachedXmm = 3; // xmm0..2 are the emitter's float temporaries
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
    void cache_float(uint32_t fpr, bool dbl);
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
    bool products_read_at_multiply = false; // of the function (see RegisterUse)
    bool product_held() { return product.end == a().offset() && product.binds == emitter.binds(); }
    bool pointer_step = false; // the current instruction is one
    int region = -1;           // where code is being emitted: a loop, or -1 (the function's map)
    struct RegionCache {       // the addresses [low, high) lie in `region` (none at first)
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
    std::string current_instruction() const { return instruction ? instruction_comment(*instruction) : last_comment; }
    // Before a host call: the cached GPRs into the GuestContext (only those in caller-saved
    // registers when the callee neither reads nor writes guest registers).
    void write_back(bool caller_saved_only = false);
    // After a host call: the cached GPRs from the GuestContext again.
    void reload(bool caller_saved_only = false);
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
    std::array<Moves, 4> cached_moves; // write-backs, of caller-saved only, reloads, of caller-saved only
    template <typename Emit>
    void moves(size_t kind, Emit&& emit);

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
    int region_at(uint32_t vram);
    // The region of a label: an address label's by its address, any other label is local.
    int region_of_label(uint64_t key) {
        if (regions.empty() || !LabelKeys::is_address(key)) {
            return region;
        }
        return region_at(static_cast<uint32_t>(key));
    }
    // Stores the registers `from` holds that `to` does not hold in the same host register,
    // then loads those `to` holds that `from` did not.
    void move_registers(const GprMap& from, const GprMap& to);
    // The code that moves from one region's map to another's (through the function's).
    void region_moves(int from, int to);
    // Code from here on runs in region `to` (the fall-through path moves its registers).
    void enter_region(int to);
    // The label to jump to for `target` in region `to` from the current region: the target
    // itself, or a stub that moves the registers first.
    Label jump_label(Label target, int to);

    // The handler that ends the program for a trap or an unserved syscall.
    HostGuestFault* guest_fault() const;
    // The out-of-line code of range checks and traps (live_output.cpp).
    void emit_fault_exits(LiveGeneratorOutput& output);
    // The frame of the function `func_index` at the current place, with its entry hook.
    void open_frame(size_t func_index);
    // Jumps to the current function's label whose guest address R0 holds, else to `miss`
    // (live_label_jumps.cpp); the resume entry of a function that receives jumps.
    void label_dispatch(Label miss);
    void emit_resume_entry();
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
    // A binary operation (fold_upper and the checks first), by family.
    void binary_code(const BinaryOperation& op, const InstructionContext& c);
    // Checks and lowers the operands; false when nothing is to be emitted (the error flag may be set).
    bool lower_binary(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void binary_operand2(const InstructionContext& c, const BinaryOperands& ops, const x86::Gp& reg);
    // Arithmetic and logic (live_arithmetic.cpp).
    void word_sum(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void doubleword_logic(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void float_arithmetic(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void word_shift(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void word_arithmetic_shift(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void doubleword_shift(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void set_on_compare(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void float_compare(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    // Unary operations by family (live_arithmetic.cpp; the relocated lui in live_memory.cpp).
    void relocated_upper_half(const UnaryOperation& op, const InstructionContext& c, const Operand& out);
    void read_held_product(const UnaryOperation& op, const Operand& out);
    void unary_move(const UnaryOperation& op, const InstructionContext& c, const Operand& out, const Operand& in);
    void float_sign_or_root(const UnaryOperation& op, const Operand& out, const Operand& in);
    void float_conversion(const UnaryOperation& op, const InstructionContext& c, Operand& out, const Operand& in);
    // Loads (live_memory.cpp).
    void load_doubleword(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void load_word(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    void load_unaligned(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops);
    // False while an instruction's operations are to emit nothing (the delay slot's copy).
    bool operation_emits();
};

} // namespace N64Zephro::live

namespace N64Zephro {

struct LiveGenerator::State : live::GeneratorState {
    using GeneratorState::GeneratorState;
};

} // namespace N64Zephro
