// <svg src="file.svg">: an SVG image rasterised (through librsvg) at the element's size.
// Separate library target (rml_svg); call Rml::SVG::Initialise() after Rml::Initialise().
#pragma once

#include "rml/Element.h"

namespace Rml {

class ElementSVG : public Element {
public:
	explicit ElementSVG(const String& tag = "svg");
	~ElementSVG() override;
	bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
	void OnRender() override;
	void OnAttributeChange(const ElementAttributes& changed) override;

private:
	bool LoadSource();
	void ReleaseImage();
	struct Image;
	std::unique_ptr<Image> image_;
	bool load_failed_ = false;
};

namespace SVG {
// Registers the "svg" element instancer.
void Initialise();
} // namespace SVG

} // namespace Rml
