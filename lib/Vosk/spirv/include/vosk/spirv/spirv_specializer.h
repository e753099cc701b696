// SPIR-V specializer: turns an ubershader module whose behaviour depends on specialization
// constants into a specialised module, without a shader compiler.
//
// Two stages:
//  - parse (once per module): reads and checks the module, builds the dependency graph between
//    its instructions and the order in which they are evaluated;
//  - specialize (many times, from any number of threads at once): patches the constants, folds
//    the integer and boolean computations that became constant, cuts out dead branches and
//    blocks, fixes OpPhi instructions and compacts the result.
//
// Ownership: the specializer keeps a pointer to the module's words and never copies them; the
// caller keeps the module alive and unchanged while the specializer is in use.
// Threads: parse runs on one thread before any specialisation; afterwards the specializer is
// only read, and specialize may run on several threads at once with no lock. Each thread keeps
// its own working tables between calls.
// Errors: every failure writes one line to standard error and returns false; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace Vosk {

// One specialization-constant value: the literal words that replace the default value of the
// constant decorated with SpecId `specId` (one word for a 32-bit constant).
struct SpecConstant {
    uint32_t specId = 0;
    std::vector<uint32_t> values;
};

class SpirvSpecializer {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    struct Instruction {
        uint32_t wordIndex; // first word of the instruction in the module
        uint32_t firstEdge; // newest edge that starts here, kNone = none
    };

    // An edge A -> B: B is evaluated after A.
    struct Edge {
        uint32_t instructionIndex; // where the edge ends
        uint32_t nextEdge;         // next older edge of the same start, kNone = end
    };

    struct Specialization {
        uint32_t constantInstruction = kNone;   // the OpSpecConstant named by the SpecId
        uint32_t decorationInstruction = kNone; // the OpDecorate SpecId
    };

    // Where an instruction's id operands lie.
    struct OperandLayout {
        uint32_t firstWord;   // word position of the first operand
        int32_t count;        // number of operands, -1 = up to the end of the instruction
        uint32_t stride;      // words from one id operand to the next
        int32_t literalIndex; // position (in operands) of one literal operand, -1 = none
        bool literalIsString; // that literal is a nul-terminated string
    };

    const uint32_t* words = nullptr; // the module (not owned)
    uint64_t wordCount = 0;          // module bytes / 4
    std::vector<Instruction> instructions;
    std::vector<uint32_t> inDegrees;             // per instruction: edges that end at it
    std::vector<uint32_t> outDegrees;            // per instruction: edges that start at it (its users)
    std::vector<uint32_t> order;                 // instruction indices in evaluation order
    std::vector<uint32_t> results;               // per result id: defining instruction, kNone = none
    std::vector<Specialization> specializations; // per SpecId
    std::vector<uint32_t> decorations;           // OpDecorate and OpMemberDecorate instructions
    std::vector<uint32_t> phis;                  // OpPhi instructions
    std::vector<Edge> edges;
    uint32_t switchConstantId = kNone; // integer OpConstant that folded switches select on
    bool hasSwitch = false;            // the module holds an OpSwitch
    bool prepared = false;             // the last parse succeeded

    SpirvSpecializer();

    // Prepares the specializer for a module; false (with one message) when the module is
    // refused. A later parse prepares it afresh.
    bool parse(const void* data, uint64_t sizeInBytes);

    // Id-operand layout of an opcode; empty for opcodes without id operands.
    static std::optional<OperandLayout> operandLayout(uint16_t opcode);

    // Writes the specialised module into `output`. `specializer` must have parsed
    // successfully. On false one message has been written and `output` must not be used.
    static bool specialize(const SpirvSpecializer& specializer, const SpecConstant* constants, uint32_t constantCount,
                           std::vector<uint8_t>& output, bool optimize);

private:
    bool parseInstructions(const void* data, uint64_t sizeInBytes);
    bool buildGraph();
    bool sortGraph();
    void addEdge(uint32_t from, uint32_t to);
    uint32_t word(uint64_t index) const;

    // Steps of specialize; they work on the calling thread's tables.
    bool resolvePhi(uint32_t instructionIndex) const;
    void removeUnusedResults(std::vector<uint32_t>& list) const;
    void removeLabelReference(uint32_t labelId) const;
    bool evaluate(uint32_t instructionIndex) const;
    void foldBranch(uint32_t instructionIndex, uint32_t value) const;
};

} // namespace Vosk
