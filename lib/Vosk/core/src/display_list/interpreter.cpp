/*
 * Walks display lists one command at a time, choosing a handler by the command's first byte from
 * the current family's table, and runs raw RDP command ranges through a separate table that does
 * not depend on the family. The family table is chosen by microcode detection or directly by
 * family, and it stays current across lists, so one must be selected before a list is processed.
 * Handlers receive the cursor by reference and steer the walk by changing it; a null cursor ends
 * it. Each processing call is bracketed by beginWalk and endWalk, on the fault paths too.
 */
#include "vosk/core/interpreter.h"

#include <algorithm>
#include <cstring>

#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"

namespace Vosk {

namespace {
const GBIInstruction* step(const GBIInstruction* cursor, std::size_t commands) {
    return reinterpret_cast<const GBIInstruction*>(reinterpret_cast<std::uintptr_t>(cursor) + commands * sizeof(GBIInstruction));
}
} // namespace

Interpreter::Interpreter() { extendedDispatcher = gbiRegistry.getExtendedDispatcher(); }

// Keeps currentGbi and the walk's familyTable in step. A null table is stored as well, which makes
// later lists stop with NoMicrocode; the RSP gets no new family settings in that case.
void Interpreter::useTable(State& state, GBI* table) {
    // Family 0 has no end command: a walk under it could never stop, so it counts as a
    // failed detection.
    if (table != nullptr && table->family == static_cast<std::uint32_t>(GBIFamily::Unsupported)) {
        table = nullptr;
    }
    currentGbi = table;
    state.walk.familyTable = currentGbi;
    if (currentGbi != nullptr) {
        state.rsp->applyFamily(*currentGbi);
    }
}

void Interpreter::runResetHook(State& state, bool fromTask) {
    if (currentGbi == nullptr) {
        return;
    }
    GBIHandler hook = fromTask ? currentGbi->resetForTask : currentGbi->resetForLoad;
    if (hook != nullptr) {
        // Hooks share the handler signature, which takes the cursor by reference, so a variable is
        // needed even though no command is involved.
        const GBIInstruction* unused = nullptr;
        hook(&state, unused);
    }
}

void Interpreter::selectMicrocodeCommands(State& state, std::uint32_t textAddress, std::uint32_t dataAddress, bool fromTask) {
    if (!fromTask) {
        // A load in the middle of a list flushes first, before the table and the reset hook change
        // the state that earlier commands ran under.
        state.flush();
    }
    // Keeps 24 address bits and drops the low three, so 0x80123457 becomes 0x123450 and
    // differently based addresses of the same microcode compare equal.
    std::uint32_t text = textAddress & 0xFFFFF8u;
    std::uint32_t data = dataAddress & 0xFFFFF8u;
    // Detection runs only when either address changes. A failed detection is remembered too, while
    // the reset hook below runs on every call.
    if (text != lastTextAddress || data != lastDataAddress) {
        useTable(state, gbiRegistry.findForMicrocode(state.memory.rdram, state.memory.rdramSize, text, data));
        lastTextAddress = text;
        lastDataAddress = data;
    }
    runResetHook(state, fromTask);
}

void Interpreter::selectFamily(State& state, GBIFamily family, bool fromTask) {
    useTable(state, gbiRegistry.tableForFamily(family));
    runResetHook(state, fromTask);
}

void Interpreter::walkList(State& state, const GBIInstruction* cursor) {
    State::Walk& walk = state.walk;
    std::uint64_t count = 0;
    const auto base = reinterpret_cast<std::uintptr_t>(state.memory.rdram);
    while (cursor != nullptr) {
        if (!state.commandsReadable(cursor, 1)) {
            state.reportFault(DisplayListFault::CursorOutsideMemory, state.addressOf(cursor));
            break;
        }
        // Exactly maxCommandsPerWalk commands may run, so a list that branches back to itself
        // still ends.
        if (++count > walk.maxCommandsPerWalk) {
            state.reportFault(DisplayListFault::CommandLimit, state.addressOf(cursor));
            break;
        }
        std::uint8_t b = cursor->command();
        // An extendedOpcode of 0 means extended commands are off, so command 0 goes to the
        // family's table. Extended commands work even without a table.
        bool extended = walk.extendedOpcode != 0 && b == walk.extendedOpcode;
        if (walk.traceHook != nullptr) {
            walk.traceHook(walk.traceUser, state.addressOf(cursor), *cursor, extended);
        }
        if (extended) {
            extendedDispatcher(&state, cursor);
        } else {
            if (currentGbi == nullptr) {
                // A load-microcode command named a microcode that could not be detected.
                state.reportFault(DisplayListFault::NoMicrocode, state.addressOf(cursor), false);
                break;
            }
            GBIHandler handler = currentGbi->handlers[b];
            std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(cursor) - base;
            // Marks the 256-byte page the command lies in: offset 0x1234 sets entry 0x13, because
            // entry 0 holds the stamp that marks are derived from. The largest offset reaches
            // entry 0x8000. A cursor below RAM wraps to a huge offset and fails the test.
            if (walk.visitTable != nullptr && offset <= 0x7FFFFF) {
                walk.visitTable[(offset >> 8) + 1] = walk.visitTable[0] + 1;
            }
            if (handler != nullptr) {
                handler(&state, cursor);
                if (walk.microcodeRequest.pending) {
                    // A load-microcode command: its family is current from the next command on.
                    walk.microcodeRequest.pending = false;
                    selectMicrocodeCommands(state, walk.microcodeRequest.textAddress, walk.microcodeRequest.dataAddress, false);
                }
            }
        }
        // Must come before the step, which would turn a null cursor into a small non-null address
        // and keep the loop going.
        if (cursor == nullptr) {
            break;
        }
        // The step also follows a handler that moved the cursor, so a jump has to leave it one
        // command before its target.
        cursor = step(cursor, 1);
    }
    state.dropReturnPositionsAfterFault();
}

double Interpreter::processDisplayLists(State& state, std::uint32_t dlAddress, const GBIInstruction* first) {
    state.beginWalk(dlAddress);
    state.walk.familyTable = currentGbi;
    if (first != nullptr) {
        if (currentGbi == nullptr) {
            state.reportFault(DisplayListFault::NoMicrocode, dlAddress, false);
        } else {
            walkList(state, first);
        }
    }
    return state.endWalk();
}

double Interpreter::processDisplayListsAt(State& state, std::uint32_t dlAddress) {
    const GBIInstruction* first = nullptr;
    // Only the first command is checked here; walkList checks each later one. A bad address still
    // goes on with a null first command, so that the walk is begun and ended as usual.
    if ((dlAddress & 3) == 0 && state.rangeValid(dlAddress, 8)) {
        first = reinterpret_cast<const GBIInstruction*>(state.memory.rdram + dlAddress);
    } else {
        state.reportListOutsideMemory(dlAddress);
    }
    return processDisplayLists(state, dlAddress, first);
}

// Runs the commands in [begin, end), which may be one piece of a longer stream. A command cut at
// the end stays in the RDP's carry buffer between calls: carryFilled counts the bytes held,
// carryMissing those still needed before the next decision.
double Interpreter::processRDPLists(State& state, std::uint32_t dlAddress, const std::uint8_t* begin, const std::uint8_t* end) {
    state.beginWalk(dlAddress);
    RDP& rdp = *state.rdp;
    const State::Walk& walk = state.walk;
    const GBI* table = gbiRegistry.getRDPCommandTable();
    if (begin >= end) {
        return state.endWalk();
    }
    // A command cut by the end of the previous range is completed first. Its length is known
    // only once its first word is complete, so a cut inside that word is carried in two steps.
    while (rdp.carryMissing != 0) {
        auto available = static_cast<std::uint32_t>(std::min<std::size_t>(end - begin, 0xFFFFFFFFu));
        std::uint32_t take = std::min(available, rdp.carryMissing);
        std::memcpy(rdp.carryBuffer.data() + rdp.carryFilled, begin, take);
        begin += take;
        rdp.carryFilled += take;
        rdp.carryMissing -= take;
        // The range ran out before the carried part was complete; the counters stay as they are
        // for the next call.
        if (rdp.carryMissing != 0) {
            return state.endWalk();
        }
        // Words lie in host byte order, so the first word's top byte, which holds the command, is
        // at index 3. Only its low six bits select it: 0xE4 gives 0x24.
        std::uint32_t c = rdp.carryBuffer[3] & 0x3F;
        bool extended = walk.extendedOpcode != 0 && c == walk.extendedOpcode;
        std::uint32_t length = extended ? 8u : rdp.commandLength[c] * 8u;
        // With a commandLength[0] of 1, a 32-byte command cut after 5 bytes first waits for 3
        // more, then, its length now known, for another 24.
        if (rdp.carryFilled < length) {
            rdp.carryMissing = length - rdp.carryFilled;
            continue;
        }
        const auto* carried = reinterpret_cast<const GBIInstruction*>(rdp.carryBuffer.data());
        if (extended) {
            extendedDispatcher(&state, carried);
        } else if (GBIHandler handler = table->handlers[c]; handler != nullptr) {
            handler(&state, carried);
        }
        rdp.carryFilled = 0;
    }
    const GBIInstruction* cursor = reinterpret_cast<const GBIInstruction*>(begin);
    const auto endAddress = reinterpret_cast<std::uintptr_t>(end);
    std::uint64_t count = 0;
    while (cursor != nullptr && reinterpret_cast<std::uintptr_t>(cursor) < endAddress) {
        if (++count > walk.maxCommandsPerWalk) {
            state.reportFault(DisplayListFault::CommandLimit, dlAddress);
            break;
        }
        auto remainingBytes = endAddress - reinterpret_cast<std::uintptr_t>(cursor);
        if (remainingBytes < sizeof(GBIInstruction)) {
            // Less than one word left: keep it for the next range.
            std::memcpy(rdp.carryBuffer.data(), cursor, remainingBytes);
            rdp.carryFilled = static_cast<std::uint32_t>(remainingBytes);
            // The command is not yet known, so only enough to complete its first word is
            // requested.
            rdp.carryMissing = static_cast<std::uint32_t>(rdp.commandLength[0] * 8 - remainingBytes);
            break;
        }
        std::uint32_t c = cursor->command() & 0x3F;
        std::uint32_t length = 1;
        if (walk.extendedOpcode != 0 && c == walk.extendedOpcode) {
            extendedDispatcher(&state, cursor);
        } else {
            length = rdp.commandLength[c];
            if (remainingBytes < static_cast<std::uintptr_t>(length) * 8) {
                std::memcpy(rdp.carryBuffer.data(), cursor, remainingBytes);
                rdp.carryFilled = static_cast<std::uint32_t>(remainingBytes);
                rdp.carryMissing = static_cast<std::uint32_t>(length * 8 - remainingBytes);
                break;
            }
            GBIHandler handler = table->handlers[c];
            if (handler != nullptr) {
                // The handler gets a copy because the length table alone decides where the next
                // command starts; only the extended dispatcher can move or end this cursor.
                const GBIInstruction* copy = cursor;
                handler(&state, copy);
            }
        }
        if (cursor == nullptr) {
            break;
        }
        cursor = step(cursor, length);
    }
    return state.endWalk();
}

} // namespace Vosk
