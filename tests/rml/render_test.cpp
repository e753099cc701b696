// Painting through the legacy render interface: geometry, colours, opacity, clipping, transforms,
// text and images, checked on draws and on a small CPU rasteriser of the recorded draws.
#include "rml_test_support.h"

#include "platform/process.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace rmltest;

namespace {

// Rasterises recorded draws into an RGBA float image with straight-alpha "over" blending.
struct Image {
	int w, h;
	std::vector<float> px; // RGBA 0..1
	// Starts as transparent black, all four channels zero, so a pixel no draw reaches reads as
	// 0,0,0,0. The tests rely on that for "outside" and "clipped away".
	Image(int w_, int h_) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4, 0.f) {}
	const float* At(int x, int y) const { return &px[(std::size_t(y) * w + x) * 4]; }
	// Paints one recorded draw on top of what is already there, so the result depends on calling
	// it in recorded order. The render interface is needed only to look up the draw's texture by
	// handle.
	void Draw(const RecordingRenderInterface::Draw& d, const RecordingRenderInterface& ri) {
		const RecordingRenderInterface::Texture* tex = nullptr;
		// Handle 0 means untextured, and the vertex colours are used alone. A handle that is not
		// in the map paints nothing at all, rather than falling back to plain colours.
		if (d.texture) {
			auto it = ri.textures.find(d.texture);
			if (it == ri.textures.end())
				return;
			tex = &it->second;
		}
		// Three indices make one triangle; one or two left over at the end are ignored.
		for (std::size_t t = 0; t + 2 < d.indices.size(); t += 3) {
			Rml::Vertex v[3];
			for (int k = 0; k < 3; ++k) {
				v[k] = d.vertices[d.indices[t + k]];
				// The translation comes first and the transform works on the moved point. Swapping
				// them would turn the offset along with the shape.
				v[k].position += d.translation;
				if (d.has_transform)
					v[k].position = d.transform.Transform(v[k].position);
			}
			// Twice the signed area of the triangle. Its sign depends on the winding, and dividing
			// by it below cancels that sign, so both windings are painted.
			float area = (v[1].position.x - v[0].position.x) * (v[2].position.y - v[0].position.y) -
			             (v[2].position.x - v[0].position.x) * (v[1].position.y - v[0].position.y);
			// A triangle without area covers no pixel and would cause a division by zero in the
			// weights.
			if (std::fabs(area) < 1e-6f)
				continue;
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x) {
					// The scissor is x, y, width, height in pixels, with the far edges left out:
					// {10, 10, 20, 20} keeps x and y from 10 to 29.
					if (d.scissor_enabled && (x < d.scissor[0] || y < d.scissor[1] || x >= d.scissor[0] + d.scissor[2] ||
					                          y >= d.scissor[1] + d.scissor[3]))
						continue;
					// Coverage is tested at the pixel's centre, so there is no antialiasing here:
					// a pixel is either in the triangle or not.
					float px_ = x + 0.5f, py = y + 0.5f;
					float b[3];
					for (int k = 0; k < 3; ++k) {
						const Rml::Vector2f& a = v[(k + 1) % 3].position;
						const Rml::Vector2f& c = v[(k + 2) % 3].position;
						// Barycentric weight of corner k, taken from the edge between the other
						// two corners. It is 1 at corner k and 0 on that edge, and the three
						// weights add up to 1.
						b[k] = ((c.x - a.x) * (py - a.y) - (px_ - a.x) * (c.y - a.y)) / area;
					}
					// One negative weight puts the centre outside. Zero counts as inside, so a
					// centre exactly on an edge shared by two triangles is painted by both.
					if (b[0] < 0 || b[1] < 0 || b[2] < 0)
						continue;
					float col[4] = {};
					for (int k = 0; k < 3; ++k) {
						col[0] += b[k] * v[k].colour.red / 255.f;
						col[1] += b[k] * v[k].colour.green / 255.f;
						col[2] += b[k] * v[k].colour.blue / 255.f;
						col[3] += b[k] * v[k].colour.alpha / 255.f;
					}
					if (tex) {
						float u = 0, vv = 0;
						for (int k = 0; k < 3; ++k) {
							u += b[k] * v[k].tex_coord.x;
							vv += b[k] * v[k].tex_coord.y;
						}
						// Picks the nearest texel without filtering; the clamp keeps coordinates
						// of 1 or more, or below 0, within the texture. With a 2 texel wide image
						// on 8 pixels, x = 5 gives u = 5.5 / 8 = 0.6875, times 2 = 1.375, so texel
						// 1.
						int tx = std::clamp(int(u * tex->size.x), 0, tex->size.x - 1);
						int ty = std::clamp(int(vv * tex->size.y), 0, tex->size.y - 1);
						const Rml::byte* tp = &tex->pixels[(std::size_t(ty) * tex->size.x + tx) * 4];
						// The texel scales the vertex colour channel by channel, alpha included,
						// so a white vertex shows the texture unchanged.
						for (int c = 0; c < 4; ++c)
							col[c] *= tp[c] / 255.f;
					}
					float* dst = &px[(std::size_t(y) * w + x) * 4];
					// The incoming colour is straight and gets multiplied by its alpha here, so
					// what px holds is premultiplied. Half-transparent white over nothing is
					// stored as 0.5, 0.5, 0.5, 0.5.
					float a = col[3];
					for (int c = 0; c < 3; ++c)
						dst[c] = col[c] * a + dst[c] * (1 - a);
					dst[3] = a + dst[3] * (1 - a);
				}
		}
	}
};

class RmlRender : public RmlTest {
protected:
	// Runs a whole frame and returns its picture. Old draws are cleared first, so afterwards
	// render.draws holds just this frame and tests can count and index it.
	Image Render(int w, int h) {
		render.draws.clear();
		context->Update();
		context->Render();
		Image img(w, h);
		// Recorded order is painting order: later draws blend over earlier ones.
		for (const auto& d : render.draws)
			img.Draw(d, render);
		return img;
	}
	// Expected values are premultiplied, as Image stores them. The tolerance of 0.02 is about 5
	// steps of 255, enough to absorb 8-bit rounding of colours.
	static void ExpectPixel(const Image& img, int x, int y, float r, float g, float b, float a, const char* what) {
		const float* p = img.At(x, y);
		EXPECT_NEAR(p[0], r, 0.02f) << what << " red at " << x << "," << y;
		EXPECT_NEAR(p[1], g, 0.02f) << what << " green at " << x << "," << y;
		EXPECT_NEAR(p[2], b, 0.02f) << what << " blue at " << x << "," << y;
		EXPECT_NEAR(p[3], a, 0.02f) << what << " alpha at " << x << "," << y;
	}
};

// The border lies outside the given width and height, so #box covers x 10 to 58 and y 10 to 48,
// and y = 46 falls in the bottom border. #round is a circle of radius 20 around (90, 30): (71, 11)
// is about 26 from the centre, (72, 30) only 17.5.
TEST_F(RmlRender, BackgroundsBordersAndRoundedCorners) {
	Load(R"(div { display: block; }
		#box { position: absolute; left: 10px; top: 10px; width: 40px; height: 30px; background-color: #ff0000;
		       border: 4px #0000ff; }
		#round { position: absolute; left: 70px; top: 10px; width: 40px; height: 40px; background-color: #00ff00;
		         border-radius: 20px; })",
	     R"(<div id="box"/><div id="round"/>)", {128, 64});
	Image img = Render(128, 64);
	ExpectPixel(img, 30, 25, 1, 0, 0, 1, "background");
	ExpectPixel(img, 11, 25, 0, 0, 1, 1, "left border");
	ExpectPixel(img, 30, 11, 0, 0, 1, 1, "top border");
	ExpectPixel(img, 30, 46, 0, 0, 1, 1, "bottom border");
	ExpectPixel(img, 5, 5, 0, 0, 0, 0, "outside");
	ExpectPixel(img, 90, 30, 0, 1, 0, 1, "circle centre");
	ExpectPixel(img, 71, 11, 0, 0, 0, 0, "outside the rounded corner");
	ExpectPixel(img, 72, 30, 0, 1, 0, 1, "left edge of the circle");
}

TEST_F(RmlRender, OpacityMultipliesDownTheTree) {
	Load(R"(div { display: block; }
		#o { position: absolute; left: 0; top: 0; width: 20px; height: 20px; opacity: 0.5; }
		#c { width: 10px; height: 10px; background-color: #ffffff; opacity: 0.5; })",
	     R"(<div id="o"><div id="c"/></div>)", {32, 32});
	Image img = Render(32, 32);
	// 0.5 * 0.5 = 0.25 alpha, and white premultiplied by it gives 0.25 in every channel.
	ExpectPixel(img, 2, 5, 0.25f, 0.25f, 0.25f, 0.25f, "quarter alpha over transparent black");
	ASSERT_FALSE(render.draws.empty());
	// Opacity is already in the vertex colours when the draw arrives: 255 * 0.25 = 63.75, rounded
	// to 64.
	EXPECT_EQ(render.draws[0].vertices[0].colour.alpha, 64);
}

TEST_F(RmlRender, OverflowHiddenClipsWithScissor) {
	Load(R"(div { display: block; }
		#clip { position: absolute; left: 10px; top: 10px; width: 20px; height: 20px; overflow: hidden; }
		#big { width: 100px; height: 100px; background-color: #ffffff; })",
	     R"(<div id="clip"><div id="big"/></div>)", {64, 64});
	Image img = Render(64, 64);
	// Just #big has a background, so it is the single draw, and its scissor must be the box of
	// #clip.
	ASSERT_EQ(render.draws.size(), 1u);
	EXPECT_TRUE(render.draws[0].scissor_enabled);
	EXPECT_EQ(std::vector<int>(render.draws[0].scissor, render.draws[0].scissor + 4), (std::vector<int>{10, 10, 20, 20}));
	ExpectPixel(img, 15, 15, 1, 1, 1, 1, "inside the clip");
	ExpectPixel(img, 35, 15, 0, 0, 0, 0, "clipped away");
	EXPECT_FALSE(render.scissor_enabled) << "scissor is switched off after the tree";
}

TEST_F(RmlRender, TransformsTranslateByPercentAndRotate) {
	Load(R"(div { display: block; }
		#t { position: absolute; left: 10px; top: 40px; width: 20px; height: 20px; background-color: #ffffff;
		     transform: translate(0, -50%); }
		#r { position: absolute; left: 40px; top: 10px; width: 20px; height: 4px; background-color: #ff0000;
		     transform: rotate(90deg); })",
	     R"(<div id="t"/><div id="r"/>)", {64, 64});
	Image img = Render(64, 64);
	ASSERT_EQ(render.draws.size(), 2u);
	// #t comes first in the document and is drawn first. Half of its 20px height moves it from y
	// 40..60 to 30..50, so y = 32 is covered only after the move and y = 55 only before it.
	EXPECT_TRUE(render.draws[0].has_transform);
	ExpectPixel(img, 15, 32, 1, 1, 1, 1, "moved up by half its height");
	ExpectPixel(img, 15, 55, 0, 0, 0, 0, "old bottom now empty");
	// Rotating 20x4 around its centre (50, 12) gives a 4x20 bar.
	ExpectPixel(img, 50, 4, 1, 0, 0, 1, "rotated bar top");
	// This point lies in the unrotated box, x 40 to 60, but outside the turned bar, x 48 to 52.
	ExpectPixel(img, 42, 12, 0, 0, 0, 0, "rotated bar no longer wide");
	// Hit testing follows the transform.
	EXPECT_EQ(context->GetElementAtPoint({50, 4}), Get("r"));
	EXPECT_NE(context->GetElementAtPoint({15, 55}), Get("t"));
	// The transform must be reset after the tree, or it would carry over into whatever is drawn
	// next.
	EXPECT_FALSE(render.has_transform);
}

TEST_F(RmlRender, TextIsDrawnFromAGlyphAtlas) {
	Load("div { display: block; } #t { font-size: 20px; color: #ff8000; line-height: 24px; }", R"(<div id="t">Hi</div>)",
	     {64, 32});
	Image img = Render(64, 32);
	// Both glyphs share one atlas page and one colour, so they arrive as a single textured draw.
	ASSERT_EQ(render.draws.size(), 1u);
	const auto& d = render.draws[0];
	EXPECT_NE(d.texture, 0u);
	EXPECT_TRUE(render.textures.at(d.texture).renewable) << "an atlas page is made again as glyphs are added";
	EXPECT_EQ(d.vertices.size(), 8u) << "two glyph quads";
	EXPECT_EQ(d.vertices[0].colour, Rml::Colourb(255, 128, 0));
	// Somewhere in the first glyph's quad the text colour is fully covered ('H' has solid stems).
	float best = 0;
	// Takes the strongest alpha in the area instead of a fixed pixel, so the check does not depend
	// on the exact place of the glyph.
	for (int y = 0; y < 32; ++y)
		for (int x = 0; x < 20; ++x)
			best = std::max(best, img.At(x, y)[3]);
	EXPECT_GT(best, 0.95f);
}

// Glyphs made ready in a document not shown yet (for an element without text yet): the frame that then draws them makes no atlas
// page when every glyph it draws was prepared, and its pixels are those of an unprepared draw
// (the glyphs sit elsewhere in the page).
TEST_F(RmlRender, PreparedGlyphsMakeNoAtlasPageWhenDrawn) {
	struct Case {
		const char* prepared;
		bool page_made_when_drawn;
	};
	// The unprepared case has to stay first: it fills the reference image that the later cases are
	// compared with.
	const Case cases[] = {
		{nullptr, true},    // nothing prepared: the draw makes the page
		{"Hi", false},      // the very text
		{"zyxw Hi", false}, // other glyphs first: "Hi" lands elsewhere in the page
		{"H", true},        // one glyph missing: the page is made again when drawn
	};
	Image reference(64, 32);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.prepared ? c.prepared : "(nothing)");
		// Called by hand between the framework's own SetUp and TearDown, so the pairs stay
		// balanced: the framework's last TearDown ends the library started in the final round.
		TearDown(); // a fresh library: no glyph of an earlier case
		SetUp();
		context->SetDimensions({64, 32});
		// The document is loaded here but shown only further down, so that glyphs are prepared
		// while it is still hidden.
		document = context->LoadDocumentFromMemory(
			R"(<rml><head><style>div { display: block; } #t { font-size: 20px; color: #ff8000; line-height: 24px; }</style></head>)"
			R"(<body><div id="t"></div></body></rml>)",
			"test.rml");
		ASSERT_NE(document, nullptr);
		if (c.prepared) {
			Rml::PrepareGlyphs(Get("t"), c.prepared);
			EXPECT_EQ(render.textures.size(), 1u) << "the prepared glyphs' page";
		}
		Get("t")->SetInnerRML("Hi"); // the text comes after the glyphs were made ready
		document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
		// Taken right before the frame. If the number has moved on afterwards, the frame made a
		// new texture.
		const Rml::TextureHandle next = render.next_handle;
		Image img = Render(64, 32);
		ASSERT_EQ(render.draws.size(), 1u);
		EXPECT_EQ(render.next_handle != next, c.page_made_when_drawn);
		// Guards against a draw that still names a page released when the atlas was made again.
		EXPECT_EQ(render.textures.count(render.draws[0].texture), 1u) << "the draw samples a live page";
		if (!c.prepared)
			reference = img;
		else
			EXPECT_EQ(img.px, reference.px) << "the same pixels as an unprepared draw";
	}
	// Nothing to prepare for: no element, or one outside any document.
	Rml::PrepareGlyphs(nullptr, "Hi");
	// Held by a local pointer, so the element is gone at the end of the body, before TearDown.
	Rml::ElementPtr loose = document->CreateElement("div");
	Rml::PrepareGlyphs(loose.get(), "Hi");
}

TEST_F(RmlRender, ImagesLoadBySourceAndReleaseBySource) {
	Load("img { display: block; }", R"(<img id="i" src="checker:2x2" width="8" height="8"/>)", {16, 16});
	Image img = Render(16, 16);
	ASSERT_EQ(render.loaded_sources, (std::vector<std::string>{"checker:2x2"}));
	// The size comes from the attributes, not from the 2x2 source, so each texel covers 4x4
	// pixels: x = 1 reads the first column and x = 5 the second.
	EXPECT_FLOAT_EQ(Get("i")->GetBox().GetSize().x, 8.f);
	ExpectPixel(img, 1, 1, 0, 0, 0, 1, "checker black");
	ExpectPixel(img, 5, 1, 1, 1, 1, 1, "checker white");
	std::size_t released = render.released.size();
	// Releasing by source gives up one texture but leaves the element in place, so the next frame
	// has to load the source again.
	Rml::ReleaseTexture("checker:2x2");
	EXPECT_EQ(render.released.size(), released + 1);
	Render(16, 16);
	EXPECT_EQ(render.loaded_sources.size(), 2u) << "reloaded when drawn again";
}

// The two elements take different ways to the same result: a hidden box keeps its place in the
// layout, one with display none has no box. Neither may leave a draw behind.
TEST_F(RmlRender, HiddenAndDisplayNoneDrawNothing) {
	Load(R"(div { display: block; width: 10px; height: 10px; background-color: #fff; }
		#h { visibility: hidden; } #n { display: none; })",
	     R"(<div id="h"/><div id="n"/>)", {16, 32});
	Render(16, 32);
	EXPECT_TRUE(render.draws.empty());
}

// Writes a binary PAM (RGBA8) of the image, un-premultiplied for viewing.
bool WritePam(const Image& img, const std::string& path) {
	std::ofstream out(path, std::ios::binary);
	out << "P7\nWIDTH " << img.w << "\nHEIGHT " << img.h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
	for (int y = 0; y < img.h; ++y)
		for (int x = 0; x < img.w; ++x) {
			const float* p = img.At(x, y);
			for (int c = 0; c < 4; ++c) {
				// Divides the colour by its alpha, as PAM stores straight alpha: 0.25 at alpha
				// 0.25 becomes 1, written as 255. Alpha itself is written as it is, and alpha 0
				// skips the division.
				float v = c < 3 && p[3] > 0 ? p[c] / p[3] : p[c];
				out.put(char(std::lround(std::clamp(v, 0.f, 1.f) * 255)));
			}
		}
	// A stream that failed to open or to write stays in a failed state, so this one check covers
	// the earlier steps.
	return bool(out);
}

// Reads an RGBA PAM into straight-alpha bytes. The caller must pass w and h as 0, so that a header
// without a size, or a file that did not open, is refused.
bool ReadPam(const std::string& path, int& w, int& h, std::vector<unsigned char>& rgba) {
	std::ifstream in(path, std::ios::binary);
	std::string token;
	int depth = 0;
	// Words that are not handled, such as the magic number or MAXVAL and its value, are simply
	// read past, so the order of the header fields does not matter.
	while (in >> token && token != "ENDHDR") {
		if (token == "WIDTH")
			in >> w;
		else if (token == "HEIGHT")
			in >> h;
		else if (token == "DEPTH")
			in >> depth;
	}
	// Reading the last word leaves its newline in the stream. Without this step the pixels would
	// be shifted by one byte.
	in.get();
	// Checked before the buffer is sized, which limits it to 4096 * 4096 * 4 bytes.
	if (depth != 4 || w <= 0 || h <= 0 || w > 4096 || h > 4096)
		return false;
	rgba.resize(std::size_t(w) * h * 4);
	in.read(reinterpret_cast<char*>(rgba.data()), std::streamsize(rgba.size()));
	// A file with too few pixel bytes sets the fail state and gives false.
	return bool(in);
}

// The reference was rendered once, looked at, and kept (tests/rml/fixtures/paint_reference.png).
TEST_F(RmlRender, PaintingMatchesTheReviewedReferenceImage) {
	Load(
		R"(div { display: block; }
		#panel { position: absolute; left: 8px; top: 8px; width: 150px; height: 80px; background-color: #203040;
		         border: 3px #e0a020; border-radius: 12px; }
		#title { position: absolute; left: 14px; top: 10px; font-size: 18px; line-height: 22px; color: #ffffff; }
		#clip { position: absolute; left: 14px; top: 40px; width: 60px; height: 30px; overflow: hidden; background-color: #102030; }
		#wide { width: 120px; height: 12px; background-color: #40c040; border-radius: 6px; }
		#faded { position: absolute; left: 90px; top: 40px; width: 40px; height: 30px; background-color: #ff4040; opacity: 0.5; }
		#turned { position: absolute; left: 170px; top: 30px; width: 40px; height: 10px; background-color: #4080ff;
		          transform: rotate(45deg); })",
		R"(<div id="panel"><div id="title">Vareth</div><div id="clip"><div id="wide"/></div><div id="faded"/></div><div id="turned"/>)",
		{224, 104});
	Image img = Render(224, 104);
	std::string actual = std::string(ZEPHRO_BINARY_DIR) + "/rml_paint_actual.pam";
	// Written before any comparison, so the picture is there to look at when a later check fails
	// or the test is skipped.
	ASSERT_TRUE(WritePam(img, actual));
	std::string reference_png = std::string(ZEPHRO_SOURCE_DIR) + "/tests/rml/fixtures/paint_reference.png";
	std::string reference_pam = std::string(ZEPHRO_BINARY_DIR) + "/rml_paint_reference.pam";
	// The reference is turned from PNG into PAM by an outside program, so the test needs only the
	// small reader above.
	platform::ProcessResult conv = platform::run_process({"convert", reference_png, "pam:" + reference_pam}, 30000);
	if (!conv.started)
		GTEST_SKIP() << "ImageMagick's convert is not installed";
	ASSERT_EQ(conv.exit_code, 0) << "no reference image; review " << actual << " and save it as " << reference_png;
	int w = 0, h = 0;
	std::vector<unsigned char> ref;
	ASSERT_TRUE(ReadPam(reference_pam, w, h, ref));
	// Both sizes must match before the loop, which indexes both images with the same coordinates.
	ASSERT_EQ(w, img.w);
	ASSERT_EQ(h, img.h);
	// Compare premultiplied colours; glyph edges may move slightly between FreeType versions.
	int differing = 0;
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) {
			const float* p = img.At(x, y);
			const unsigned char* r = &ref[(std::size_t(y) * w + x) * 4];
			// The file holds straight alpha and Image premultiplied, so the reference colour is
			// multiplied by its alpha. This also makes the colour of fully transparent pixels
			// irrelevant.
			float ra = r[3] / 255.f;
			float worst = std::fabs(p[3] - ra);
			for (int c = 0; c < 3; ++c)
				worst = std::max(worst, std::fabs(p[c] - r[c] / 255.f * ra));
			// A pixel counts once, by its worst channel, when that is off by more than 0.1, about
			// 25 steps of 255.
			differing += worst > 0.1f;
		}
	// 224 * 104 / 100 allows 232 differing pixels.
	EXPECT_LE(differing, w * h / 100) << "more than 1% of the pixels differ from the reference; see " << actual;
}

} // namespace

namespace {

TEST_F(RmlRender, MissingGlyphsComeFromTheFallbackFace) {
	// The flag marks this face as a fallback, used for characters that the element's own font
	// lacks. The path is fixed, so the test needs this font installed.
	ASSERT_TRUE(Rml::LoadFontFace("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", true));
	Load("div { display: block; } #e { font-size: 20px; line-height: 24px; color: #00ff00; }",
	     "<div id=\"e\"><span id=\"s\">a\xF0\x9F\x9A\x80</span></div>", {64, 32});
	render.draws.clear();
	context->Render();
	EXPECT_GT(Get("s")->GetBox().GetSize().x, 25.f) << "the emoji has a real advance";
	ASSERT_EQ(render.draws.size(), 1u);
	const auto& d = render.draws[0];
	// Four vertices per glyph: 0 to 3 belong to the letter and 4 to 7 to the emoji, which the
	// checks below rely on.
	ASSERT_EQ(d.vertices.size(), 8u);
	EXPECT_EQ(d.vertices[0].colour, Rml::Colourb(0, 255, 0)) << "outline glyphs take the text colour";
	// White vertices leave the texels unchanged when multiplied; the green text colour would tint
	// the emoji.
	EXPECT_EQ(d.vertices[4].colour, Rml::Colourb(255, 255, 255)) << "colour glyphs keep their own colours";
	// The emoji is scaled from its bitmap strike to the font size.
	float height = d.vertices[6].position.y - d.vertices[4].position.y;
	EXPECT_GT(height, 14.f);
	EXPECT_LT(height, 30.f);
}

// A font file is mapped rather than read, and the face reads its glyphs from the mapping for as
// long as it lives: a face whose file is gone (removed after the load) still draws text, the
// same glyphs as the face loaded from its bytes in memory. A path that cannot be mapped (no file,
// an empty one, a folder) is refused as before, with a message.
TEST_F(RmlRender, FontFilesAreMappedForTheFacesLifeAndBadPathsAreRefused) {
	const std::string folder = std::string(ZEPHRO_BINARY_DIR) + "/rml_font_mapping";
	// Clears what an earlier, aborted run may have left, since copying onto an existing file would
	// fail.
	std::filesystem::remove_all(folder);
	std::filesystem::create_directories(folder + "/a folder");
	const std::string copy = folder + "/serif.ttf";
	std::filesystem::copy_file(FontPath("DejaVuSerif.ttf"), copy);
	std::ofstream(folder + "/empty.ttf").close();
	ASSERT_TRUE(Rml::LoadFontFace(copy, false));
	// Only the name goes away. On Linux the mapping keeps the file's contents alive, so the face
	// can still read glyphs from it.
	std::filesystem::remove(copy);
	struct Bad {
		const char* name;
		std::string path;
	};
	const Bad bad[] = {
		{"no file", folder + "/none.ttf"}, {"an empty file", folder + "/empty.ttf"}, {"a folder", folder + "/a folder"}};
	for (const Bad& b : bad) {
		SCOPED_TRACE(b.name);
		EXPECT_FALSE(Rml::LoadFontFace(b.path, false));
	}

	// Glyphs not drawn before, each loaded from the face now.
	auto widths = [&](const char* family) {
		// Closes the document of the earlier call, so that its text does not add draws to the
		// second result.
		if (document != nullptr)
			document->Close();
		Load(std::string("div { display: block; } #t { font-family: ") + family + "; font-size: 19px; line-height: 24px; }",
		     "<div id=\"t\"><span id=\"s\">Qwerty Zephro 0123</span></div>", {400, 32});
		render.draws.clear();
		context->Render();
		std::vector<float> xs;
		for (const auto& d : render.draws)
			for (const auto& v : d.vertices)
				xs.push_back(v.position.x);
		return std::make_pair(Get("s")->GetBox().GetSize().x, xs);
	};
	const auto mapped = widths("dejavu serif");
	EXPECT_GT(mapped.first, 100.f);
	std::ifstream in(FontPath("DejaVuSerif.ttf"), std::ios::binary);
	// The extra brackets around the first iterator keep this from being parsed as a function
	// declaration. The buffer lives to the end of the body, past the last drawing with the face.
	std::vector<Rml::byte> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// Registered under a family name of its own, so the second call cannot pick up the mapped face
	// by mistake.
	ASSERT_TRUE(Rml::LoadFontFace({bytes.data(), bytes.size()}, "serif in memory", false));
	const auto read = widths("serif in memory");
	// Compared exactly, because the same font data at the same size should give identical numbers.
	EXPECT_EQ(mapped.first, read.first);
	EXPECT_EQ(mapped.second, read.second) << "the same glyphs at the same places";
	std::filesystem::remove_all(folder);
}

} // namespace

namespace {

// At 70px the text wraps inside the span, so its background must be split into one box per line
// instead of one rectangle around both.
TEST_F(RmlRender, InlineBackgroundsFollowEachLine) {
	Load("div { display: block; } #p { width: 70px; font-size: 16px; line-height: 20px; } #s { background-color: #ff0000; }",
	     R"(<div id="p">ab <span id="s">cdef ghij</span> kl</div>)", {128, 64});
	render.draws.clear();
	context->Render();
	// Glyph draws carry an atlas texture, so the first draw without one is the background.
	auto untextured = std::find_if(render.draws.begin(), render.draws.end(), [](const auto& d) { return d.texture == 0; });
	ASSERT_NE(untextured, render.draws.end());
	const auto& bg = *untextured;
	ASSERT_EQ(bg.vertices.size(), 8u) << "one box on each of the two lines";
	// Lines are 20px high, so the first box starts above y = 20 and the second at or below it.
	// Vertices 0 and 4 are the first of each box's four.
	EXPECT_LT(bg.vertices[0].position.y, 20.f);
	EXPECT_GE(bg.vertices[4].position.y, 20.f);
	EXPECT_FLOAT_EQ(bg.vertices[4].position.x, 0.f) << "the second line's box starts at the line start";
}

} // namespace
