// The mod menu, its details panel and dropped files, headless on the UI tests' layout context,
// over folder mods and packages made at test time in a scratch app folder. Drops arrive as real
// SDL drop events through the input layer's pump; "mods.json" and mod configurations are read
// back with python3; "Open Mods Folder" runs a fake `xdg-open` found first on PATH.
#include "menus_test_support.h"

#include "zephromenus/config_registry.h"
#include "zephromenus/launcher.h"
#include "zephromenus/mod_installer.h"
#include "zephromenus/mod_menu.h"
#include "zephroui/widgets/prompt.h"
#include "zephroui_renderer/texture_packs.h"

#include "zephro/mods/mod_registry.h"
#include "zephro/mods/runtime_wiring.h"
#include "zephro/runtime.h"
#include "zephroinput/event_pump.h"
#include "zephroinput/host_hooks.h"

#include <SDL2/SDL.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace cfg = zephroui::config;
namespace mods = zephro::mods;
using namespace zephroui;
using menustest::inner;

constexpr const char* kModGame = "vare";

struct ModMenuSuite {
    fs::path folder;
    fs::path mods;
    fs::path fixtures;
    fs::path xdg_record;
};
ModMenuSuite* mod_suite = nullptr;

int sh(const std::string& command) { return std::system(command.c_str()); }

void folder_mod(const std::string& id, nlohmann::json changes) {
    nlohmann::json m = {{"game_id", kModGame},
                        {"id", id},
                        {"display_name", "Mod " + id},
                        {"authors", {"someone"}},
                        {"version", "1.0.0"},
                        {"minimum_zephro_version", "0.1.0"},
                        {"short_description", "short " + id},
                        {"description", "long " + id}};
    m.merge_patch(changes);
    fs::create_directories(mod_suite->mods / id);
    std::ofstream(mod_suite->mods / id / "mod.json") << m.dump();
}

// A package made by python3's zipfile in the mods folder (or elsewhere).
void package(const fs::path& file, const std::string& id, const std::string& name, const std::string& version) {
    nlohmann::json m = {{"game_id", kModGame}, {"id", id},           {"display_name", name},
                        {"authors", {"A"}},    {"version", version}, {"minimum_zephro_version", "0.1.0"}};
    const std::string script = "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('mod.json',sys.argv[2])\n";
    std::ofstream(mod_suite->folder / "pkg.py") << script;
    ASSERT_EQ(sh("python3 '" + (mod_suite->folder / "pkg.py").string() + "' '" + file.string() + "' '" + m.dump() + "'"), 0);
}

void frame() {
    uitest::process(cfg::get_modal_context());
    if (Modal* modal = get_mod_config_modal())
        uitest::process(modal->get_context());
    uitest::process(get_prompt_context());
    uitest::update();
}

ModMenu* menu() { return get_current_mod_menu(); }

std::string prompt_text(int which) {
    // The prompt's header and content labels, found by their type and order in the prompt.
    std::vector<Element*> labels;
    std::function<void(Element*)> walk = [&](Element* e) {
        if (e->get_type_name() == "Label")
            labels.push_back(e);
        for (Element* c : e->get_children())
            walk(c);
    };
    walk(get_prompt_context().get_root_element());
    return which < int(labels.size()) ? inner(labels[which]) : std::string("<none>");
}

bool prompt_shown() { return is_context_shown(get_prompt_context()); }

// Pushes one drop through SDL's queue and the input layer's pump.
void drop(const std::vector<fs::path>& files) {
    SDL_Event begin{};
    begin.type = SDL_DROPBEGIN;
    SDL_PushEvent(&begin);
    for (const fs::path& f : files) {
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        const std::string text = f.string();
        e.drop.file = static_cast<char*>(SDL_malloc(text.size() + 1));
        std::memcpy(e.drop.file, text.c_str(), text.size() + 1);
        SDL_PushEvent(&e);
    }
    SDL_Event complete{};
    complete.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&complete);
    zephroinput::handle_events();
    // The installation runs on its own thread; the frame loop's menu hook (here: this thread)
    // takes its end.
    while (update_mod_installs())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frame();
}

std::set<std::string> mods_listing() {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(mod_suite->mods))
        out.insert(entry.path().filename().string());
    return out;
}

void press(Button* b) {
    uitest::Open open(get_prompt_context());
    b->process_event(Event::click_event(0, 0));
}

class ModMenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (mod_suite)
            return;
        mod_suite = new ModMenuSuite;
        mod_suite->folder = menustest::make_app_folder("modmenu");
        zephro::Version version;
        ASSERT_TRUE(zephro::Version::from_string("0.1.3", version));
        zephro::set_project_version(version);
        mods::install_runtime_services();
        zephro::GameDescription game;
        game.rom_hash = 1;
        game.internal_name = "VARETH WILDS";
        game.display_name = "Vareth Wilds";
        game.game_id = "vare_game";
        game.mod_game_id = kModGame;
        zephro::register_game(game);
        update_game_mod_id(kModGame);
        mods::prepare_mod_folders();
        mod_suite->mods = mods::fetch_mods_folder();
        mod_suite->fixtures = mod_suite->folder / "fixtures";
        ASSERT_EQ(sh("python3 '" + std::string(ZEPHRO_SOURCE_DIR) + "/tests/ZephroFrontend/menus/make_install_fixtures.py' '" +
                     mod_suite->fixtures.string() + "' zqmarker"),
                  0);

        // The fake file manager: records its arguments, one per line.
        const fs::path bin = mod_suite->folder / "bin";
        mod_suite->xdg_record = mod_suite->folder / "xdg.txt";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << mod_suite->xdg_record.string()
                                        << ".tmp' && mv '" << mod_suite->xdg_record.string() << ".tmp' '"
                                        << mod_suite->xdg_record.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);

        folder_mod("alpha",
                   {{"display_name", "Alpha"},
                    {"authors", {"A", "B"}},
                    {"version", "1.2.3-beta"},
                    {"config_schema",
                     {{"options",
                       {{{"id", "_zephro_texture_pack_enabled"},
                         {"name", "Pack"},
                         {"description", "d"},
                         {"type", "Bool"},
                         {"default", false}},
                        {{"id", "other"}, {"name", "Later"}, {"description", "d"}, {"type", "Bool"}, {"default", true}}}}}}});
        folder_mod("base", {{"enabled_by_default", false}});
        folder_mod("needs", {{"dependencies", {"base:1.0.0"}}});
        folder_mod("bad", nlohmann::json::object());
        folder_mod("off", {{"enabled_by_default", false}});
        std::ofstream(mod_suite->mods / "off" / "patch.bps") << "a ROM patch: never switched while the game runs";
        {
            std::lock_guard lock(mods::mod_registry_mutex);
            mods::mod_registry->add_known_issue("bad", {2, zephro::Version{1, 5, 0, {}}});
            mods::mod_registry->add_known_issue("base", {3, zephro::Version{0, 5, 0, {}}}); // not this version
        }
        mods::rescan_mods();
        mods::set_mod_enabled("needs", true);

        zephroinput::HostHooks hooks;
        hooks.game_running = zephro::game_running;
        hooks.refresh_mod_menu = refresh_mod_menu;
        hooks.drop_files = [](const std::vector<fs::path>& files) {
            drop_files(std::list<fs::path>(files.begin(), files.end()));
        };
        zephroinput::set_host_hooks(hooks);
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();

        cfg::create_general_tab({true, true, false}, "General");
        cfg::create_mods_tab("Mods");
        cfg::finalize();
        init_prompt();
        cfg::init_modal();
        open_mods_tab();
    }

    static void open_mods_tab() {
        cfg::set_tab("mods");
        cfg::open_modal();
        frame();
        frame();
    }

    void TearDown() override {
        if (prompt_shown())
            hide_context(get_prompt_context());
        frame();
    }

    static int row_of(const std::string& id) {
        for (std::size_t i = 0; i < menu()->get_mods().size(); i++)
            if (menu()->get_mods()[i].mod_id == id)
                return int(i);
        return -1;
    }
    static void select(const std::string& id) {
        {
            uitest::Open open(cfg::get_modal_context());
            menu()->mod_selected(uint32_t(row_of(id)));
        }
        frame();
    }
};

TEST_F(ModMenuTest, RowsInLoadOrderWithTheFirstSelected) {
    ASSERT_NE(menu(), nullptr);
    const std::vector<mods::ModSummary> order = mods::fetch_mod_summaries(kModGame);
    ASSERT_EQ(menu()->get_mods().size(), 5u);
    ASSERT_EQ(menu()->get_entry_buttons().size(), 5u);
    EXPECT_EQ(menu()->get_spacers().size(), 7u);
    for (std::size_t i = 0; i < order.size(); i++) {
        const std::string& id = order[i].mod_id;
        ModEntryView* view = menu()->get_entry_buttons()[i]->get_view();
        EXPECT_EQ(menu()->get_mods()[i].mod_id, id);
        EXPECT_EQ(inner(view->get_name_label()), order[i].display_name);
        EXPECT_EQ(inner(view->get_description_label()), "short " + id);
        // Enabled, or enabled through a dependency: full; otherwise half.
        // A mod with a known issue is never enabled.
        EXPECT_FLOAT_EQ(view->get_opacity_value(), id == "off" || id == "bad" ? 0.5f : 1.0f) << id;
        EXPECT_EQ(view->is_style_enabled("checked"), i == 0) << id;
    }
    EXPECT_EQ(menu()->get_selected_index(), 0);
    EXPECT_TRUE(menustest::displayed(menu()->get_body()));
    EXPECT_FALSE(menustest::displayed(menu()->get_empty_state()));
}

// A press on a row's name (a label inside the row) focuses the row, and so selects it.
TEST_F(ModMenuTest, ClickingARowSelectsIt) {
    ASSERT_GE(menu()->get_entry_buttons().size(), 3u);
    widgettest::click(menu()->get_entry_buttons()[2]->get_view()->get_name_label());
    frame();
    EXPECT_EQ(menu()->get_selected_index(), 2);
    EXPECT_TRUE(menu()->get_entry_buttons()[2]->get_view()->is_style_enabled("checked"));
    EXPECT_FALSE(menu()->get_entry_buttons()[0]->get_view()->is_style_enabled("checked"));
    // The later tests start with the focus (and the focus the modal returns to) on "Configure".
    {
        uitest::Open open(cfg::get_modal_context());
        menu()->get_details()->get_configure_button()->focus();
    }
    frame();
    select(menu()->get_mods()[0].mod_id);
}

// What the scan could not open (a damaged package, a mod for another game) is listed after the
// mods with its reason, and selecting it shows the reason with nothing to switch or configure.
TEST_F(ModMenuTest, PackagesThatDidNotOpenAreListedWithTheirReason) {
    std::ofstream(mod_suite->mods / "damaged.nzm") << "not a zip archive";
    folder_mod("elsewhere", {{"game_id", "another_game"}});
    {
        uitest::Open open(cfg::get_modal_context());
        menu()->refresh_mods(true);
    }
    frame();
    const std::size_t count = menu()->get_mods().size();
    EXPECT_EQ(count, 5u) << "the mods that open are all still there";
    ASSERT_EQ(menu()->get_failure_buttons().size(), 2u);
    std::map<std::string, std::string> shown;
    for (ModEntryButton* row : menu()->get_failure_buttons()) {
        EXPECT_GE(row->get_mod_index(), count);
        shown[inner(row->get_view()->get_name_label())] = inner(row->get_view()->get_description_label());
    }
    EXPECT_EQ(shown["elsewhere"], "Mod is for a different game (another_game)");
    EXPECT_NE(shown["damaged.nzm"].find("Mod is an invalid zip file"), std::string::npos) << shown["damaged.nzm"];

    {
        uitest::Open open(cfg::get_modal_context());
        menu()->get_failure_buttons()[0]->scroll_into_view(false); // the rows below the mods
    }
    widgettest::click(menu()->get_failure_buttons()[0]->get_view()->get_name_label());
    frame();
    ModDetailsPanel* details = menu()->get_details();
    EXPECT_EQ(menu()->get_selected_index(), int(count));
    EXPECT_EQ(inner(details->get_title_label()), inner(menu()->get_failure_buttons()[0]->get_view()->get_name_label()));
    EXPECT_EQ(inner(details->get_description_label()),
              inner(menu()->get_failure_buttons()[0]->get_view()->get_description_label()));
    EXPECT_FALSE(details->get_enable_toggle()->is_checked());
    EXPECT_FALSE(details->get_enable_toggle()->is_enabled());
    EXPECT_FALSE(details->get_configure_button()->is_enabled());
    EXPECT_TRUE(menustest::displayed(details->get_note_label()));

    fs::remove(mod_suite->mods / "damaged.nzm");
    fs::remove_all(mod_suite->mods / "elsewhere");
    {
        uitest::Open open(cfg::get_modal_context());
        menu()->get_details()->get_configure_button()->focus();
        menu()->refresh_mods(true);
        menu()->get_list()->get_base_element()->SetScrollTop(0);
    }
    frame();
    EXPECT_TRUE(menu()->get_failure_buttons().empty());
}

// A refresh keeps the rows of the list before for as many mods as both lists have, filled with
// the mods now at their places, and makes only the rest: rows added or gone at the end, the
// closing spacers and the rows of what did not open. Whatever was selected, the first row is
// then the one selected and the only one checked; every row shows its own mod.
TEST_F(ModMenuTest, ARefreshKeepsTheRowsBothListsHave) {
    struct Case {
        const char* name;
        std::vector<std::string> add, remove; // folder mods put in or taken out before the refresh
        bool damaged;                         // a package that does not open is there too
        int select;                           // the row selected before it (-1: as it is)
    };
    const Case cases[] = {
        {"nothing changed", {}, {}, false, 3},
        {"a mod added", {"zadded"}, {}, false, 4},
        {"two added and one that does not open", {"zadded2", "zadded3"}, {}, true, -1},
        {"the added ones gone again", {}, {"zadded", "zadded2", "zadded3"}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& id : c.add)
            folder_mod(id, nlohmann::json::object());
        for (const std::string& id : c.remove)
            fs::remove_all(mod_suite->mods / id);
        if (c.damaged)
            std::ofstream(mod_suite->mods / "damaged.nzm") << "not a zip archive";
        else
            fs::remove(mod_suite->mods / "damaged.nzm");
        if (c.select >= 0)
            select(menu()->get_mods()[std::size_t(c.select)].mod_id);
        const std::vector<ModEntryButton*> before = menu()->get_entry_buttons();
        {
            uitest::Open open(cfg::get_modal_context());
            menu()->refresh_mods(true);
        }
        frame();
        const std::vector<ModEntryButton*>& rows = menu()->get_entry_buttons();
        const std::vector<mods::ModSummary>& listed = menu()->get_mods();
        ASSERT_EQ(rows.size(), listed.size());
        for (std::size_t i = 0; i < std::min(rows.size(), before.size()); i++)
            EXPECT_EQ(rows[i], before[i]) << "row " << i << " kept";
        for (std::size_t i = 0; i < rows.size(); i++) {
            ModEntryView* view = rows[i]->get_view();
            EXPECT_EQ(rows[i]->get_mod_index(), i);
            EXPECT_EQ(inner(view->get_name_label()), listed[i].display_name) << i;
            EXPECT_EQ(inner(view->get_description_label()), listed[i].short_description) << i;
            EXPECT_EQ(view->is_style_enabled("checked"), i == 0) << i;
        }
        EXPECT_EQ(menu()->get_selected_index(), 0);
        EXPECT_EQ(menu()->get_failure_buttons().size(), c.damaged ? 1u : 0u);
        EXPECT_EQ(menu()->get_spacers().size(), rows.size() + 2);
        // Nothing of the list before is left in it: a spacer before each row, two closing ones,
        // then the rows of what did not open.
        const std::vector<Element*>& children = menu()->get_list()->get_children();
        ASSERT_EQ(children.size(), 2 * rows.size() + 2 + menu()->get_failure_buttons().size());
        for (std::size_t i = 0; i < rows.size(); i++) {
            EXPECT_EQ(children[2 * i], menu()->get_spacers()[i]) << i;
            EXPECT_EQ(children[2 * i + 1], rows[i]) << i;
        }
        for (std::size_t i = 0; i < menu()->get_failure_buttons().size(); i++)
            EXPECT_EQ(children[2 * rows.size() + 2 + i], menu()->get_failure_buttons()[i]);
    }
    EXPECT_EQ(menu()->get_mods().size(), 5u) << "the fixture's mods alone again";
    {
        uitest::Open open(cfg::get_modal_context());
        menu()->get_details()->get_configure_button()->focus();
        menu()->get_list()->get_base_element()->SetScrollTop(0);
    }
    frame();
}

TEST_F(ModMenuTest, DetailsTextsAndTheLockTable) {
    ModDetailsPanel* details = menu()->get_details();
    select("alpha");
    EXPECT_EQ(inner(details->get_title_label()), "Alpha");
    EXPECT_EQ(inner(details->get_version_label()), "1.2.3-beta");
    EXPECT_EQ(inner(details->get_authors_label()), "Authors: A, B");
    EXPECT_EQ(inner(details->get_description_label()), "long alpha");
    EXPECT_TRUE(details->get_configure_button()->is_enabled());
    EXPECT_EQ(details->get_thumbnail()->get_id().empty(), false);

    struct Case {
        const char* id;
        bool checked, usable, note_shown;
        const char* note;
    } cases[] = {
        {"alpha", true, true, false, ""},
        {"off", false, true, false, ""},
        // Locked by its dependent only: its known issue is for older versions and is not named.
        {"base", true, false, true, "A currently enabled mod requires this mod"},
        {"bad", false, false, true, "This version of the mod is known to cause issues. Please update it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        select(c.id);
        EXPECT_EQ(details->get_enable_toggle()->is_checked(), c.checked);
        EXPECT_EQ(details->get_enable_toggle()->is_enabled(), c.usable);
        EXPECT_EQ(menustest::displayed(details->get_note_label()), c.note_shown);
        if (c.note_shown) {
            EXPECT_EQ(inner(details->get_note_label()), c.note);
        }
        EXPECT_FALSE(details->get_configure_button()->is_enabled() && std::string(c.id) != "alpha");
    }
    // A mod with no authors.
    mods::ModSummary summary;
    summary.display_name = "Nobody";
    summary.version = zephro::Version{1, 0, 0, {}};
    {
        uitest::Open open(cfg::get_modal_context());
        details->set_details(summary, "?/mods/x/thumb", false, true, false, false, 0);
    }
    frame();
    EXPECT_EQ(inner(details->get_authors_label()), "Authors:");
}

TEST_F(ModMenuTest, TheToggleSwitchesTheModAndEveryRowsOpacity) {
    select("needs");
    Toggle* toggle = menu()->get_details()->get_enable_toggle();
    {
        uitest::Open open(cfg::get_modal_context());
        toggle->set_checked_internal(false, false, false, true); // as a user's flip
    }
    EXPECT_FALSE(mods::query_mod_enabled("needs"));
    EXPECT_FALSE(mods::query_mod_enabled_by_dependent("base"));
    EXPECT_FLOAT_EQ(menu()->get_entry_buttons()[row_of("base")]->get_view()->get_opacity_value(), 0.5f);
    {
        uitest::Open open(cfg::get_modal_context());
        toggle->set_checked_internal(true, false, false, true);
    }
    EXPECT_TRUE(mods::query_mod_enabled("needs"));
    EXPECT_FLOAT_EQ(menu()->get_entry_buttons()[row_of("base")]->get_view()->get_opacity_value(), 1.0f);
}

TEST_F(ModMenuTest, DraggingReordersByRowOffsetsAndTiesGoUp) {
    const std::vector<ModEntryButton*>& rows = menu()->get_entry_buttons();
    std::vector<std::string> before;
    for (const auto& m : menu()->get_mods())
        before.push_back(m.mod_id);
    float top1 = 0, top2 = 0, top3 = 0, menu_top = 0;
    {
        uitest::Open open(cfg::get_modal_context());
        top1 = rows[1]->get_absolute_top();
        top2 = rows[2]->get_offset_top();
        top3 = rows[3]->get_offset_top();
        menu_top = menu()->get_absolute_top();
        menu()->mod_dragged(1, {10, top1, DragPhase::Start});
    }
    frame();
    EXPECT_TRUE(menustest::displayed(menu()->get_drag_view()));
    EXPECT_FALSE(menustest::displayed(rows[1]));
    EXPECT_FLOAT_EQ(menu()->get_spacers()[1]->get_height_value(), 128.0f);
    EXPECT_TRUE(menu()->get_spacers()[1]->is_highlighted());
    // Offsets were recorded with row 1 still shown; pos = top1 + dy - menu_top.
    const float base = top1 - menu_top;
    {
        uitest::Open open(cfg::get_modal_context());
        const float midway = (top2 + top3) / 2; // exactly between rows 2 and 3: the upper one
        menu()->mod_dragged(1, {10, top1 + (midway - base), DragPhase::Move});
    }
    EXPECT_EQ(menu()->get_drop_index(), 2u);
    EXPECT_TRUE(menu()->get_spacers()[3]->is_highlighted()); // the gap after row 2
    EXPECT_FALSE(menu()->get_spacers()[1]->is_highlighted());
    {
        uitest::Open open(cfg::get_modal_context());
        menu()->mod_dragged(1, {10, top1 + (top3 + 1 - base), DragPhase::Move});
        menu()->mod_dragged(1, {10, top1 + (top3 + 1 - base), DragPhase::End});
    }
    frame();
    EXPECT_EQ(menu()->get_drop_index(), 3u);
    std::vector<std::string> after = before;
    const std::string moved = after[1];
    after.erase(after.begin() + 1);
    after.insert(after.begin() + 3, moved);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < rows.size(); i++) {
        shown.push_back(menu()->get_mods()[i].mod_id);
        EXPECT_EQ(inner(rows[i]->get_view()->get_name_label()), menu()->get_mods()[i].display_name);
    }
    EXPECT_EQ(shown, after);
    EXPECT_EQ(menu()->get_selected_index(), 3);
    EXPECT_FALSE(menustest::displayed(menu()->get_drag_view()));
    EXPECT_FLOAT_EQ(menu()->get_spacers().back()->get_height_value(), 0.0f);

    // The saver writes "mods.json" on its own thread; python3 reads the order back.
    const fs::path list = mod_suite->folder / "mods.json";
    std::string read;
    std::string want;
    for (const std::string& id : after)
        want += id + " ";
    want += "\n";
    for (int i = 0; i < 200 && read != want; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(list))
            continue;
        read = menustest::python("import json,sys\nd=json.load(open(sys.argv[1]))\n"
                                 "print(' '.join(i for i in d['mod_order'] if i in "
                                 "('alpha','base','needs','bad','off')) + ' ')\n",
                                 list);
    }
    EXPECT_EQ(read, want);
}

TEST_F(ModMenuTest, ASpacerGrowsAtAThousandDpASecond) {
    widgettest::set_clock_ms(1000);
    ModEntrySpacer* spacer = menu()->get_spacers().front();
    {
        uitest::Open open(cfg::get_modal_context());
        spacer->set_target_height(128);
    }
    for (int i = 0; i < 8; i++) {
        widgettest::advance_clock_ms(16);
        frame();
    }
    EXPECT_FLOAT_EQ(spacer->get_height_value(), 128.0f); // 8 frames of 16 ms: 0.128 s
    {
        uitest::Open open(cfg::get_modal_context());
        spacer->set_target_height(128.005f); // within 0.01: snaps at once
    }
    EXPECT_FLOAT_EQ(spacer->get_height_value(), 128.005f);
    {
        uitest::Open open(cfg::get_modal_context());
        spacer->snap_height(0);
    }
}

TEST_F(ModMenuTest, ClosingTheConfigurationWritesItAndSwitchesTheSecondaryPack) {
    select("alpha");
    {
        uitest::Open open(cfg::get_modal_context());
        menu()->get_details()->get_configure_button()->process_event(Event::click_event(0, 0));
    }
    frame();
    Modal* modal = get_mod_config_modal();
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(is_context_shown(modal->get_context()));
    const fs::path file = mod_suite->folder / "mod_config" / "alpha.json";
    fs::remove(file);
    {
        uitest::Open open(modal->get_context());
        modal->close();
    }
    frame();
    EXPECT_TRUE(fs::exists(file)); // written although nothing changed
    // The saved "_zephro_texture_pack_enabled" (false) switched the mod's secondary pack off.
    // No pack is in use, so the texture cache hears nothing: packs loaded there by other means
    // (the inspector) stay.
    struct RecordingCache : renderer::TexturePackCache {
        void clear_replacements() override { calls++; }
        void load_replacement_packs(const std::vector<renderer::ReplacementSource>&) override { calls++; }
        int calls = 0;
    } cache;
    renderer::TexturePackSets sets;
    EXPECT_TRUE(renderer::drain_texture_pack_actions(sets, cache));
    EXPECT_TRUE(sets.secondary_disabled.contains("alpha"));
    EXPECT_EQ(cache.calls, 0);
}

TEST_F(ModMenuTest, OpenModsFolderRunsTheFileManagerWithTheFolderAlone) {
    fs::remove(mod_suite->xdg_record);
    {
        uitest::Open open(cfg::get_modal_context());
        menu()->get_open_folder_button()->process_event(Event::click_event(0, 0));
    }
    for (int i = 0; i < 500 && !fs::exists(mod_suite->xdg_record); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(mod_suite->xdg_record);
    std::string count, argument;
    std::getline(in, count);
    std::getline(in, argument);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, mod_suite->mods.string());
}

// --- Dropped files -----------------------------------------------------------------------------

TEST_F(ModMenuTest, ADroppedNewPackageInstallsWithoutAQuestion) {
    drop({mod_suite->fixtures / "Beta.nzm"});
    EXPECT_FALSE(prompt_shown());
    EXPECT_TRUE(fs::exists(mod_suite->mods / "Beta.nzm"));
    EXPECT_FALSE(fs::exists(mod_suite->mods / "Beta.nzm.new"));
    frame();
    EXPECT_NE(row_of("beta"), -1);              // the list made from the rescanned folder
    EXPECT_EQ(menu()->get_selected_index(), 0); // every rebuild selects the first mod
    EXPECT_TRUE(menu()->get_entry_buttons()[0]->get_view()->is_style_enabled("checked"));
    EXPECT_EQ(cfg::get_modal()->get_active_tab(), 1);
}

// The pump's call returns at once with "Installing Mods" on screen while a worker installs; a
// second drop meanwhile is left alone; the UI thread's per-frame part ends the installation.
TEST_F(ModMenuTest, ADropInstallsOffTheCallersThreadBehindTheNotice) {
    const fs::path candidate = mod_suite->folder / "Async.nzm";
    package(candidate, "async", "Async", "1.0.0");
    drop_files({candidate});
    EXPECT_TRUE(is_mod_install_running()) << "running until the UI thread has taken the result";
    EXPECT_TRUE(prompt_shown());
    uitest::process(get_prompt_context());
    EXPECT_EQ(prompt_text(0), "Installing Mods");
    EXPECT_EQ(prompt_text(1), "Please Wait");
    drop_files({mod_suite->fixtures / "Tool.nzm"}); // while one runs: left alone
    while (update_mod_installs()) {
        // The notice stays until the list can be made from the rescanned folder.
        EXPECT_TRUE(prompt_shown());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    frame();
    EXPECT_FALSE(is_mod_install_running());
    EXPECT_FALSE(prompt_shown());
    EXPECT_TRUE(fs::exists(mod_suite->mods / "Async.nzm"));
    EXPECT_FALSE(fs::exists(mod_suite->mods / "Tool.nzm"));
    EXPECT_NE(row_of("async"), -1);
    fs::remove(mod_suite->mods / "Async.nzm");
    {
        uitest::Open open(cfg::get_modal_context());
        menu()->refresh_mods(true);
    }
    frame();
}

TEST_F(ModMenuTest, AnyMessageAbortsTheWholeDrop) {
    const std::set<std::string> before = mods_listing();
    drop({mod_suite->fixtures / "Tool.nzm", mod_suite->fixtures / "plain.txt"});
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(prompt_text(0), "Error Installing Mods");
    EXPECT_EQ(prompt_text(1), "plain.txt is not a valid zip or mod.");
    EXPECT_NE(inner(get_prompt_cancel_button()).find("OK"), std::string::npos);
    EXPECT_FALSE(menustest::displayed(get_prompt_confirm_button()));
    EXPECT_EQ(mods_listing(), before);
}

TEST_F(ModMenuTest, OverwritingAsksWithOneLinePerReplacedMod) {
    package(mod_suite->mods / "Tool.nzm", "tool", "Tool", "1.0.0");
    package(mod_suite->mods / "Renamed.nzm", "renamed", "Old", "1.0.0");
    mods::rescan_mods();
    const std::set<std::string> before = mods_listing();

    drop({mod_suite->fixtures / "Tool.nzm", mod_suite->fixtures / "Renamed.nzm"});
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(prompt_text(0), "Overwrite Mods?");
    EXPECT_EQ(prompt_text(1), "Tool (1.0.0 -&gt; 1.1.0)<br></br>Old (1.0.0) -&gt; New (1.1.0)");
    EXPECT_NE(inner(get_prompt_confirm_button()).find("Overwrite"), std::string::npos);
    EXPECT_NE(inner(get_prompt_cancel_button()).find("Cancel"), std::string::npos);
    press(get_prompt_cancel_button());
    EXPECT_EQ(mods_listing(), before); // Cancel: as it was, no staged files

    drop({mod_suite->fixtures / "Tool.nzm"});
    ASSERT_TRUE(prompt_shown());
    press(get_prompt_confirm_button());
    frame();
    EXPECT_EQ(mods_listing(), before);
    EXPECT_EQ(
        sh("cmp -s '" + (mod_suite->fixtures / "Tool.nzm").string() + "' '" + (mod_suite->mods / "Tool.nzm").string() + "'"), 0);
    EXPECT_FALSE(prompt_shown());
}

// A swap that fails after "Overwrite" reaches the user once the question has closed.
TEST_F(ModMenuTest, AFailedCommitIsShown) {
    fs::remove_all(mod_suite->mods / "Stored");
    folder_mod("stored_dir", {{"display_name", "Stored Folder"}});
    fs::rename(mod_suite->mods / "stored_dir", mod_suite->mods / "st.nzm"); // a folder mod under the final name
    mods::rescan_mods();
    drop({mod_suite->fixtures / "stored.zip"});
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(prompt_text(1), "Stored Folder (1.0.0) -&gt; Stored (3.0.0)");
    press(get_prompt_confirm_button());
    EXPECT_FALSE(prompt_shown());
    frame();
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(prompt_text(0), "Error Installing Mods");
    EXPECT_EQ(prompt_text(1), "Unable to rename st.nzm.");
    EXPECT_TRUE(fs::is_directory(mod_suite->mods / "st.nzm"));
    EXPECT_FALSE(fs::exists(mod_suite->mods / "st.nzm.new"));
    fs::remove_all(mod_suite->mods / "st.nzm");
}

// What the scan refused stays in view with its reason: a texture pack whose database fails its
// checksum is listed after the mods, and its row goes once the pack is gone.
TEST_F(ModMenuTest, PackagesTheScanRefusedAreNamedWithTheirReason) {
    mods::ModKind texture;
    texture.marker_file = "vosk.json";
    texture.runtime_toggleable = true;
    texture.marker_read_at_scan = true;
    mods::register_mod_archive_extension("vsz", {mods::register_mod_kind(texture)}, false);
    ASSERT_EQ(sh("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('vosk.json','{}'*64); "
                 "z.close(); b=bytearray(open(sys.argv[1],'rb').read()); b[b.index(b'{}{}')]^=1; "
                 "open(sys.argv[1],'wb').write(b)\" '" +
                 (mod_suite->mods / "Broken.vsz").string() + "'"),
              0);
    auto rescan = [] {
        {
            uitest::Open open(cfg::get_modal_context());
            menu()->refresh_mods(true);
        }
        frame();
    };
    EXPECT_TRUE(menu()->get_failure_buttons().empty());
    rescan();
    ASSERT_EQ(menu()->get_failure_buttons().size(), 1u);
    ModEntryView* view = menu()->get_failure_buttons()[0]->get_view();
    EXPECT_EQ(inner(view->get_name_label()), "Broken.vsz");
    EXPECT_EQ(inner(view->get_description_label()), "Error reading mod file(s) (vosk.json: the entry fails its CRC-32 check)");
    EXPECT_EQ(row_of("Broken"), -1);
    fs::remove(mod_suite->mods / "Broken.vsz");
    rescan();
    EXPECT_TRUE(menu()->get_failure_buttons().empty());
}

// Last: the game stays running for the rest of the program.
TEST_F(ModMenuTest, WhileTheGameRuns) {
    zephro::start_game("vare_game", "");
    const std::set<std::string> before = mods_listing();
    drop({mod_suite->fixtures / "Pack.vsz"}); // the first pump after the start also refreshes the menu
    EXPECT_FALSE(prompt_shown());
    EXPECT_EQ(mods_listing(), before);
    frame();
    EXPECT_FALSE(menu()->get_install_button()->is_enabled());
    EXPECT_FALSE(menu()->get_refresh_button()->is_enabled());
    EXPECT_TRUE(menu()->get_open_folder_button()->is_enabled());
    select("off"); // a ROM patch: not toggleable while the game runs
    frame();
    EXPECT_FALSE(menu()->get_details()->get_enable_toggle()->is_enabled());
    select("alpha"); // no code: still switchable
    frame();
    EXPECT_TRUE(menu()->get_details()->get_enable_toggle()->is_enabled());
}

} // namespace
