// The launcher and the game mode menu, headless, over the real runtime: a registered test game
// whose hash is taken with xxhsum, ROM files made at test time and handed over by a fake dialog
// program first on PATH, the settings modal with stand-in tabs, and folder mods in a scratch app
// folder read by the real mod registry.
#include "menus_test_support.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/game_mode_menu.h"
#include "zephroui/file_dialog.h"
#include "zephroui/program_config.h"
#include "zephroui/widgets/prompt.h"

#include "zephro/game.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/mods/runtime_wiring.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace zephroui;
using namespace menustest;
namespace cfg = zephroui::config;
namespace fs = std::filesystem;

// Checks what the launcher's entries do, from loading a ROM to opening settings, quitting and
// choosing a game mode. One Suite object, built once per process, holds the scratch files and the
// registered game; GameModes derives from Launcher, reuses that object and adds mods to its
// folder. In the ROM tests a path goes from answer() through the dialog program to the launcher,
// which accepts or rejects the file while click_printing runs the frame work. SetUp resets the
// runtime and the shown contexts but keeps the widgets, so a test must undo what it changes on an
// entry or rebuild the column.
const char* const kGameId = "vareth.test";
// The test mods name this id as their game, while the id above names the game itself and its
// stored ROM, vareth.test.z64.
const char* const kModGameId = "vareth";

// Returns what the command wrote to its standard output, or an empty string when it could not be
// launched. The exit status is dropped, so callers have to judge by the text.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // later command reads it. An empty vector leaves a file of zero bytes.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A big-endian image with the game's internal name; `seed` changes the contents past the header.
std::vector<uint8_t> make_rom(const std::string& name, uint8_t seed) {
    // The image is 8192 bytes. The four bytes set next mark big-endian order, the name starts at
    // 0x20 and must fit in the 32 bytes before 0x40, and the rest of the header stays zero.
    std::vector<uint8_t> rom(0x2000);
    rom[0] = 0x80;
    rom[1] = 0x37;
    rom[2] = 0x12;
    rom[3] = 0x40;
    for (size_t i = 0x40; i < rom.size(); ++i)
        rom[i] = uint8_t(i * 7 + seed);
    std::copy(name.begin(), name.end(), rom.begin() + 0x20);
    return rom;
}

// Created with new and not deleted, because the registered game's thumbnail pointer refers to
// memory inside it.
struct Suite {
    fs::path folder;
    fs::path bin;
    // What the dialog program will print. An empty or missing file means that the user cancelled.
    fs::path answer;
    fs::path big;
    std::vector<uint8_t> rom;
    const uint8_t thumbnail[4] = {1, 2, 3, 4};
    FrameNeighbours neighbours; // the program's, for the frames' menu work
};
Suite* suite = nullptr;

class Launcher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GameModes calls this function again from its own setup. The game, the tabs and the
        // contexts are set up once per process, so whichever suite comes first does the work and
        // the second call returns here.
        if (suite)
            return;
        suite = new Suite;
        suite->folder = make_app_folder("launcher");
        zephro::Version version;
        ASSERT_TRUE(zephro::Version::from_string("0.1.3", version));
        zephro::set_project_version(version);
        programconfig::set_program_name("Vareth Wilds");
        zephro::mods::install_runtime_services();

        // The image in the three byte orders the runtime accepts; its reference hash from xxhsum.
        suite->rom = make_rom("VARETH WILDS", 0);
        suite->big = suite->folder / "image.z64";
        write_bytes(suite->big, suite->rom);
        const std::string folder = suite->folder.string();
        // Swaps the bytes of each pair, so the leading 80 37 12 40 becomes 37 80 40 12.
        ASSERT_EQ(std::system(("dd if=" + folder + "/image.z64 of=" + folder + "/image.v64 conv=swab status=none").c_str()), 0);
        // Reverses each group of four bytes, so 80 37 12 40 becomes 40 12 37 80. The image's
        // length is a multiple of four, which leaves no short group at the end.
        ASSERT_EQ(std::system(("python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); "
                               "open(sys.argv[2],'wb').write(b''.join(d[i:i+4][::-1] for i in range(0,len(d),4)))\" " +
                               folder + "/image.z64 " + folder + "/image.n64")
                                  .c_str()),
                  0);
        const std::string digest = run("xxhsum -H3 " + folder + "/image.z64");
        ASSERT_GE(digest.size(), 16u) << digest;
        // "XXH3 (file) = <16 hex digits>"
        const size_t equals = digest.rfind("= ");
        // The search runs from the end because the folder's path is part of the output and could
        // itself contain "= ".
        ASSERT_NE(equals, std::string::npos) << digest;
        const uint64_t hash = std::stoull(digest.substr(equals + 2, 16), nullptr, 16);
        // Same internal name with other contents, so the hash is what fails; the next file has
        // another name. The two must lead to different messages.
        write_bytes(suite->folder / "wrong_version.z64", make_rom("VARETH WILDS", 1));
        write_bytes(suite->folder / "other_game.z64", make_rom("SOME OTHER GAME", 0));
        write_bytes(suite->folder / "empty.z64", {});
        // One byte short of the four that mark the byte order.
        write_bytes(suite->folder / "three.z64", {0x80, 0x37, 0x12});
        fs::create_directories(suite->folder / "a_folder");

        zephro::GameDescription game;
        // Taken from the big-endian file, so an image in another byte order matches only after it
        // has been converted.
        game.rom_hash = hash;
        game.internal_name = "VARETH WILDS";
        game.display_name = "Vareth Wilds";
        game.game_id = kGameId;
        game.mod_game_id = kModGameId;
        game.thumbnail = suite->thumbnail;
        game.thumbnail_size = sizeof suite->thumbnail;
        zephro::register_game(game);

        // The dialog program: prints the path the test wrote, or gives up when there is none.
        suite->bin = suite->folder / "bin";
        suite->answer = suite->folder / "answer.txt";
        fs::create_directories(suite->bin);
        // The -s test is true for a file that exists and is not empty. Otherwise the script ends
        // with status 1 and prints nothing, as a cancelled dialog does.
        std::ofstream(suite->bin / "zenity")
            << "#!/bin/sh\n[ -s '" << suite->answer.string() << "' ] || exit 1\ncat '" << suite->answer.string() << "'\n";
        fs::permissions(suite->bin / "zenity", fs::perms::owner_all);
        const std::string path = suite->bin.string() + ":" + std::getenv("PATH");
        // Put in front of the old value so that this zenity is found before an installed one. The
        // change holds for the whole process, and commands started later still find their tools in
        // the rest of PATH.
        setenv("PATH", path.c_str(), 1);

        zephro::mods::prepare_mod_folders();
        // A label is enough for these two tabs, since the tests here check which tab opens and not
        // what it contains.
        auto stand_in = [](ContextId context, Element* parent) {
            context.create_element<Label>(parent, std::string("stand-in"), LabelStyle::Normal);
        };
        // The order of these three calls gives the tab indexes 0, 1 and 2 that
        // SettingsEntriesOpenTheModalOnTheirTabs expects.
        cfg::create_general_tab({true, true, false}, "General");
        cfg::add_config_tab("Controls", "controls", stand_in);
        cfg::add_config_tab("Mods", "mods", stand_in);
        cfg::finalize();
        start_shown_contexts_for_tests();
        FrameNeighbours& neighbours = suite->neighbours;
        // Both fill calls come before the init calls and before click_printing, which go through
        // the functions stored in this object.
        cfg::fill_frame_neighbours(neighbours);
        fill_launcher_frame_neighbours(neighbours);
        neighbours.init_launcher();
        neighbours.init_prompt();
        cfg::init_modal();
    }

    void SetUp() override {
        zephro::reset_runtime_state_for_tests();
        // An earlier test may have hidden the launcher by starting a game or may have left the
        // modal showing, so the visible contexts are set up from nothing.
        hide_all_contexts();
        show_context(get_launcher_context());
        frame();
    }

    static void frame() {
        uitest::process(get_launcher_context());
        uitest::process(cfg::get_modal_context());
        uitest::update();
        // A second pass over the launcher runs updates that were queued while the first pass and
        // its layout were under way.
        uitest::process(get_launcher_context());
        uitest::update();
    }
    // A fresh entry column, as the default init builds it; it reads the runtime's ROM flag again.
    static void rebuild_column() {
        uitest::Open open(get_launcher_context());
        GameOptionsMenu* menu = get_launcher_menu()->init_game_options_menu(
            kGameId, kModGameId, "Vareth Wilds", ImageBytes(suite->thumbnail, 4), GameOptionsMenuLayout::Center);
        // The order of these calls fixes the indexes passed to entry(): 0 load or start, 1
        // controls, 2 settings, 3 mods, 4 exit.
        menu->add_start_game_or_load_rom_option("Load ROM", "Start Game");
        menu->add_setup_controls_option("Controls");
        menu->add_settings_option("Settings");
        menu->add_mods_option("Mods");
        menu->add_exit_option("Exit");
    }
    static GameOptionsMenu* column() { return get_launcher_menu()->get_game_options_menu(); }
    static GameOption* entry(size_t i) { return column()->get_options().at(i); }
    static std::string text_of(GameOption* option) { return inner(option->get_label()); }
    static Element* focused() {
        uitest::Open open(get_launcher_context());
        return get_launcher_context().get_focused_element();
    }
    // Replaces the earlier answer. An empty path leaves an empty file, which the dialog program
    // treats as a cancel.
    static void answer(const std::string& path) { std::ofstream(suite->answer, std::ios::trunc) << path; }
    // The entry column is moved by a transform that the test pointer does not follow: entries get
    // their click event directly, in the launcher's context as the event dispatch has it.
    static void activate(GameOption* option) {
        uitest::Open open(get_launcher_context());
        option->process_event(Event::click_event(0, 0));
    }
    // Activates the entry, runs the frames' menu work until a file dialog it opened has been
    // answered (the frame loop hands the answer to the launcher), and returns what was printed meanwhile.
    static std::string click_printing(GameOption* option) {
        ::testing::internal::CaptureStdout();
        activate(option);
        // A dialog that is never answered fails the test after 20 seconds instead of hanging it;
        // the steady clock is not affected by changes to the system time.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto frame_work = [] { // as the frame loop runs it
            // Finished dialogs are collected first, so the launcher can act on an answer in the
            // same round.
            update_file_dialogs();
            suite->neighbours.update_menus();
        };
        // Run once before the loop, because an entry that opens no dialog leaves busy() false at
        // once and would otherwise get no frame work.
        frame_work();
        while (dialogs::busy() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            frame_work();
        }
        EXPECT_FALSE(dialogs::busy()) << "the dialog was answered";
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(Launcher, PageShowsTheProgramVersionAndTheDefaultEntries) {
    LauncherMenu* page = get_launcher_menu();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(inner(page->get_version_label()), "v0.1.3");
    EXPECT_EQ(page->get_backdrop()->get_children().size(), 0u);
    EXPECT_EQ(page->get_game_mode_menu(), nullptr);
    std::vector<std::string> texts;
    for (GameOption* option : column()->get_options())
        texts.push_back(option->get_text());
    EXPECT_EQ(texts, (std::vector<std::string>{"Load ROM", "Controls", "Settings", "Mods", "Exit"}));
    EXPECT_EQ(column()->get_start_option(), entry(0));
    EXPECT_EQ(get_launcher_context().get_autofocus_element(), entry(0));
    EXPECT_EQ(get_game_mod_id(), kModGameId);
    // The centred column: half the container, its bottom a quarter of the container above its bottom.
    Element* container = page->get_menu_container();
    const float container_bottom = container->get_absolute_top() + container->get_client_height();
    const float column_bottom = column()->get_absolute_top() + column()->get_client_height();
    EXPECT_NEAR(column()->get_client_width(), container->get_client_width() / 2, 1.0f);
    EXPECT_NEAR(container_bottom - column_bottom, container->get_client_height() / 4, 1.0f);
    // The measured position leaves the transform out. In a container 800 wide the column is 400
    // wide with its left edge at 400; moving it back by half its width, 200, puts it at 200 to
    // 600, which is centred.
    EXPECT_NEAR(column()->get_absolute_left() - container->get_absolute_left(), container->get_client_width() / 2, 1.0f);
    EXPECT_TRUE(widgettest::has_local(column(), Rml::PropertyId::Transform)) << "moved back by half its width";
}

TEST_F(Launcher, RomFilesAreCheckedAndOnlyAGoodOneTurnsLoadIntoStart) {
    ASSERT_FALSE(column()->is_rom_valid());
    const std::string folder = suite->folder.string();
    struct Case {
        const char* label;
        std::string path; // empty: the dialog is cancelled
        // The exact standard output expected for the click. A cancelled dialog is not an error and
        // prints nothing.
        std::string printed;
    };
    const std::vector<Case> failures = {
        {"cancelled", "", ""},
        {"wrong version", folder + "/wrong_version.z64",
         "[ERROR] This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version "
         "of the game.\n"},
        {"another game", folder + "/other_game.z64", "[ERROR] This ROM is not the correct game.\n"},
        {"empty file", folder + "/empty.z64", "[ERROR] Failed to open ROM file.\n"},
        {"three bytes", folder + "/three.z64", "[ERROR] This is not a valid ROM file.\n"},
        {"a folder", folder + "/a_folder", "[ERROR] Failed to open ROM file.\n"},
        {"missing file", folder + "/missing.z64", "[ERROR] Failed to open ROM file.\n"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.label);
        answer(c.path);
        EXPECT_EQ(click_printing(entry(0)), c.printed);
        frame();
        EXPECT_EQ(text_of(entry(0)), "Load ROM");
        EXPECT_FALSE(zephro::game_running());
        // A rejected file must not leave a copy behind under the name the runtime uses for the
        // stored ROM.
        EXPECT_FALSE(fs::exists(suite->folder / (std::string(kGameId) + ".z64")));
    }
    // Each byte order is accepted and stored big-endian; the entry then starts the game.
    for (const char* name : {"image.v64", "image.n64", "image.z64"}) {
        SCOPED_TRACE(name);
        // Without this, the comparison below could pass on the copy stored by the previous round.
        fs::remove(suite->folder / (std::string(kGameId) + ".z64"));
        answer(folder + "/" + name);
        // A fresh column reads the runtime's flag again, so each order starts from "Load ROM".
        rebuild_column();
        frame();
        EXPECT_EQ(click_printing(entry(0)), "");
        frame();
        EXPECT_EQ(text_of(entry(0)), "Start Game");
        EXPECT_TRUE(column()->is_rom_valid());
        // cmp prints nothing and succeeds for equal files, so "same" is the whole output.
        // Comparing with the big-endian image in each round shows that the other two orders were
        // converted when stored.
        EXPECT_EQ(
            run("cmp " + folder + "/image.z64 " + (suite->folder / (std::string(kGameId) + ".z64")).string() + " && echo same"),
            "same\n");
        EXPECT_FALSE(zephro::game_running()) << "loading does not start";
    }
    // If the entry still opened a dialog, it would now be cancelled and no game would run, so the
    // checks below prove that the click itself starts the game.
    answer("");
    EXPECT_EQ(click_printing(entry(0)), "");
    EXPECT_TRUE(zephro::game_running());
    EXPECT_EQ(zephro::current_game_id(), std::optional<std::string>(kGameId));
    EXPECT_EQ(zephro::current_game_mode(), "");
    EXPECT_FALSE(is_context_shown(get_launcher_context()));
}

TEST_F(Launcher, UpFromTheFirstEntryWrapsToExitAndBack) {
    {
        uitest::Open open(get_launcher_context());
        entry(0)->focus();
    }
    frame();
    uitest::key(Rml::Input::KI_UP);
    EXPECT_EQ(focused(), column()->get_options().back());
    uitest::key(Rml::Input::KI_DOWN);
    EXPECT_EQ(focused(), entry(0));
}

TEST_F(Launcher, FocusedEntryPulsesAndADisabledOneIgnoresClicks) {
    {
        uitest::Open open(get_launcher_context());
        entry(1)->focus();
    }
    // The clock is set before the frame because the entry's colour is worked out while the frame
    // runs. At 0 ms the pulse is at one of its two colours and at 375 ms at the other.
    widgettest::set_clock_ms(0);
    frame();
    const Rml::Colourb at_start = widgettest::colour_of(entry(1), Rml::PropertyId::Color);
    widgettest::set_clock_ms(375);
    frame();
    const Rml::Colourb half_way = widgettest::colour_of(entry(1), Rml::PropertyId::Color);
    EXPECT_EQ(widgettest::to_color(at_start), widgettest::theme_color(theme::Color::SecondaryL));
    EXPECT_EQ(widgettest::to_color(half_way), widgettest::theme_color(theme::Color::Secondary));

    {
        uitest::Open open(get_launcher_context());
        entry(4)->set_enabled(false);
    }
    frame();
    EXPECT_EQ(widgettest::length_of(entry(4), Rml::PropertyId::Opacity), 0.5f);
    // The event goes straight to the entry without any hit testing, so the entry itself has to
    // refuse it while disabled.
    activate(entry(4));
    EXPECT_FALSE(zephro::quit_requested());
    {
        uitest::Open open(get_launcher_context());
        // Needed for the click below, and also for later tests: SetUp does not rebuild the column,
        // so Exit would stay disabled.
        entry(4)->set_enabled(true);
    }
    frame();
    activate(entry(4));
    EXPECT_TRUE(zephro::quit_requested()) << "Exit quits at once";
    EXPECT_FALSE(is_context_shown(get_prompt_context())) << "without a prompt";
}

TEST_F(Launcher, SettingsEntriesOpenTheModalOnTheirTabs) {
    const struct {
        size_t index;
        const char* tab;
        int tab_index; // General, Controls, Mods
    } cases[] = {{1, "controls", 1}, {2, "general", 0}, {3, "mods", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        // The previous round ended with the launcher hidden behind the modal, so the starting
        // point is restored for each entry.
        hide_all_contexts();
        show_context(get_launcher_context());
        frame();
        activate(entry(c.index));
        frame();
        EXPECT_FALSE(is_context_shown(get_launcher_context()));
        ASSERT_TRUE(is_context_shown(cfg::get_modal_context()));
        TabbedModal* modal = cfg::get_modal();
        EXPECT_EQ(modal->get_active_tab(), c.tab_index);
        // Closing needs the modal's context open; the guard lasts until the end of this round.
        uitest::Open open(modal->get_context());
        modal->close();
    }
}

TEST_F(Launcher, UpdateCallbackRunsWithTheLauncherContextOpen) {
    int calls = 0;
    ContextId seen;
    register_launcher_update_callback([&](LauncherMenu* menu) {
        ++calls;
        seen = get_current_context();
        EXPECT_EQ(menu, get_launcher_menu());
    });
    update_launcher();
    // The callback refers to local variables of this test, so it must be removed before they go
    // out of scope. The second update then shows that it no longer runs, as the count stays at 1.
    register_launcher_update_callback(nullptr);
    update_launcher();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, get_launcher_context());
}

// --- Game modes ------------------------------------------------------------------------------------

class GameModes : public Launcher {
protected:
    static void SetUpTestSuite() {
        Launcher::SetUpTestSuite();
        const fs::path mods = suite->folder / "mods";
        auto folder_mod = [&](const std::string& id, nlohmann::json changes) {
            nlohmann::json m = {{"game_id", kModGameId},  {"id", id},           {"display_name", "Mode " + id},
                                {"authors", {"someone"}}, {"version", "1.0.0"}, {"minimum_zephro_version", "0.1.0"}};
            // The patch adds new keys to the common manifest and replaces those it already has, so
            // each mod below states only what sets it apart.
            m.merge_patch(changes);
            fs::create_directories(mods / id);
            std::ofstream(mods / id / "mod.json") << m.dump();
        };
        // Of these five, gm_on and gm_dep must be listed. gm_dep is off by default but needed by
        // needs_dep, which is enabled; gm_off stays off; needs_dep and plain are not game modes.
        folder_mod("gm_on", {{"custom_gamemode", true}});
        folder_mod("gm_off", {{"custom_gamemode", true}, {"enabled_by_default", false}});
        folder_mod("gm_dep", {{"custom_gamemode", true}, {"enabled_by_default", false}});
        folder_mod("needs_dep", {{"dependencies", {"gm_dep:1.0.0"}}});
        folder_mod("plain", nlohmann::json::object());
        // The scan has to come after the folders are written and before mods are enabled by id.
        zephro::mods::rescan_mods();
        for (const char* id : {"gm_on", "needs_dep", "plain"})
            zephro::mods::set_mod_enabled(id, true);
    }
    void SetUp() override {
        Launcher::SetUp();
        // Make the column's start entry start: a valid stored ROM from an earlier test or not.
        zephro::set_rom_valid(kGameId, true);
        // The column reads the ROM flag when it is built, so the flag has to be set first.
        rebuild_column();
        frame();
    }
    // Null until the start entry opens the list for the first time; after that the menu is kept
    // and hidden when it is left.
    static GameModeMenu* modes() { return get_launcher_menu()->get_game_mode_menu(); }
    static std::vector<std::string> mode_ids() {
        std::vector<std::string> ids;
        for (GameModeOption* option : modes()->get_options())
            ids.push_back(option->get_mode_id());
        return ids;
    }
};

TEST_F(GameModes, StartOpensTheListOfEnabledModesThenGoBackReturns) {
    activate(entry(0));
    ASSERT_NE(modes(), nullptr);
    EXPECT_FALSE(zephro::game_running());
    EXPECT_FALSE(displayed(column()));
    frame();
    EXPECT_EQ(mode_ids(), (std::vector<std::string>{"", "gm_on", "gm_dep"}));
    EXPECT_EQ(inner(modes()->get_options()[0]->get_label()), "Vareth Wilds");
    EXPECT_EQ(inner(modes()->get_options()[1]->get_label()), "Mode gm_on");
    // No mode has been chosen yet at this point. The next test stores one that outlasts a runtime
    // reset, so the order of the two tests matters.
    EXPECT_EQ(focused(), modes()->get_options()[0]) << "no earlier game mode: the base game";
    // The test mods consist of a mod.json alone, so the base game's thumbnail is the one image in
    // use. Leaving the list must give it up again.
    EXPECT_EQ(modes()->get_image_sources(), (std::unordered_set<std::string>{"?/game/vareth.test/thumb"}));

    widgettest::click(modes()->get_back_button());
    EXPECT_FALSE(displayed(modes()));
    EXPECT_TRUE(displayed(column()));
    EXPECT_TRUE(modes()->get_image_sources().empty());
    EXPECT_EQ(focused(), entry(0));

    // Again, then Back through the menu action: the list is rebuilt.
    activate(entry(0));
    frame();
    // Three again and not six: opening the list a second time replaces the old options instead of
    // adding to them.
    EXPECT_EQ(mode_ids().size(), 3u);
    {
        uitest::Open open(get_launcher_context());
        modes()->process_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::Toggle}});
    }
    EXPECT_FALSE(displayed(modes()));
    EXPECT_EQ(focused(), entry(0));
}

TEST_F(GameModes, ChoosingAModeStartsItAndTheLatestModeIsFocusedNextTime) {
    activate(entry(0));
    frame();
    // Fatal, because the test goes on to index the third option, which is gm_dep.
    ASSERT_EQ(mode_ids().size(), 3u);
    widgettest::click(modes()->get_options()[2]);
    EXPECT_TRUE(zephro::game_running());
    EXPECT_EQ(zephro::current_game_mode(), "gm_dep");
    EXPECT_FALSE(is_context_shown(get_launcher_context()));
    // The launcher is hidden as a whole, but inside it the column is already back, so the next
    // time it is shown it starts with its entries and not with the mode list.
    EXPECT_TRUE(displayed(column()));
    EXPECT_EQ(zephro::mods::fetch_latest_game_mode(), "gm_dep");

    // Stands for returning from the game: the runtime is reset and the launcher shown again, yet
    // the mode chosen before must still be remembered.
    zephro::reset_runtime_state_for_tests();
    show_context(get_launcher_context());
    frame();
    activate(entry(0));
    frame();
    EXPECT_EQ(modes()->get_focus_mode_id(), "gm_dep");
    EXPECT_EQ(focused(), modes()->get_options()[2]);
    EXPECT_EQ(modes()->get_scroll_countdown(), 1);
    frame();
    EXPECT_EQ(modes()->get_scroll_countdown(), 0) << "scrolled two updates after the rebuild";

    widgettest::click(modes()->get_options()[0]);
    EXPECT_EQ(zephro::current_game_mode(), "") << "the base game starts with no mode";
}

} // namespace
