// The generated glyph font of the binding texts, rendered with FreeType as the layout library
// renders it: every character a binding text uses has a glyph, no two keys, buttons or stick
// halves look alike, and a stick half's arrow points the way SDL's axis moves (x right, y down).
#include "zephroinput/game_inputs.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <string>
#include <vector>

namespace {

using zephroinput::InputBinding;
using zephroinput::InputType;

constexpr int kPixels = 100;

// The code points of a UTF-8 text.
std::vector<char32_t> code_points(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; k++)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += std::size_t(length);
    }
    return out;
}

struct Bitmap {
    int width = 0, height = 0, left = 0, top = 0;
    std::vector<unsigned char> pixels;
    bool operator==(const Bitmap&) const = default;
};

class PromptFont : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, ZEPHRO_ASSETS_DIR "/promptfont/promptfont.ttf", 0, &face), 0);
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, kPixels), 0);
    }
    void TearDown() override {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    Bitmap render(char32_t cp) {
        Bitmap b;
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0)
            return b;
        const FT_Bitmap& bm = face->glyph->bitmap;
        b.width = int(bm.width);
        b.height = int(bm.rows);
        b.left = face->glyph->bitmap_left;
        b.top = face->glyph->bitmap_top;
        for (unsigned y = 0; y < bm.rows; y++)
            for (unsigned x = 0; x < bm.width; x++)
                b.pixels.push_back(bm.buffer[y * unsigned(bm.pitch) + x]);
        return b;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// Every binding text the input layer writes, with what it is for.
std::map<std::string, std::string> binding_texts() {
    std::map<std::string, std::string> texts;
    for (int scancode = 0; scancode < 300; scancode++) {
        const std::string text = InputBinding{uint32_t(InputType::Keyboard), scancode}.to_string();
        if (text != "UNKNOWN")
            texts["key " + std::to_string(scancode)] = text;
    }
    for (int button = 0; button <= 20; button++)
        texts["button " + std::to_string(button)] = InputBinding{uint32_t(InputType::ControllerButton), button}.to_string();
    for (int axis = -6; axis <= 6; axis++)
        if (axis != 0)
            texts["axis " + std::to_string(axis)] = InputBinding{uint32_t(InputType::ControllerAxis), axis}.to_string();
    return texts;
}

TEST_F(PromptFont, EveryBindingTextHasItsOwnGlyph) {
    std::map<char32_t, std::string> used; // character -> the first input that shows it
    for (const auto& [what, text] : binding_texts())
        for (char32_t cp : code_points(text)) // also the plain letters of "F13" and "L" + shift
            used.emplace(cp, what);
    std::map<std::string, std::string> looks; // rendered bitmap -> the input it showed
    for (const auto& [cp, what] : used) {
        const Bitmap b = render(cp);
        ASSERT_FALSE(b.pixels.empty()) << what << ": no glyph for U+" << std::hex << uint32_t(cp);
        const std::string look = std::string(b.pixels.begin(), b.pixels.end()) + "/" + std::to_string(b.width);
        const auto [it, added] = looks.emplace(look, what);
        EXPECT_TRUE(added) << what << " looks like " << it->second;
    }
    EXPECT_GT(used.size(), 90u);
}

// A stick half's arrow lies towards the way it points, its letter the other way: ink inside the
// cap's ring reaches far on the arrow's side only.
TEST_F(PromptFont, StickArrowsPointTheWayTheAxisMoves) {
    const struct {
        int axis;
        int dx, dy; // on screen: x right, y down
    } cases[] = {{+1, 1, 0}, {-1, -1, 0}, {+2, 0, 1}, {-2, 0, -1}, {+3, 1, 0}, {-3, -1, 0}, {+4, 0, 1}, {-4, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("axis " + std::to_string(c.axis));
        const std::vector<char32_t> cps = code_points(InputBinding{uint32_t(InputType::ControllerAxis), c.axis}.to_string());
        ASSERT_EQ(cps.size(), 1u);
        const Bitmap b = render(cps[0]);
        ASSERT_FALSE(b.pixels.empty());
        // The cap's centre in the bitmap: (500, 470) of 1000 units, y up from the baseline.
        const float cx = 0.5f * kPixels - float(b.left), cy = float(b.top) - 0.47f * kPixels;
        float reach_forward = 0, reach_back = 0;
        for (int y = 0; y < b.height; y++)
            for (int x = 0; x < b.width; x++) {
                const float fx = float(x) + 0.5f - cx, fy = float(y) + 0.5f - cy;
                if (b.pixels[std::size_t(y * b.width + x)] < 128 || fx * fx + fy * fy > 0.33f * 0.33f * kPixels * kPixels)
                    continue; // background, or the ring
                const float along = fx * float(c.dx) + fy * float(c.dy);
                reach_forward = std::max(reach_forward, along);
                reach_back = std::max(reach_back, -along);
            }
        EXPECT_GT(reach_forward, 0.23f * kPixels) << "the arrow's tip";
        EXPECT_LT(reach_back, 0.23f * kPixels) << "nothing as far on the other side";
    }
}

} // namespace
