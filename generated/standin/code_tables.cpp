// The stand-in for the translator's output: the game's section table with its 797 sections,
// the overlays-by-index table, and a boot function that says plainly that this build has no
// translated game code. Section 0 lists no game functions; it lists the host functions that
// take the place of console-library routines (the runtime's replacements and the stubs for
// routines the program does not provide), as the translator's output does, so that the
// program links them and the function table reaches them.
#include "vare_generated/code_tables.h"

#include "missing_os_functions.h"
#include "zephro/os_replacements.h"
#include "zephro/pi.h"
#include "zephro/runtime.h"
#include "zephro/save.h"

#include "corvane/error_handling.h"
#include "platform/log.h"

#include <array>

namespace vare::generated {

namespace {

constexpr std::uint32_t kReplacementsOffset = 0x100; // first replacement's offset in section 0
constexpr std::uint32_t kReplacementStride = 0x20;
constexpr std::uint32_t kModuleRomBase = 0x00400000; // stand-in module placement
constexpr std::uint32_t kModuleRomStride = 0x1000;
constexpr std::uint32_t kModuleAddressBase = 0x90000000;
constexpr std::uint32_t kModuleAddressStride = 0x10000;
constexpr std::uint32_t kModuleSize = 0x100;

#define VARE_REPLACEMENT(name) name##_zephro,
GuestFunction* const replacements[] = {
    osCreateThread_zephro,
    osStartThread_zephro,
    osStopThread_zephro,
    osDestroyThread_zephro,
    osSetThreadPri_zephro,
    osGetThreadPri_zephro,
    osCreateMesgQueue_zephro,
    osSendMesg_zephro,
    osJamMesg_zephro,
    osRecvMesg_zephro,
    osSetEventMesg_zephro,
    osViSetEvent_zephro,
    osGetCount_zephro,
    osGetTime_zephro,
    osSetTime_zephro,
    osSetTimer_zephro,
    osVirtualToPhysical_zephro,
    osInitialize_zephro,
    osInvalICache_zephro,
    osInvalDCache_zephro,
    osWritebackDCache_zephro,
    osWritebackDCacheAll_zephro,
    osSetIntMask_zephro,
    __osDisableInt_zephro,
    __osRestoreInt_zephro,
    osCreatePiManager_zephro,
    osCreateViManager_zephro,
    osContInit_zephro,
    osContStartQuery_zephro,
    osContGetQuery_zephro,
    osContStartReadData_zephro,
    osContGetReadData_zephro,
    __osMotorAccess_zephro,
    osMotorInit_zephro,
    osAiSetFrequency_zephro,
    osAiSetNextBuffer_zephro,
    osAiGetLength_zephro,
    osViSetMode_zephro,
    osViSwapBuffer_zephro,
    osViBlack_zephro,
    osViSetSpecialFeatures_zephro,
    osViGetCurrentFramebuffer_zephro,
    osViGetNextFramebuffer_zephro,
    osSpTaskLoad_zephro,
    osSpTaskStartGo_zephro,
    osSpTaskYield_zephro,
    osSpTaskYielded_zephro,
    osDpSetNextBuffer_zephro,
    osPiStartDma_zephro,
    osEPiStartDma_zephro,
    osEPiReadIo_zephro,
    osFlashInit_zephro,
    osFlashReadStatus_zephro,
    osFlashReadId_zephro,
    osFlashClearStatus_zephro,
    osFlashSectorErase_zephro,
    osFlashWriteBuffer_zephro,
    osFlashWriteArray_zephro,
    osFlashReadArray_zephro,
    VARE_MISSING_OS_FUNCTIONS(VARE_REPLACEMENT) vare::empty_os_call,
};
#undef VARE_REPLACEMENT

constexpr std::size_t kMainFunctionCount = 1 + std::size(replacements);

std::array<SectionFunctionRecord, kMainFunctionCount> main_code_functions() {
    std::array<SectionFunctionRecord, kMainFunctionCount> records{};
    records[0] = {boot_80000400, 0, 0x10};
    for (std::size_t i = 0; i < std::size(replacements); i++) {
        // A replacement's MIPS size is 0: the runtime provides it.
        records[i + 1] = {replacements[i], static_cast<std::uint32_t>(kReplacementsOffset + i * kReplacementStride), 0};
    }
    return records;
}

std::array<SectionFunctionRecord, kMainFunctionCount> main_functions = main_code_functions();

std::array<CodeSectionRecord, kSectionCount> make_section_table() {
    std::array<CodeSectionRecord, kSectionCount> table{};
    table[0] = {kMainCodeRom, kMainCodeAddress, 0x100000, main_functions.data(), main_functions.size(), nullptr, 0, 0};
    for (std::uint32_t i = 1; i < kSectionCount; i++) {
        table[i] = {kModuleRomBase + i * kModuleRomStride,
                    kModuleAddressBase + i * kModuleAddressStride,
                    kModuleSize,
                    nullptr,
                    0,
                    nullptr,
                    0,
                    i};
    }
    return table;
}

const std::array<CodeSectionRecord, kSectionCount> section_table_values = make_section_table();

} // namespace

CodeSectionRecord section_table[kSectionCount];
const std::int32_t overlays_by_index[1] = {-1};
const bool has_translated_game_code = false;

namespace {
// The table is filled before main (dynamic initialisation of this file), after the records it
// points at.
const bool section_table_filled = [] {
    std::copy(section_table_values.begin(), section_table_values.end(), section_table);
    return true;
}();
} // namespace

} // namespace vare::generated

extern "C" {

// Says why the game cannot run, then gives the start up: the program goes back to its launcher.
void boot_80000400(std::uint8_t*, GuestContext*) {
    corvane::show_error_message("This build has no translated game code, so the game cannot run. Build the program with the "
                                "translator's output in the folder \"generated\" in place of the stand-in (see the README).");
    zephro::reset_game_start();
}

std::uint32_t aspMain_run(std::uint8_t*, std::uint32_t) {
    platform::log::printf(platform::log::Category::Game, platform::log::Level::Error,
                          "This build has no translated audio microcode.\n");
    return 0;
}

} // extern "C"
