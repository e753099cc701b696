// What the game application hands the runtime: the callback records and their small
// functions, the controller defaults, the code tables reached through the function table, and
// the program's symbols.
#include "app_main.h"
#include "frontend.h"
#include "guest_printf.h"
#include "hosted_game.h"
#include "mips_tools.h"
#include "missing_os_functions.h"
#include "sdl_output.h"

#include "vare_generated/code_tables.h"

#include "platform/thread.h"
#include "zephro/overlays.h"
#include "zephroinput/controller_read.h"
#include "zephroinput/devices.h"
#include "zephroinput/players.h"
#include "zephroinput/profiles.h"
#include "zephroinput/rumble.h"
#include "zephroui/ui_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace {

TEST(HostedGame, SupportedGameDescription) {
    // Asserted because the next line takes element 0.
    ASSERT_EQ(vare::supported_games().size(), 1u);
    const zephro::GameDescription& game = vare::supported_games()[0];
    EXPECT_EQ(game.internal_name, "VARETH WILDS");
    EXPECT_EQ(game.display_name, "Vareth Wilds (prototype)");
    EXPECT_EQ(game.game_id, "varethwilds.n64.proto.2000-12");
    EXPECT_EQ(game.mod_game_id, "varethwilds");
    EXPECT_EQ(game.save_type, zephro::SaveType::Flashram);
    // The guest address is kept sign-extended to 64 bits, so 0x80000400 gets ones in its upper
    // half.
    EXPECT_EQ(static_cast<std::uint64_t>(game.entrypoint_address), 0xFFFFFFFF80000400ull);
    EXPECT_EQ(game.entrypoint, boot_80000400);
    EXPECT_EQ(game.thread_start_hook, nullptr);
    EXPECT_EQ(game.game_start_hook, nullptr);
    // A 512 x 512 8-bit RGBA PNG.
    ASSERT_GT(game.thumbnail_size, 33u);
    // Byte 0 of a PNG's signature is not a letter; the three letters follow it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(game.thumbnail) + 1, 3), "PNG");
    // The 8-byte signature, the chunk's 4-byte length and its 4-byte type come first, so the
    // header data starts at 16. Its 13 bytes and a 4-byte checksum end at 33, which is why the
    // size is checked against 33 above.
    const std::uint8_t* ihdr = game.thumbnail + 16;
    // PNG stores its integers big-endian, so width and height are put together from the high byte
    // down.
    EXPECT_EQ((ihdr[0] << 24) | (ihdr[1] << 16) | (ihdr[2] << 8) | ihdr[3], 512);
    EXPECT_EQ((ihdr[4] << 24) | (ihdr[5] << 16) | (ihdr[6] << 8) | ihdr[7], 512);
    EXPECT_EQ(ihdr[8], 8);
    // Colour type 6 is RGB with an alpha channel.
    EXPECT_EQ(ihdr[9], 6);
}

TEST(HostedGame, RuntimeConfigurationFillsEveryRecord) {
    zephro::Version version;
    ASSERT_TRUE(zephro::Version::from_string("0.1.3", version));
    // The callbacks are compared by address and never called here, so this test opens no window
    // and plays no sound. An entry expected to be null is one the application leaves unset.
    const zephro::RuntimeConfiguration config = vare::make_runtime_configuration(version);
    EXPECT_EQ(config.argc, 0);
    EXPECT_EQ(config.argv, nullptr);
    EXPECT_EQ(config.project_version, version);
    EXPECT_EQ(config.window_handle.window, nullptr);
    EXPECT_EQ(config.window_handle.thread_id, 0xFFFFFFFFu);
    EXPECT_EQ(config.get_rsp_microcode, vare::get_rsp_microcode);
    EXPECT_EQ(config.renderer_callbacks.create_render_context, vare::create_render_context);
    EXPECT_EQ(config.renderer_callbacks.get_graphics_api_name, nullptr);
    EXPECT_EQ(config.audio_callbacks.queue_samples, vare::queue_samples);
    EXPECT_EQ(config.audio_callbacks.get_frames_remaining, vare::get_frames_remaining);
    EXPECT_EQ(config.audio_callbacks.set_frequency, vare::set_frequency);
    EXPECT_EQ(config.input_callbacks.poll_input, zephroinput::poll_inputs);
    EXPECT_EQ(config.input_callbacks.get_input, vare::get_input);
    EXPECT_EQ(config.input_callbacks.set_rumble, zephroinput::set_rumble);
    EXPECT_EQ(config.input_callbacks.get_connected_device_info, vare::get_connected_device_info);
    EXPECT_EQ(config.gfx_callbacks.create_gfx, vare::create_gfx);
    EXPECT_EQ(config.gfx_callbacks.create_window, vare::create_window);
    EXPECT_EQ(config.gfx_callbacks.update_gfx, vare::update_gfx);
    EXPECT_EQ(config.events_callbacks.vi_callback, zephroinput::update_rumble);
    EXPECT_EQ(config.events_callbacks.gfx_init_callback, nullptr);
    EXPECT_NE(config.error_callbacks.message_box, nullptr);
    EXPECT_EQ(config.thread_callbacks.get_game_thread_name, vare::get_game_thread_name);
    // The flags are checked by position, so a swap between two queues shows up with its index.
    const bool requeue[7] = {true, true, true, false, false, false, true};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(config.requeue_if_full[i], requeue[i]) << i;
    }
}

TEST(HostedGame, RendererContextStandInIsValidAndDrawsNothing) {
    std::unique_ptr<corvane::renderer::RendererContext> context;
    // The context comes back through the first argument. Memory is passed as null, so creating it
    // must not touch guest memory.
    vare::create_render_context(context, nullptr, corvane::WindowHandle{nullptr, 0}, false);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->valid());
    EXPECT_EQ(context->get_setup_result(), corvane::renderer::SetupResult::Success);
    corvane::renderer::GraphicsConfig a, b;
    // The answer says whether the two configurations differ: two defaults give false, and one
    // changed field gives true.
    EXPECT_FALSE(context->update_config(a, b));
    b.msaa_option = 2;
    EXPECT_TRUE(context->update_config(a, b));
}

TEST(HostedGame, GameThreadNamesAndTheirHostThreadNames) {
    corvane::OSThread thread{};
    thread.id = 3;
    thread.priority = 10;
    std::string name;
    vare::get_game_thread_name(name, &thread);
    EXPECT_EQ(name, "[Game] 3 (priority 10)");
    std::string host_name;
    // Runs on a thread of its own so that the test program's main thread keeps its name.
    std::thread([&] {
        platform::set_current_thread_name(name);
        host_name = platform::get_current_thread_name();
    }).join();
    // Linux keeps 15 characters of a thread name, so "[Game] 3 (priority 10)" is cut after
    // "prior".
    EXPECT_EQ(host_name, "[Game] 3 (prior");
    // The id prints as a signed number, while 255 must come out as 255 and not wrap to -1.
    thread.id = -1;
    thread.priority = 255;
    vare::get_game_thread_name(name, &thread);
    EXPECT_EQ(name, "[Game] -1 (priority 255)");
}

TEST(HostedGame, DeviceInfoInSingleAndMultiPlayerMode) {
    // Two values share the answer, one in the low and one in the high 32 bits: 0x100000001.
    const std::uint64_t controller_with_rumble_pak = 1 | (1ull << 32);
    zephroinput::set_single_player_mode(true);
    EXPECT_EQ(vare::get_connected_device_info(0), controller_with_rumble_pak);
    // In single-player mode only port 0 reports a controller; the other three answer 0.
    for (int port = 1; port < 4; port++) {
        EXPECT_EQ(vare::get_connected_device_info(port), 0u) << port;
    }
    zephroinput::set_single_player_mode(false); // nobody assigned
    EXPECT_EQ(vare::get_connected_device_info(0), 0u);
    EXPECT_EQ(vare::get_connected_device_info(1), 0u);
    // The mode is process-wide, so it is put back for the tests that follow.
    zephroinput::set_single_player_mode(true);
}

TEST(HostedGame, OnlyAudioTasksGetMicrocodeAndOthersAreNamedOncePerTask) {
    corvane::OSTask task{};
    task.type = 2;
    // Capturing starts before the audio task, so the comparison at the end also shows that a known
    // task prints nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vare::get_rsp_microcode(&task), aspMain_run);
    task.type = 1;
    EXPECT_EQ(vare::get_rsp_microcode(&task), nullptr);
    task.type = 7;
    EXPECT_EQ(vare::get_rsp_microcode(&task), nullptr);
    // The whole text is compared: one line for each unknown task, in call order.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown task: 1\nUnknown task: 7\n");
}

TEST(HostedGame, ControllerDefaultsPutTheCButtonsOnTheRightStickAndDpad) {
    using zephroinput::GameInput;
    using zephroinput::InputBinding;
    using zephroinput::InputDevice;
    // This has to come before any default is read in the process, since the same call throws
    // afterwards, as the last check shows.
    vare::apply_default_mappings();
    const auto defaults = [](GameInput input) { return zephroinput::get_default_mapping(InputDevice::Controller, input); };
    // Opposite directions share a stick axis with opposite signs: -3 and 3 for left and right, -4
    // and 4 for up and down. Comparing vectors also fixes the order, stick binding first and D-pad
    // second.
    EXPECT_EQ(defaults(GameInput::C_LEFT), (std::vector<InputBinding>{{4, -3}, {3, 13}}));
    EXPECT_EQ(defaults(GameInput::C_RIGHT), (std::vector<InputBinding>{{4, 3}, {3, 14}}));
    EXPECT_EQ(defaults(GameInput::C_UP), (std::vector<InputBinding>{{4, -4}, {3, 11}}));
    EXPECT_EQ(defaults(GameInput::C_DOWN), (std::vector<InputBinding>{{4, 4}, {3, 12}}));
    // The C buttons have taken the D-pad, so the D-pad inputs stay unbound; otherwise one press
    // would give two game buttons.
    for (const GameInput input : {GameInput::DPAD_LEFT, GameInput::DPAD_RIGHT, GameInput::DPAD_UP, GameInput::DPAD_DOWN}) {
        EXPECT_TRUE(defaults(input).empty());
    }
    // Once read, the defaults are fixed.
    EXPECT_THROW(vare::apply_default_mappings(), std::runtime_error);
}

class CodeTables : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is process-wide; clearing it first drops whatever an earlier test
        // registered.
        zephro::overlays::reset_for_tests();
        vare::register_overlays();
        vare::register_patches();
        // Follows both registrations, so the sections and the patches are known by then.
        zephro::overlays::init_overlays();
        // The tests look functions up by guest address, which needs the main code loaded at its
        // address.
        zephro::overlays::load_overlays(vare::generated::kMainCodeRom, vare::generated::kMainCodeAddress, 0x100000);
    }
    // Leaves nothing registered for tests outside this fixture.
    void TearDown() override { zephro::overlays::reset_for_tests(); }
};

TEST_F(CodeTables, SectionTableHasItsCountsAndAddresses) {
    using namespace vare::generated;
    EXPECT_EQ(section_table[0].rom_addr, 0x1000u);
    EXPECT_EQ(section_table[0].ram_addr, 0x80000400u);
    EXPECT_EQ(overlays_by_index[0], -1);
    // A set drops duplicates, so its size equals the section count only if no two sections share a
    // ROM address. The runtime's table by ROM address needs that too.
    std::set<std::uint32_t> roms;
    for (std::size_t i = 0; i < kSectionCount; i++) {
        EXPECT_EQ(section_table[i].index, i);
        roms.insert(section_table[i].rom_addr);
    }
    EXPECT_EQ(roms.size(), kSectionCount);
    EXPECT_EQ(zephro::overlays::get_sections_by_rom().size(), kSectionCount);
    EXPECT_EQ(zephro::overlays::get_patch_binary().size(), 0x534u);
    EXPECT_EQ(zephro::overlays::get_patch_section_ram_addr(0), 0x80801000);
    // The second patch section starts 0x508 bytes after the first, which is less than the binary's
    // 0x534 bytes.
    EXPECT_EQ(zephro::overlays::get_patch_section_ram_addr(1), 0x80801508);
}

TEST_F(CodeTables, EveryReplacementAndStubIsReachedThroughTheFunctionTable) {
    const CodeSectionRecord& main_code = vare::generated::section_table[0];
    // The rows come in this order: the first function, 59 replacements, 28 stubs and the empty
    // call, 89 in all. The test of the missing routines finds its stubs by that order.
    ASSERT_EQ(main_code.num_funcs, 1u + 59u + 28u + 1u);
    for (std::size_t i = 0; i < main_code.num_funcs; i++) {
        const SectionFunctionRecord& f = main_code.funcs[i];
        // A function's guest address is the section's start plus the row's offset.
        EXPECT_EQ(get_function(main_code.ram_addr + f.offset), f.func) << i;
        // Only row 0 has a size in the ROM; the others are host functions and have 0.
        EXPECT_EQ(f.rom_size == 0, i != 0) << i;
    }
    GuestContext ctx{};
    init_guest_context(&ctx);
    const SectionFunctionRecord& last = main_code.funcs[main_code.num_funcs - 1];
    ASSERT_EQ(last.func, vare::empty_os_call);
    // Memory is passed as null, which works only as long as the empty call touches none.
    get_function(main_code.ram_addr + last.offset)(nullptr, &ctx); // does nothing
}

TEST_F(CodeTables, MissingRoutinesNameThemselvesAndEndTheProgram) {
    const CodeSectionRecord& main_code = vare::generated::section_table[0];
    // The list macro is expanded into strings here, so the names come in the list's order, which
    // has to be the order of the stubs in the table.
    const char* names[] = {
#define VARE_NAME(name) #name,
        VARE_MISSING_OS_FUNCTIONS(VARE_NAME)
#undef VARE_NAME
    };
    ASSERT_EQ(std::size(names), 28u);
    // Row 60 is the first stub.
    const std::size_t first_stub = 1 + 59;
    for (std::size_t i = 0; i < std::size(names); i++) {
        // Worked out before the exit check, so only the call itself runs inside it.
        const std::uint32_t address = main_code.ram_addr + main_code.funcs[first_stub + i].offset;
        // The statement runs in a child process, so the exit ends that child and not the test
        // program. The text is a pattern searched for in the child's stderr.
        EXPECT_EXIT(
            {
                GuestContext ctx{};
                get_function(address)(nullptr, &ctx);
            },
            ::testing::ExitedWithCode(1),
            std::string("The game called libultra's ") + names[i] + ", which this build doesn't have.")
            << names[i];
    }
}

TEST(GeneratedCode, BootStandInSaysThereIsNoTranslatedGameCode) {
    EXPECT_FALSE(vare::generated::has_translated_game_code);
    GuestContext ctx{};
    testing::internal::CaptureStderr();
    boot_80000400(nullptr, &ctx);
    // Searched for rather than compared whole, so the message may carry more text around it.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("This build has no translated game code"), std::string::npos);
}

TEST(GeneratedCode, PrintfIsAPlainExport) {
    // Starts from an empty registry, so the export found below can only come from this one
    // registration.
    zephro::overlays::reset_for_tests();
    vare::register_printf_export();
    EXPECT_EQ(zephro::overlays::get_base_export("zephro_printf"), zephro_printf);
    zephro::overlays::reset_for_tests();
}

// Start-up's UI entry is the UI framework's own registration: all 103 "zephroui_" exports.
TEST(GeneratedCode, StartUpRegistersTheUiExportsForMods) {
    zephro::overlays::reset_for_tests();
    vare::ui().register_ui_exports();
    // A name counts only if it leads to the very function in its table; a name bound to another
    // function lowers the total.
    std::size_t found = 0;
    for (auto table : {zephroui::ui_exports(), zephroui::image_exports()})
        for (const zephroui::UiExport& e : table)
            found += zephro::overlays::get_base_export(e.name) == e.function;
    EXPECT_EQ(found, 103u);
    zephro::overlays::reset_for_tests();
}

// Every host function the runtime declares for console-library routines, and every stub, is
// linked into the program (named as the header declares it).
TEST(ProgramSymbols, ReplacementsStubsPatchesAndExportsAreInTheProgram) {
    std::set<std::string> expected;
    for (const char* header : {"os_replacements.h", "pi.h", "save.h"}) {
        // The headers are read as source text. A file that can't be opened reads as empty, and the
        // count of 59 then fails.
        std::ifstream in(std::string(ZEPHRO_SOURCE_DIR) + "/lib/N64FerrixRuntime/libzephro/include/zephro/" + header);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Matches only this exact wording on one line; a declaration with other spacing or
        // parameter names isn't found, which again shows in the count. Group 1 is the function's
        // name.
        const std::regex declaration(R"(void (\w+_zephro)\(std::uint8_t\* rdram, GuestContext\* ctx\);)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
            expected.insert((*it)[1]);
        }
    }
    ASSERT_EQ(expected.size(), 59u);
// The name becomes a string and joins the suffix next to it, so one list serves for names and for
// symbols.
#define VARE_NAME(name) expected.insert(#name "_zephro");
    VARE_MISSING_OS_FUNCTIONS(VARE_NAME)
#undef VARE_NAME
    for (const char* name :
         {"patch_80801000", "patch_80801038", "patch_808010F4", "patch_80801168", "patch_808011A0", "patch_808012A0",
          "patch_808014D4", "vare_patches_version", "zephro_printf", "boot_80000400", "aspMain_run"}) {
        expected.insert(name);
    }
    std::string nm;
    // Runs nm on the built program itself, so a function the linker dropped is noticed.
    ASSERT_EQ(testtools::run("nm '" VARE_PROGRAM "'", &nm), 0);
    std::set<std::string> defined;
    // T marks a global symbol in the code section. A static function is listed with a small t and
    // doesn't count.
    const std::regex line(R"(^[0-9a-f]+ T (\S+)$)");
    std::istringstream in(nm);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            defined.insert(m[1]);
    }
    for (const std::string& name : expected) {
        // Expected rather than asserted, so one run names every absent symbol.
        EXPECT_TRUE(defined.count(name)) << name;
    }
}

} // namespace
