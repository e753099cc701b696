// The debugger's draw-call and VI texts for tables of draw calls and register values.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "headless_imgui.h"
#include "vosk/tools/draw_call_text.h"

namespace {

using Vosk::DetailLine;
using Vosk::DetailLines;

// Compares the complete text, and the name only when one is given. An empty name matches a line
// with any name, so this can't be used to require that a line has none.
bool hasText(const DetailLines& lines, const std::string& text, const std::string& name = {}) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const DetailLine& l) { return l.text == text && (name.empty() || l.name == name); });
}

TEST(DrawCallText, NameTables) {
    // The function pointer lets the three lookups with the same signature share one table.
    struct Case {
        std::string (*function)(std::uint32_t);
        std::uint32_t value;
        const char* expected;
    };
    const Case cases[] = {
        {Vosk::imageFormatName, 0, "G_IM_FMT_RGBA"},     {Vosk::imageFormatName, 1, "Unknown (1)"},
        {Vosk::imageFormatName, 2, "G_IM_FMT_CI"},       {Vosk::imageFormatName, 4, "G_IM_FMT_I"},
        {Vosk::imageFormatName, 7, "Unknown (7)"},       {Vosk::pixelSizeName, 0, "G_IM_SIZ_4b"},
        {Vosk::pixelSizeName, 3, "G_IM_SIZ_32b"},        {Vosk::pixelSizeName, 4, "Unknown (4)"},
        {Vosk::textureAddressingName, 1, "G_TX_MIRROR"}, {Vosk::textureAddressingName, 3, "G_TX_MIRROR | G_TX_CLAMP"},
        {Vosk::textureAddressingName, 9, "Unknown (9)"},
    };
    // The value 9 for the addressing mode has its lowest bit set but must not read as G_TX_MIRROR:
    // values above 3 are reported as unknown and not masked down.
    for (const Case& c : cases) {
        EXPECT_EQ(c.function(c.value), c.expected) << c.value;
    }
    // The argument is a bit number, not a mask. Bit 3 is a gap between named bits, which is why
    // the list of changed attributes can contain "Unknown" in the middle.
    EXPECT_EQ(Vosk::drawAttributeName(0), "Zero");
    EXPECT_EQ(Vosk::drawAttributeName(11), "GeometryMode");
    EXPECT_EQ(Vosk::drawAttributeName(26), "Extended");
    EXPECT_EQ(Vosk::drawAttributeName(3), "Unknown");
}

TEST(DrawCallText, ChangedAttributeBits) {
    // An empty mask gives no lines at all, not even the heading.
    EXPECT_TRUE(Vosk::changedAttributeLines(0).empty());
    // Bits 0, 3, 9, 26, 27 and the never-shown 28 and 31.
    const DetailLines lines = Vosk::changedAttributeLines(0x9C000209u);
    // Lines follow in rising bit order, one level below the heading. Bits 3 and 27 have no name
    // but are still listed, each as its own "Unknown", while 28 and 31 leave no line.
    const DetailLines expected = {{0, "Draw Attributes Changed", ""},
                                  {1, "Zero", ""},
                                  {1, "Unknown", ""},
                                  {1, "OtherMode", ""},
                                  {1, "Extended", ""},
                                  {1, "Unknown", ""}};
    EXPECT_EQ(lines, expected);
    // The mask is not zero, so the heading appears although none of its bits is listed.
    EXPECT_TRUE(Vosk::changedAttributeLines(0xF0000000u).size() == 1u); // only the heading
}

TEST(DrawCallText, RectangleSteps) {
    Vosk::DrawCall call;
    call.rect = Vosk::FixedPointRect::fromCorners(40, 8, 1282, 962);
    call.rectDsDx = static_cast<std::uint16_t>(-1024);
    call.rectDtDy = 512;
    const DetailLines lines = Vosk::rectangleLines(call);
    // Stops the test when the count is wrong, because the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 3u);
    // The corners are in quarter pixels: 1282 / 4 = 320.50 and 962 / 4 = 240.50. The line shows
    // both forms.
    EXPECT_EQ(lines[0].text, "Rect: 40 8 1282 962 (10.00 2.00 320.50 240.50)");
    // The field stores -1024 as the 16-bit value 0xFC00. It is sign-extended and printed as an
    // unsigned 32-bit number, 2^32 - 1024 = 4294966272, and then divided by 1024 to give -1.0.
    // Without the sign extension it would read as 63.0.
    EXPECT_EQ(lines[1].text, "Dsdx: 4294966272 (-1.000000)");
    EXPECT_EQ(lines[2].text, "Dtdy: 512 (0.500000)");
}

TEST(DrawCallText, OtherModesAndGeometry) {
    // L: threshold compare, Z source prim, compare and update, CVG_DST_FULL, decal, force blend.
    const DetailLines low = Vosk::otherModeLowLines(0x1u | 0x4u | 0x10u | 0x20u | (2u << 8) | (3u << 10) | (1u << 14));
    EXPECT_TRUE(hasText(low, "Alpha compare: G_AC_THRESHOLD"));
    EXPECT_TRUE(hasText(low, "Coverage destination: CVG_DST_FULL"));
    EXPECT_TRUE(hasText(low, "Z source: G_ZS_PRIM"));
    EXPECT_TRUE(hasText(low, "Z compare: 1"));
    EXPECT_TRUE(hasText(low, "Z mode: ZMODE_DEC"));
    EXPECT_TRUE(hasText(low, "Force blender: 1"));
    // The alpha compare field is the lowest two bits; 2 is the value without a name, since
    // threshold is 1.
    EXPECT_TRUE(hasText(Vosk::otherModeLowLines(2), "Alpha compare: UNKNOWN"));

    // H: copy mode, bilinear, TLUT IA16, key, perspective.
    const DetailLines high = Vosk::otherModeHighLines((2u << 20) | (2u << 12) | (3u << 14) | (1u << 8) | (1u << 19));
    EXPECT_TRUE(hasText(high, "Cycle type:", "G_CYC_COPY"));
    EXPECT_TRUE(hasText(high, "Texture filtering:", "G_TF_BILERP"));
    EXPECT_TRUE(hasText(high, "Texture LUT:", "G_TT_IA16"));
    EXPECT_TRUE(hasText(high, "Combiner key: G_CK_KEY"));
    // This bit was left clear in the word above, so the line must show the name that belongs to
    // zero.
    EXPECT_TRUE(hasText(high, "Texture LOD: G_TL_TILE"));
    EXPECT_TRUE(hasText(high, "Texture perspective: G_TP_PERSP"));
    // The filter field starts at bit 12, and 1 is a gap: bilinear is 2.
    EXPECT_TRUE(hasText(Vosk::otherModeHighLines(1u << 12), "Texture filtering:", "Unknown"));

    Vosk::DrawCall call;
    call.geometryMode = (1u << 17) | (1u << 16) | 0x3000u | 0x200u | 0x4u;
    // The call carries the masks for the cull and smooth bits, so a test must set them along with
    // geometryMode. Lighting, fog and shading are given here without a mask.
    call.cullBothMask = 0x3000u;
    call.shadingSmoothMask = 0x200u;
    const DetailLines geometry = Vosk::geometryModeLines(call);
    EXPECT_TRUE(hasText(geometry, "Lighting: 1"));
    EXPECT_TRUE(hasText(geometry, "Fog: 1"));
    // The cull bits are printed in place and not shifted down: 0x3000 is 12288.
    EXPECT_TRUE(hasText(geometry, "Cull flags: 12288"));
    EXPECT_TRUE(hasText(geometry, "Shading: 1"));
    EXPECT_TRUE(hasText(geometry, "Shading smooth: 1"));
}

TEST(DrawCallText, TilesLoadsAndColours) {
    Vosk::DrawCallTile tile;
    tile.tile.format = 2;
    tile.tile.size = 1;
    tile.tile.cms = 2;
    tile.tile.uls = 6;
    tile.width = 32;
    tile.texCoordBounds = Vosk::FixedPointRect::fromCorners(0, 0, 31, 15);
    DetailLines lines = Vosk::drawCallTileLines(tile);
    EXPECT_TRUE(hasText(lines, "Color format:", "G_IM_FMT_CI"));
    EXPECT_TRUE(hasText(lines, "Pixel size:", "G_IM_SIZ_8b"));
    EXPECT_TRUE(hasText(lines, "Addressing S", "G_TX_CLAMP"));
    // Tile corners are in quarter texels, so 6 is shown as 1.50.
    EXPECT_TRUE(hasText(lines, "Upper left S 6 (1.50)"));
    EXPECT_TRUE(hasText(lines, "Max Texcoord: 31 15"));
    // Largest S below smallest S: no texture-coordinate lines.
    tile.texCoordBounds = Vosk::FixedPointRect::fromCorners(10, 0, 5, 15);
    lines = Vosk::drawCallTileLines(tile);
    EXPECT_FALSE(hasText(lines, "Min Texcoord: 10 0"));

    Vosk::LoadOperation block;
    block.type = Vosk::LoadOperation::Block;
    block.image.address = 0x80123450;
    // A block load uses this field for DXT, so it is printed as the plain number. Read as a
    // coordinate it would become 2048 / 4 = 512.00, which must not appear.
    block.lrt = 2048;
    lines = Vosk::loadOperationLines(block);
    EXPECT_TRUE(hasText(lines, "Address: 0x80123450"));
    EXPECT_TRUE(hasText(lines, "Type:", "Block"));
    EXPECT_TRUE(hasText(lines, "DXT 2048"));
    EXPECT_FALSE(hasText(lines, "Lower right T 2048 (512.00)"));
    // A type without a name must not be shown with the lines of a known one, here the tile number.
    block.type = 7;
    lines = Vosk::loadOperationLines(block);
    EXPECT_FALSE(hasText(lines, "Tile #0"));

    Vosk::DrawCall call;
    call.fillColor = 0xF801F801u; // 16-bit red with alpha, twice
    lines = Vosk::colorLines(call, false);
    // 0xF801 has five red bits set, no green or blue, and the single alpha bit set, which gives 1,
    // 0, 0, 1.
    EXPECT_TRUE(hasText(lines, "Fill color: 1.000000 0.000000 0.000000 1.000000"));
    call.fillColor = 0x00FF0080u;
    lines = Vosk::colorLines(call, true);
    // With the flag true the word is read as four bytes, each divided by 255: 0x80 is 128 / 255 =
    // 0.501961.
    EXPECT_TRUE(hasText(lines, "Fill color: 0.000000 1.000000 0.000000 0.501961"));

    Vosk::MatrixGroup group;
    group.id = 0x1234;
    // Only the id is set, so the rest of the line shows the defaults of MatrixGroup. The window
    // test contains the same list, and a changed default has to be updated in both.
    EXPECT_EQ(Vosk::transformGroupText(group),
              "0x00001234 (POS 1 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 2 TC 0 TILE 0 LOOKAT 2 ORDER 2 ASPECT 1 EDIT 0)");
}

TEST(ViText, ScalesOffsetsAndZeroScale) {
    Vosk::VI vi;
    // The word is 0x3116: the lowest two bits are 2 for the 16-bit type, bits 8-9 are 1 for the
    // anti-aliasing mode, and bits 12-15 are 3 for the pixel advance.
    vi.status = 0x3016u | (1u << 8); // 16-bit, pixel advance 3
    // The upper half is the offset and the lower half the scale step: 512 / 1024 = 0.5 and 1024 /
    // 1024 = 1.0.
    vi.xScale = (512u << 16) | 1024u;
    vi.yScale = 0;
    vi.hStart = (108u << 16) | 748u;
    // Four fields in one word, from bit 20, 16, 8 and 0. The checks read the first and the last of
    // them, 62 and 57.
    vi.timing = (62u << 20) | (5u << 16) | (34u << 8) | 57u;
    const DetailLines lines = Vosk::viLines(vi);
    EXPECT_TRUE(hasText(lines, "Type:", "16_BIT"));
    EXPECT_TRUE(hasText(lines, "Anti-Aliasing Mode:", "RESAMP_FETCH_IF_NEEDED"));
    EXPECT_TRUE(hasText(lines, "Pixel Advance: 3"));
    EXPECT_TRUE(hasText(lines, "H Start: 108"));
    EXPECT_TRUE(hasText(lines, "H End: 748"));
    EXPECT_TRUE(hasText(lines, "Color Start: 62"));
    EXPECT_TRUE(hasText(lines, "H Sync Width: 57"));
    EXPECT_TRUE(hasText(lines, "X Scale: 1.000000"));
    EXPECT_TRUE(hasText(lines, "X Offset: 0.500000"));
    // The scale divides by the register's step, so a step of zero gives infinity. It is passed on
    // as such, both in the text and by viVerticalScale.
    EXPECT_TRUE(hasText(lines, "Y Scale: inf"));
    EXPECT_TRUE(std::isinf(Vosk::viVerticalScale(vi)));
}

TEST(DrawCallText, LinesLayOutInAFrame) {
    HeadlessImGui ui;
    Vosk::VI vi;
    // A new window is laid out in its first frame and drawn from its second.
    for (int frame = 0; frame < 2; frame++) {
        ui.begin();
        ImGui::Begin("Game editor");
        // Taken before any line is drawn. The lines have different levels, so an indent that is
        // not undone would push everything after it to the right.
        const float left = ImGui::GetCursorPosX();
        Vosk::drawDetailLines(Vosk::viLines(vi));
        Vosk::drawDetailLines(Vosk::changedAttributeLines(0x7u));
        EXPECT_FLOAT_EQ(ImGui::GetCursorPosX(), left); // every indent undone
        ImGui::End();
        ui.end();
    }
    const ImDrawData* data = ImGui::GetDrawData();
    // The draw data is null until a frame has been rendered, and the next line dereferences it.
    ASSERT_NE(data, nullptr);
    EXPECT_GT(data->TotalVtxCount, 0);
}

} // namespace
