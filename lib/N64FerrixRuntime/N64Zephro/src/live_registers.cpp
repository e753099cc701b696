// The live generator's held registers: the guest GPRs a function (and each of its short loops)
// keeps in host registers, their write-backs before host calls and reloads after them, the moves
// between a loop's registers and the function's, and operands lowered to where their registers
// live.

#include "live_generator_state.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

namespace N64Zephro {

using namespace live;

namespace live {

bool lower(zjit::FastAssembler& a, const GprMap& gprs, O kind, const InstructionContext& c, const x86::Gp& temp, Operand& out) {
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
    case O::ImmUnsigned: out = constant(c.imm16); return true;
    case O::ImmSigned: out = constant(static_cast<int16_t>(c.imm16)); return true;
    case O::ShiftAmount: out = constant(c.sa); return true;
    case O::ShiftAmountPlus32: out = constant(c.sa + 32); return true;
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
    case O::Zero: out.kind = Operand::Kind::Const; return true;
    default: break;
    }
    if (is_fpr_operand(kind) && !is_alt_word(kind)) {
        out.kind = Operand::Kind::Mem;
        out.mem = fpr_mem(reg_of(kind, c));
        return true;
    }
    return false;
}

template <typename Emit>
void GeneratorState::moves(size_t kind, Emit&& emit) {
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

void GeneratorState::write_back(bool caller_saved_only) {
    moves(caller_saved_only ? 1 : 0, [&] {
        extend_narrow(narrow_mask(), gprs);
        for (uint32_t r : gprs.cached) {
            if ((gprs.written >> r & 1) != 0 && (!caller_saved_only || caller_saved(gprs.host(r)))) {
                a().mov(gpr_mem(r), gprs.host(r));
            }
        }
    });
}

void GeneratorState::reload(bool caller_saved_only) {
    moves(caller_saved_only ? 3 : 2, [&] {
        for (uint32_t r : gprs.cached) {
            if (!caller_saved_only || caller_saved(gprs.host(r))) {
                a().mov(gprs.host(r), gpr_mem(r));
            }
        }
    });
}

int GeneratorState::region_at(uint32_t vram) {
    if (vram >= region_cache.low && vram < region_cache.high) {
        return region_cache.region;
    }
    // The regions are in address order and do not overlap.
    auto it = std::upper_bound(regions.begin(), regions.end(), vram, [](uint32_t v, const Region& r) { return v < r.start; });
    const uint32_t high = it == regions.end() ? UINT32_MAX : it->start;
    if (it != regions.begin() && vram < std::prev(it)->end) {
        region_cache = {std::prev(it)->start, std::prev(it)->end, static_cast<int>(std::prev(it) - regions.begin())};
    } else {
        region_cache = {it == regions.begin() ? 0 : std::prev(it)->end, high, -1};
    }
    return region_cache.region;
}

void GeneratorState::move_registers(const GprMap& from, const GprMap& to) {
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

void GeneratorState::region_moves(int from, int to) {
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

void GeneratorState::enter_region(int to) {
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

Label GeneratorState::jump_label(Label target, int to) {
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

} // namespace live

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
        std::array<uint32_t, 32> wanted{}; // the loop's registers the function does not hold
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
        std::array<int8_t, kGprPoolSize> holder; // per host register: the function's guest register
        holder.fill(-1);
        for (uint32_t r : s.function_gprs.cached) {
            holder[static_cast<size_t>(s.function_gprs.slot[r])] = static_cast<int8_t>(r);
        }
        std::array<size_t, kGprPoolSize> order{}; // free host registers first, then unused ones
        size_t order_count = 0;
        for (size_t i = 0; i < kGprPoolSize; i++) {
            if (holder[i] < 0)
                order[order_count++] = i;
        }
        for (size_t i = 0; i < kGprPoolSize; i++) {
            if (holder[i] >= 0 && loop.weights[static_cast<size_t>(holder[i])] == 0)
                order[order_count++] = i;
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

} // namespace N64Zephro
