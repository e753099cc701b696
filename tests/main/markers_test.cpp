// Interpolation markers over consecutive frames of the fake guest world: what each hook writes
// into the display lists, when cameras cut and objects jump, the ids and flags of the groups,
// the log lines, and the renderer's interpreter running what was written.
#include "dl_walk.h"
#include "guest_world.h"

#include "hooks/cuts.h"
#include "hooks/guest_access.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using vtest::GuestWorld;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kEnable0 = 0xE0565A64, kEnable1 = 0x10000064;

// The id mix of the markers, in 64-bit arithmetic cut to 32 bits at each step.
std::uint32_t expected_id(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    const std::uint64_t mask = 0xFFFFFFFF;
    std::uint64_t h = (a * 0x9E3779B1) & mask;
    h = (((h ^ b) * 0x85EBCA6B) & mask) ^ c;
    h = ((h * 0xC2B2AE35) & mask) ^ d;
    h = (h * 0x27D4EB2F) & mask;
    return static_cast<std::uint32_t>((h >> 1) | 1);
}

class Markers : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("VARE_LOG_CUTS");
        vare::reread_log_switches();
        vare::cuts::reset_for_tests();
        list = world.display_list();
        world.put_u32(vare::cuts::kModelWritePointer, list.start);
    }
    void TearDown() override {
        unsetenv("VARE_LOG_CUTS");
        vare::reread_log_switches();
    }

    // Starts a frame: the list is emptied and the frame marker written.
    Words frame_start() {
        world.put_u32(list.holder, list.start);
        world.set(vare::kA0, list.holder);
        vare::cuts::hook_frame_start(world.rdram, &world.ctx);
        return world.written(list);
    }
    // Words the camera hook adds.
    Words camera(std::uint32_t record) {
        const std::uint32_t from = world.write_pointer(list);
        world.set(vare::kS0, record);
        world.set(vare::kA1, list.holder);
        vare::cuts::hook_camera(world.rdram, &world.ctx);
        return since(from);
    }
    Words object_words(std::uint32_t address, std::uint32_t s1) {
        const std::uint32_t from = world.write_pointer(list);
        world.put_u32(world.sp() + 0x68, from);
        world.set(vare::kS0, address);
        world.set(vare::kS1, s1);
        vare::cuts::hook_object_jump(world.rdram, &world.ctx);
        world.put_u32(list.holder, world.u32(world.sp() + 0x68));
        world.set(vare::kT2, world.write_pointer(list));
        vare::cuts::hook_object_end(world.rdram, &world.ctx);
        world.put_u32(list.holder, world.get(vare::kT2));
        return since(from);
    }
    Words group_begin(std::uint32_t model, std::uint32_t matrix, std::int32_t part) {
        const std::uint32_t from = world.write_pointer(list);
        world.put_u32(vare::cuts::kModelWritePointer, from);
        world.set(vare::kS6, model);
        world.put_u32(world.sp() + 0xA4 + static_cast<std::uint32_t>(part), matrix & 0x1FFFFFFF);
        vare::cuts::hook_group_begin(world.rdram, &world.ctx, part);
        world.put_u32(list.holder, world.u32(vare::cuts::kModelWritePointer));
        return since(from);
    }
    Words group_end() {
        const std::uint32_t from = world.write_pointer(list);
        world.put_u32(vare::cuts::kModelWritePointer, from);
        vare::cuts::hook_group_end(world.rdram, &world.ctx);
        world.put_u32(list.holder, world.u32(vare::cuts::kModelWritePointer));
        return since(from);
    }
    Words since(std::uint32_t from) {
        Words words;
        for (std::uint32_t a = from; a < world.write_pointer(list); a += 4) {
            words.push_back(world.u32(a));
        }
        return words;
    }
    // A matrix in the console's 16.16 layout with the given integer x and z translation.
    std::uint32_t matrix(std::int16_t x, std::int16_t z) {
        const std::uint32_t m = world.allocate(64);
        world.put_u16(m + 0x18, static_cast<std::uint16_t>(x));
        world.put_u16(m + 0x1C, static_cast<std::uint16_t>(z));
        return m;
    }

    GuestWorld world;
    GuestWorld::DisplayList list{};
};

TEST_F(Markers, FrameStartWritesTheGroupOnlyWhenTheWorldOffsetMoved) {
    const struct {
        float x, z;
        Words words;
    } frames[] = {
        {0, 0, {kEnable0, kEnable1}},
        {0, 0, {kEnable0, kEnable1}},
        {640, 0, {kEnable0, kEnable1, 0x6400000C, 0xFFFFFFFF, 0x02230AAC, 0}},
        {640, 0, {kEnable0, kEnable1}},
        {640, -640, {kEnable0, kEnable1, 0x6400000C, 0xFFFFFFFF, 0x02230AAC, 0}},
    };
    std::uint32_t n = 0;
    for (const auto& f : frames) {
        world.world_offset(f.x, f.z);
        EXPECT_EQ(frame_start(), f.words) << "frame " << n;
        EXPECT_EQ(vare::cuts::frame_counter(), ++n);
    }
}

TEST_F(Markers, CameraCutsOnceForAMoveOutOfStepWithTheRecentOnes) {
    frame_start();
    const std::uint32_t record = world.camera(0, 0, 0, 0);
    camera(record);
    // A warm-up move, then 100, 100, 500, 100 units per frame.
    const struct {
        float x;
        bool cut;
    } frames[] = {{50, false}, {150, false}, {250, false}, {750, true}, {850, false}};
    std::uint32_t cuts = 0;
    for (const auto& f : frames) {
        frame_start();
        world.camera(0, f.x, 0, 0);
        const Words words = camera(record);
        cuts += f.cut ? 1 : 0;
        Words expected;
        if (f.cut) {
            expected = {0x6400000C, 0x57000000 | cuts, 0x02231554, 0};
        }
        for (const std::uint32_t w : {0x6400000Cu, 0x43000000u + cuts, 0x02230AAAu, 0u}) {
            expected.push_back(w);
        }
        EXPECT_EQ(words, expected) << "x " << f.x;
    }
    EXPECT_EQ(vare::cuts::camera_cut_count(0), 1u);
    EXPECT_EQ(vare::cuts::marker_counter(), 1u);
}

TEST_F(Markers, CameraTurnsCutAbove2048OnlyWhenOutOfStep) {
    const struct {
        const char* label;
        std::vector<std::uint16_t> yaws;
        std::uint32_t cuts;
    } cases[] = {
        {"slow turns then 3000", {0, 500, 1000, 1500, 4500}, 1},
        {"2048 every frame", {0, 2048, 4096, 6144, 8192, 10240}, 0},
        {"2048 after standing still", {0, 0, 0, 2048}, 0},
        {"turns across the wrap", {65000, 65500, 464, 964}, 0},
    };
    for (const auto& c : cases) {
        vare::cuts::reset_for_tests();
        // Camera 3: its cuts show in its own group id, not in the marker counter.
        const std::uint32_t record = world.camera(3, 0, 0, 0, c.yaws[0]);
        frame_start();
        camera(record);
        vare::cuts::reset_for_tests(); // the first sight compares with a zero angle
        frame_start();
        camera(record);
        for (std::size_t i = 1; i < c.yaws.size(); i++) {
            frame_start();
            world.camera(3, 0, 0, 0, c.yaws[i]);
            const Words words = camera(record);
            ASSERT_EQ(words.size(), 4u) << c.label;
            EXPECT_EQ(words[1] & 0xFFFF0000, 0x43030000u) << c.label;
        }
        EXPECT_EQ(vare::cuts::camera_cut_count(3), c.cuts) << c.label;
        EXPECT_EQ(vare::cuts::marker_counter(), 0u) << c.label;
    }
}

TEST_F(Markers, CameraRecordsPastTheTableShareTheLastOne) {
    frame_start();
    const Words words = camera(0x800A6278 + 96 * 40);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[1], 0x430B0000u);
    const Words below = camera(0x80000000); // below the table: the unsigned index is large
    EXPECT_EQ(below[1], 0x430B0000u);
}

TEST_F(Markers, ObjectIdsFollowJumpsCameraCutsAndTheMixedValue) {
    const std::uint32_t object = world.object().at(1000, 0, 0);
    world.put_f32(object + 0x0C, 1000); // the previous position is what the hook reads
    frame_start();
    // First sight far from the origin: a jump.
    Words words = object_words(object, 7);
    EXPECT_EQ(vare::cuts::object_jump_count(object), 1u);
    EXPECT_EQ(words, (Words{0x6400000C, expected_id(object, 7, 1, 0), 0x02213555, 0, 0x6400000D, 1}));

    // Still the same id while it moves smoothly, also when drawn twice in a frame.
    for (float x : {1010.0f, 1020.0f}) {
        frame_start();
        world.put_f32(object + 0x0C, x);
        EXPECT_EQ(object_words(object, 7)[1], expected_id(object, 7, 1, 0));
        EXPECT_EQ(object_words(object, 7)[1], expected_id(object, 7, 1, 0));
    }
    // Another mixed value, another id.
    EXPECT_EQ(object_words(object, 8)[1], expected_id(object, 8, 1, 0));
    // A teleport: a second jump.
    frame_start();
    world.put_f32(object + 0x0C, 5000);
    EXPECT_EQ(object_words(object, 7)[1], expected_id(object, 7, 2, 0));
    // The origin moved: the flags change, the id does not.
    world.world_offset(640, 0);
    frame_start();
    world.put_f32(object + 0x0C, 5005);
    words = object_words(object, 7);
    EXPECT_EQ(words[1], expected_id(object, 7, 2, 0));
    EXPECT_EQ(words[2], 0x02212AADu);
}

TEST_F(Markers, ModelPartIdsAndTheFourFlagWords) {
    const std::uint32_t m = matrix(-300, 1200);
    world.world_offset(0.6f, -1.4f); // rounded to 1 and -1
    frame_start();                   // the origin moved
    Words first = group_begin(0x80123450, m, 64);
    const std::uint32_t id =
        expected_id(0x80123450, static_cast<std::uint32_t>(-300 + 1), static_cast<std::uint32_t>(1200 - 1), (0u << 8) ^ 64);
    EXPECT_EQ(first, (Words{0x6400000C, id, 0x02210AAD, 0}));
    // A second part begun while one is open: bit 0 clear; its end closes one group.
    Words second = group_begin(0x80123450, m, 0);
    EXPECT_EQ(second[2], 0x02210AACu);
    EXPECT_NE(second[1], id);
    EXPECT_EQ(group_end(), (Words{0x6400000D, 1}));
    EXPECT_EQ(group_end(), Words{}); // nothing open any more

    frame_start(); // the origin stays
    EXPECT_EQ(group_begin(0x80123450, m, 64)[2], 0x02211555u);
    EXPECT_EQ(group_begin(0x80123450, m, 64)[2], 0x02211554u);
    // A camera cut of camera 0 changes every model id from then on.
    const std::uint32_t before = group_begin(0x80123450, m, 64)[1];
    group_end();
    world.camera(0, 0, 0, 0);
    camera(0x800A6278);
    frame_start();
    world.camera(0, 90000, 0, 0);
    camera(0x800A6278);
    ASSERT_EQ(vare::cuts::marker_counter(), 1u);
    EXPECT_NE(group_begin(0x80123450, m, 64)[1], before);
}

TEST_F(Markers, LogLinesOnlyWithTheSwitchWhileTheMarkersAreWrittenEitherWay) {
    const auto run = [&] {
        vare::cuts::reset_for_tests();
        world.world_offset(0, 0);
        world.camera(0, 0, 0, 0);
        const std::uint32_t object = world.object().at(0, 0, 0);
        frame_start();
        camera(0x800A6278);
        world.world_offset(640, 0);
        Words words = frame_start();
        world.camera(0, 5000, 0, 0);
        for (std::uint32_t w : camera(0x800A6278)) {
            words.push_back(w);
        }
        world.put_f32(object + 0x0C, 3000);
        for (std::uint32_t w : object_words(object, 1)) {
            words.push_back(w);
        }
        return words;
    };
    testing::internal::CaptureStderr();
    const Words quiet = run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("VARE_LOG_CUTS", "1", 1);
    vare::reread_log_switches();
    testing::internal::CaptureStderr();
    const Words logged = run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet.size(), logged.size());
    char object_line[80];
    std::snprintf(object_line, sizeof object_line, "jump: object %08X, frame 2, moved 3000.0\n",
                  world.u32(world.u32(vtest::kObjectList) + 4 * (world.u32(vtest::kObjectList + 4) - 1)));
    EXPECT_EQ(err, std::string("step: frame 1\ncut: camera 0, frame 2, moved 5000.0, turned 0\n") + object_line);
}

TEST_F(Markers, WritePointerOutsideGuestMemoryIsSkippedWithOneWarning) {
    const struct {
        const char* label;
        std::uint32_t pointer;
    } cases[] = {{"below guest memory", 0x7FFFFF00}, {"past the committed end", 0xA0000000}, {"at the very end", 0x9FFFFFF8}};
    for (const auto& c : cases) {
        world.put_u32(list.holder, c.pointer);
        world.set(vare::kA0, list.holder);
        testing::internal::CaptureStderr();
        vare::cuts::hook_frame_start(world.rdram, &world.ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(vtest::one_warning(err)) << c.label;
        EXPECT_EQ(world.u32(list.holder), c.pointer) << c.label;
    }
    // The holder word itself outside guest memory.
    world.set(vare::kA0, 0xFFFFFFFC);
    testing::internal::CaptureStderr();
    vare::cuts::hook_frame_start(world.rdram, &world.ctx);
    EXPECT_TRUE(vtest::one_warning(testing::internal::GetCapturedStderr()));
    // A model matrix word pointing past guest memory.
    world.put_u32(world.sp() + 0xA4, 0x1FFFFFF0);
    testing::internal::CaptureStderr();
    vare::cuts::hook_group_begin(world.rdram, &world.ctx, 0);
    EXPECT_TRUE(vtest::one_warning(testing::internal::GetCapturedStderr()));
}

TEST_F(Markers, TheRendererRunsTheMarkersWithGroupsInBalance) {
    const std::uint32_t object = world.object().at(100, 0, 0);
    world.put_f32(object + 0x0C, 100);
    const std::uint32_t m = matrix(10, 20);
    world.world_offset(640, 0);
    frame_start();
    world.camera(0, 0, 0, 0);
    camera(0x800A6278);
    object_words(object, 3);
    group_begin(0x80111110, m, 64);
    group_begin(0x80111110, m, 0);
    group_end();
    const std::uint32_t end = world.write_pointer(list);
    world.put_u32(end, 0xDF000000);
    world.put_u32(end + 4, 0);

    const vtest::Walk walk = vtest::walk_display_list(world, list.start);
    ASSERT_FALSE(walk.faulted);
    // The frame's step marker and the camera set the projection's group; the object and the
    // model parts push and pop model groups around their own drawing.
    const auto line = [](const char* command, const char* stack, int depth, std::uint32_t id) {
        char text[96];
        std::snprintf(text, sizeof text, "EXT_%s [%s groups %d id %08X]", command, stack, depth, id);
        return std::string(text);
    };
    const std::uint32_t part_a = expected_id(0x80111110, 10 + 640, 20, 64);
    const std::uint32_t part_b = expected_id(0x80111110, 10 + 640, 20, 0);
    const std::vector<std::string> expected = {
        "SPNOOP",
        "EXT_setMatrixGroup", // the step marker's id is the stack's own starting id
        line("setMatrixGroup", "projection", 1, 0x43000000),
        line("setMatrixGroup", "model", 2, expected_id(object, 3, 1, 0)),
        line("popMatrixGroup", "model", 1, 0xFFFFFFFF),
        line("setMatrixGroup", "model", 2, part_a),
        line("setMatrixGroup", "model", 2, part_b),
        line("popMatrixGroup", "model", 1, 0xFFFFFFFF),
        "ENDDL",
    };
    EXPECT_EQ(walk.commands, expected);
    EXPECT_EQ(walk.group_depth, 1);
    EXPECT_EQ(walk.projection_group_depth, 1);
}

} // namespace
