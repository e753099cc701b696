// Opcodes, instruction checks and the id-operand walk shared by parsing and specialisation.
#pragma once

#include <cstdint>
#include <cstring>

#include "vosk/spirv/spirv_specializer.h"

namespace Vosk::SpirvOp {

// clang-format off
enum : uint32_t {
    Undef = 1, Source = 3, Name = 5, MemberName = 6, ExtInst = 12, EntryPoint = 15,
    ExecutionMode = 16, TypeInt = 21, TypeVector = 23, TypeImage = 25, TypeSampledImage = 27,
    TypeArray = 28, TypeRuntimeArray = 29, TypeStruct = 30, TypePointer = 32, TypeFunction = 33,
    ConstantTrue = 41, ConstantFalse = 42, Constant = 43, ConstantComposite = 44,
    SpecConstant = 50, Function = 54, FunctionParameter = 55, FunctionCall = 57, Variable = 59,
    Load = 61, Store = 62, AccessChain = 65, Decorate = 71, MemberDecorate = 72,
    VectorShuffle = 79, CompositeConstruct = 80, CompositeExtract = 81, CompositeInsert = 82,
    CopyObject = 83, Transpose = 84, SampledImage = 86, ImageWrite = 99, Image = 100,
    ImageQuerySizeLod = 103, ImageQueryLevels = 106, Bitcast = 124, SNegate = 126,
    FNegate = 127, IAdd = 128, ISub = 130, IMul = 132, UDiv = 134, SDiv = 135, Any = 154, All = 155,
    LogicalEqual = 164, LogicalNotEqual = 165, LogicalOr = 166, LogicalAnd = 167, LogicalNot = 168,
    Select = 169, IEqual = 170, INotEqual = 171, UGreaterThan = 172, SGreaterThan = 173,
    UGreaterThanEqual = 174, SGreaterThanEqual = 175, ULessThan = 176, SLessThan = 177,
    ULessThanEqual = 178, SLessThanEqual = 179, ShiftRightLogical = 194,
    ShiftRightArithmetic = 195, ShiftLeftLogical = 196, BitwiseOr = 197, BitwiseXor = 198,
    BitwiseAnd = 199, Not = 200, BitFieldInsert = 201, BitFieldSExtract = 202,
    BitFieldUExtract = 203, BitReverse = 204, BitCount = 205, DPdx = 207, Fwidth = 209,
    Phi = 245, LoopMerge = 246, SelectionMerge = 247, Label = 248, Branch = 249,
    BranchConditional = 250, Switch = 251, Kill = 252, Return = 253, ReturnValue = 254,
    Unreachable = 255, CopyLogical = 400,
};
// clang-format on

enum : uint32_t { DecorationSpecId = 1 };

inline constexpr uint32_t kMagic = 0x07230203u;
inline constexpr uint32_t kHighestVersion = 0x00010600u;
// Largest id bound that SPIR-V allows a module to declare.
inline constexpr uint32_t kHighestIdBound = 0x003FFFFFu;
// Largest SpecId the specializer keeps a table entry for.
inline constexpr uint32_t kHighestSpecId = 0xFFFFu;
inline constexpr uint32_t kErasedWord = 0xFFFFFFFFu;

inline uint32_t opcodeOf(uint32_t firstWord) { return firstWord & 0xFFFFu; }
inline uint32_t wordCountOf(uint32_t firstWord) { return firstWord >> 16; }

// Terminators: OpBranch through OpUnreachable.
inline bool isTerminator(uint32_t opcode) { return opcode >= Branch && opcode <= Unreachable; }

// The word count below which an instruction is refused: the fixed words that parsing or
// folding reads must lie inside the instruction.
uint32_t minimumWordCount(uint32_t opcode);

// Whether the specializer can handle the opcode.
bool isSupported(uint32_t opcode);

// Calls f(id) for every id operand of the instruction at `inst` (word count `wc`) that the
// layout names, in operand order. Never reads outside the instruction.
template <class F>
inline void forEachIdOperand(const uint32_t* inst, uint32_t wc, const SpirvSpecializer::OperandLayout& layout, F&& f) {
    uint32_t pos = layout.firstWord;
    for (int32_t n = 0; layout.count < 0 || n < layout.count; n++) {
        if (n == layout.literalIndex) {
            if (layout.literalIsString) {
                uint32_t length = 0;
                const uint32_t limit = pos < wc ? (wc - pos) * 4 : 0;
                const auto* bytes = reinterpret_cast<const unsigned char*>(inst + pos);
                while (length < limit && bytes[length] != 0) {
                    length++;
                }
                pos += (length + 4) / 4;
            } else {
                pos += 1;
            }
            continue;
        }
        if (pos >= wc) {
            return;
        }
        f(inst[pos]);
        pos += layout.stride;
    }
}

} // namespace Vosk::SpirvOp
