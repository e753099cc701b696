// Painting: backgrounds and borders with rounded corners, text, replaced content, transforms,
// opacity, scissor clipping and the paint order of positioned elements. Also the legacy
// render-interface adapter and the minimal debugger overlay.
#include "Internal.h"
#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/Debugger.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace Rml {

// ============================================================================================
// Geometry
// ============================================================================================

namespace {

Colourb Fade(Colourb c, float opacity) {
	return Colourb(c.red, c.green, c.blue, byte(std::lround(c.alpha * std::clamp(opacity, 0.f, 1.f))));
}

// One step of the outline. The outer and inner points are made for the same angle, so the quad
// between two neighbouring steps is a slice of the border.
struct PathPoint {
	Vector2f outer, inner;
	int side; // side of the segment that starts here: 0 top, 1 right, 2 bottom, 3 left
};

// Builds the outline of a box with (clamped) corner radii, clockwise from the top-left corner,
// into `path`.
void BuildPath(Vector2f pos, Vector2f size, const float border[4], float radii[4], std::vector<PathPoint>& path) {
	float w = size.x, h = size.y;
	float f = 1;
	// Two radii that share an edge may not add up to more than its length. The smallest ratio over
	// the four edges shrinks all radii alike, which keeps their proportions: on a box 100 wide,
	// top radii of 80 and 80 give f = 100 / 160 = 0.625 and become 50 each.
	auto limit = [&](float sum, float len) {
		if (sum > len && sum > 0)
			f = std::min(f, len / sum);
	};
	limit(radii[0] + radii[1], w);
	limit(radii[3] + radii[2], w);
	limit(radii[0] + radii[3], h);
	limit(radii[1] + radii[2], h);
	for (int i = 0; i < 4; ++i)
		radii[i] *= f;
	// Corner centres and the border widths that shape each inner corner.
	const Vector2f centres[4] = {{pos.x + radii[0], pos.y + radii[0]},
	                             {pos.x + w - radii[1], pos.y + radii[1]},
	                             {pos.x + w - radii[2], pos.y + h - radii[2]},
	                             {pos.x + radii[3], pos.y + h - radii[3]}};
	// Widths come in the order top, right, bottom, left, and corners run top-left, top-right,
	// bottom-right, bottom-left. bx picks the vertical edge at each corner and by the horizontal
	// one, so the top-left corner takes border[3] and border[0].
	const float bx[4] = {border[3], border[1], border[1], border[3]};
	const float by[4] = {border[0], border[0], border[2], border[2]};
	// With y growing downwards, increasing angles turn clockwise on screen. The top-left arc
	// therefore starts at 180 degrees, on the left edge, and ends at 270, on the top edge.
	const float start_angle[4] = {180, 270, 0, 90};
	// side_a is the side that leads into a corner and side_b the one that leaves it. The straight
	// edge after the corner's last point belongs to the leaving side.
	const int side_a[4] = {3, 0, 1, 2}, side_b[4] = {0, 1, 2, 3}, straight[4] = {0, 1, 2, 3};
	path.clear();
	for (int c = 0; c < 4; ++c) {
		float r = radii[c];
		// The point count grows with the radius: radius 10 gives 5 + 3 = 8 points, and the cap of
		// 24 is reached at radius 42. A square corner needs a single point.
		int n = r > 0 ? std::clamp(int(r / 2) + 3, 3, 24) : 1;
		// The inner corner is an ellipse, as the two borders may differ: radius 10 with a left
		// border of 4 and a top border of 2 leaves 6 by 8. A border wider than the radius leaves
		// 0, and the inner corner is then square.
		float irx = std::max(0.f, r - bx[c]), iry = std::max(0.f, r - by[c]);
		// Inner corner centre: the inner edge lines, offset by the inner radii.
		Vector2f inner_corner(c == 0 || c == 3 ? pos.x + bx[c] : pos.x + w - bx[c], c < 2 ? pos.y + by[c] : pos.y + h - by[c]);
		Vector2f icentre(inner_corner.x + (c == 0 || c == 3 ? irx : -irx), inner_corner.y + (c < 2 ? iry : -iry));
		for (int k = 0; k < n; ++k) {
			// A single point would divide by zero here. Its angle has no effect, because its
			// radius and both inner radii are 0.
			float t = n == 1 ? 0.5f : float(k) / float(n - 1);
			float a = (start_angle[c] + 90 * t) * 3.14159265f / 180.f;
			float ca = std::cos(a), sa = std::sin(a);
			PathPoint p;
			p.outer = r > 0 ? Vector2f(centres[c].x + ca * r, centres[c].y + sa * r)
			                : Vector2f(c == 0 || c == 3 ? pos.x : pos.x + w, c < 2 ? pos.y : pos.y + h);
			p.inner = Vector2f(icentre.x + ca * irx, icentre.y + sa * iry);
			// The arc changes sides halfway, where two border colours meet. With 8 points there
			// are 7 segments: k = 0, 1, 2 stay below 3.5 and take side_a, while the middle one (k
			// = 3) and the rest take side_b.
			p.side = k == n - 1 ? straight[c] : (float(k) + 0.5f < float(n - 1) * 0.5f ? side_a[c] : side_b[c]);
			path.push_back(p);
		}
	}
}

// Shapes are appended to one pair of lists, so several can go out in a single draw. Indices count
// from the start of the vertex list, which is why each shape first notes its base.
struct Geometry {
	std::vector<Vertex> vertices;
	std::vector<int> indices;
	void Clear() {
		vertices.clear();
		indices.clear();
	}
	// Fills an outline with triangles around the average of its points, which suits a convex shape
	// such as a rounded box. Four points give 5 vertices and 4 triangles. Fewer than three points
	// enclose no area and add nothing.
	void Fan(const std::vector<Vector2f>& points, Colourb colour) {
		if (points.size() < 3)
			return;
		Vector2f centre;
		for (Vector2f p : points)
			centre += p;
		centre = centre * (1.f / float(points.size()));
		int base = int(vertices.size());
		vertices.push_back({centre, colour, {}});
		for (Vector2f p : points)
			vertices.push_back({p, colour, {}});
		int n = int(points.size());
		for (int i = 0; i < n; ++i) {
			indices.push_back(base);
			indices.push_back(base + 1 + i);
			// The modulo closes the fan: with n = 4, the last triangle joins base + 4 back to base
			// + 1.
			indices.push_back(base + 1 + (i + 1) % n);
		}
	}
	// The corners must follow one another around the shape, because the two triangles a-b-c and
	// a-c-d share the diagonal from a to c.
	void Quad(Vector2f a, Vector2f b, Vector2f c, Vector2f d, Colourb colour) {
		int base = int(vertices.size());
		for (Vector2f p : {a, b, c, d})
			vertices.push_back({p, colour, {}});
		for (int k : {0, 1, 2, 0, 2, 3})
			indices.push_back(base + k);
	}
};

// Compiles, draws and releases in one go, so no handle outlives the call and the caller can refill
// its vectors straight after. A handle of 0 means the compile failed and nothing is drawn.
// Backgrounds and borders pass texture 0.
void Submit(RenderInterface* ri, const std::vector<Vertex>& v, const std::vector<int>& idx, TextureHandle texture) {
	if (v.empty() || idx.empty())
		return;
	CompiledGeometryHandle g = ri->CompileGeometry(Span<Vertex>(v), Span<int>(idx));
	if (!g)
		return;
	ri->RenderGeometry(g, Vector2f(), texture);
	ri->ReleaseGeometry(g);
}

// The painter's working storage, kept between frames so that painting an unchanged document
// allocates nothing: the geometry of one box, its outline, the text batches of one element and
// the positioned children of each tree depth. Painting one box or one text element finishes
// before the next starts; the child lists are per depth, as painting recurses.
struct PaintScratch {
	Geometry geometry;
	std::vector<PathPoint> path;
	std::vector<Vector2f> points;
	std::vector<TextBatch> batches;
	std::deque<std::vector<Element*>> positioned; // growing keeps references to the lists
};
// Each thread has its own copy, so painting takes no lock.
thread_local PaintScratch scratch;

// Remembers what the render interface was last told, so that neighbouring elements with the same
// clip or transform cause no further calls. The initial values match the reset in
// RenderElementTree. The cache holds only as long as other code on the way leaves scissor and
// transform as it found them.
struct PaintState {
	RenderInterface* ri = nullptr;
	// Index of the list in scratch.positioned that belongs to the element being painted.
	std::size_t depth = 0;
	bool scissor_on = false;
	Rectanglei scissor{};
	bool transform_on = false;
	Matrix4f transform;

	void ApplyClip(const ElementMeta& m) {
		if (!m.has_clip) {
			if (scissor_on) {
				ri->EnableScissorRegion(false);
				scissor_on = false;
			}
			return;
		}
		// Rounds outwards so that partly covered pixels stay visible: a clip from 10.4 to 20.2
		// becomes 10 to 21.
		Rectanglei r{{int(std::floor(m.clip.p0.x)), int(std::floor(m.clip.p0.y))},
		             {int(std::ceil(m.clip.p1.x)), int(std::ceil(m.clip.p1.y))}};
		if (!scissor_on) {
			ri->EnableScissorRegion(true);
			scissor_on = true;
			// Enabling the scissor says nothing about its region. This placeholder differs from an
			// ordinary clip, so the comparison below sends the region again.
			scissor = Rectanglei{{-1, -1}, {-1, -1}};
		}
		if (r.p0 != scissor.p0 || r.p1 != scissor.p1) {
			ri->SetScissorRegion(r);
			scissor = r;
		}
	}
	void ApplyTransform(const ElementMeta& m) {
		if (!m.has_transform) {
			if (transform_on) {
				ri->SetTransform(nullptr);
				transform_on = false;
			}
			return;
		}
		// Matrices are compared by value, against a copy, so elements that carry equal transforms
		// share one SetTransform call.
		if (!transform_on || !(transform == m.transform)) {
			ri->SetTransform(&m.transform);
			transform = m.transform;
			transform_on = true;
		}
	}
};

void PaintBackgroundAndBorder(Element* e, PaintState& ps, float opacity) {
	ElementMeta& m = e->Meta();
	const ComputedValues& cv = m.computed;
	Vector2f size = m.box.GetSize(BoxArea::Border);
	if (size.x <= 0 || size.y <= 0)
		return;
	float border[4];
	bool any_border = false;
	for (int i = 0; i < 4; ++i) {
		// Edge i, colour i and PathPoint::side have to number the sides alike, since the border
		// loop below looks up width and colour by the side.
		border[i] = m.box.GetEdge(BoxArea::Border, BoxEdge(i));
		any_border |= border[i] > 0 && cv.border_color[i].alpha > 0;
	}
	bool any_background = cv.background_color.alpha > 0;
	if (!any_border && !any_background)
		return;
	if (!m.line_boxes.empty()) {
		// An inline element paints a background box on each line it spans.
		Geometry& g = scratch.geometry;
		g.Clear();
		for (const Rectanglef& lb : m.line_boxes) {
			// Line boxes are relative to the element's offset.
			Vector2f a = m.absolute_offset + lb.p0, b = m.absolute_offset + lb.p1;
			if (any_background)
				g.Quad(a, {b.x, a.y}, b, {a.x, b.y}, Fade(cv.background_color, opacity));
		}
		Submit(ps.ri, g.vertices, g.indices, 0);
		return;
	}
	float radii[4];
	// Percentages refer to the shorter side of the border box: 50% on a box of 200 by 80 gives 40,
	// which rounds both short ends fully.
	for (int i = 0; i < 4; ++i)
		radii[i] = std::max(0.f, cv.border_radius[i].Resolve(std::min(size.x, size.y)));
	std::vector<PathPoint>& path = scratch.path;
	BuildPath(m.absolute_offset, size, border, radii, path);
	Geometry& g = scratch.geometry;
	g.Clear();
	if (any_background) {
		std::vector<Vector2f>& pts = scratch.points;
		pts.clear();
		// With a border, the background stops at the inner outline and does not show through a
		// translucent border.
		for (const PathPoint& p : path)
			pts.push_back(any_border ? p.inner : p.outer);
		g.Fan(pts, Fade(cv.background_color, opacity));
	}
	if (any_border) {
		for (std::size_t i = 0; i < path.size(); ++i) {
			const PathPoint& a = path[i];
			// The modulo joins the last point to the first, which closes the left side.
			const PathPoint& b = path[(i + 1) % path.size()];
			Colourb c = cv.border_color[a.side];
			if (border[a.side] <= 0 || c.alpha == 0)
				continue;
			g.Quad(a.outer, b.outer, b.inner, a.inner, Fade(c, opacity));
		}
	}
	// The background's triangles come first in the index list, and the border follows in the same
	// draw.
	Submit(ps.ri, g.vertices, g.indices, 0);
}

void PaintText(Element* e, PaintState& ps, float opacity) {
	ElementMeta& m = e->Meta();
	if (!m.font || m.fragments.empty())
		return;
	Colourb colour = Fade(m.computed.color, opacity);
	std::vector<TextBatch>& batches = scratch.batches;
	// Counts the batches filled for this element. The vector keeps entries of earlier texts for
	// their storage, so the loop below has to stop at this count and not at batches.size().
	std::size_t used = 0;
	for (const TextFragment& f : m.fragments) {
		if (f.text.empty())
			continue;
		// Glyphs are placed from the baseline, so the fragment's baseline distance is added to its
		// top.
		Vector2f origin = m.absolute_offset + f.position + Vector2f(0, f.baseline);
		FontGenerateString(m.font, ps.ri, f.text, origin, colour, m.computed.letter_spacing, batches, used);
	}
	for (std::size_t i = 0; i < used; ++i)
		Submit(ps.ri, batches[i].vertices, batches[i].indices, batches[i].texture);
}

// Paints the element itself, then in-flow children, positioned children and last the scrollbars,
// which end up on top. Opacity multiplies down the tree, so 0.5 inside 0.5 paints at 0.25. No
// display, a hidden scrollbar or zero opacity ends the whole subtree.
void Paint(Element* e, PaintState& ps, float opacity) {
	ElementMeta& m = e->Meta();
	const ComputedValues& cv = m.computed;
	if (cv.display == Style::Display::None || (m.is_scrollbar && m.scrollbar_hidden))
		return;
	opacity *= cv.opacity;
	if (opacity <= 0)
		return;
	// Invisibility skips only this element's own painting. The children are still walked, as one
	// of them may set itself visible again.
	if (cv.visibility_ == Style::Visibility::Visible) {
		ps.ApplyClip(m);
		ps.ApplyTransform(m);
		if (e->GetTagName() == "#text")
			PaintText(e, ps, opacity);
		else
			PaintBackgroundAndBorder(e, ps, opacity);
		// Stored before OnRender, so that an override can read the opacity of this pass.
		m.render_opacity = opacity;
		e->OnRender();
	}
	// In-flow children first, then positioned ones by z-index (tree order among equals).
	int n = e->GetNumChildren(true);
	while (scratch.positioned.size() <= ps.depth)
		scratch.positioned.emplace_back();
	std::vector<Element*>& positioned = scratch.positioned[ps.depth];
	positioned.clear();
	++ps.depth;
	for (int i = 0; i < n; ++i) {
		Element* c = e->GetChild(i);
		// The child count includes non-DOM children, and scrollbars are among them. They are left
		// for the end so that content does not cover them.
		if (c->Meta().is_scrollbar)
			continue;
		// Positioned children wait until the in-flow ones are painted. A negative z_index only
		// moves a child ahead of its positioned siblings.
		if (c->Meta().computed.position != Style::Position::Static)
			positioned.push_back(c);
		else
			Paint(c, ps, opacity);
	}
	// A stable insertion sort by z-index (a std::stable_sort takes a buffer from the heap).
	for (std::size_t i = 1; i < positioned.size(); ++i) {
		Element* c = positioned[i];
		std::size_t j = i;
		// The strict comparison keeps equal values in tree order: z-indices 2, 1, 1 become 1, 1, 2
		// with the two ones in their old order.
		for (; j > 0 && c->Meta().computed.z_index < positioned[j - 1]->Meta().computed.z_index; --j)
			positioned[j] = positioned[j - 1];
		positioned[j] = c;
	}
	// Painting a positioned child reuses deeper lists only: this one stays as it is.
	for (std::size_t i = 0; i < positioned.size(); ++i)
		Paint(positioned[i], ps, opacity);
	for (Element* sb : m.scrollbar)
		if (sb)
			Paint(sb, ps, opacity);
	// Pairs with the increment above. No return may come between them, or later elements would use
	// the wrong list.
	--ps.depth;
}

} // namespace

// Paints a tree from a known state: scissor and transform are reset so that they agree with a
// fresh PaintState. Whatever is still switched on at the end is switched off again, so the caller
// gets the interface back without either.
void RenderElementTree(Element* element, RenderInterface* ri, float opacity) {
	PaintState ps;
	ps.ri = ri;
	ri->EnableScissorRegion(false);
	ri->SetTransform(nullptr);
	Paint(element, ps, opacity);
	if (ps.scissor_on)
		ri->EnableScissorRegion(false);
	if (ps.transform_on)
		ri->SetTransform(nullptr);
}

// A null source releases the texture of each element in the tree, otherwise only textures loaded
// from that source go. The texture returns to the interface recorded as its owner.
void ReleaseElementTextures(Element* e, const String* source) {
	ElementMeta& m = e->Meta();
	if (m.texture && (!source || m.texture_source == *source)) {
		if (m.texture_owner)
			m.texture_owner->ReleaseTexture(m.texture);
		// A handle of 0 marks the element as having no texture, so a second call does not release
		// it twice.
		m.texture = 0;
		m.texture_owner = nullptr;
	}
	for (int i = 0; i < e->GetNumChildren(true); ++i)
		ReleaseElementTextures(e->GetChild(i), source);
}

// ============================================================================================
// Legacy render-interface adapter
// ============================================================================================

class RenderInterfaceAdapter : public RenderInterface {
public:
	explicit RenderInterfaceAdapter(RenderInterfaceCompatibility* legacy) : legacy_(legacy) {}
	// A copy of the geometry. The spans passed in may point to working storage that the next box
	// overwrites.
	struct Compiled {
		std::vector<Vertex> vertices;
		std::vector<int> indices;
	};
	// Frees the spares only, so handles still in use have to be released before the adapter goes.
	~RenderInterfaceAdapter() override {
		for (Compiled* c : spare_)
			delete c;
	}
	// Released geometry is kept for the next compile (painting compiles, draws and releases
	// every box each frame): no allocation once the largest box has been seen.
	CompiledGeometryHandle CompileGeometry(Span<Vertex> vertices, Span<int> indices) override {
		Compiled* c = nullptr;
		if (spare_.empty()) {
			c = new Compiled;
		} else {
			c = spare_.back();
			spare_.pop_back();
		}
		c->vertices.assign(vertices.begin(), vertices.end());
		c->indices.assign(indices.begin(), indices.end());
		// The handle is the pointer itself, so it is valid only with this adapter and only until
		// ReleaseGeometry.
		return reinterpret_cast<CompiledGeometryHandle>(c);
	}
	void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) override {
		auto* c = reinterpret_cast<Compiled*>(geometry);
		// The legacy interface draws straight from vertex and index arrays, with the translation
		// as the last argument.
		legacy_->RenderGeometry(c->vertices.data(), int(c->vertices.size()), c->indices.data(), int(c->indices.size()), texture,
		                        translation);
	}
	void ReleaseGeometry(CompiledGeometryHandle geometry) override {
		auto* c = reinterpret_cast<Compiled*>(geometry);
		// Submit holds one handle at a time, so few spares are needed. The limit bounds the memory
		// kept if a caller holds many handles and releases them together.
		if (spare_.size() < kSpareLimit)
			spare_.push_back(c);
		else
			delete c;
	}
	void EnableScissorRegion(bool enable) override { legacy_->EnableScissorRegion(enable); }
	// The legacy call takes a position and a size: corners (10, 20) and (110, 70) become 10, 20,
	// 100, 50.
	void SetScissorRegion(Rectanglei r) override { legacy_->SetScissorRegion(r.p0.x, r.p0.y, r.Width(), r.Height()); }
	TextureHandle LoadTexture(Vector2i& dimensions, const String& source) override {
		TextureHandle h = 0;
		// The legacy interface reports failure through its return value, and this one through a
		// handle of 0.
		return legacy_->LoadTexture(h, dimensions, source) ? h : 0;
	}
	TextureHandle GenerateTexture(Span<byte> source, Vector2i dimensions) override {
		TextureHandle h = 0;
		return legacy_->GenerateTexture(h, source.data(), dimensions) ? h : 0;
	}
	TextureHandle GenerateRenewableTexture(Span<byte> source, Vector2i dimensions) override {
		TextureHandle h = 0;
		return legacy_->GenerateRenewableTexture(h, source.data(), dimensions) ? h : 0;
	}
	void ReleaseTexture(TextureHandle texture) override { legacy_->ReleaseTexture(texture); }
	void SetTransform(const Matrix4f* transform) override { legacy_->SetTransform(transform); }

private:
	static constexpr std::size_t kSpareLimit = 64;
	RenderInterfaceCompatibility* legacy_;
	std::vector<Compiled*> spare_;
};

// The adapter only stores the pointer during construction and makes no call through it, so passing
// a half-built object does no harm.
RenderInterfaceCompatibility::RenderInterfaceCompatibility() : adapter_(std::make_unique<RenderInterfaceAdapter>(this)) {}
// Defined here, after the adapter class, because deleting it through a unique_ptr needs the
// complete type.
RenderInterfaceCompatibility::~RenderInterfaceCompatibility() = default;
RenderInterface* RenderInterfaceCompatibility::GetAdaptedInterface() { return adapter_.get(); }

// ============================================================================================
// Debugger: an outline around the hovered element
// ============================================================================================

namespace {
bool g_debugger_initialised = false;
bool g_debugger_visible = false;
} // namespace

// Only whether the context is null matters. The pointer is not kept.
bool Debugger::Initialise(Context* host_context) {
	g_debugger_initialised = host_context != nullptr;
	return g_debugger_initialised;
}
void Debugger::Shutdown() {
	g_debugger_initialised = false;
	g_debugger_visible = false;
}
// A request to show is dropped before Initialise has been given a context.
void Debugger::SetVisible(bool visibility) { g_debugger_visible = g_debugger_initialised && visibility; }
bool Debugger::IsVisible() { return g_debugger_visible; }

void DebuggerRender(Context* context) {
	Element* e = context->GetHoverElement();
	if (!g_debugger_visible || !e)
		return;
	RenderInterface* ri = context->GetRenderInterface();
	ElementMeta& m = e->Meta();
	Vector2f p = m.absolute_offset, s = m.box.GetSize(BoxArea::Border);
	Geometry g;
	Colourb c(255, 0, 255, 255);
	// Four strips one pixel wide, all inside the border box: on a box 40 high, the bottom strip
	// covers 39 to 40.
	g.Quad(p, p + Vector2f(s.x, 0), p + Vector2f(s.x, 1), p + Vector2f(0, 1), c);
	g.Quad(p + Vector2f(0, s.y - 1), p + Vector2f(s.x, s.y - 1), p + s, p + Vector2f(0, s.y), c);
	g.Quad(p, p + Vector2f(1, 0), p + Vector2f(1, s.y), p + Vector2f(0, s.y), c);
	g.Quad(p + Vector2f(s.x - 1, 0), p + Vector2f(s.x, 0), p + s, p + Vector2f(s.x - 1, s.y), c);
	// The outline is drawn in plain context coordinates and without clipping, so it shows even
	// where the element itself is cut off.
	ri->EnableScissorRegion(false);
	ri->SetTransform(nullptr);
	Submit(ri, g.vertices, g.indices, 0);
}

} // namespace Rml
