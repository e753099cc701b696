// The SVG element over librsvg and cairo.
#include "rml/ElementSVG.h"

#include "Internal.h"
#include "rml/Context.h"
#include "rml/ElementDocument.h"
#include "rml/Factory.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>

namespace Rml {

// Loads an SVG file on first need, reports its natural size to layout, and draws it as a texture
// rasterized at the content box's pixel size. LoadSource is the gate for both sizing and
// rendering, and it remembers success as well as failure. The parsed handle is kept beside the
// texture, so a new size needs only another rasterization, not another file read. Changing src
// drops everything and allows a new attempt.
struct ElementSVG::Image {
	RsvgHandle* handle = nullptr;
	Vector2f intrinsic;
	Vector2i rendered_size;
	TextureHandle texture = 0;
	// The interface that generated the texture. The texture is released through it, so it must
	// still be alive at that time.
	RenderInterface* owner = nullptr;
};

ElementSVG::ElementSVG(const String& tag) : Element(tag) {}

ElementSVG::~ElementSVG() { ReleaseImage(); }

void ElementSVG::ReleaseImage() {
	if (!image_)
		return;
	if (image_->texture && image_->owner)
		image_->owner->ReleaseTexture(image_->texture);
	if (image_->handle)
		g_object_unref(image_->handle);
	image_.reset();
}

void ElementSVG::OnAttributeChange(const ElementAttributes& changed) {
	Element::OnAttributeChange(changed);
	if (changed.count("src")) {
		ReleaseImage();
		// A new path deserves a new attempt even if the previous one failed.
		load_failed_ = false;
	}
}

bool ElementSVG::LoadSource() {
	if (image_)
		return true;
	// Without this, a broken file would be read and logged again on every layout and frame.
	if (load_failed_)
		return false;
	String src = GetAttribute<String>("src", "");
	if (src.empty())
		return false;
	// Relative paths resolve against the document's source folder.
	if (src[0] != '/') {
		if (ElementDocument* doc = GetOwnerDocument()) {
			const String& base = doc->GetSourceURL();
			auto slash = base.find_last_of('/');
			// If the document's URL has no slash, src is left as it is and resolves against the
			// working directory.
			if (slash != String::npos)
				src = base.substr(0, slash + 1) + src;
		}
	}
	GError* error = nullptr;
	RsvgHandle* handle = rsvg_handle_new_from_file(src.c_str(), &error);
	if (!handle) {
		Log::Message(Log::LT_WARNING, "svg '%s' could not be loaded: %s", src.c_str(), error ? error->message : "unknown error");
		if (error)
			g_error_free(error);
		load_failed_ = true;
		return false;
	}
	image_ = std::make_unique<Image>();
	image_->handle = handle;
	gdouble w = 0, h = 0;
	if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
		// No width/height in the file: use the extent of its content in a 100 x 100 viewport.
		RsvgRectangle ink{}, logical{}, viewport{0, 0, 100, 100};
		// If this fails too, the size stays 0 x 0, but the image still counts as loaded.
		if (rsvg_handle_get_geometry_for_layer(handle, nullptr, &viewport, &ink, &logical, nullptr)) {
			w = logical.width;
			h = logical.height;
		}
	}
	image_->intrinsic = Vector2f(float(w), float(h));
	return true;
}

// Returns true even when loading fails; the size then starts from zero and the element's size
// attributes are applied to it.
bool ElementSVG::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
	dimensions = LoadSource() ? image_->intrinsic : Vector2f();
	ApplySizeAttributes(this, dimensions, ratio);
	return true;
}

void ElementSVG::OnRender() {
	if (!LoadSource())
		return;
	ElementMeta& m = Meta();
	Context* ctx = GetContext();
	RenderInterface* ri = ctx ? ctx->GetRenderInterface() : nullptr;
	if (!ri)
		return;
	Vector2f size = m.box.GetSize(BoxArea::Content);
	Vector2i pixels(int(std::lround(size.x)), int(std::lround(size.y)));
	// Sizes that round to zero, or exceed 8192 on either side, draw nothing.
	if (pixels.x <= 0 || pixels.y <= 0 || pixels.x > 8192 || pixels.y > 8192)
		return;
	// Rasterizes again only when there is no texture, the pixel size changed, or the context now
	// uses another render interface.
	if (!image_->texture || image_->rendered_size != pixels || image_->owner != ri) {
		if (image_->texture && image_->owner)
			image_->owner->ReleaseTexture(image_->texture);
		// Cleared so that a failed render does not leave a released texture behind. It then stays
		// 0, and the next OnRender tries again.
		image_->texture = 0;
		cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.x, pixels.y);
		cairo_t* cr = cairo_create(surface);
		RsvgRectangle viewport{0, 0, double(pixels.x), double(pixels.y)};
		GError* error = nullptr;
		bool ok = rsvg_handle_render_document(image_->handle, cr, &viewport, &error);
		if (error)
			g_error_free(error);
		// Cairo requires pending drawing to be flushed before the pixels are read directly.
		cairo_surface_flush(surface);
		if (ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
			// Cairo's ARGB32 is premultiplied native-endian BGRA; the interface takes straight RGBA.
			int stride = cairo_image_surface_get_stride(surface);
			// Source rows are addressed by stride, which may be wider than the width times 4,
			// while the output is tightly packed.
			const unsigned char* data = cairo_image_surface_get_data(surface);
			std::vector<byte> rgba(std::size_t(pixels.x) * pixels.y * 4);
			for (int y = 0; y < pixels.y; ++y)
				for (int x = 0; x < pixels.x; ++x) {
					const unsigned char* s = data + y * stride + x * 4;
					byte* d = &rgba[(std::size_t(y) * pixels.x + x) * 4];
					byte a = s[3];
					// Undoes the premultiplication: a stored 64 at alpha 128 becomes 64 * 255 /
					// 128 = 127. Zero alpha is handled apart to avoid dividing by zero, and the
					// clamp keeps the result within a byte.
					d[0] = a ? byte(std::min(255, s[2] * 255 / a)) : 0;
					d[1] = a ? byte(std::min(255, s[1] * 255 / a)) : 0;
					d[2] = a ? byte(std::min(255, s[0] * 255 / a)) : 0;
					d[3] = a;
				}
			image_->texture = ri->GenerateTexture(Span<byte>(rgba.data(), rgba.size()), pixels);
			image_->owner = ri;
			image_->rendered_size = pixels;
		}
		cairo_destroy(cr);
		cairo_surface_destroy(surface);
	}
	RenderContentQuad(this, image_->texture);
}

namespace SVG {
void Initialise() {
	// Static because the factory is given its address, which must stay valid after this function
	// returns.
	static ElementInstancerGeneric<ElementSVG> instancer;
	Factory::RegisterElementInstancer("svg", &instancer);
}
} // namespace SVG

} // namespace Rml
