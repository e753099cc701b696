/*
 * Runs a display list from the fake guest memory in two ways. One walks it inside the process with
 * the renderer's interpreter: a trace hook names each command, a sink collects the fill
 * rectangles, and the state left at the end is copied into the returned Walk. The other writes
 * guest memory to a temporary file and returns what the external trace tool prints about it.
 */
#include "dl_walk.h"

#include "guest_world.h"

#include "vosk/core/extended_gbi.h"
#include "vosk/core/gbi.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace vtest {

namespace {

// Holds a reference to the caller's Walk, which must outlive the sink. Rectangles are stored in
// drawing order, with the coordinates just as the interpreter passes them.
class FillRecorder : public Vosk::DisplayListSink {
public:
    explicit FillRecorder(Walk& walk) : walk_(walk) {}
    void fillRect(Vosk::State&, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                  const Vosk::RDPAlignment&) override {
        walk_.fills.push_back({ulx, uly, lrx, lry});
    }

private:
    Walk& walk_;
};

// Remembers the group depths, top ids and projection address last seen, so that a change can be
// told from the state alone. The starting values are a depth of 1 and an id of all ones; a command
// that leaves them so gets no note.
struct Tracer {
    Walk* walk;
    Vosk::State* state;
    std::uint32_t projection = 0;
    std::int32_t depth[2] = {1, 1};
    std::uint32_t id[2] = {0xFFFFFFFF, 0xFFFFFFFF};

    // Notes on the previous command what it did to the marker groups.
    void note_groups() {
        const Vosk::RSP::GroupStack* stacks[2] = {&state->rsp->modelViewGroups, &state->rsp->projectionGroups};
        const char* names[2] = {"model", "projection"};
        for (int i = 0; i < 2; i++) {
            const auto& groups = *stacks[i];
            // Before the first command there is no line to add to, so a difference is just taken
            // over as the new starting point.
            if (!walk->commands.empty() && (groups.size != depth[i] || groups.top().id != id[i])) {
                char text[64];
                std::snprintf(text, sizeof text, " [%s groups %d id %08X]", names[i], groups.size, groups.top().id);
                walk->commands.back() += text;
            }
            depth[i] = groups.size;
            id[i] = groups.top().id;
        }
        const Vosk::RSP& rsp = *state->rsp;
        const std::uint32_t from = rsp.projectionPhysicalAddress[rsp.projectionStackSize - 1];
        if (!walk->commands.empty() && from != projection) {
            char text[48];
            std::snprintf(text, sizeof text, " [projection from %08X]", from);
            walk->commands.back() += text;
        }
        projection = from;
    }
};

void trace(void* user, std::uint32_t, const Vosk::GBIInstruction& command, bool extended) {
    auto* tracer = static_cast<Tracer*>(user);
    // The hook runs before its command takes effect, so any change visible now belongs to the
    // command already at the end of the list. Pushing the new name first would put the note on the
    // wrong line.
    tracer->note_groups();
    if (extended) {
        tracer->walk->commands.push_back(std::string("EXT_") + Vosk::ExtendedGBI::commandName(command.w0 & 0xFFFFFF));
    } else {
        tracer->walk->commands.push_back(Vosk::commandName(Vosk::GBIFamily::F3DEX2, command.command()));
    }
}

} // namespace

Walk walk_display_list(GuestWorld& world, std::uint32_t start) {
    Walk walk;
    Vosk::Interpreter interpreter;
    Vosk::State state(world.rdram, static_cast<std::uint32_t>(zephro::kGuestMemoryCommit));
    Vosk::OfflineFrameServices services;
    std::uint32_t mi = 0;
    FillRecorder sink(walk);
    state.setFrameServices(&services);
    state.setInterrupts(&mi, nullptr, nullptr);
    state.setSink(&sink);
    state.config.emulatorConfig.framebufferRenderToRAM = false;
    interpreter.selectFamily(state, Vosk::GBIFamily::F3DEX2);
    // Bounds the walk, so a list that loops or lacks its end can't hang the test.
    state.walk.maxCommandsPerWalk = 10000;
    Tracer tracer{&walk, &state};
    state.walk.traceHook = trace;
    state.walk.traceUser = &tracer;
    // Keeps the low 29 bits, the physical address: 0x80600000 becomes 0x00600000.
    interpreter.processDisplayListsAt(state, start & 0x1FFFFFFF);
    // No hook call follows the last command, so its changes are noted here.
    tracer.note_groups();
    walk.faulted = state.walk.lastFault != Vosk::DisplayListFault::None;
    walk.group_depth = state.rsp->modelViewGroups.size;
    walk.projection_group_depth = state.rsp->projectionGroups.size;
    walk.rect_alignment = state.rdp->rectAlignment;
    walk.scissor_alignment = state.rdp->scissorAlignment;
    const auto& scissor = state.rdp->scissor();
    walk.scissor = {scissor.ulx, scissor.uly, scissor.lrx, scissor.lry};
    walk.fill_color = state.rdp->fillColor();
    walk.projection_address = state.rsp->projectionPhysicalAddress[state.rsp->projectionStackSize - 1];
    return walk;
}

} // namespace vtest

namespace vtest {

std::string run_dl_trace(GuestWorld& world, std::uint32_t start, std::uint32_t end) {
    const std::uint32_t size = (end & 0x1FFFFFFF) + 64;
    char path[] = "/tmp/vare-dl-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return "mkstemp failed";
    }
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; i++) {
        // Guest memory is held with the bytes of each 32-bit word reversed. XOR with 3 undoes
        // that: file bytes 0, 1, 2, 3 come from 3, 2, 1, 0.
        bytes[i] = world.rdram[i ^ 3];
    }
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    std::string out;
    // If the write or the start of the tool fails, the result is an empty string. The temporary
    // file is removed on either path.
    if (written) {
        char command[512];
        std::snprintf(command, sizeof command, "'%s' --family F3DEX2 --address 0x%X '%s'", DL_TRACE_PATH, start & 0x1FFFFFFF,
                      path);
        if (FILE* pipe = popen(command, "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                out.append(buffer, n);
            }
            pclose(pipe);
        }
    }
    unlink(path);
    return out;
}

} // namespace vtest
