/*
 * Runs a display list through a temporary interpreter and returns a text listing of the commands
 * it visits. traceDisplayList installs traceCommand as the walk's hook, and the hook appends one
 * line per call to the shared output string. A fault and, on request, the dump from describeState
 * follow the listing. parseFamilyName supplies the family from its textual name.
 */
#include "vosk/core/dl_trace.h"

#include "vosk/core/extended_gbi.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

namespace Vosk {

namespace {
// Reaches the hook as an untyped pointer. It owns nothing: out and state point at locals of
// traceDisplayList and are valid only during that call.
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
    // Indents by two spaces per entry on the display list stack, so a depth of 3 gives six spaces.
    ctx->out->append(ctx->state->walk.displayListStack.size() * 2, ' ');
    if (extended) {
        ctx->out->append("EXT_");
        // Uses the same low 24 bits that ExtendedGBI::dispatch takes as its table index.
        ctx->out->append(ExtendedGBI::commandName(command.w0 & 0xFFFFFF));
    } else {
        ctx->out->append(commandName(ctx->family, command.command()));
    }
    ctx->out->push_back('\n');
}
} // namespace

std::string traceDisplayList(std::uint8_t* rdram, std::uint32_t rdramSize, GBIFamily family, std::uint32_t address,
                             std::uint64_t maxCommands, bool withState) {
    std::string out;
    Interpreter interpreter;
    State state(rdram, rdramSize);
    // The services and the interrupt word are handed over by address, so they must stay alive
    // until the walk and the state dump are done.
    OfflineFrameServices services;
    std::uint32_t miInterrupt = 0;
    state.setFrameServices(&services);
    state.setInterrupts(&miInterrupt, nullptr, nullptr);
    state.config.emulatorConfig.framebufferRenderToRAM = false;
    interpreter.selectFamily(state, family);
    state.walk.maxCommandsPerWalk = maxCommands;
    TraceContext ctx{&out, &state, family};
    // The hook, its context and the command limit have to be set before the walk starts.
    state.walk.traceHook = traceCommand;
    state.walk.traceUser = &ctx;
    interpreter.processDisplayListsAt(state, address);
    // The commands traced before the fault stay in the output; this line comes after them.
    if (state.walk.lastFault != DisplayListFault::None) {
        std::string line;
        formatString(line, "stopped: %s at %08X\n", faultName(state.walk.lastFault), state.walk.lastFaultAddress);
        out.append(line);
    }
    if (withState) {
        out.append(describeState(state));
    }
    return out;
}

// Reports the values as they stand at the time of the call, which after a trace means the end of
// the walk. Segments holding zero are left out.
std::string describeState(const State& state) {
    const RSP& rsp = *state.rsp;
    const RDP& rdp = *state.rdp;
    std::string out;
    std::string line;
    for (std::uint32_t i = 0; i < rsp.segments.size(); i++) {
        if (rsp.segments[i] != 0) {
            formatString(line, "segment %u: %08X\n", i, rsp.segments[i]);
            out += line;
        }
    }
    formatString(line,
                 "stacks: modelview %d projection %d viewport %d geometry %d othermode %d\n"
                 "geometry mode: %08X\nother mode: %08X %08X\ncombine: %016llX\n",
                 rsp.modelViewStackSize, rsp.projectionStackSize, rsp.viewportStackSize, rsp.geometryModeStackSize,
                 rsp.otherModeStackSize, rsp.geometryMode(), rdp.otherModeHigh, rdp.otherModeLow,
                 static_cast<unsigned long long>(rdp.combine()));
    out += line;
    formatString(line, "color image: %08X format %u size %u width %u\ndepth image: %08X\n", rdp.colorImage.address,
                 rdp.colorImage.format, rdp.colorImage.size, rdp.colorImage.width, rdp.depthImageAddress);
    out += line;
    for (std::uint32_t i = 0; i < rdp.tiles.size(); i++) {
        const RDPTileDescriptor& t = rdp.tiles[i];
        // A tile equal to a default-constructed descriptor is skipped, so a tile missing from the
        // dump has default settings.
        if (t == RDPTileDescriptor()) {
            continue;
        }
        formatString(line, "tile %u: format %u size %u line %u tmem %u palette %u size %u,%u-%u,%u\n", i, t.format, t.size,
                     t.line, t.tmem, t.palette, t.uls, t.ult, t.lrs, t.lrt);
        out += line;
    }
    formatString(line, "fill color: %08X\nenv color: %08X\nprim color: %08X\nscissor: %d,%d-%d,%d mode %u\n", rdp.fillColor(),
                 floatColorToRGBA32(rdp.envColor()), floatColorToRGBA32(rdp.primColor()), rdp.scissor().ulx, rdp.scissor().uly,
                 rdp.scissor().lrx, rdp.scissor().lry, rdp.scissorMode());
    out += line;
    formatString(line, "loads: %zu\n", state.workload().drawData.loadOperations.size());
    out += line;
    return out;
}

// The search starts at value 2, so the names of families 0 and 1 are not accepted. The match is
// exact, and family is left unchanged when false is returned.
bool parseFamilyName(const std::string& name, GBIFamily& family) {
    for (std::uint32_t i = 2; i < static_cast<std::uint32_t>(GBIFamily::Count); i++) {
        if (name == familyName(static_cast<GBIFamily>(i))) {
            family = static_cast<GBIFamily>(i);
            return true;
        }
    }
    return false;
}

} // namespace Vosk
