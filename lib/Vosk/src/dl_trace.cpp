/*
 * Walks a display list with a hook installed and returns the commands as text, one line each. The
 * walk uses its own interpreter and state over the caller's RDRAM; the hook appends to the result
 * through a context pointer, and a last line names the fault if one was recorded. A separate
 * lookup turns a family name into its value.
 */
#include "vosk/dl_trace.h"

#include "vosk/extended_gbi.h"
#include "vosk/interpreter.h"
#include "vosk/rsp.h"
#include "vosk/state.h"

namespace Vosk {

namespace {
struct TraceContext {
    std::string* out;
    State* state;
    GBIFamily family;
};

void traceCommand(void* user, std::uint32_t address, const GBIInstruction& command, bool extended) {
    auto* ctx = static_cast<TraceContext*>(user);
    std::string line;
    formatString(line, "%08X: %08X %08X ", address, command.w0, command.w1);
    ctx->out->append(line);
    // Indents by two spaces per entry on the display list stack, so nested lists stand out.
    ctx->out->append(ctx->state->displayListStack.size() * 2, ' ');
    if (extended) {
        ctx->out->append("EXT_");
        ctx->out->append(ExtendedGBI::commandName(command.w0 & 0xFFFFFF));
    } else {
        ctx->out->append(commandName(ctx->family, command.command()));
    }
    ctx->out->push_back('\n');
}
} // namespace

std::string traceDisplayList(std::uint8_t* rdram, std::uint32_t rdramSize, GBIFamily family, std::uint32_t address,
                             std::uint64_t maxCommands) {
    std::string out;
    Interpreter interpreter;
    State state(rdram, rdramSize, &interpreter);
    interpreter.selectFamily(family);
    state.maxCommandsPerWalk = maxCommands;
    TraceContext ctx{&out, &state, family};
    state.traceHook = traceCommand;
    // The context points to locals, so it is valid only during this call.
    state.traceUser = &ctx;
    interpreter.processDisplayListsAt(address);
    if (state.lastFault != DisplayListFault::None) {
        std::string line;
        formatString(line, "stopped: %s at %08X\n", faultName(state.lastFault), state.lastFaultAddress);
        out.append(line);
    }
    return out;
}

bool parseFamilyName(const std::string& name, GBIFamily& family) {
    // Values 0 and 1 cannot be chosen by name; without a match, family stays unchanged.
    for (std::uint32_t i = 2; i < static_cast<std::uint32_t>(GBIFamily::Count); i++) {
        if (name == familyName(static_cast<GBIFamily>(i))) {
            family = static_cast<GBIFamily>(i);
            return true;
        }
    }
    return false;
}

} // namespace Vosk
