// The SVG element: intrinsic size from the file, rasterised texture, missing files.
#include "rml_test_support.h"

#include "rml/ElementSVG.h"

#include <fstream>

using namespace rmltest;

namespace {

class RmlSvg : public RmlTest {
protected:
	// The base fixture must run first, since it initialises the library on which the SVG support
	// is then set up.
	void SetUp() override {
		RmlTest::SetUp();
		Rml::SVG::Initialise();
		path = ::testing::TempDir() + "rml_svg_test.svg";
		// The stream is a temporary and closes at the end of the statement, so the file is
		// complete before a test loads it.
		std::ofstream(path) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">
			<rect x="0" y="0" width="10" height="10" fill="#ff0000"/><rect x="10" y="0" width="10" height="10" fill="#0000ff" fill-opacity="0.5"/></svg>)";
	}
	std::string path;
};

TEST_F(RmlSvg, RasterisesAtTheElementSizeInStraightAlpha) {
	Load("", "<svg id=\"a\" src=\"" + path + "\"/><svg id=\"b\" src=\"" + path +
	             "\" width=\"40\" height=\"20\"/><svg id=\"c\" src=\"missing.svg\"/>");
	EXPECT_FLOAT_EQ(Get("a")->GetBox().GetSize().x, 20.f);
	EXPECT_FLOAT_EQ(Get("a")->GetBox().GetSize().y, 10.f);
	EXPECT_FLOAT_EQ(Get("b")->GetBox().GetSize().x, 40.f);
	render.draws.clear();
	context->Render();
	ASSERT_EQ(render.draws.size(), 2u) << "the missing file draws nothing";
	// Draws follow document order, so index 1 is b, the 20x10 file drawn at twice its size.
	const auto& tex = render.textures.at(render.draws[1].texture);
	ASSERT_EQ(tex.size, Rml::Vector2i(40, 20));
	// Red fills columns 0 to 19 and blue 20 to 39, so columns 5 and 30 of row 5 lie well inside
	// each half.
	const Rml::byte* left = &tex.pixels[(5 * 40 + 5) * 4];
	const Rml::byte* right = &tex.pixels[(5 * 40 + 30) * 4];
	EXPECT_EQ(std::vector<int>(left, left + 4), (std::vector<int>{255, 0, 0, 255}));
	EXPECT_EQ(right[2], 255) << "half-transparent blue keeps its full colour (un-premultiplied)";
	// Half of 255 is 127.5, so either rounding is accepted.
	EXPECT_NEAR(right[3], 128, 1);
	EXPECT_FALSE(system.messages.empty());
}

} // namespace
