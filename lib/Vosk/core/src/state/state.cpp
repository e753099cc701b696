/*
 * Connects guest memory with the display-list walk. The accessors turn guest addresses into host
 * positions and answer a bad one with zero or false. A walk opens with beginWalk, which runs
 * prepareDisplayList to bring the framebuffers in line with RDRAM; after that the cursor moves
 * through branchTo and the return stack, and a null cursor marks a failed step. Failures meet in
 * reportFault, whose record dropReturnPositionsAfterFault reads afterwards.
 */
#include "vosk/core/state.h"

#include <algorithm>

#include "platform/log.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"

namespace Vosk {

namespace log = platform::log;

const char* faultName(DisplayListFault fault) {
    switch (fault) {
    case DisplayListFault::None: return "none";
    case DisplayListFault::CursorOutsideMemory: return "cursor outside guest memory";
    case DisplayListFault::CommandLimit: return "command limit reached";
    case DisplayListFault::StackOverflow: return "display-list stack overflow";
    case DisplayListFault::TruncatedCommand: return "command cut by the end of guest memory";
    case DisplayListFault::NoMicrocode: return "no microcode selected";
    }
    return "unknown";
}

// reset() dereferences rsp and rdp, so both must exist before it runs.
State::State(std::uint8_t* rdramBase, std::uint32_t size) : memory{rdramBase, size, std::min(size, ConsoleRAMBytes)} {
    walk.displayListStack.reserve(64);
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    reset();
}

State::~State() = default;

// The low two address bits are dropped, so 0x103 reads the word at 0x100. Out of range gives 0,
// which a caller cannot tell from a stored zero.
std::uint32_t State::readU32(std::uint32_t address) const {
    if (!rangeValid(address & ~3u, 4)) {
        return 0;
    }
    std::uint32_t v;
    std::memcpy(&v, memory.rdram + (address & ~3u), 4);
    return v;
}

// RDRAM is held as 32-bit words in host order, so the halves of each word trade places: guest
// address 0x100 is read at 0x102, and 0x102 at 0x100. Bit 0 of an odd address is dropped.
std::uint16_t State::readU16(std::uint32_t address) const {
    std::uint32_t host = address ^ 2u;
    if (!rangeValid(host & ~1u, 2)) {
        return 0;
    }
    std::uint16_t v;
    std::memcpy(&v, memory.rdram + (host & ~1u), 2);
    return v;
}

// The same word order reverses the four bytes of a word: guest byte 0x101 sits at 0x102.
std::uint8_t State::readU8(std::uint32_t address) const {
    std::uint32_t host = address ^ 3u;
    return rangeValid(host, 1) ? memory.rdram[host] : 0;
}

bool State::writeU32(std::uint32_t address, std::uint32_t value) {
    if (!rangeValid(address & ~3u, 4)) {
        return false;
    }
    std::memcpy(memory.rdram + (address & ~3u), &value, 4);
    return true;
}

// On failure m keeps its old value, so the result must be checked before m is used.
bool State::readFixedMatrix(std::uint32_t address, Matrix4& m) const {
    const std::uint8_t* p = fromRDRAM(address, 64);
    if (p == nullptr || (address & 3) != 0) {
        return false;
    }
    m = matrixFromFixedPoint(p);
    return true;
}

bool State::readFloatMatrix(std::uint32_t address, Matrix4& m) const {
    const std::uint8_t* p = fromRDRAM(address, 64);
    if (p == nullptr || (address & 3) != 0) {
        return false;
    }
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            std::memcpy(&m[r][c], p + (r * 4 + c) * 4, 4);
        }
    }
    return true;
}

std::uint32_t State::addressOf(const GBIInstruction* cursor) const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(cursor) - reinterpret_cast<std::uintptr_t>(memory.rdram));
}

bool State::commandsReadable(const GBIInstruction* cursor, std::uint32_t count) const {
    auto p = reinterpret_cast<std::uintptr_t>(cursor);
    auto base = reinterpret_cast<std::uintptr_t>(memory.rdram);
    if (p < base || (p & 3) != 0) {
        return false;
    }
    // Comparing against the bytes left avoids overflow from adding count * 8 to the offset. With
    // 0x1000 bytes of memory and a cursor at 0xFF8, one command fits and two do not.
    std::uint64_t offset = p - base;
    return offset <= memory.rdramSize && static_cast<std::uint64_t>(count) * 8 <= memory.rdramSize - offset;
}

// For address 0 the cursor ends up just below the start of RDRAM, so it must not be read until the
// walk has stepped forward.
void State::branchTo(const GBIInstruction*& cursor, std::uint32_t address) {
    if ((address & 3) != 0 || !rangeValid(address, 8)) {
        reportFault(DisplayListFault::CursorOutsideMemory, address);
        cursor = nullptr;
        return;
    }
    // One command before the target: computed on integers, the walk steps onto the target.
    cursor = reinterpret_cast<const GBIInstruction*>(reinterpret_cast<std::uintptr_t>(memory.rdram) + address -
                                                     sizeof(GBIInstruction));
}

bool State::requireFollowing(const GBIInstruction*& cursor, std::uint32_t extraCommands) {
    // The command under the cursor counts too, hence the + 1: a command with two extra words of 8
    // bytes needs three readable.
    if (commandsReadable(cursor, extraCommands + 1)) {
        return true;
    }
    reportFault(DisplayListFault::TruncatedCommand, addressOf(cursor));
    cursor = nullptr;
    return false;
}

void State::beginWalk(std::uint32_t dlAddress) {
    walk.displayListTimer.start();
    walk.displayListAddress = dlAddress;
    walk.displayListCount++;
    // Cleared per walk so that the first fault of the new list is printed again.
    walk.faultReportedThisWalk = false;
    prepareDisplayList();
}

void State::reportListOutsideMemory(std::uint32_t dlAddress) {
    walk.faultReportedThisWalk = false;
    reportFault(DisplayListFault::CursorOutsideMemory, dlAddress);
}

void State::dropReturnPositionsAfterFault() {
    // lastFault survives from earlier walks, so the per-walk flag is needed as well. A fault
    // reported with print off does not set that flag and by itself leaves the stack alone.
    if (walk.lastFault != DisplayListFault::None && walk.faultReportedThisWalk) {
        walk.displayListStack.clear();
    }
}

bool State::pushDisplayList(const GBIInstruction* command) {
    if (walk.displayListStack.size() >= MaxDisplayListDepth) {
        reportFault(DisplayListFault::StackOverflow, addressOf(command));
        return false;
    }
    walk.displayListStack.push_back(command);
    return true;
}

const GBIInstruction* State::popDisplayList() {
    // Null tells the caller that no list is waiting to be resumed.
    if (walk.displayListStack.empty()) {
        return nullptr;
    }
    const GBIInstruction* top = walk.displayListStack.back();
    walk.displayListStack.pop_back();
    return top;
}

// Each fault updates the record and the count, but one walk prints a single message, so a broken
// list cannot flood the log.
void State::reportFault(DisplayListFault fault, std::uint32_t address, bool print) {
    walk.lastFault = fault;
    walk.lastFaultAddress = address;
    walk.faultCount++;
    if (print && !walk.faultReportedThisWalk) {
        walk.faultReportedThisWalk = true;
        log::printf(log::Category::Renderer, log::Level::Error, "Vosk: display list 0x%08X stopped: %s at 0x%08X\n",
                    walk.displayListAddress, faultName(fault), address);
    }
}

void State::resetExtendedSettings() {
    extended = ExtendedSettings();
    draw.vertexTestActive = 0;
}

void State::reset() {
    walk.displayListAddress = 0;
    walk.displayListCount = 0;
    framebuffers.uploadRAMPending = 1;
    frames.workloadCounter = 0;
    frames.lastWorkloadIndex = 0;
    draw.lightsPresent = 0;
    draw.textureHashRegion = TextureHashRegion();
    rsp->reset();
    rdp->reset();
    // With all groups dirty, the next updateDrawStatus fills the fresh draw call completely.
    draw.dirtyFlags = AllDirtyGroups;
    draw.drawCall = DrawCall();
    draw.drawCall.material = DrawCallMaterial();
    draw.loadsAtLastUpdate = 0;
    draw.tileReuse = DrawAssembly::TileReuse();
}

void State::setInterrupts(std::uint32_t* miRegister, CheckInterruptsCallback check, void* user) {
    interrupts.miInterruptRegister = miRegister;
    interrupts.checkInterrupts = check;
    interrupts.checkInterruptsUser = user;
}

void State::raiseInterrupt(std::uint32_t bit) {
    if (interrupts.miInterruptRegister == nullptr) {
        if (!interrupts.reported) {
            interrupts.reported = true;
            log::printf(log::Category::Renderer, log::Level::Warning,
                        "Vosk: no MI interrupt register is connected; SP and DP interrupts are not raised\n");
        }
        return;
    }
    *interrupts.miInterruptRegister |= bit;
    // The bit is set before the callback runs, so the callback finds it in the register.
    if (interrupts.checkInterrupts != nullptr) {
        interrupts.checkInterrupts(interrupts.checkInterruptsUser);
    }
}

void State::dpInterrupt() {
    raiseInterrupt(0x20);
    sink().interruptDP(*this);
}

void State::spInterrupt() { raiseInterrupt(0x01); }

void State::prepareDisplayList() {
    checkHostFramebufferWrites(true);
    Framebuffers& f = framebuffers;
    if (f.uploadRAMPending) {
        f.framebufferTracker.storeRAMCopies(workload().ramStore, memory.rdram, memory.consoleRAMSize, workload().fbPairCount);
        f.framebufferTracker.collectModifiedFramebuffers(memory.rdram, memory.consoleRAMSize, f.modifiedFramebuffers, true);
        if (!f.modifiedFramebuffers.empty() && writeBacks.ramRenderer != nullptr) {
            // The length before the upload separates older entries from those this upload adds:
            // with 3 waiting and 2 added, entries 3 and 4 are destroyed in the tracker. The list
            // itself is kept until closeFramebufferPair moves it into a pair.
            const std::size_t discarded = f.discardedFramebuffers.size();
            writeBacks.ramRenderer->uploadRAM(*this, f.modifiedFramebuffers, f.uploadOperations, f.discardedFramebuffers);
            // These wait here until closeFramebufferPair puts them among the start operations of a
            // pair.
            f.pendingOperations.insert(f.pendingOperations.end(), f.uploadOperations.begin(), f.uploadOperations.end());
            f.framebufferTracker.destroyFramebuffers(std::vector<std::uint32_t>(
                f.discardedFramebuffers.begin() + static_cast<std::ptrdiff_t>(discarded), f.discardedFramebuffers.end()));
        }
        f.modifiedFramebuffers.clear();
        f.uploadRAMPending = 0;
    }
    sink().prepareDisplayList(*this);
}

} // namespace Vosk
