/*
 * Follows controllers from plugging in to removal, the profiles tied to their identity, and the
 * collection of players. attach() and handle_event() feed the event pump, which adds or drops a
 * controller at once, while get_open_controllers() shows the change after the next poll_inputs().
 * A controller finds its profile through the hash of its identity; in single-player mode a new one
 * waits without a profile until that mode is left. The player tests start a collection, send
 * events that join devices, then commit or cancel it.
 */
#include "input_test_util.h"
#include "zephroinput/controller_identity.h"
#include "zephroinput/profiles.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace zephroinput;
using input_test::VirtualPad;

class HotPlug : public input_test::InputTest {
protected:
    // The process id keeps test processes that run side by side out of each other's files.
    std::filesystem::path dir() {
        auto d = std::filesystem::path(::testing::TempDir()) / ("hotplug-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }
};

// XXH3-64 of a file, computed by the xxhsum tool.
uint64_t xxhsum_h3(const std::filesystem::path& file) {
    // The quotes keep a path with spaces in one piece for the shell. The result is 0 when the tool
    // cannot be run or prints nothing, so callers have to treat 0 as a failure.
    const std::string command = "xxhsum -H3 '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    if (!got) return 0;
    // "XXH3 (name) = <hex>" (BSD style) or "<hex>  name".
    std::string text(line);
    // Searches from the end because the name in brackets could hold "= " too. Without that mark
    // the hex digits come first and end at the space.
    const size_t equals = text.rfind("= ");
    text = equals != std::string::npos ? text.substr(equals + 2) : text.substr(0, text.find(' '));
    // Parsing stops by itself at the newline that fgets keeps.
    return std::stoull(text, nullptr, 16);
}

TEST_F(HotPlug, ControllersAppearAndGoThroughTheEventPump) {
    ::testing::internal::CaptureStdout();
    VirtualPad& pad = attach();
    const std::string added = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(added.find("Controller added: "), std::string::npos);
    EXPECT_NE(added.find("  Instance ID: " + std::to_string(pad.instance) + "\n"), std::string::npos);
    EXPECT_NE(added.find("  Path: "), std::string::npos);

    EXPECT_TRUE(get_open_controllers().empty()); // not until the next poll
    poll_inputs();
    EXPECT_EQ(get_open_controllers(), std::vector<SDL_GameController*>{pad.controller});

    ::testing::internal::CaptureStdout();
    // Copied out first, because remove_pad() destroys pad. The handle is afterwards just compared,
    // not used.
    const SDL_JoystickID id = pad.instance;
    SDL_GameController* handle = pad.controller;
    remove_pad(pad);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Controller removed: " + std::to_string(id) + "\n");
    EXPECT_EQ(get_controller_by_instance_id(id), nullptr);
    EXPECT_EQ(get_open_controllers(), std::vector<SDL_GameController*>{handle}); // until the next poll
    poll_inputs();
    EXPECT_TRUE(get_open_controllers().empty());
    remove_controller(12345); // an id not in the map changes nothing
}

TEST_F(HotPlug, ControllerThatCannotBeOpenedIsOnlyReported) {
    SDL_Event added{};
    added.type = SDL_CONTROLLERDEVICEADDED;
    // For an added event SDL puts a device index here, not an instance id.
    added.cdevice.which = 97; // no such device
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(handle_event(added));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Controller added: 97\n");
    poll_inputs();
    EXPECT_TRUE(get_open_controllers().empty());
    // Outside single-player mode its empty identity (hash 0) is given a profile of its own.
    EXPECT_EQ(find_controller_entry(ControllerIdentity{}), 0);
    EXPECT_EQ(get_known_controllers()[0].profile, find_profile(identity_to_key(ControllerIdentity{})));
}

TEST_F(HotPlug, AddingTheSameInstanceTwiceKeepsOneEntry) {
    VirtualPad& pad = attach();
    // attach() has already added this controller through the pump, so the repeat meets an instance
    // id that is in the map.
    add_controller(pad.controller);
    poll_inputs();
    EXPECT_EQ(get_open_controllers().size(), 1u);
}

TEST_F(HotPlug, IdentityHashMatchesAnIndependentXxh3) {
    set_single_player_mode(true); // the controller then waits without a profile
    VirtualPad& pad = attach(0xBEEF, 0x0102, "Hash Pad");
    const ControllerIdentity identity = make_controller_identity(pad.controller);
    EXPECT_EQ(identity.vendor, 0xBEEFu);
    EXPECT_EQ(identity.product, 0x0102u);
    EXPECT_EQ(identity.serial, "");
    // The key prints ids in decimal: 0xBEEF is 48879 and 0x0102 is 258. The empty serial leaves
    // two underscores side by side.
    EXPECT_EQ(identity_to_key(identity), "SERIAL__VID_48879_PID_258_VERSION_" + std::to_string(identity.version) + "_CRC16_" +
                                             std::to_string(identity.crc16));

    const auto file = dir() / "identity.bin";
    {
        // The inner scope closes the stream, so all 16 bytes are written out before xxhsum reads
        // the file.
        std::ofstream out(file, std::ios::binary);
        // Each field goes out as four bytes, lowest first: vendor 0xBEEF becomes EF BE 00 00. The
        // hash covers the four fields in this order, and the serial has no part in it.
        for (uint32_t v : {identity.vendor, identity.product, identity.version, identity.crc16})
            for (int i = 0; i < 4; ++i)
                out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    const uint64_t expected = xxhsum_h3(file);
    // Zero means the tool gave no result, so stop here rather than compare with it.
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(identity.hash, expected);
    EXPECT_EQ(hash_controller_identity(identity.vendor, identity.product, identity.version, identity.crc16), expected);

    ControllerIdentity named;
    named.serial = "0123";
    named.vendor = 1, named.product = 2, named.version = 3, named.crc16 = 4;
    EXPECT_EQ(identity_to_key(named), "SERIAL_0123_VID_1_PID_2_VERSION_3_CRC16_4");

    EXPECT_EQ(make_controller_identity(nullptr).hash, 0u);
    EXPECT_EQ(get_controller_profile(nullptr), -1);
    EXPECT_EQ(get_controller_profile(pad.controller), -1);
}

TEST_F(HotPlug, KnownListKeepsOneEntryPerHash) {
    ControllerIdentity a;
    a.hash = 7;
    a.serial = "first";
    // The return value is the index in the known list. b below has the same hash and lands on
    // entry 0 again: its profile replaces the old one, while the identity stored first stays.
    EXPECT_EQ(assign_controller_profile(a, 1), 0);
    ControllerIdentity b = a;
    b.serial = "second";
    EXPECT_EQ(assign_controller_profile(b, 2), 0);
    ASSERT_EQ(get_known_controllers().size(), 1u);
    EXPECT_EQ(get_known_controllers()[0].profile, 2);
    EXPECT_EQ(get_known_controllers()[0].identity.serial, "first");
}

TEST_F(HotPlug, SinglePlayerControllersWaitForTheirProfile) {
    load_controls(dir() / "absent.json");
    set_single_player_mode(true);
    VirtualPad& pad = attach();
    EXPECT_EQ(get_controller_profile(pad.controller), -1);
    // Profiles are numbered from 0, so an index at or above this count belongs to one made after
    // this line.
    const int32_t before = get_profile_count();
    set_single_player_mode(false);
    const int32_t profile = get_controller_profile(pad.controller);
    ASSERT_GE(profile, before);
    EXPECT_EQ(get_profile(profile).name, "Controller");
    EXPECT_EQ(get_profile(profile).key, identity_to_key(make_controller_identity(pad.controller)));
    EXPECT_EQ(get_input_binding(profile, GameInput::A, 0), (InputBinding{3, 0}));
}

TEST_F(HotPlug, KnownControllerIsRecognisedInALaterRun) {
    const auto file = dir() / "controls.json";
    // A file left by an earlier process with the same id would bring in its own known controllers.
    std::filesystem::remove(file);
    load_controls(file);
    set_single_player_mode(false);
    VirtualPad& pad = attach(0x0F0F, 0x1111, "Known Pad");
    const int32_t profile = get_controller_profile(pad.controller);
    ASSERT_GE(profile, 0);
    // Marks this profile with a binding that can be looked for after the reload.
    set_input_binding(profile, GameInput::A, 1, {3, 5});
    // A second controller of the same model gets no profile of its own.
    const int32_t count = get_profile_count();
    VirtualPad& twin = attach(0x0F0F, 0x1111, "Known Pad");
    EXPECT_EQ(get_profile_count(), count);
    EXPECT_EQ(get_controller_profile(twin.controller), profile);
    ASSERT_TRUE(save_controls(file));
    remove_pad(twin);
    remove_pad(pad);

    // The next run.
    zephroinput::testing::reset_state();
    // The state in memory has been reset, so just the file can link the pad to its profile.
    load_controls(file);
    set_single_player_mode(false);
    const int32_t loaded_count = get_profile_count();
    VirtualPad& again = attach(0x0F0F, 0x1111, "Known Pad");
    EXPECT_EQ(get_profile_count(), loaded_count);
    // The index need not match the first run, so it is asked for again instead of reusing profile.
    const int32_t recognised = get_controller_profile(again.controller);
    ASSERT_GE(recognised, 0);
    EXPECT_EQ(get_input_binding(recognised, GameInput::A, 1), (InputBinding{3, 5}));
}

TEST_F(HotPlug, AssignmentCollectsDevicesInOrderOfFirstUse) {
    set_single_player_mode(false);
    load_controls(dir() / "absent.json");
    VirtualPad& pad = attach();
    // The flag picks the table: false asks about the committed players, true about the collection
    // in progress.
    EXPECT_EQ(get_player_device_kind(0, false), InputDevice::None);
    EXPECT_FALSE(are_enough_players_assigned());

    start_player_assignment();
    EXPECT_TRUE(needs_more_players());
    EXPECT_TRUE(is_next_player_slot(0));
    input_test::host().now = 100;
    handle_event(input_test::key_event(SDL_SCANCODE_UP)); // arrows never join
    EXPECT_FALSE(is_keyboard_assigned());
    // The pad joins first and becomes player 0; the keyboard, joining at 200, becomes player 1.
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_A));
    input_test::host().now = 200;
    handle_event(input_test::key_event(SDL_SCANCODE_K));
    input_test::host().now = 300;
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_B)); // same pad: time only
    handle_event(input_test::button_event(99999, SDL_CONTROLLER_BUTTON_B));        // unknown pad: ignored
    EXPECT_TRUE(is_player_index_valid(1, true));
    EXPECT_FALSE(is_player_index_valid(2, true));
    EXPECT_EQ(get_player_device_kind(0, true), InputDevice::Controller);
    EXPECT_EQ(get_player_device_kind(1, true), InputDevice::Keyboard);
    input_test::host().now = 1000;
    // Age counts from the latest press of the device: 1000 - 300 = 700 for the pad and 1000 - 200
    // = 800 for the keyboard. A slot without a player gives 0.
    EXPECT_EQ(get_player_assign_age(0), 700);
    EXPECT_EQ(get_player_assign_age(1), 800);
    EXPECT_EQ(get_player_assign_age(5), 0);
    EXPECT_TRUE(is_assignment_complete());

    commit_player_assignment();
    EXPECT_FALSE(is_player_assignment_active());
    EXPECT_EQ(get_active_player_count(), 2u);
    EXPECT_EQ(get_player_profile(0, InputDevice::Controller), get_controller_profile(pad.controller));
    EXPECT_EQ(get_profile(get_player_profile(1, InputDevice::Keyboard)).key, "keyboard_mp_player_1");
    // The next event of any kind closes the modal and refreshes the controls page.
    SDL_Event other{};
    other.type = SDL_KEYUP;
    handle_event(other);
    EXPECT_EQ(input_test::host().modal_closes, 1);
    EXPECT_EQ(input_test::host().page_updates, 1);
    // A second event changes nothing: one commit closes the modal once.
    handle_event(other);
    EXPECT_EQ(input_test::host().modal_closes, 1);
}

TEST_F(HotPlug, EscapeEndsACollectionWithoutCommitting) {
    set_single_player_mode(false);
    load_controls(dir() / "absent.json");
    start_player_assignment();
    handle_event(input_test::key_event(SDL_SCANCODE_K));
    // Commits the keyboard as the sole player. Escape drops the next collection, so this result
    // has to survive it.
    commit_player_assignment();
    start_player_assignment();
    handle_event(input_test::key_event(SDL_SCANCODE_J));
    handle_event(input_test::key_event(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(is_player_assignment_active());
    EXPECT_EQ(get_active_player_count(), 1u);
    EXPECT_EQ(get_player_device_kind(0, false), InputDevice::Keyboard);
}

TEST_F(HotPlug, TableHoldsAtMost128Players) {
    start_player_assignment();
    // 128 of the 130 fit, at indexes 0 to 127; the last two are dropped without an error.
    for (int i = 0; i < 130; ++i)
        add_keyboard_player();
    EXPECT_TRUE(is_player_index_valid(127, true));
    EXPECT_FALSE(is_player_index_valid(128, true));
    EXPECT_EQ(get_player_device_kind(128, true), InputDevice::None);
}

} // namespace
