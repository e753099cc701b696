// Built-in elements: images and form controls.
#pragma once

#include "rml/Element.h"

namespace Rml {

// <img src="…">: a texture loaded by source name through the render interface.
class ElementImage : public Element {
public:
	explicit ElementImage(const String& tag = "img") : Element(tag) {}
	bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
	void OnRender() override;
	void OnAttributeChange(const ElementAttributes& changed) override;
};

// <input type="text|password" value="…">: single-line text editing with a caret, selection and
// the clipboard. Sends "change" (parameter "value") after each edit.
class ElementFormControlInput : public Element {
public:
	explicit ElementFormControlInput(const String& tag = "input");
	String GetValue() const;
	void SetValue(const String& value);
	int GetCaretIndex() const { return caret_; }
	// Selection as byte offsets [begin, end).
	void GetSelection(int& begin, int& end) const;
	bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
	void OnRender() override;
	void ProcessDefaultAction(Event& event) override;
	void OnAttributeChange(const ElementAttributes& changed) override;

private:
	void Insert(const String& text);
	void DeleteSelection();
	void MoveCaret(int to, bool select);
	void Changed();
	String DisplayText() const;
	int caret_ = 0;
	int anchor_ = 0;
	bool internal_change_ = false;
};

} // namespace Rml
