// The generational slot map behind context and resource handles.
#include "zephroui/handles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using zephroui::SlotMap;

struct Counted {
    explicit Counted(int v, int* destroyed = nullptr) : value(v), destroyed(destroyed) {}
    ~Counted() {
        if (destroyed)
            ++*destroyed;
    }
    int value;
    int* destroyed;
};

TEST(SlotMap, FreshMapIssuesSlotZeroThenOneUnderGenerationOne) {
    SlotMap<int> map;
    EXPECT_EQ(map.insert(7), 0x00100000u);
    EXPECT_EQ(map.insert(8), 0x00100001u);
    EXPECT_EQ(*map.get(0x00100000u), 7);
    EXPECT_EQ(*map.get(0x00100001u), 8);
    EXPECT_EQ(map.size(), 2u);
}

TEST(SlotMap, HandleEdgeCases) {
    struct Case {
        const char* label;
        int erases_before_insert; // values erased (oldest first) before the probe insert
        uint32_t expected_probe;  // handle of the probe insert
        bool first_old_handle_valid;
    };
    // 70 values are inserted first (slots 0..69); then some are erased and one more inserted.
    const Case cases[] = {
        {"one erase: fresh slot", 1, 0x00100046u, false},
        {"64 erases: still a fresh slot", 64, 0x00100046u, false},
        {"65 erases: the slot freed first, next generation", 65, 0x00200000u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SlotMap<int> map;
        std::vector<uint32_t> handles;
        for (int i = 0; i < 70; ++i)
            handles.push_back(map.insert(i));
        for (int i = 0; i < c.erases_before_insert; ++i)
            EXPECT_TRUE(map.erase(handles[i]));
        uint32_t probe = map.insert(1000);
        EXPECT_EQ(probe, c.expected_probe);
        EXPECT_EQ(map.valid(handles[0]), c.first_old_handle_valid);
        EXPECT_EQ(map.get(handles[0]), nullptr);
        EXPECT_EQ(*map.get(probe), 1000);
    }
}

TEST(SlotMap, InvalidHandlesNeverValidate) {
    SlotMap<int> map;
    EXPECT_FALSE(map.valid(0xFFFFFFFFu));
    EXPECT_FALSE(map.valid(0x00100000u)); // empty map
    uint32_t h = map.insert(1);
    EXPECT_FALSE(map.valid(0xFFFFFFFFu));
    EXPECT_FALSE(map.valid(h & 0xFFFFFu));          // generation 0
    EXPECT_FALSE(map.valid(0x00100000u | 0x1000u)); // page 1 does not exist
    EXPECT_FALSE(map.valid(0x00100005u));           // above the highest index
    EXPECT_TRUE(map.valid(h | 0x40000000u));        // the element flag is not compared
    EXPECT_FALSE(map.erase(0x00200000u));           // wrong generation: ignored
    EXPECT_EQ(map.size(), 1u);
}

TEST(SlotMap, ErasedHandleFailsAndItsQueuedSuccessorIsNotLiveYet) {
    SlotMap<int> map;
    uint32_t h = map.insert(1);
    ASSERT_TRUE(map.erase(h));
    EXPECT_FALSE(map.valid(h));
    EXPECT_FALSE(map.valid(0x00200000u)); // the next generation is queued, not live
    EXPECT_FALSE(map.erase(h));
    EXPECT_EQ(map.size(), 0u);
}

TEST(SlotMap, SlotWhoseGenerationWouldPass1023IsRetired) {
    SlotMap<int> map;
    // With 66 freed handles queued, every insert takes the front of the queue and its erase puts
    // the slot back at the end: the 66 slots take turns, each one generation further per round.
    std::vector<uint32_t> handles;
    for (int i = 0; i < 66; ++i)
        handles.push_back(map.insert(i));
    for (uint32_t h : handles)
        map.erase(h);
    const uint32_t first_round = handles[0];
    bool retired = false;
    for (int i = 0; i < 66 * 1100 && !retired; ++i) {
        uint32_t h = map.insert(i);
        ASSERT_FALSE(map.valid(first_round)) << "an old handle validated against a new object";
        uint32_t generation = (h >> 20) & 0x3FF;
        ASSERT_GE(generation, 1u);
        map.erase(h);
        if ((h & 0xFFFFFu) == 0 && generation == 1023)
            retired = true;
    }
    ASSERT_TRUE(retired);
    EXPECT_EQ(map.retired_slots(), 1u);
    EXPECT_FALSE(map.valid(0x3FF00000u)); // slot 0's last handle
    EXPECT_FALSE(map.valid(0x00100000u)); // and its first
    for (int i = 0; i < 300; ++i)
        EXPECT_NE(map.insert(i) & 0xFFFFFu, 0u) << "a retired slot is never handed out again";
}

TEST(SlotMap, TakeMovesTheValueOutAndFreesTheSlot) {
    SlotMap<std::unique_ptr<int>> map;
    uint32_t h = map.insert(std::make_unique<int>(5));
    std::unique_ptr<int> out;
    ASSERT_TRUE(map.take(h, out));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, 5);
    EXPECT_FALSE(map.valid(h));
    EXPECT_FALSE(map.take(h, out));
}

TEST(SlotMap, IterationSkipsFreedSlotsAndDestructionDestroysLiveValuesInOrder) {
    int destroyed = 0;
    {
        SlotMap<Counted> map;
        std::vector<uint32_t> h;
        for (int i = 0; i < 5; ++i)
            h.push_back(map.insert(i, &destroyed));
        map.erase(h[1]);
        map.erase(h[3]);
        EXPECT_EQ(destroyed, 2);
        std::vector<int> seen;
        map.for_each([&](uint32_t handle, Counted& v) {
            EXPECT_TRUE(map.valid(handle));
            seen.push_back(v.value);
        });
        EXPECT_EQ(seen, (std::vector<int>{0, 2, 4}));
    }
    EXPECT_EQ(destroyed, 5);
}

TEST(SlotMap, PagesKeepTheirAddressesWhileTheMapGrows) {
    SlotMap<int> map;
    uint32_t first = map.insert(42);
    int* address = map.get(first);
    uint32_t last = 0;
    for (int i = 0; i < 5000; ++i)
        last = map.insert(i);
    EXPECT_EQ(map.get(first), address);
    EXPECT_EQ(last & 0xFFFFFu, 5000u); // slot 5000: page 1, slot 904
    EXPECT_EQ((last >> 12) & 0xFF, 1u);
    EXPECT_EQ(*map.get(last), 4999);
}

} // namespace
