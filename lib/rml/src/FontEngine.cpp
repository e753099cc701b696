// The font engine over FreeType: faces, families, weight/style matching, a fallback face, glyph
// atlases uploaded through the render interface, kerning and metrics. Sizes are fractional px.
#include "Internal.h"
#include "platform/mapped_file.h"
#include "rml/Core.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SIZES_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <unordered_map>

namespace Rml {

// The font handle's parts: named (not anonymous), as the handle that holds them is a type every
// file of the library names.
namespace font_parts {

struct FaceEntry {
	FT_Face face = nullptr;
	std::vector<byte> data;                        // the face's bytes, or empty when they are mapped
	std::unique_ptr<platform::MappedFile> mapping; // a font file's, kept as long as the face
	String family; // lower case
	Style::FontStyle style = Style::FontStyle::Normal;
	int weight = 400;
	bool fallback = false;
};

struct AtlasPage {
	int width = 512, height = 512;
	std::vector<byte> pixels; // RGBA8, straight alpha
	int cursor_x = 1, cursor_y = 1, row_height = 0;
	bool dirty = true;
	TextureHandle texture = 0;
	RenderInterface* owner = nullptr;
};

struct Glyph {
	float advance = 0;
	int left = 0, top = 0, width = 0, height = 0; // bitmap placement, px (scaled for bitmap fonts)
	int page = -1;
	int atlas_x = 0, atlas_y = 0, atlas_w = 0, atlas_h = 0;
	bool colour = false;
	FaceEntry* face = nullptr;
	FT_UInt index = 0;
};

} // namespace font_parts

using namespace font_parts;

class FontFaceHandle {
public:
	FaceEntry* face = nullptr;
	float size = 0;
	float ascent = 0, descent = 0, line_height = 0;
	std::unordered_map<char32_t, Glyph> glyphs;
	const Glyph* ascii[128] = {};
	std::vector<AtlasPage> pages;
	std::map<FaceEntry*, FT_Size> sizes;
	std::map<FaceEntry*, float> bitmap_scale;
	// Measurements kept until the library shuts down: kerning per glyph pair of one face, and
	// the width (without letter spacing) and code point count of strings measured before.
	std::unordered_map<std::uint64_t, float> kerning;
	struct Measured {
		float width;
		int count;
	};
	std::unordered_map<String, Measured> widths;
};

namespace {

struct Engine {
	std::recursive_mutex mutex;
	FT_Library library = nullptr;
	std::vector<std::unique_ptr<FaceEntry>> faces;
	std::map<std::tuple<FaceEntry*, int>, std::unique_ptr<FontFaceHandle>> handles;
	std::unordered_map<String, FontFaceHandle*> lookup_cache;
};
Engine& E() {
	static Engine e;
	return e;
}

bool EnsureLibrary() {
	if (E().library)
		return true;
	if (FT_Init_FreeType(&E().library) != 0) {
		E().library = nullptr;
		Log::Message(Log::LT_ERROR, "FreeType could not be initialised");
		return false;
	}
	return true;
}

// Activates `entry` at the handle's size; returns the scale applied to bitmap-only faces.
bool ActivateSize(FontFaceHandle* h, FaceEntry* entry, float& scale) {
	FT_Face face = entry->face;
	auto it = h->sizes.find(entry);
	if (it == h->sizes.end()) {
		FT_Size size = nullptr;
		if (FT_New_Size(face, &size) != 0)
			return false;
		FT_Activate_Size(size);
		float s = 1;
		if (FT_IS_SCALABLE(face)) {
			if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(h->size * 64)), 72, 72) != 0)
				return false;
		} else if (face->num_fixed_sizes > 0) {
			// Bitmap-only faces (colour emoji): pick the strike closest to the size and scale it.
			int best = 0;
			for (int i = 1; i < face->num_fixed_sizes; ++i)
				if (std::abs(face->available_sizes[i].height - h->size) < std::abs(face->available_sizes[best].height - h->size))
					best = i;
			if (FT_Select_Size(face, best) != 0)
				return false;
			float strike = float(face->available_sizes[best].y_ppem) / 64.f;
			s = strike > 0 ? h->size / strike : 1;
		}
		it = h->sizes.emplace(entry, size).first;
		h->bitmap_scale[entry] = s;
	} else
		FT_Activate_Size(it->second);
	scale = h->bitmap_scale[entry];
	return true;
}

bool PlaceInAtlas(FontFaceHandle* h, int w, int hgt, int& page_index, int& x, int& y) {
	for (int attempt = 0; attempt < 2; ++attempt) {
		if (!h->pages.empty()) {
			AtlasPage& p = h->pages.back();
			if (p.cursor_x + w + 1 > p.width) {
				p.cursor_x = 1;
				p.cursor_y += p.row_height + 1;
				p.row_height = 0;
			}
			if (p.cursor_y + hgt + 1 <= p.height && w + 2 <= p.width) {
				x = p.cursor_x;
				y = p.cursor_y;
				p.cursor_x += w + 1;
				p.row_height = std::max(p.row_height, hgt);
				page_index = int(h->pages.size()) - 1;
				return true;
			}
		}
		AtlasPage page;
		page.width = std::max(512, w + 2);
		page.height = std::max(512, hgt + 2);
		page.pixels.assign(std::size_t(page.width) * page.height * 4, 0);
		for (std::size_t i = 0; i < page.pixels.size(); i += 4)
			page.pixels[i] = page.pixels[i + 1] = page.pixels[i + 2] = 255;
		h->pages.push_back(std::move(page));
	}
	return false;
}

bool LoadGlyph(FontFaceHandle* h, FaceEntry* entry, FT_UInt index, Glyph& g) {
	float scale = 1;
	if (!ActivateSize(h, entry, scale))
		return false;
	FT_Face face = entry->face;
	FT_Int32 flags = FT_LOAD_TARGET_LIGHT | (FT_HAS_COLOR(face) ? FT_LOAD_COLOR : 0);
	if (FT_Load_Glyph(face, index, flags) != 0)
		return false;
	if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0 && face->glyph->format != FT_GLYPH_FORMAT_BITMAP)
		return false;
	FT_GlyphSlot slot = face->glyph;
	g.face = entry;
	g.index = index;
	g.advance = FT_IS_SCALABLE(face) ? float(slot->linearHoriAdvance) / 65536.f : float(slot->advance.x) / 64.f * scale;
	const FT_Bitmap& bm = slot->bitmap;
	g.colour = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
	int bw = int(bm.width), bh = int(bm.rows);
	g.left = int(std::lround(slot->bitmap_left * scale));
	g.top = int(std::lround(slot->bitmap_top * scale));
	g.width = int(std::lround(bw * scale));
	g.height = int(std::lround(bh * scale));
	if (bw == 0 || bh == 0)
		return true;
	int page_index, ax, ay;
	if (!PlaceInAtlas(h, bw, bh, page_index, ax, ay))
		return true;
	AtlasPage& page = h->pages[page_index];
	for (int row = 0; row < bh; ++row) {
		const unsigned char* src = bm.buffer + (bm.pitch >= 0 ? row * bm.pitch : (bh - 1 - row) * -bm.pitch);
		byte* dst = &page.pixels[(std::size_t(ay + row) * page.width + ax) * 4];
		for (int col = 0; col < bw; ++col, dst += 4) {
			switch (bm.pixel_mode) {
			case FT_PIXEL_MODE_GRAY: dst[3] = src[col]; break;
			case FT_PIXEL_MODE_MONO: dst[3] = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0; break;
			case FT_PIXEL_MODE_BGRA: {
				// Premultiplied BGRA to straight RGBA.
				const unsigned char* p = src + col * 4;
				byte a = p[3];
				dst[0] = a ? byte(std::min(255, p[2] * 255 / a)) : 0;
				dst[1] = a ? byte(std::min(255, p[1] * 255 / a)) : 0;
				dst[2] = a ? byte(std::min(255, p[0] * 255 / a)) : 0;
				dst[3] = a;
				break;
			}
			default: dst[3] = 0;
			}
		}
	}
	page.dirty = true;
	g.page = page_index;
	g.atlas_x = ax;
	g.atlas_y = ay;
	g.atlas_w = bw;
	g.atlas_h = bh;
	return true;
}

const Glyph* GetGlyph(FontFaceHandle* h, char32_t cp) {
	if (cp < 128 && h->ascii[cp])
		return h->ascii[cp];
	auto it = h->glyphs.find(cp);
	if (it != h->glyphs.end())
		return &it->second;
	Glyph g;
	FaceEntry* chosen = nullptr;
	FT_UInt index = FT_Get_Char_Index(h->face->face, cp);
	if (index)
		chosen = h->face;
	else
		for (auto& f : E().faces)
			if (f->fallback && (index = FT_Get_Char_Index(f->face, cp)) != 0) {
				chosen = f.get();
				break;
			}
	if (!chosen) {
		chosen = h->face; // the face's own missing-glyph box
		index = 0;
	}
	if (!LoadGlyph(h, chosen, index, g))
		g = Glyph{};
	const Glyph* stored = &h->glyphs.emplace(cp, g).first->second;
	if (cp < 128)
		h->ascii[cp] = stored;
	return stored;
}

float Kerning(FontFaceHandle* h, const Glyph* prev, const Glyph* cur) {
	if (!prev || !cur || prev->face != cur->face || !FT_HAS_KERNING(cur->face->face))
		return 0;
	FaceEntry* f = cur->face;
	// Glyph indices are per face: only the handle's own face is cached.
	std::uint64_t key = (std::uint64_t(prev->index) << 32) | cur->index;
	if (f == h->face) {
		auto it = h->kerning.find(key);
		if (it != h->kerning.end())
			return it->second;
	}
	FT_Vector k;
	float value = 0;
	if (FT_Get_Kerning(f->face, prev->index, cur->index, FT_KERNING_UNSCALED, &k) == 0)
		value = float(k.x) * h->size / float(f->face->units_per_EM);
	if (f == h->face)
		h->kerning.emplace(key, value);
	return value;
}

// The face from `data`, or from `mapping` when one is given.
bool AddFace(std::vector<byte> data, std::unique_ptr<platform::MappedFile> mapping, const String& family_override, bool fallback,
             FontWeight weight, const String& name) {
	std::lock_guard lock(E().mutex);
	if (!EnsureLibrary())
		return false;
	auto entry = std::make_unique<FaceEntry>();
	entry->data = std::move(data);
	entry->mapping = std::move(mapping);
	const FT_Byte* bytes = entry->mapping ? entry->mapping->data() : entry->data.data();
	const FT_Long size = entry->mapping ? FT_Long(entry->mapping->size()) : FT_Long(entry->data.size());
	if (FT_New_Memory_Face(E().library, bytes, size, 0, &entry->face) != 0) {
		Log::Message(Log::LT_ERROR, "font face '%s' could not be read", name.c_str());
		return false;
	}
	FT_Face face = entry->face;
	entry->family = ToLower(family_override.empty() ? String(face->family_name ? face->family_name : "") : family_override);
	entry->style = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::FontStyle::Italic : Style::FontStyle::Normal;
	if (weight != FontWeight::Auto)
		entry->weight = int(weight);
	else if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
	         os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
		entry->weight = os2->usWeightClass;
	else
		entry->weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
	entry->fallback = fallback;
	E().faces.push_back(std::move(entry));
	E().lookup_cache.clear();
	return true;
}

} // namespace

bool LoadFontFace(const String& file_path, bool fallback_face, FontWeight weight) {
	// A file is mapped, not read: FreeType touches only the tables and glyphs it uses, where
	// reading the colour emoji font (11 MB) took some 20 ms of the UI's set-up, before its first
	// frame. An empty file takes the read below and its message. Anything but a file (a folder
	// opens as a stream of unknown size) is refused.
	std::error_code error;
	if (!std::filesystem::is_regular_file(file_path, error)) {
		Log::Message(Log::LT_ERROR, "font face '%s' could not be opened", file_path.c_str());
		return false;
	}
	const std::uintmax_t mappable = std::filesystem::file_size(file_path, error);
	if (!error && mappable > 0) {
		auto mapping = std::make_unique<platform::MappedFile>();
		if (mapping->open(file_path))
			return AddFace({}, std::move(mapping), "", fallback_face, weight, file_path);
	}
	std::ifstream in(file_path, std::ios::binary);
	if (!in) {
		Log::Message(Log::LT_ERROR, "font face '%s' could not be opened", file_path.c_str());
		return false;
	}
	// Read in one piece: a byte-by-byte read of a colour emoji font took most of the UI's set-up.
	in.seekg(0, std::ios::end);
	const std::streamoff size = in.tellg();
	in.seekg(0, std::ios::beg);
	std::vector<byte> data(size > 0 ? std::size_t(size) : 0);
	if (size < 0 || !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) {
		Log::Message(Log::LT_ERROR, "font face '%s' could not be read", file_path.c_str());
		return false;
	}
	return AddFace(std::move(data), nullptr, "", fallback_face, weight, file_path);
}

bool LoadFontFace(Span<byte> data, const String& family, bool fallback_face, FontWeight weight) {
	return AddFace(std::vector<byte>(data.begin(), data.end()), nullptr, family, fallback_face, weight, family);
}

FontFaceHandle* GetFontFaceHandle(const String& family, Style::FontStyle style, Style::FontWeight weight, float size) {
	std::lock_guard lock(E().mutex);
	if (E().faces.empty() || !(size > 0) || size > 4096)
		return nullptr;
	int size64 = int(std::lround(size * 64));
	String key =
		family + '\x1f' + std::to_string(int(style)) + '\x1f' + std::to_string(int(weight)) + '\x1f' + std::to_string(size64);
	auto cached = E().lookup_cache.find(key);
	if (cached != E().lookup_cache.end())
		return cached->second;

	int want_weight = weight == Style::FontWeight::Auto ? 400 : int(weight);
	FaceEntry* best = nullptr;
	auto score = [&](FaceEntry* f) { return (f->style == style ? 0 : 10000) + std::abs(f->weight - want_weight); };
	for (String name : SplitString(family, ',')) {
		if (name.size() >= 2 && (name.front() == '"' || name.front() == '\''))
			name = name.substr(1, name.size() - 2);
		name = ToLower(Trim(name));
		for (auto& f : E().faces)
			if (f->family == name && (!best || score(f.get()) < score(best)))
				best = f.get();
		if (best)
			break;
	}
	if (!best) {
		// Unknown family: the first non-fallback family loaded, best style/weight within it.
		String first;
		for (auto& f : E().faces)
			if (!f->fallback) {
				first = f->family;
				break;
			}
		for (auto& f : E().faces)
			if (!f->fallback && f->family == first && (!best || score(f.get()) < score(best)))
				best = f.get();
		if (!best)
			best = E().faces.front().get();
	}
	auto& slot = E().handles[{best, size64}];
	if (!slot) {
		slot = std::make_unique<FontFaceHandle>();
		slot->face = best;
		slot->size = float(size64) / 64.f;
		FT_Face f = best->face;
		float scale = 1;
		if (ActivateSize(slot.get(), best, scale) && FT_IS_SCALABLE(f)) {
			// Ascent, descent and line gap are each rounded to whole pixels, as browsers do,
			// so that lines never drift by fractions of a pixel.
			float em = slot->size / float(f->units_per_EM);
			slot->ascent = std::round(float(f->ascender) * em);
			slot->descent = std::round(float(-f->descender) * em);
			float gap = std::max(0.f, float(f->height - (f->ascender - f->descender)) * em);
			slot->line_height = slot->ascent + slot->descent + std::round(gap);
		} else {
			slot->ascent = std::round(slot->size * 0.8f);
			slot->descent = std::round(slot->size * 0.2f);
			slot->line_height = slot->ascent + slot->descent;
		}
	}
	E().lookup_cache[key] = slot.get();
	return slot.get();
}

float FontLineHeight(FontFaceHandle* f) { return f->line_height; }

void FontLineBox(FontFaceHandle* font, float font_size, float line_height, float& above, float& below) {
	float ascent = font ? font->ascent : std::round(font_size * 0.8f);
	float descent = font ? font->descent : std::round(font_size * 0.2f);
	float leading = line_height - (ascent + descent);
	float half = std::floor(leading * 0.5f);
	above = ascent + half;
	below = descent + (leading - half);
}
float FontAscent(FontFaceHandle* f) { return f->ascent; }
float FontDescent(FontFaceHandle* f) { return f->descent; }

float FontStringWidth(FontFaceHandle* f, const String& text, float letter_spacing) {
	std::lock_guard lock(E().mutex);
	auto cached = f->widths.find(text);
	if (cached != f->widths.end())
		return cached->second.width + letter_spacing * float(cached->second.count);
	float width = 0;
	int count = 0;
	const Glyph* prev = nullptr;
	for (std::size_t i = 0; i < text.size();) {
		char32_t cp;
		DecodeUtf8(text, i, cp);
		const Glyph* g = GetGlyph(f, cp);
		width += Kerning(f, prev, g) + g->advance;
		++count;
		prev = g;
	}
	if (f->widths.size() >= 16384) // a bound for documents that never repeat a word
		f->widths.clear();
	f->widths.emplace(text, FontFaceHandle::Measured{width, count});
	return width + letter_spacing * float(count);
}

namespace {

// A page's texture made again from its pixels when glyphs were added to it since (or it has
// none from this render interface).
void UploadPage(AtlasPage& page, RenderInterface* ri) {
	if (!page.dirty && page.owner == ri && page.texture)
		return;
	if (page.texture && page.owner)
		page.owner->ReleaseTexture(page.texture);
	page.texture = ri->GenerateRenewableTexture(Span<byte>(page.pixels.data(), page.pixels.size()), {page.width, page.height});
	page.owner = ri;
	page.dirty = false;
}

} // namespace

void FontGenerateString(FontFaceHandle* f, RenderInterface* ri, const String& text, Vector2f origin, Colourb colour,
                        float letter_spacing, std::vector<TextBatch>& batches, std::size_t& used) {
	std::lock_guard lock(E().mutex);
	float pen = 0;
	const Glyph* prev = nullptr;
	// Kept between calls (under the engine's lock): no allocation once the pages are known.
	static std::vector<int> batch_of_page;
	batch_of_page.clear();
	for (std::size_t i = 0; i < text.size();) {
		char32_t cp;
		DecodeUtf8(text, i, cp);
		const Glyph* g = GetGlyph(f, cp);
		pen += Kerning(f, prev, g);
		prev = g;
		if (g->page >= 0) {
			if (std::size_t(g->page) >= batch_of_page.size())
				batch_of_page.resize(g->page + 1, -1);
			int& bi = batch_of_page[g->page];
			if (bi < 0) {
				if (used == batches.size())
					batches.emplace_back();
				TextBatch& fresh = batches[used];
				fresh.texture = 0;
				fresh.vertices.clear();
				fresh.indices.clear();
				bi = int(used++);
			}
			TextBatch& b = batches[bi];
			AtlasPage& page = f->pages[g->page];
			float x0 = std::round(origin.x + pen) + float(g->left);
			float y0 = std::round(origin.y) - float(g->top);
			float x1 = x0 + float(g->width), y1 = y0 + float(g->height);
			float u0 = float(g->atlas_x) / float(page.width), v0 = float(g->atlas_y) / float(page.height);
			float u1 = float(g->atlas_x + g->atlas_w) / float(page.width),
				  v1 = float(g->atlas_y + g->atlas_h) / float(page.height);
			Colourb c = g->colour ? Colourb(255, 255, 255, colour.alpha) : colour;
			int base = int(b.vertices.size());
			b.vertices.push_back({{x0, y0}, c, {u0, v0}});
			b.vertices.push_back({{x1, y0}, c, {u1, v0}});
			b.vertices.push_back({{x1, y1}, c, {u1, v1}});
			b.vertices.push_back({{x0, y1}, c, {u0, v1}});
			for (int k : {0, 1, 2, 0, 2, 3})
				b.indices.push_back(base + k);
		}
		pen += g->advance + letter_spacing;
	}
	// Upload the atlas pages these batches use.
	for (std::size_t p = 0; p < batch_of_page.size(); ++p) {
		if (batch_of_page[p] < 0)
			continue;
		AtlasPage& page = f->pages[p];
		UploadPage(page, ri);
		batches[batch_of_page[p]].texture = page.texture;
	}
}

void FontPrepareString(FontFaceHandle* f, RenderInterface* ri, const String& text) {
	std::lock_guard lock(E().mutex);
	for (std::size_t i = 0; i < text.size();) {
		char32_t cp;
		DecodeUtf8(text, i, cp);
		GetGlyph(f, cp);
	}
	for (AtlasPage& page : f->pages)
		UploadPage(page, ri);
}

void ReleaseFontResources() {
	std::lock_guard lock(E().mutex);
	for (auto& [key, h] : E().handles) {
		for (AtlasPage& p : h->pages)
			if (p.texture && p.owner)
				p.owner->ReleaseTexture(p.texture);
		for (auto& [face, size] : h->sizes)
			FT_Done_Size(size);
	}
	E().handles.clear();
	E().lookup_cache.clear();
	for (auto& f : E().faces)
		FT_Done_Face(f->face);
	E().faces.clear();
	if (E().library)
		FT_Done_FreeType(E().library);
	E().library = nullptr;
}

} // namespace Rml
