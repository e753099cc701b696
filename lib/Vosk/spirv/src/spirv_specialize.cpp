// Specialisation of a prepared module: constant patching, folding, dead-block removal,
// phi repair and compaction. Runs on many threads at once; everything mutable lives in the
// calling thread's tables.
//
// [SECTION] Thread tables
// [SECTION] specialize
// [SECTION] Evaluation and branch folding
// [SECTION] Phi repair and removals

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/log.h"
#include "spirv_grammar.h"
#include "spirv_opcodes.h"
#include "vosk/spirv/spirv_specializer.h"

namespace Vosk {

namespace log = platform::log;

using namespace SpirvOp;

// ============================================================================================
// [SECTION] Thread tables
// ============================================================================================

namespace {

enum : uint32_t { Unevaluated = 0, Known = 1, Varying = 2 };

// The value counts in the Known state alone: the bits of a 32-bit word, or 0 and 1 for booleans.
// Varying entries carry 0, which must not be read as a result.
struct IdState {
    uint32_t state;
    uint32_t value;
};

// Reused between calls on one thread: only growth allocates.
struct WorkTables {
    std::vector<uint32_t> words;           // the module being rewritten
    std::vector<uint32_t> referenceCounts; // per instruction, from inDegrees
    std::vector<uint32_t> useCounts;       // per instruction, from outDegrees
    std::vector<IdState> idStates;         // per result id
    // Each list from here on is a worklist that its user clears before filling. They are separate
    // because calls nest: foldBranch is still walking droppedLabels while removeLabelReference
    // drains labelList and operandList.
    std::vector<uint32_t> conditionList;
    std::vector<uint32_t> phiList;
    std::vector<uint32_t> labelList;
    std::vector<uint32_t> operandList;
    std::vector<uint32_t> droppedLabels;
};

thread_local WorkTables tables;

// Looks at the first word alone. Test this before relying on a word count, since an erased word
// would decode as opcode 0xFFFF with 65535 words.
inline bool isErased(const uint32_t* inst) { return inst[0] == kErasedWord; }

inline void erase(uint32_t* inst) {
    const uint32_t wc = wordCountOf(inst[0]);
    std::fill(inst, inst + wc, kErasedWord);
}

// Results that must stay even when nothing uses them: the function frame (dropping it would
// leave a body without its function) and calls, whose side effects count.
inline bool isPinned(uint32_t opcode) { return opcode == Function || opcode == FunctionParameter || opcode == FunctionCall; }

} // namespace

// ============================================================================================
// [SECTION] specialize
// ============================================================================================

bool SpirvSpecializer::specialize(const SpirvSpecializer& s, const Vosk::SpecConstant* constants, uint32_t constantCount,
                                  std::vector<uint8_t>& output, bool optimize) {
    if (!s.prepared) {
        log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V specializer was not prepared from a valid module.\n");
        return false;
    }
    WorkTables& t = tables;
    // The tables are rebuilt from the parsed graph on each call, because the previous call on this
    // thread left its counts used up and its words rewritten.
    t.idStates.assign(s.results.size(), IdState{Unevaluated, 0});
    t.referenceCounts.assign(s.inDegrees.begin(), s.inDegrees.end());
    t.useCounts.assign(s.outDegrees.begin(), s.outDegrees.end());
    t.words.assign(s.words, s.words + s.wordCount);
    output.resize(s.wordCount * 4);
    uint32_t* w = t.words.data();

    // A folded switch selects on switchConstantId: keep its definition whatever else goes.
    if (s.hasSwitch && s.switchConstantId != kNone) {
        t.useCounts[s.results[s.switchConstantId]]++;
    }

    for (uint32_t c = 0; c < constantCount; c++) {
        const Vosk::SpecConstant& constant = constants[c];
        if (constant.specId >= s.specializations.size()) {
            continue;
        }
        const Specialization& entry = s.specializations[constant.specId];
        if (entry.constantInstruction == kNone) {
            continue;
        }
        uint32_t* inst = w + s.instructions[entry.constantInstruction].wordIndex;
        const uint32_t opcode = opcodeOf(inst[0]);
        const uint32_t wc = wordCountOf(inst[0]);
        // A SpecId listed twice also ends here: the first entry has already turned the instruction
        // into Constant, so the second one fails the call.
        if (opcode != SpirvOp::SpecConstant) {
            log::printf(log::Category::Renderer, log::Level::Error, "Optimization error. Can't patch opCode %u.\n", opcode);
            return false;
        }
        if (wc < 4) {
            log::printf(log::Category::Renderer, log::Level::Error,
                        "Optimization error. Specialization constant has less words than expected.\n");
            return false;
        }
        // The opcode word, the type and the result id come before the literal. A 32-bit constant
        // has 4 words and takes 1 value; a 64-bit one has 5 and takes 2.
        if (constant.values.size() != wc - 3) {
            log::printf(log::Category::Renderer, log::Level::Error,
                        "Optimization error. Value count for specialization constant %u differs from the expected size.\n",
                        constant.specId);
            return false;
        }
        // Same length, new opcode: for 4 words this gives 0x0004002B. The SpecId decoration goes
        // too, because SPIR-V allows it on specialization constants alone.
        inst[0] = (wc << 16) | Constant;
        std::copy(constant.values.begin(), constant.values.end(), inst + 3);
        erase(w + s.instructions[entry.decorationInstruction].wordIndex);
    }

    if (optimize) {
        for (uint32_t index : s.order) {
            if (!isErased(w + s.instructions[index].wordIndex) && !s.evaluate(index)) {
                return false;
            }
        }
        for (uint32_t index : s.decorations) {
            uint32_t* inst = w + s.instructions[index].wordIndex;
            if (!isErased(inst) && isErased(w + s.instructions[s.results[inst[1]]].wordIndex)) {
                erase(inst);
            }
        }
    }

    // Phis are repaired again because a branch folded after a phi was evaluated can take away
    // another parent. The opcode test passes over phis already turned into Undef.
    for (uint32_t index : s.phis) {
        const uint32_t* phi = w + s.instructions[index].wordIndex;
        if (!isErased(phi) && opcodeOf(phi[0]) == Phi && !s.resolvePhi(index)) {
            return false;
        }
    }

    // Compaction: the header stays as it is, id bound included.
    uint8_t* out = output.data();
    std::memcpy(out, w, 20);
    uint64_t writePosition = 5;
    // Stepping through the parsed instruction table, not by word counts, jumps over the erased
    // tails of shortened instructions. Output follows module order, whatever order evaluation
    // used.
    for (const Instruction& instruction : s.instructions) {
        const uint32_t* inst = w + instruction.wordIndex;
        if (isErased(inst)) {
            continue;
        }
        const uint32_t opcode = opcodeOf(inst[0]);
        const uint32_t wc = wordCountOf(inst[0]);
        if (wc == 0 || (optimize && (opcode == Source || opcode == Name || opcode == MemberName))) {
            continue;
        }
        std::memcpy(out + writePosition * 4, inst, size_t(wc) * 4);
        writePosition += wc;
    }
    output.resize(writePosition * 4);
    return true;
}

// ============================================================================================
// [SECTION] Evaluation and branch folding
// ============================================================================================

bool SpirvSpecializer::evaluate(uint32_t index) const {
    // Works out the state of one result, or folds a branch whose condition is Known. A Known value
    // is kept in idStates and not written into the module; it affects the output through the
    // branches it folds and the definitions they leave unused. A false return makes the whole call
    // fail.
    WorkTables& t = tables;
    uint32_t* inst = t.words.data() + instructions[index].wordIndex;
    const uint32_t opcode = opcodeOf(inst[0]);
    const uint32_t wc = wordCountOf(inst[0]);

    if (!SpirvGrammar::hasResult(opcode)) {
        if ((opcode == BranchConditional || opcode == Switch) && t.idStates[inst[1]].state == Known) {
            foldBranch(index, t.idStates[inst[1]].value);
        }
        return true;
    }

    IdState& result = t.idStates[inst[SpirvGrammar::hasResultType(opcode) ? 2 : 1]];
    auto state = [&](uint32_t position) { return t.idStates[inst[position]]; };
    auto known = [&](uint32_t value) {
        result = IdState{Known, value};
        return true;
    };
    auto varying = [&]() {
        result = IdState{Varying, 0};
        return true;
    };

    if (opcode == Phi) {
        if (!resolvePhi(index)) {
            return false;
        }
        const uint32_t phiWordCount = wordCountOf(inst[0]);
        for (uint32_t k = 3; k < phiWordCount; k += 2) {
            if (state(k).state == Varying) {
                return varying();
            }
        }
        // Five words hold one pair of value and parent, so the phi equals that value. With two or
        // more pairs the result is Varying even if the values agree, which also covers a loop
        // value not evaluated yet.
        if (phiWordCount == 5) {
            result = state(3);
            return true;
        }
        return varying();
    }

    if (auto layout = operandLayout(uint16_t(opcode))) {
        uint32_t blocking = kNone;
        uint32_t blockingState = Known;
        forEachIdOperand(inst, wc, *layout, [&](uint32_t id) {
            if (blocking == kNone && t.idStates[id].state != Known) {
                blocking = id;
                blockingState = t.idStates[id].state;
            }
        });
        if (blocking != kNone) {
            if (blockingState == Unevaluated) {
                log::printf(log::Category::Renderer, log::Level::Error,
                            "Error in resolution of the operations. Operand %u was not solved.\n", blocking);
                return false;
            }
            return varying();
        }
    }

    // Only the folded operations read their operands as values; for every other opcode the
    // words after the result id need not be ids at all.
    const bool unary = opcode == Bitcast || opcode == LogicalNot || opcode == Not;
    // The ranges also cover opcodes with no case below, such as 129 between IAdd and ISub; these
    // read a and b and still end as Varying.
    const bool binary = (opcode >= IAdd && opcode <= SDiv) || (opcode >= LogicalEqual && opcode <= LogicalAnd) ||
                        (opcode >= IEqual && opcode <= SLessThanEqual) || (opcode >= ShiftRightLogical && opcode <= BitwiseAnd);
    const uint32_t a = unary || binary || opcode == Select ? state(3).value : 0;
    const uint32_t b = binary ? state(4).value : 0;
    const int32_t sa = int32_t(a);
    const int32_t sb = int32_t(b);
    switch (opcode) {
    case ConstantTrue: return known(1);
    case ConstantFalse: return known(0);
    case Constant: {
        // Word 1 is the type id, and word 2 of a TypeInt is its width. Floats and integers of
        // other widths become Varying, because the folding below works on single 32-bit words.
        const uint32_t* type = t.words.data() + instructions[results[inst[1]]].wordIndex;
        if (opcodeOf(type[0]) == TypeInt && type[2] == 32) {
            return known(inst[3]);
        }
        return varying();
    }
    case Bitcast: return known(a);
    case IAdd: return known(a + b);
    case ISub: return known(a - b);
    case IMul: return known(a * b);
    case UDiv:
        // Division by zero has no defined value: leave it to the shader.
        return b == 0 ? varying() : known(a / b);
    case SDiv:
        if (b == 0) {
            return varying();
        }
        // The quotient 2147483648 does not fit in int32_t and the C++ division would be undefined,
        // so the dividend's bits are returned without dividing.
        if (sa == INT32_MIN && sb == -1) {
            return known(a); // wraps
        }
        return known(uint32_t(sa / sb));
    case LogicalEqual: return known((a != 0) == (b != 0));
    case LogicalNotEqual: return known((a != 0) != (b != 0));
    case LogicalOr: return known((a != 0) || (b != 0));
    case LogicalAnd: return known((a != 0) && (b != 0));
    case LogicalNot: return known(a == 0);
    case Select: result = a != 0 ? state(4) : state(5); return true;
    case IEqual: return known(a == b);
    case INotEqual: return known(a != b);
    case UGreaterThan: return known(a > b);
    case SGreaterThan: return known(sa > sb);
    case UGreaterThanEqual: return known(a >= b);
    case SGreaterThanEqual: return known(sa >= sb);
    case ULessThan: return known(a < b);
    case SLessThan: return known(sa < sb);
    case ULessThanEqual: return known(a <= b);
    case SLessThanEqual: return known(sa <= sb);
    // C++ leaves shifts of 32 or more undefined on a 32-bit value; the remainder keeps the count
    // in range, so 33 shifts by 1.
    case ShiftRightLogical: return known(a >> (b % 32));
    case ShiftRightArithmetic: return known(uint32_t(sa >> (b % 32)));
    case ShiftLeftLogical: return known(a << (b % 32));
    case BitwiseOr: return known(a | b);
    case BitwiseXor: return known(a ^ b);
    case BitwiseAnd: return known(a & b);
    case Not: return known(~a);
    // Opcodes without a folding rule end as Varying, a SpecConstant left unpatched among them, so
    // a branch on it stays in the module.
    default: return varying();
    }
}

// Rewrites the branch in place for a condition already found Known, then releases the labels it no
// longer targets and last the condition. droppedLabels gets one entry per lost reference, because
// removeLabelReference takes one count off the label it is given.
void SpirvSpecializer::foldBranch(uint32_t index, uint32_t value) const {
    WorkTables& t = tables;
    uint32_t* w = t.words.data();
    uint32_t* inst = w + instructions[index].wordIndex;
    const uint32_t opcode = opcodeOf(inst[0]);
    const uint32_t wc = wordCountOf(inst[0]);
    const uint32_t condition = inst[1];
    t.droppedLabels.clear();

    if (opcode == BranchConditional) {
        const uint32_t taken = value != 0 ? inst[2] : inst[3];
        t.droppedLabels.push_back(value != 0 ? inst[3] : inst[2]);
        // A selection merge right before the branch goes with it. Look at the previous
        // instruction itself: a raw word three positions back may belong to a loop merge.
        uint32_t* start = inst;
        if (index > 0) {
            uint32_t* previous = w + instructions[index - 1].wordIndex;
            if (!isErased(previous) && opcodeOf(previous[0]) == SelectionMerge) {
                t.droppedLabels.push_back(previous[1]);
                start = previous;
            }
        }
        uint32_t* end = inst + wc;
        // With a merge in front, 3 words of SelectionMerge and 4 of BranchConditional become a
        // 2-word Branch and 5 erased words. The merge's slot then holds the branch, and the old
        // branch slot reads as erased.
        start[0] = (2u << 16) | Branch;
        start[1] = taken;
        std::fill(start + 2, end, kErasedWord);
    } else {
        // Starts from the default label; pairs of literal and label follow from word 3. With value
        // 2, cases 1 to A and 2 to B, and default D, the loop drops A and chooses B, and D is
        // dropped after it.
        uint32_t chosen = inst[2];
        bool matched = false;
        for (uint32_t k = 3; k + 1 < wc; k += 2) {
            if (inst[k] == value) {
                if (matched) {
                    t.droppedLabels.push_back(chosen);
                }
                chosen = inst[k + 1];
                matched = true;
            } else {
                t.droppedLabels.push_back(inst[k + 1]);
            }
        }
        if (matched) {
            t.droppedLabels.push_back(inst[2]);
        }
        // It stays a Switch with a default and no cases, since a SelectionMerge before it must be
        // followed by a conditional branch or a switch. The selector's value no longer affects the
        // outcome.
        inst[0] = (3u << 16) | Switch;
        inst[1] = switchConstantId;
        inst[2] = chosen;
        std::fill(inst + 3, inst + wc, kErasedWord);
        // Counted before the old selector is released below, so the constant survives even when it
        // was that selector itself.
        t.useCounts[results[switchConstantId]]++;
    }

    // The rewritten instruction is in place before any block goes, so the removals below
    // see the surviving reference.
    for (size_t i = 0; i < t.droppedLabels.size(); i++) {
        removeLabelReference(t.droppedLabels[i]);
    }
    t.conditionList.clear();
    t.conditionList.push_back(condition);
    removeUnusedResults(t.conditionList);
}

// ============================================================================================
// [SECTION] Phi repair and removals
// ============================================================================================

bool SpirvSpecializer::resolvePhi(uint32_t index) const {
    // Keeps the pairs whose parent still branches to this block and gives up the uses held by the
    // others. It works from the current words, so it can run again on a phi that has already been
    // shortened.
    WorkTables& t = tables;
    uint32_t* w = t.words.data();
    uint32_t* phi = w + instructions[index].wordIndex;

    uint32_t labelId = kNone;
    for (uint32_t j = index; j >= 1; j--) {
        const uint32_t* candidate = w + instructions[j].wordIndex;
        if (opcodeOf(candidate[0]) == Label) {
            labelId = candidate[1];
            break;
        }
    }
    if (labelId == kNone) {
        log::printf(log::Category::Renderer, log::Level::Error, "Unable to find a label before OpPhi.\n");
        return false;
    }

    // Follows the parent from its label to its first live terminator and checks the targets there.
    // A live parent can fail the test too, when folding has turned its branch elsewhere.
    auto branchesToPhiBlock = [&](uint32_t parentId) {
        const uint32_t parent = results[parentId];
        if (isErased(w + instructions[parent].wordIndex)) {
            return false;
        }
        for (uint32_t j = parent; j < instructions.size(); j++) {
            const uint32_t* inst = w + instructions[j].wordIndex;
            if (isErased(inst)) {
                continue;
            }
            const uint32_t opcode = opcodeOf(inst[0]);
            if (!isTerminator(opcode)) {
                continue;
            }
            const uint32_t wc = wordCountOf(inst[0]);
            switch (opcode) {
            case Branch: return inst[1] == labelId;
            case BranchConditional: return inst[2] == labelId || inst[3] == labelId;
            case Switch:
                // Labels are at even positions, the default at 2 and case labels at 4, 6 and so
                // on; a literal in between could equal the id by chance.
                for (uint32_t k = 2; k < wc; k += 2) {
                    if (inst[k] == labelId) {
                        return true;
                    }
                }
                return false;
            default: return false;
            }
        }
        return false;
    };

    const uint32_t wc = wordCountOf(phi[0]);
    t.phiList.clear();
    uint32_t kept = 0;
    // Pairs close up in place; the write position never passes the read position, so no unread
    // pair is overwritten. If the first of two parents is gone, words 5 and 6 move to 3 and 4, the
    // count falls from 7 to 5, and two words are erased.
    for (uint32_t k = 3; k + 1 < wc; k += 2) {
        const uint32_t value = phi[k];
        const uint32_t parent = phi[k + 1];
        if (branchesToPhiBlock(parent)) {
            phi[3 + 2 * kept] = value;
            phi[4 + 2 * kept] = parent;
            kept++;
        } else {
            t.phiList.push_back(value);
        }
    }
    // No parent left: the block is reached by no branch but stays because a loop merge still
    // names it as merge block or continue target. Its value can never be observed, so it
    // becomes an undefined value of the same type, which keeps every later use well formed.
    const uint32_t newCount = 3 + 2 * kept;
    phi[0] = (newCount << 16) | (kept == 0 ? Undef : Phi);
    std::fill(phi + newCount, phi + wc, kErasedWord);
    removeUnusedResults(t.phiList);
    return true;
}

// Each list entry stands for one use given up, so an id that loses two uses must be listed twice.
// When the last use goes, the definition is erased and its own operands join the list, which
// carries the removal up a chain without recursion. The list is empty on return.
void SpirvSpecializer::removeUnusedResults(std::vector<uint32_t>& list) const {
    WorkTables& t = tables;
    uint32_t* w = t.words.data();
    while (!list.empty()) {
        const uint32_t id = list.back();
        list.pop_back();
        const uint32_t index = id < results.size() ? results[id] : kNone;
        if (index == kNone) {
            continue;
        }
        uint32_t* inst = w + instructions[index].wordIndex;
        if (isErased(inst) || t.useCounts[index] == 0) {
            continue;
        }
        if (--t.useCounts[index] != 0) {
            continue;
        }
        const uint32_t opcode = opcodeOf(inst[0]);
        if (isPinned(opcode)) {
            continue;
        }
        if (auto layout = operandLayout(uint16_t(opcode))) {
            forEachIdOperand(inst, wordCountOf(inst[0]), *layout, [&](uint32_t operand) { list.push_back(operand); });
        }
        erase(inst);
    }
}

// Takes one reference off a label and, when none is left, erases its block. Labels named by the
// erased merge and branch instructions lose a reference in turn, so the removal spreads to the
// blocks they lead to.
void SpirvSpecializer::removeLabelReference(uint32_t labelId) const {
    WorkTables& t = tables;
    uint32_t* w = t.words.data();
    t.labelList.clear();
    t.operandList.clear();
    t.labelList.push_back(labelId);
    while (!t.labelList.empty()) {
        const uint32_t id = t.labelList.back();
        t.labelList.pop_back();
        const uint32_t label = id < results.size() ? results[id] : kNone;
        if (label == kNone || isErased(w + instructions[label].wordIndex)) {
            continue;
        }
        if (t.referenceCounts[label] == 0 || --t.referenceCounts[label] != 0) {
            continue;
        }
        // The block is dead: erase it up to and including its terminator.
        for (uint32_t j = label; j < instructions.size(); j++) {
            uint32_t* inst = w + instructions[j].wordIndex;
            if (isErased(inst)) {
                continue;
            }
            const uint32_t opcode = opcodeOf(inst[0]);
            const uint32_t wc = wordCountOf(inst[0]);
            switch (opcode) {
            case LoopMerge:
                t.labelList.push_back(inst[1]);
                t.labelList.push_back(inst[2]);
                break;
            case SelectionMerge:
            case Branch: t.labelList.push_back(inst[1]); break;
            case BranchConditional:
                t.labelList.push_back(inst[2]);
                t.labelList.push_back(inst[3]);
                break;
            case Switch:
                for (uint32_t k = 2; k < wc; k += 2) {
                    t.labelList.push_back(inst[k]);
                }
                break;
            default: break;
            }
            if (auto layout = operandLayout(uint16_t(opcode))) {
                forEachIdOperand(inst, wc, *layout, [&](uint32_t operand) { t.operandList.push_back(operand); });
            }
            erase(inst);
            // The opcode saved above is tested, since the instruction itself is now erased. The
            // next block begins after the terminator and has its own count.
            if (isTerminator(opcode)) {
                break;
            }
        }
    }
    // Done after the blocks are gone: values defined inside them are already erased and skipped,
    // so the uses counted down belong to definitions still in the module.
    removeUnusedResults(t.operandList);
}

} // namespace Vosk
