// Preparation of a module: instruction scan, dependency graph and evaluation order.
//
// [SECTION] Operand layouts and instruction checks
// [SECTION] parseInstructions
// [SECTION] buildGraph
// [SECTION] sortGraph

#include "vosk/spirv/spirv_specializer.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"
#include "spirv_grammar.h"
#include "spirv_opcodes.h"

namespace Vosk {

namespace log = platform::log;

using namespace SpirvOp;

// The generated tables must know every opcode of the newest version that modules may have.
static_assert(((SpirvGrammar::kMajorVersion << 16) | (SpirvGrammar::kMinorVersion << 8)) >= kHighestVersion,
              "the SPIR-V grammar is older than the highest module version accepted");

// ============================================================================================
// [SECTION] Operand layouts and instruction checks
// ============================================================================================

std::optional<SpirvSpecializer::OperandLayout> SpirvSpecializer::operandLayout(uint16_t opcode) {
    // The fields are the first word to read, the number of operands (-1 runs to the end of the
    // instruction), the step between them, the position of one operand that is not an id (-1 for
    // none) and whether that operand is a string. Positions count from the first word.
    auto fixed = [](uint32_t firstWord, int32_t count) { return OperandLayout{firstWord, count, 1, -1, false}; };
    switch (opcode) {
    // Word 4 is the literal number of the extended instruction, so position 1 after word 3 is
    // skipped; the set in word 3 and the arguments from word 5 on are ids.
    case ExtInst: return OperandLayout{3, -1, 1, 1, false};
    // The function id in word 2 is followed by the name, a string of varying length, and then by
    // the interface ids.
    case EntryPoint: return OperandLayout{2, -1, 1, 1, true};
    // Only one id is taken from these. The labels of a conditional branch or a switch get their
    // edges in buildGraph, which points them the other way.
    case ExecutionMode:
    case Decorate:
    case MemberDecorate:
    case BranchConditional:
    case Switch:
    case ReturnValue: return fixed(1, 1);
    case TypeVector:
    case TypeImage:
    case TypeSampledImage:
    case TypeRuntimeArray: return fixed(2, 1);
    case TypeArray: return fixed(2, 2);
    case TypeStruct:
    case TypeFunction: return fixed(2, -1);
    case TypePointer:
    case Load:
    case CompositeExtract:
    case CopyObject:
    case Transpose:
    case Image:
    case ImageQueryLevels:
    case 109:
    case 110:
    case 111:
    case 112: // float/integer conversions
    case Bitcast:
    case SNegate:
    case FNegate:
    case Any:
    case All:
    case LogicalNot:
    case Not:
    case BitReverse:
    case BitCount:
    case DPdx:
    case 208:
    case Fwidth:
    case CopyLogical: return fixed(3, 1);
    case ConstantComposite:
    case FunctionCall:
    case AccessChain:
    case CompositeConstruct: return fixed(3, -1);
    // Word 3 holds a literal here (function control or storage class), so the id is in word 4: the
    // function type, or a variable's optional initializer.
    case Function:
    case Variable: return fixed(4, 1);
    case Store: return fixed(1, 2);
    case VectorShuffle:
    case CompositeInsert:
    case SampledImage:
    case ImageQuerySizeLod: return fixed(3, 2);
    // Word 5, when present, is the image operand mask, a literal; the ids that belong to the mask
    // come after it.
    case 87:
    case 88:
    case 91:
    case 92:
    case 95:
    case 98: // sampling, fetch and read
        return OperandLayout{3, -1, 1, 2, false};
    // One more id stands before the mask than in the group above, the depth reference or the
    // gather component, which moves the mask to position 3.
    case 89:
    case 90:
    case 93:
    case 94:
    case 96:
    case 97: // depth-compare sampling and gathers
        return OperandLayout{3, -1, 1, 3, false};
    case ImageWrite: return OperandLayout{1, -1, 1, 3, false};
    case Select:
    case BitFieldSExtract:
    case BitFieldUExtract: return fixed(3, 3);
    case BitFieldInsert: return fixed(3, 4);
    // A phi holds pairs of value and parent from word 3 on. A step of 2 visits only the values in
    // words 3, 5 and so on; buildGraph handles the parents.
    case Phi: return OperandLayout{3, -1, 2, -1, false};
    default: break;
    }
    // The binary operations: both operands are ids, in words 3 and 4.
    if ((opcode >= 128 && opcode <= 152) || (opcode >= LogicalEqual && opcode <= LogicalAnd) ||
        (opcode >= IEqual && opcode <= 191) || (opcode >= ShiftRightLogical && opcode <= BitwiseAnd)) {
        return fixed(3, 2);
    }
    return std::nullopt;
}

namespace SpirvOp {

// Gives the fewest words an instruction may have, so that buildGraph can read fixed words without
// testing the length again; a conditional branch needs 4 because its labels are in words 2 and 3.
// The result is at least 1, which refuses a word count of zero and keeps the scan in
// parseInstructions moving forward.
uint32_t minimumWordCount(uint32_t opcode) {
    switch (opcode) {
    case TypeInt:
    case Constant:
    case LoopMerge:
    case BranchConditional:
    case MemberDecorate:
    case Bitcast:
    case LogicalNot:
    case Not: return 4;
    case Decorate:
    case SelectionMerge:
    case Switch:
    case Store:
    case Phi: return 3;
    case Branch:
    case ReturnValue: return 2;
    case Select: return 6;
    case IAdd:
    case ISub:
    case IMul:
    case UDiv:
    case SDiv: return 5;
    default: break;
    }
    if ((opcode >= LogicalEqual && opcode <= LogicalAnd) || (opcode >= IEqual && opcode <= SLessThanEqual) ||
        (opcode >= ShiftRightLogical && opcode <= BitwiseAnd)) {
        return 5;
    }
    // Room for the opcode word, the type id and the result id, which parseInstructions and
    // buildGraph read for every such opcode.
    if (SpirvGrammar::hasResultType(opcode)) {
        return 3;
    }
    return SpirvGrammar::hasResult(opcode) ? 2 : 1;
}

// clang-format off
bool isSupported(uint32_t opcode) {
    // A list of accepted opcode numbers. buildGraph refuses the whole module at the first opcode
    // outside it, so an opcode added here also needs an operandLayout entry if its id operands are
    // to be checked and ordered.
    switch (opcode) {
    case 1: case 3: case 5: case 6: case 10: case 11: case 12: case 14: case 15: case 16: case 17:
    case 32: case 33: case 41: case 42: case 43: case 44: case 46: case 50:
    case 54: case 55: case 56: case 57: case 59: case 61: case 62: case 65: case 71: case 72:
    case 79: case 80: case 81: case 82: case 83: case 84: case 103: case 106: case 124:
    case 154: case 155: case 207: case 208: case 209: case 400:
        return true;
    default:
        break;
    }
    return (opcode >= 19 && opcode <= 30) || (opcode >= 86 && opcode <= 100) || (opcode >= 109 && opcode <= 112) ||
           (opcode >= 126 && opcode <= 152) || (opcode >= 164 && opcode <= 191) || (opcode >= 194 && opcode <= 205) ||
           (opcode >= 245 && opcode <= 255);
}
// clang-format on

} // namespace SpirvOp

SpirvSpecializer::SpirvSpecializer() = default;

// Does no range check: the index must be below wordCount, and words must have been set by
// parseInstructions.
uint32_t SpirvSpecializer::word(uint64_t index) const { return words[index]; }

// Each instruction's outgoing edges form a linked list inside the shared edges vector, newest
// first and ended by kNone. If edge 7 is the first one added to an instruction and edge 9 the
// second, firstEdge is 9, edge 9 leads to 7 and edge 7 to kNone. Duplicates are kept: an addition
// of a value to itself gets two edges from that value.
void SpirvSpecializer::addEdge(uint32_t from, uint32_t to) {
    edges.push_back(Edge{to, instructions[from].firstEdge});
    instructions[from].firstEdge = uint32_t(edges.size() - 1);
}

// Drops all results of an earlier module, then runs the three steps in order, each relying on what
// the one before it filled in. The first failure stops the chain and leaves prepared false, with
// the containers possibly half filled. The module is not copied, so the caller's data must stay
// alive and unchanged while words is in use.
bool SpirvSpecializer::parse(const void* data, uint64_t sizeInBytes) {
    words = nullptr;
    wordCount = 0;
    instructions.clear();
    inDegrees.clear();
    outDegrees.clear();
    order.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    edges.clear();
    switchConstantId = kNone;
    hasSwitch = false;
    prepared = false;
    prepared = parseInstructions(data, sizeInBytes) && buildGraph() && sortGraph();
    return prepared;
}

// ============================================================================================
// [SECTION] parseInstructions
// ============================================================================================

bool SpirvSpecializer::parseInstructions(const void* data, uint64_t sizeInBytes) {
    // A module header is five words, or 20 bytes; the reads of words 0, 1 and 3 below depend on
    // this check.
    if (sizeInBytes < 20 || data == nullptr) {
        log::printf(log::Category::Renderer, log::Level::Error, "Not enough words in SPIR-V.\n");
        return false;
    }
    if (reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) != 0) {
        log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Module data is not aligned to 4 bytes.\n");
        return false;
    }
    words = static_cast<const uint32_t*>(data);
    // Rounds down, so one to three bytes after the last full word are left out.
    wordCount = sizeInBytes / 4;
    // The comparison uses the host's byte order, so a module stored in the opposite order is
    // refused here too.
    if (word(0) != kMagic) {
        log::printf(log::Category::Renderer, log::Level::Error, "Invalid SPIR-V Magic Number on header.\n");
        return false;
    }
    // The version is packed with the major number in bits 16 to 23 and the minor in bits 8 to 15,
    // so 1.5 is 0x10500 and a plain comparison orders versions correctly.
    if (word(1) > kHighestVersion) {
        log::printf(log::Category::Renderer, log::Level::Error,
                    "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n", kHighestVersion);
        return false;
    }
    // Valid ids are below the bound. It sizes the results table directly, so the limit also caps
    // that allocation.
    const uint32_t bound = word(3);
    if (bound > kHighestIdBound) {
        log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Id bound %u is too large.\n", bound);
        return false;
    }
    // Every instruction takes at least one word, so the module size caps the reservation too.
    const uint64_t reserve = std::min<uint64_t>(bound, wordCount);
    instructions.reserve(reserve);
    edges.reserve(reserve);
    results.assign(bound, kNone);

    // Instructions start right after the five header words.
    uint64_t position = 5;
    while (position < wordCount) {
        const uint32_t first = word(position);
        const uint32_t opcode = opcodeOf(first);
        const uint32_t wc = wordCountOf(first);
        // After three words, a phi or a switch continues in pairs, so a phi with two parents has 7
        // words and one with 6 is refused. The minimum for both is 3 and is tested first, so wc -
        // 3 cannot wrap around.
        if (wc < minimumWordCount(opcode) || ((opcode == Phi || opcode == Switch) && (wc - 3) % 2 != 0)) {
            log::printf(log::Category::Renderer, log::Level::Error,
                        "SPIR-V Parsing error. Invalid word count %u for %s at word %llu.\n", wc,
                        SpirvGrammar::opcodeName(opcode), (unsigned long long)position);
            return false;
        }
        if (position + wc > wordCount) {
            log::printf(log::Category::Renderer, log::Level::Error,
                        "SPIR-V Parsing error. Instruction at word %llu runs past the end of the module.\n",
                        (unsigned long long)position);
            return false;
        }
        // This index, not the word position, is what results, edges, degrees and order use to name
        // an instruction.
        const uint32_t index = uint32_t(instructions.size());
        if (SpirvGrammar::hasResult(opcode)) {
            // The result id follows the type id if there is one: word 2 for a constant, word 1 for
            // a type declaration. The two length checks above make either word readable.
            const uint32_t id = word(position + (SpirvGrammar::hasResultType(opcode) ? 2 : 1));
            if (id >= bound) {
                log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
                return false;
            }
            // Ids have a single definition; a second one would silently redirect edges to the
            // wrong instruction.
            if (results[id] != kNone) {
                log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Result %u is defined twice.\n",
                            id);
                return false;
            }
            results[id] = index;
        }
        if (opcode == Decorate || opcode == MemberDecorate) {
            decorations.push_back(index);
        } else if (opcode == Phi) {
            phis.push_back(index);
        }
        instructions.push_back(Instruction{uint32_t(position), kNone});
        position += wc;
    }
    return true;
}

// ============================================================================================
// [SECTION] buildGraph
// ============================================================================================

bool SpirvSpecializer::buildGraph() {
    // Works on the complete results table, so an operand may name an instruction that comes later
    // in the module. An edge means that its source must be evaluated before its target:
    // definitions point to their users, and branches point to the labels they may reach.
    const uint32_t instructionCount = uint32_t(instructions.size());
    // Ids outside the table and ids without a definition both give kNone, so isLabel can take an
    // unchecked id.
    auto definition = [&](uint32_t id) { return id < results.size() ? results[id] : kNone; };
    auto isLabel = [&](uint32_t id) {
        const uint32_t def = definition(id);
        return def != kNone && opcodeOf(word(instructions[def].wordIndex)) == Label;
    };

    for (uint32_t i = 0; i < instructionCount; i++) {
        const uint32_t* inst = words + instructions[i].wordIndex;
        const uint32_t opcode = opcodeOf(inst[0]);
        const uint32_t wc = wordCountOf(inst[0]);
        if (!isSupported(opcode)) {
            log::printf(log::Category::Renderer, log::Level::Error, "%s is not supported yet.\n",
                        SpirvGrammar::opcodeName(opcode));
            return false;
        }

        if (SpirvGrammar::hasResultType(opcode)) {
            const uint32_t typeId = inst[1];
            if (typeId >= results.size()) {
                log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Invalid Type ID: %u.\n", typeId);
                return false;
            }
            const uint32_t type = results[typeId];
            if (type == kNone) {
                log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Result %u is not valid.\n",
                            typeId);
                return false;
            }
            addEdge(type, i);
            // Remembers the id of the first plain OpConstant of an integer type. The type must be
            // looked up because OpConstant also serves floating-point values.
            if (opcode == Constant && switchConstantId == kNone && opcodeOf(word(instructions[type].wordIndex)) == TypeInt) {
                switchConstantId = inst[2];
            }
        }

        if (auto layout = operandLayout(uint16_t(opcode))) {
            // The callback cannot end the walk over the operands, so after the first bad id this
            // flag makes it ignore the rest, and only one error is logged.
            bool valid = true;
            forEachIdOperand(inst, wc, *layout, [&](uint32_t id) {
                if (!valid) {
                    return;
                }
                if (id >= results.size()) {
                    log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Invalid Operand ID: %u.\n",
                                id);
                    valid = false;
                } else if (results[id] == kNone) {
                    log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Result %u is not valid.\n",
                                id);
                    valid = false;
                } else {
                    addEdge(results[id], i);
                }
            });
            if (!valid) {
                return false;
            }
        }

        // Branch targets and phi parents must name blocks: later steps walk them as blocks.
        auto addLabelEdge = [&](uint32_t labelId) {
            if (!isLabel(labelId)) {
                log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Invalid Operand ID: %u.\n",
                            labelId);
                return false;
            }
            addEdge(i, results[labelId]);
            return true;
        };
        switch (opcode) {
        case Phi:
            // Parents are in words 4, 6 and so on. Here the edge runs from the label to the phi,
            // unlike a branch, so a phi is evaluated after the labels of its parent blocks.
            for (uint32_t k = 4; k < wc; k += 2) {
                if (!isLabel(inst[k])) {
                    log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. Invalid Parent ID: %u.\n",
                                inst[k]);
                    return false;
                }
                addEdge(results[inst[k]], i);
            }
            break;
        case LoopMerge:
            if (!addLabelEdge(inst[1]) || !addLabelEdge(inst[2])) {
                return false;
            }
            break;
        case SelectionMerge:
        case Branch:
            if (!addLabelEdge(inst[1])) {
                return false;
            }
            break;
        case BranchConditional:
            if (!addLabelEdge(inst[2]) || !addLabelEdge(inst[3])) {
                return false;
            }
            break;
        case Switch:
            // Word 2 is the default label, then literals and labels alternate: with 7 words the
            // labels are in words 2, 4 and 6. The even number of words after the third, checked
            // during the scan, makes the last one a label.
            for (uint32_t k = 2; k < wc; k += 2) {
                if (!addLabelEdge(inst[k])) {
                    return false;
                }
            }
            hasSwitch = true;
            break;
        case Decorate:
            if (inst[2] == DecorationSpecId) {
                // The general minimum for a decoration is 3 words, but this one carries its value
                // in word 3.
                if (wc < 4) {
                    log::printf(log::Category::Renderer, log::Level::Error,
                                "SPIR-V Parsing error. Invalid word count %u for %s at word %u.\n", wc,
                                SpirvGrammar::opcodeName(opcode), instructions[i].wordIndex);
                    return false;
                }
                const uint32_t specId = inst[3];
                // The SpecId is used as a vector index below, so the limit bounds how far one
                // decoration can grow the vector.
                if (specId > kHighestSpecId) {
                    log::printf(log::Category::Renderer, log::Level::Error, "SPIR-V Parsing error. SpecId %u is too large.\n",
                                specId);
                    return false;
                }
                // SpecIds may have gaps and come in any order: 5 alone gives six entries, of which
                // 0 to 4 stay default. If a SpecId repeats, the later decoration wins.
                if (specializations.size() <= specId) {
                    specializations.resize(size_t(specId) + 1);
                }
                // The target was checked as an id operand above.
                specializations[specId] = Specialization{results[inst[1]], i};
            }
            break;
        default: break;
        }
    }

    // Tested after the loop, when every constant has been seen, so their order relative to the
    // switches does not matter.
    if (hasSwitch && switchConstantId == kNone) {
        log::printf(log::Category::Renderer, log::Level::Error,
                    "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
                    "automatically is not supported yet.\n");
        return false;
    }
    return true;
}

// ============================================================================================
// [SECTION] sortGraph
// ============================================================================================

bool SpirvSpecializer::sortGraph() {
    // Sorts in two stages: a topological sort proves that the graph has no cycle, then a second
    // sort by dependency level fixes the final order.
    const uint32_t instructionCount = uint32_t(instructions.size());
    inDegrees.assign(instructionCount, 0);
    outDegrees.assign(instructionCount, 0);
    for (uint32_t i = 0; i < instructionCount; i++) {
        for (uint32_t e = instructions[i].firstEdge; e != kNone; e = edges[e].nextEdge) {
            inDegrees[edges[e].instructionIndex]++;
            outDegrees[i]++;
        }
    }

    // The sort counts down on a copy so that inDegrees keeps its full values.
    std::vector<uint32_t> remaining = inDegrees;
    std::vector<uint32_t> stack;
    stack.reserve(instructionCount);
    for (uint32_t i = 0; i < instructionCount; i++) {
        if (remaining[i] == 0) {
            stack.push_back(i);
        }
    }
    order.reserve(instructionCount);
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        order.push_back(i);
        for (uint32_t e = instructions[i].firstEdge; e != kNone; e = edges[e].nextEdge) {
            const uint32_t target = edges[e].instructionIndex;
            // One decrement per edge, so duplicate edges balance the duplicate counts. An
            // instruction is pushed once, when its last dependency has been placed.
            if (--remaining[target] == 0) {
                stack.push_back(target);
            }
        }
    }
    // Instructions on a cycle, or behind one, never reach zero and are missing from order. A loop
    // counter does this: the phi needs the incremented value, and the increment needs the phi.
    if (order.size() < instructionCount) {
        log::printf(log::Category::Renderer, log::Level::Error,
                    "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly "
                    "from loop operations).\n");
        return false;
    }

    // A level is the longest path from an instruction without dependencies. An integer type has
    // level 0, its constant 1, and an addition using that constant 2. Walking in topological order
    // makes levels[i] final before it is passed on.
    std::vector<uint32_t> levels(instructionCount, 0);
    for (uint32_t i : order) {
        for (uint32_t e = instructions[i].firstEdge; e != kNone; e = edges[e].nextEdge) {
            const uint32_t target = edges[e].instructionIndex;
            levels[target] = std::max(levels[target], levels[i] + 1);
        }
    }
    // Counting sort by level keeps module order within one level.
    uint32_t highestLevel = 0;
    for (uint32_t level : levels) {
        highestLevel = std::max(highestLevel, level);
    }
    // Counts are stored one slot higher, so that the running sum turns slot l into the first
    // position of level l. Levels 0, 1, 0, 2 give counts 0, 2, 1, 1 and then starts 0, 2, 3, 4.
    std::vector<uint32_t> starts(size_t(highestLevel) + 2, 0);
    for (uint32_t level : levels) {
        starts[level + 1]++;
    }
    for (size_t l = 1; l < starts.size(); l++) {
        starts[l] += starts[l - 1];
    }
    // Overwrites the topological order, which is no longer needed. With the levels above, order
    // becomes 0, 2, 1, 3. Every edge leads to a higher level, so dependencies still come first.
    for (uint32_t i = 0; i < instructionCount; i++) {
        order[starts[levels[i]]++] = i;
    }
    return true;
}

} // namespace Vosk
