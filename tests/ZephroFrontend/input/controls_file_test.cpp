/*
 * Writes controls files of many shapes, loads them and checks the profiles, bindings and known
 * controllers that result. The loaded state is global, so it is reset around each test, and again
 * inside a test that loads more than once. The tests cover broken files and their backup, the
 * older layout with one keyboard and one controller section, and the version 3 layout with its
 * list of profiles. The last ones save state, load it again and compare, hold a huge file to its
 * bounds, and let Python parse the written JSON.
 */
#include "zephroinput/controls_file.h"
#include "zephroinput/testing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace zephroinput;

class ControlsFile : public ::testing::Test {
protected:
    void SetUp() override {
        zephroinput::testing::reset_state();
        // The process id keeps test processes that run at the same time out of each other's
        // directory. Anything an earlier process with the same id left there is removed first,
        // since a stray backup file could change what a load finds.
        dir_ = std::filesystem::path(::testing::TempDir()) / ("controls-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "controls.json";
    }
    void TearDown() override {
        // Profiles are global, so without this reset they would still be there for the next test
        // in the process.
        zephroinput::testing::reset_state();
        std::filesystem::remove_all(dir_);
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before the next call loads it; binary mode keeps the bytes as given.
    void write(const std::string& text, const std::filesystem::path& path) { std::ofstream(path, std::ios::binary) << text; }
    void write(const std::string& text) { write(text, file_); }

    // Compares both slots of every input with the default list for the device. That list may be
    // shorter than two entries, in which case the remaining slots have to be empty.
    static bool has_defaults(int32_t profile, InputDevice device) {
        for (int i = 0; i < game_input_count; ++i) {
            const auto input = static_cast<GameInput>(i);
            const auto& list = get_default_mapping(device, input);
            for (int slot = 0; slot < 2; ++slot) {
                const InputBinding expected = slot < static_cast<int>(list.size()) ? list[slot] : InputBinding{};
                if (get_input_binding(profile, input, slot) != expected) return false;
            }
        }
        return true;
    }
    // The two single-player profiles have fixed places, 0 for the keyboard and 1 for the
    // controller. Other tests rely on this when they use these numbers directly, or expect the
    // first profile from a file at 2.
    static bool single_player_defaults() {
        return find_profile("keyboard_sp") == 0 && find_profile("controller_sp") == 1 && has_defaults(0, InputDevice::Keyboard) &&
               has_defaults(1, InputDevice::Controller);
    }

    std::filesystem::path dir_, file_;
};

TEST_F(ControlsFile, UnreadableFilesFallBackToPlayableDefaults) {
    struct Case {
        const char* label;
        const char* text; // null: no file
        bool result;
    };
    // The result tells whether a document was accepted, not whether it held anything. Valid JSON
    // without the current layout's members counts as an older file with nothing in it and gives
    // true, even an array or a string. A document with a version but unusable or missing lists
    // gives false. Either way the player must end up with working defaults.
    const Case cases[] = {
        {"missing", nullptr, false},
        {"empty", "", false},
        {"truncated", "{\"version\": 3, \"profiles\": [{\"key\": \"keyboard_sp\", \"na", false},
        {"not json", "controls", false},
        {"no profiles", "{\"version\": 1}", false},
        {"version of another type", "{\"version\": \"x\", \"controllers\": []}", false},
        {"profiles of the wrong type", "{\"version\": 3, \"profiles\": {}, \"controllers\": []}", false},
        {"empty profile list", "{\"version\": 3, \"profiles\": [], \"controllers\": []}", true},
        {"array document", "[1, 2, 3]", true},
        {"string document", "\"hello\"", true},
        {"older layout without members", "{\"other\": 1}", true},
        {"older layout with empty objects", "{\"keyboard\": {}, \"controller\": {}}", true},
        {"older layout with wrong types", "{\"keyboard\": 5, \"controller\": [1]}", true},
    };
    for (const Case& c : cases) {
        zephroinput::testing::reset_state();
        // Removes the previous case's file, so a null text really means that no file is there.
        std::filesystem::remove(file_);
        if (c.text) write(c.text);
        EXPECT_EQ(load_controls(file_), c.result) << c.label;
        EXPECT_TRUE(single_player_defaults()) << c.label;
        // Exactly the two single-player profiles: a file that fails halfway must leave nothing
        // else behind.
        EXPECT_EQ(get_profile_count(), 2) << c.label;
        EXPECT_TRUE(get_known_controllers().empty()) << c.label;
        EXPECT_EQ(get_player_profile(0, InputDevice::Keyboard), 0) << c.label;
        EXPECT_EQ(get_player_profile(0, InputDevice::Controller), 1) << c.label;
    }
}

TEST_F(ControlsFile, BackupIsReadWhenTheFileIsBroken) {
    // The backup has the full file name plus ".bak". Its binding for A differs from the default,
    // so finding {1, 9} afterwards shows that the backup was read and not just the defaults
    // restored.
    write("{\"keyboard\": {\"A\": [{\"input_type\": 1, \"input_id\": 9}]}}", dir_ / "controls.json.bak");
    write("{ broken");
    // A load that succeeds through the backup reports success, although the main file did not
    // parse.
    EXPECT_TRUE(load_controls(file_));
    EXPECT_EQ(get_input_binding(0, GameInput::A, 0), (InputBinding{1, 9}));
}

TEST_F(ControlsFile, OlderLayoutFillsTheSinglePlayerProfiles) {
    // This layout has no profile list: "keyboard" goes into profile 0 and "controller" into
    // profile 1. B is given a string to show that one bad member does not spoil its neighbours.
    write(R"({"keyboard": {"A": [{"input_type": 1, "input_id": 9}], "B": "x"},
              "controller": {"START": [{"input_type": 3, "input_id": 7}, {"input_type": 4, "input_id": -3}]}})");
    EXPECT_TRUE(load_controls(file_));
    EXPECT_EQ(get_input_binding(0, GameInput::A, 0), (InputBinding{1, 9}));
    EXPECT_EQ(get_input_binding(0, GameInput::B, 0), (InputBinding{1, 225})); // not an array: default
    EXPECT_EQ(get_input_binding(1, GameInput::START, 0), (InputBinding{3, 7}));
    EXPECT_EQ(get_input_binding(1, GameInput::START, 1), (InputBinding{4, -3}));
    // The controller section names only START, so A still has its default; inputs left out are not
    // cleared.
    EXPECT_EQ(get_input_binding(1, GameInput::A, 0), (InputBinding{3, 0}));
}

TEST_F(ControlsFile, CurrentLayoutProfilesAndBindings) {
    // Each entry goes wrong in its own way. In "mine", an empty list clears the input, null leaves
    // the default, and a list whose elements are malformed gives empty slots rather than the
    // default. The entries after it test which faults cost a whole profile, and the good "kb2" at
    // the end shows that loading goes on past them.
    write(R"({"version": 3,
      "profiles": [
        {"key": "mine", "name": "Mine", "device": "Mouse", "custom": true,
         "mappings": {"A": [], "B": [{"input_type": 1, "input_id": 44}], "Z": null,
                      "L": [{"input_type": 1, "input_id": 1}, {"input_type": 1, "input_id": 2}, {"input_type": 1, "input_id": 3}],
                      "R": [{"input_type": 3.9, "input_id": true}],
                      "START": ["bad", {"input_type": "3", "input_id": 1}]}},
        {"key": "nodevice", "name": "No Device"},
        {"key": "", "name": "Empty Key", "device": "Keyboard"},
        {"key": 5, "name": "Numeric Key", "device": "Keyboard"},
        "not an object",
        {"key": "kb", "name": "KB", "device": "Keyboard", "custom": "yes"},
        {"key": "kb2", "name": "KB2", "device": "Keyboard", "custom": true}
      ],
      "controllers": []})");
    EXPECT_TRUE(load_controls(file_));
    const int32_t mine = find_profile("mine");
    ASSERT_EQ(mine, 2);
    // "Mouse" is no known device, yet the profile is kept and treated as a controller one. Having
    // no device member at all drops the entry, as "nodevice" shows further down.
    EXPECT_EQ(get_profile(mine).device, InputDevice::Controller);
    EXPECT_TRUE(get_input_binding(mine, GameInput::A, 0).is_empty());
    EXPECT_TRUE(get_input_binding(mine, GameInput::A, 1).is_empty());
    EXPECT_EQ(get_input_binding(mine, GameInput::B, 0), (InputBinding{1, 44}));
    EXPECT_TRUE(get_input_binding(mine, GameInput::B, 1).is_empty());
    EXPECT_EQ(get_input_binding(mine, GameInput::Z, 0), (InputBinding{4, 5})); // default
    // L lists three bindings, but an input has two slots; the second entry must still land in slot
    // 1.
    EXPECT_EQ(get_input_binding(mine, GameInput::L, 1), (InputBinding{1, 2}));
    // Numbers and booleans are converted: 3.9 is cut to 3 and true becomes 1. The string "3" in
    // START is not.
    EXPECT_EQ(get_input_binding(mine, GameInput::R, 0), (InputBinding{3, 1}));
    EXPECT_TRUE(get_input_binding(mine, GameInput::START, 0).is_empty()); // malformed: slot kept
    EXPECT_TRUE(get_input_binding(mine, GameInput::START, 1).is_empty());
    EXPECT_EQ(find_profile("nodevice"), -1);
    // "custom" is "yes" instead of a boolean, and that is enough to reject the whole profile.
    EXPECT_EQ(find_profile("kb"), -1);
    // Exact lists: the built-in controller_sp and keyboard_sp are not among them, although they
    // exist and belong to these devices.
    EXPECT_EQ(get_profiles_for_device(InputDevice::Controller), std::vector<int32_t>{mine});
    EXPECT_EQ(get_profiles_for_device(InputDevice::Keyboard), std::vector<int32_t>{find_profile("kb2")});
    // The file did not hold the single-player profiles: they keep their defaults.
    EXPECT_TRUE(single_player_defaults());
}

TEST_F(ControlsFile, ControllersNameExistingProfiles) {
    // Only the first two controllers are usable. The others fail, in order, through a profile that
    // does not exist, a vendor given as a string, a missing serial, a guid that is no object, and
    // an element that is no object. An empty serial is allowed, a missing one is not.
    write(R"({"version": 3,
      "profiles": [{"key": "p1", "name": "Controller", "device": "Controller", "mappings": {}},
                   {"key": "p2", "name": "Controller", "device": "Controller", "mappings": {}}],
      "controllers": [
        {"guid": {"serial": "A1", "vendor": 1, "product": 2, "version": 3, "crc16": 4}, "profile": "p1"},
        {"guid": {"serial": "", "vendor": 5, "product": 6, "version": 7.5, "crc16": true}, "profile": "p2"},
        {"guid": {"serial": "", "vendor": 9, "product": 9, "version": 9, "crc16": 9}, "profile": "missing"},
        {"guid": {"serial": "", "vendor": "9", "product": 9, "version": 9, "crc16": 9}, "profile": "p1"},
        {"guid": {"vendor": 8, "product": 9, "version": 9, "crc16": 9}, "profile": "p1"},
        {"guid": "x", "profile": "p1"},
        7
      ]})");
    EXPECT_TRUE(load_controls(file_));
    const auto known = get_known_controllers();
    // Stops the test here on a wrong count, because the lines below index the list.
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].profile, find_profile("p1"));
    EXPECT_EQ(known[0].identity.serial, "A1");
    // The file holds no hash, so it has to be worked out again from the four numbers while
    // loading.
    EXPECT_EQ(known[0].identity.hash, hash_controller_identity(1, 2, 3, 4));
    EXPECT_EQ(known[1].profile, find_profile("p2"));
    // The same conversion as for bindings: 7.5 is cut to 7 and true becomes 1.
    EXPECT_EQ(known[1].identity.version, 7u);
    EXPECT_EQ(known[1].identity.crc16, 1u);
    // "mappings": {} gives every input its default.
    EXPECT_TRUE(has_defaults(find_profile("p1"), InputDevice::Controller));
}

TEST_F(ControlsFile, MissingControllerListKeepsProfiles) {
    write(R"({"version": 3, "profiles": [{"key": "p1", "name": "P", "device": "Keyboard"}]})");
    // False does not mean that nothing was loaded: the profiles read before the missing list was
    // noticed stay in place.
    EXPECT_FALSE(load_controls(file_));
    EXPECT_EQ(find_profile("p1"), 2);
    EXPECT_TRUE(has_defaults(2, InputDevice::Keyboard)); // no mappings member: defaults
}

TEST_F(ControlsFile, SaveThenLoadRoundTrips) {
    // No file exists yet. The call is made for its side effect, which is to set up the two
    // single-player profiles with their defaults.
    load_controls(file_);
    set_input_binding(0, GameInput::A, 1, {1, 30});
    set_input_binding(1, GameInput::Z, 0, {4, -6});
    // A cleared input has to be saved as empty. If it were left out of the file, the next load
    // would fill in the default again.
    clear_input_bindings(1, GameInput::B);
    const int32_t custom = add_profile("custom_pad", "My Pad", InputDevice::Controller, true);
    // Fills the new profile first and changes one slot afterwards; the other way round the reset
    // would overwrite the change.
    reset_profile_to_default(custom, InputDevice::Controller);
    set_input_binding(custom, GameInput::TAB_RIGHT_MENU, 1, {3, 20});
    const int32_t keyboard_player = get_or_create_keyboard_player_profile(3);
    // One identity has a serial and all four numbers, the other no serial and zeros for version
    // and crc16, so both kinds go through the file.
    ControllerIdentity first;
    first.serial = "S-1";
    first.vendor = 0x045E, first.product = 0x02EA, first.version = 0x0408, first.crc16 = 0xBEEF;
    first.hash = hash_controller_identity(first.vendor, first.product, first.version, first.crc16);
    ControllerIdentity second;
    second.vendor = 0x054C, second.product = 0x09CC;
    second.hash = hash_controller_identity(second.vendor, second.product, 0, 0);
    assign_controller_profile(first, custom);
    assign_controller_profile(second, keyboard_player);
    ASSERT_TRUE(save_controls(file_));

    // Copies of the profiles, taken before reset_state() clears the originals.
    std::vector<InputProfile> before;
    for (int32_t i = 0; i < get_profile_count(); ++i)
        before.push_back(get_profile(i));
    const auto known_before = get_known_controllers();

    zephroinput::testing::reset_state();
    ASSERT_TRUE(load_controls(file_));
    // Equal counts are required before before[i] is used in the loop. Comparing by index also
    // demands that profiles come back in the same order, since other state refers to them by
    // number.
    ASSERT_EQ(get_profile_count(), static_cast<int32_t>(before.size()));
    for (int32_t i = 0; i < get_profile_count(); ++i) {
        const InputProfile after = get_profile(i);
        EXPECT_EQ(after.key, before[i].key);
        EXPECT_EQ(after.name, before[i].name);
        EXPECT_EQ(after.device, before[i].device);
        EXPECT_EQ(after.custom, before[i].custom);
        for (int input = 0; input < game_input_count; ++input)
            for (int slot = 0; slot < 2; ++slot)
                EXPECT_EQ(after.mappings[input][slot], before[i].mappings[input][slot]) << i << " " << input << " " << slot;
    }
    const auto known_after = get_known_controllers();
    ASSERT_EQ(known_after.size(), known_before.size());
    for (size_t i = 0; i < known_after.size(); ++i) {
        EXPECT_EQ(known_after[i].identity.hash, known_before[i].identity.hash);
        EXPECT_EQ(known_after[i].identity.serial, known_before[i].identity.serial);
        EXPECT_EQ(known_after[i].profile, known_before[i].profile);
    }
    // Only the custom profile is listed, not controller_sp, so the custom flag has survived as
    // well.
    EXPECT_EQ(get_profiles_for_device(InputDevice::Controller), std::vector<int32_t>{custom});
}

// A file naming thousands of profiles makes no more than the bound; keys and names past their
// length are skipped; elements past the bounds are dropped while the file is parsed.
TEST_F(ControlsFile, AFileMakesAtMostTheBoundedNumberOfProfiles) {
    nlohmann::json profiles = nlohmann::json::array();
    for (int i = 0; i < 20000; ++i) {
        nlohmann::json mappings = nlohmann::json::object();
        // The button number repeats every 20 profiles, so p5 gets 5, which is checked below to
        // show that a profile kept its own bindings.
        mappings["A"] = nlohmann::json::array({{{"input_type", 3}, {"input_id", i % 20}}});
        profiles.push_back({{"key", "p" + std::to_string(i)},
                            {"name", "Profile " + std::to_string(i)},
                            {"device", "Controller"},
                            {"custom", true},
                            {"mappings", mappings}});
    }
    // One byte over the limit, the shortest text that has to be refused.
    const std::string long_text(controls_max_text_bytes + 1, 'k');
    // The two overlong entries go to the front of the list. At the end they would be dropped by
    // the bound on the number of profiles, and the length check would not be tested.
    profiles.insert(profiles.begin(), nlohmann::json::object({{"key", long_text}, {"name", "long key"}, {"device", "Keyboard"}}));
    profiles.insert(profiles.begin(),
                    nlohmann::json::object({{"key", "long_name"}, {"name", long_text}, {"device", "Keyboard"}}));
    nlohmann::json controllers = nlohmann::json::array();
    // A different vendor in each makes 1000 distinct identities, all naming a profile that is
    // loaded, so only the bound can cut the list.
    for (int i = 0; i < 1000; ++i) {
        controllers.push_back(
            {{"guid", {{"serial", ""}, {"vendor", i}, {"product", 1}, {"version", 1}, {"crc16", 0}}}, {"profile", "p0"}});
    }
    write(nlohmann::json({{"version", 3}, {"profiles", profiles}, {"controllers", controllers}}).dump());
    EXPECT_TRUE(load_controls(file_));
    // The bound includes the two single-player profiles, so fewer than controls_max_profiles come
    // from the file.
    EXPECT_EQ(get_profile_count(), controls_max_profiles);
    EXPECT_EQ(find_profile("keyboard_sp"), 0);
    EXPECT_EQ(find_profile(long_text), -1);
    EXPECT_EQ(find_profile("long_name"), -1);
    EXPECT_GE(find_profile("p0"), 0);
    EXPECT_EQ(get_input_binding(find_profile("p5"), GameInput::A, 0), (InputBinding{3, 5}));
    EXPECT_EQ(find_profile("p" + std::to_string(controls_max_profiles)), -1);
    EXPECT_EQ(get_known_controllers().size(), controls_max_known_controllers);

    // A file larger than any written one is not read: its backup is.
    zephroinput::testing::reset_state();
    // Valid JSON followed by 5 MiB of spaces. Only its size can make the loader turn it down; if
    // it were read, the load would succeed without "from_backup".
    write(R"({"version": 3, "profiles": [], "controllers": []})" + std::string(5u << 20, ' '));
    write(R"({"version": 3, "profiles": [{"key": "from_backup", "name": "B", "device": "Keyboard"}], "controllers": []})",
          file_.string() + ".bak");
    EXPECT_TRUE(load_controls(file_));
    EXPECT_GE(find_profile("from_backup"), 0);
}

TEST_F(ControlsFile, WrittenFileReadsBackInPython) {
    load_controls(file_);
    ControllerIdentity pad;
    pad.serial = "xyz";
    pad.vendor = 1, pad.product = 2, pad.version = 3, pad.crc16 = 4;
    pad.hash = hash_controller_identity(1, 2, 3, 4);
    assign_controller_profile(pad, 1);
    ASSERT_TRUE(save_controls(file_));
    // A second parser checks the file, so an error shared by this program's writer and reader
    // would still show. The script also fixes things a round trip cannot see: sorted members,
    // four-space indentation, and two integer-valued bindings for every input, empty slots
    // included.
    const std::string script = R"(
import json, sys
text = open(sys.argv[1], encoding='utf-8').read()
d = json.loads(text)
assert d['version'] == 3
keys = ["Y_AXIS_POS","Y_AXIS_NEG","X_AXIS_NEG","X_AXIS_POS","A","B","Z","L","R","START","C_UP","C_DOWN","C_LEFT","C_RIGHT","DPAD_UP","DPAD_DOWN","DPAD_LEFT","DPAD_RIGHT","TOGGLE_MENU","ACCEPT_MENU","BACK_MENU","APPLY_MENU","TAB_LEFT_MENU","TAB_RIGHT_MENU"]
assert [p['key'] for p in d['profiles']] == ['keyboard_sp', 'controller_sp']
assert d['profiles'][0]['name'] == 'Keyboard (SP)' and d['profiles'][0]['device'] == 'Keyboard'
assert d['profiles'][1]['device'] == 'Controller' and d['profiles'][1]['custom'] is False
for p in d['profiles']:
    assert sorted(p['mappings']) == sorted(keys)
    for k in keys:
        assert len(p['mappings'][k]) == 2
        for b in p['mappings'][k]:
            assert set(b) == {'input_type', 'input_id'} and all(isinstance(v, int) for v in b.values())
assert d['profiles'][1]['mappings']['Y_AXIS_POS'][0] == {'input_type': 4, 'input_id': -2}
assert d['controllers'] == [{'guid': {'serial': 'xyz', 'vendor': 1, 'product': 2, 'version': 3, 'crc16': 4}, 'profile': 'controller_sp'}]
assert list(d) == sorted(d)
assert '\n    "controllers"' in text
)";
    const auto script_file = dir_ / "check.py";
    write(script, script_file);
    // The quotes keep a temporary path with spaces in one piece; a path that itself holds a single
    // quote would break the command.
    const std::string command = "python3 '" + script_file.string() + "' '" + file_.string() + "'";
    // A failed Python assert gives a nonzero exit status. So does a missing interpreter, which
    // means the test needs python3 on the path.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
