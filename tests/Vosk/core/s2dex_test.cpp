// The sprite microcodes: object texture loads and backgrounds turned into RDP operations.
#include "dl_fixture.h"

using namespace vtest;
using namespace vtest::cmd;
using Vosk::GBIFamily;
using Vosk::LoadOperation;

namespace {
class S2DEXTest : public DisplayListTest {
protected:
    void SetUp() override { select(GBIFamily::S2DEX); }

    // Object texture record at `address` (console offsets).
    void putObjTexture(std::uint32_t address, std::uint32_t type, std::uint32_t image, std::uint16_t tmem, std::uint16_t size,
                       std::uint16_t line, std::uint16_t sid, std::uint32_t flag, std::uint32_t mask) {
        w32(address, type);
        w32(address + 4, image);
        w16(address + 8, tmem);
        w16(address + 10, size);
        w16(address + 12, line);
        w16(address + 14, sid);
        w32(address + 16, flag);
        w32(address + 20, mask);
    }

    struct BG {
        std::uint16_t imageX = 0, imageW = 1280;
        std::int16_t frameX = 0;
        std::uint16_t frameW = 1280, imageY = 0, imageH = 960;
        std::int16_t frameY = 0;
        std::uint16_t frameH = 960;
        std::uint32_t image = 0x200000;
        std::uint16_t loadMode = 0;
        std::uint8_t format = 0, size = 2;
        std::uint16_t palette = 0, flip = 0, scaleW = 0, scaleH = 16;
        std::int32_t yorig = 0;
    };
    void putBackground(std::uint32_t a, const BG& b) {
        w16(a, b.imageX);
        w16(a + 2, b.imageW);
        w16(a + 4, static_cast<std::uint16_t>(b.frameX));
        w16(a + 6, b.frameW);
        w16(a + 8, b.imageY);
        w16(a + 10, b.imageH);
        w16(a + 12, static_cast<std::uint16_t>(b.frameY));
        w16(a + 14, b.frameH);
        w32(a + 16, b.image);
        w16(a + 20, b.loadMode);
        w8(a + 22, b.format);
        w8(a + 23, b.size);
        w16(a + 24, b.palette);
        w16(a + 26, b.flip);
        w16(a + 28, b.scaleW);
        w16(a + 30, b.scaleH);
        w32(a + 32, static_cast<std::uint32_t>(b.yorig));
    }
    void runList(std::initializer_list<GBIInstruction> commands) {
        std::uint32_t at = put(0x1000, commands);
        put(at, {op(0xB8, 0, 0)});
        run(0x1000);
        EXPECT_EQ(state->walk.lastFault, Vosk::DisplayListFault::None);
    }
};
} // namespace

TEST_F(S2DEXTest, ObjectTextureLoadFollowsTheStatusWords) {
    putObjTexture(0x3000, 0x1033, 0x00200000, 0, 0x1FF, 0x800, 4, 0x1, 0x1);
    runList({op(0xC1, 0x17, 0x3000)});
    ASSERT_EQ(sink.loads.size(), 1u);
    const LoadOperation& load = sink.loads[0];
    EXPECT_EQ(load.type, LoadOperation::Block);
    EXPECT_EQ(load.tileIndex, 7);
    EXPECT_EQ(load.lrs, 0x7FC);
    EXPECT_EQ(load.lrt, 0x800);
    EXPECT_EQ(load.tile.format, 0);
    EXPECT_EQ(load.tile.size, 2);
    EXPECT_EQ(load.tile.line, 0);
    EXPECT_EQ(load.tile.tmem, 0);
    EXPECT_EQ(load.image.width, 0x200);
    EXPECT_EQ(load.image.address, 0x200000u);
    EXPECT_EQ(rsp().objStatus[1], 1u);

    // Already loaded: the status matches, nothing is issued.
    runList({op(0xC2, 0x17, 0x3000)});
    EXPECT_EQ(sink.loads.size(), 1u);
    // After a status change it loads again.
    rsp().objStatus[1] = 0;
    runList({op(0xC3, 0x17, 0x3000)});
    EXPECT_EQ(sink.loads.size(), 2u);

    // Low byte 0xFF copies nothing: the record left in the buffer is used (status now set).
    runList({op(0xC4, 0xFF, 0x3800)});
    EXPECT_EQ(sink.loads.size(), 2u);

    // A TLUT record and a tile record; a status id beyond the four words loads untracked.
    putObjTexture(0x3100, 0x30, 0x00210000, 0x100, 0xFF, 0, 64, 0x2, 0x2);
    putObjTexture(0x3200, 0x00FF0034, 0x00220000, 0x10, 0x1F, 0x1008, 200, 0x4, 0x4);
    runList({op(0xC1, 0x17, 0x3100), op(0xC1, 0x17, 0x3200), op(0xC1, 0x17, 0x3200)});
    ASSERT_EQ(sink.loads.size(), 5u);
    EXPECT_EQ(sink.loads[2].type, LoadOperation::TLUT);
    EXPECT_EQ(sink.loads[2].lrs, 0x3FC);
    EXPECT_EQ(sink.loads[3].type, LoadOperation::Tile);
    EXPECT_EQ(sink.loads[3].lrs, ((0x1F << 2) & 0xFFC) | 1);
    EXPECT_EQ(sink.loads[3].lrt, 0x008);
    // Mask byte 0xFF (-1) AND (size + 1) = 0x20, shifted into the TMEM address.
    EXPECT_EQ(sink.loads[3].tile.tmem, ((0x20 << 7) | 0x10) & 0x1FF);
    EXPECT_EQ(rsp().objStatus, (std::array<std::uint32_t, 4>{0, 1, 0, 0}));

    // An unknown load type sets image and tile but loads nothing.
    putObjTexture(0x3300, 0x3F, 0x00230000, 0, 0xF, 0, 12, 8, 8);
    runList({op(0xC1, 0x17, 0x3300)});
    EXPECT_EQ(sink.loads.size(), 5u);
    EXPECT_EQ(rdp().textureImage.address, 0x230000u);
}

TEST_F(S2DEXTest, CopiedBackgroundDrawsStrips) {
    BG b;
    putBackground(0x3000, b);
    state->config.enhancementConfig.s2dexFramebufferFastPath = false;
    runList({op(0x02, 0, 0x3000)});
    EXPECT_EQ(sink.texRects.size(), 60u);
    EXPECT_EQ(sink.loads.size(), 60u);
    EXPECT_EQ(rdp().tiles[0].line, 1280 >> 4);
    EXPECT_EQ(sink.texRects[1].uly, 16);
    EXPECT_EQ(sink.texRects[1].lry, 28);
    EXPECT_EQ(sink.texRects[0].dsdx, 0x1000);
    EXPECT_EQ(sink.events.back(), "end");

    sink = RecordingSink();
    b.format = 2;
    b.size = 1;
    putBackground(0x3000, b);
    runList({op(0x02, 0, 0x3000)});
    EXPECT_EQ(sink.texRects.size(), 120u);
    EXPECT_EQ(rdp().tiles[7].line, 1280 >> 3); // 8-bit: the line the console programs (part of the texture hash)

    // Rows per load of 0 draws nothing (and divides by nothing).
    sink = RecordingSink();
    b.scaleH = 0;
    putBackground(0x3000, b);
    runList({op(0x02, 0, 0x3000)});
    EXPECT_TRUE(sink.texRects.empty());
}

TEST_F(S2DEXTest, CopiedBackgroundFastPathIsOneRectangleInAHashRegion) {
    BG b;
    b.frameX = 40;
    putBackground(0x3000, b);
    services.replacements = true;
    runList({op(0x02, 0, 0x3000)});
    ASSERT_EQ(sink.texRects.size(), 1u);
    EXPECT_EQ(sink.texRects[0].ulx, 40);
    EXPECT_EQ(sink.texRects[0].lrx, 40 + 1280 - 4);
    ASSERT_EQ(services.replacementQueries.size(), 1u);
    EXPECT_NE(services.replacementQueries[0], 0u);
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"begin " + std::to_string(services.replacementQueries[0]), "pair 3", "flush", "end"}));
    EXPECT_EQ(rdp().tileHashes[0], 0u);
}

TEST_F(S2DEXTest, ScaledBackgroundClipsToTheScissor) {
    BG b;
    b.scaleW = 1024;
    b.scaleH = 1024;
    b.frameX = 2000; // entirely right of the scissor
    putBackground(0x3000, b);
    rdp().setScissor(0, 0, 0, 1280, 960);
    runList({op(0x01, 0, 0x3000)});
    EXPECT_TRUE(sink.texRects.empty());
    EXPECT_TRUE(sink.events.empty());

    b.frameX = 0;
    putBackground(0x3000, b);
    state->config.enhancementConfig.s2dexFramebufferFastPath = false;
    runList({op(0x01, 0, 0x3000)});
    ASSERT_FALSE(sink.texRects.empty());
    EXPECT_EQ(sink.texRects.front().uly, 0);
    EXPECT_EQ(sink.texRects.back().lry, 956); // the frame less its excess over the scaled image
    EXPECT_EQ(sink.texRects.front().dsdx, 1024);
    for (std::size_t i = 1; i < sink.texRects.size(); i++) {
        EXPECT_EQ(sink.texRects[i].uly, sink.texRects[i - 1].lry); // strips tile the frame
    }

    // Flipped: the first texel column is negative.
    sink = RecordingSink();
    b.flip = 1;
    b.frameW = 1200;
    putBackground(0x3000, b);
    runList({op(0x01, 0, 0x3000)});
    ASSERT_FALSE(sink.texRects.empty());
    EXPECT_LT(sink.texRects.front().s, 0);
}

TEST_F(S2DEXTest, TextureRectangleNeedsItsHalfWordAndResetsDiffer) {
    runList({rdp::texRect(0, 0, 16, 16, 0), rdp::fillColor(1), op(0xB3, 0, 0)});
    EXPECT_TRUE(sink.texRects.empty());
    runList({rdp::texRect(0, 0, 16, 16, 0), op(0xB4, 0, 0), op(0xB3, 0, 0x04000400)});
    EXPECT_EQ(sink.texRects.size(), 1u);
    rsp().objStatus[2] = 5;
    rsp().setObjRenderMode(8);
    select(GBIFamily::S2DEX);
    EXPECT_EQ(rsp().objRenderMode, 0u);
    EXPECT_EQ(rsp().objStatus[2], 5u); // S2DEX keeps its status words across tasks
    select(GBIFamily::S2DEX2);
    EXPECT_EQ(rsp().objStatus[2], 0u);
    // S2DEX2's rectangle pairs with 0xE1, and its object commands sit at 0x05-0x08.
    putObjTexture(0x3000, 0x1034, 0x00200000, 0, 0x3F, 0x10, 0, 1, 1);
    std::uint32_t at = put(0x1000, {rdp::texRect(0, 0, 16, 16, 0), f3dex2::rdpHalf1(0), cmd::op(0xF1, 0, 0x04000400),
                                    op(0x05, 0x17, 0x3000), f3dex2::endDl()});
    (void)at;
    run(0x1000);
    EXPECT_EQ(sink.texRects.size(), 2u);
    EXPECT_EQ(sink.loads.back().type, LoadOperation::Tile);
}
