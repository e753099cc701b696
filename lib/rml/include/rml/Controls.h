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

namespace Rml {

// <select> with <option value="…"> children. The options live in the internal "selectbox"
// (a non-DOM child, after "selectvalue" and "selectarrow"). Clicking opens the box (the select
// has :checked while open); choosing an option closes it, shows the option in "selectvalue",
// sets the select's "value" attribute and sends "change" with "value".
class ElementFormControlSelect : public Element {
public:
	explicit ElementFormControlSelect(const String& tag = "select");
	~ElementFormControlSelect() override;
	// Selects the option with this value (no "change" event); unknown values select nothing.
	void SetValue(const String& value);
	String GetValue() const { return GetAttribute<String>("value", ""); }
	int GetSelection() const { return selection_; }
	void SetSelection(int index);
	int GetNumOptions() const;
	Element* GetOption(int index) const;
	// Adds an option with the given markup and value; returns its index.
	int Add(const String& rml, const String& value, int before = -1);
	void Remove(int index);
	void RemoveAll();
	bool IsSelectBoxOpen() const { return open_; }
	void ShowSelectBox();
	void HideSelectBox();

	void OnChildAdd(Element* child) override;
	void OnAttributeChange(const ElementAttributes& changed) override;
	void OnUpdate() override;

private:
	class Listener;
	void Choose(int index, bool send_change);
	Element* value_ = nullptr;
	Element* arrow_ = nullptr;
	Element* box_ = nullptr;
	int selection_ = -1;
	bool open_ = false;
	bool building_ = true;
	bool setting_value_ = false;
	std::unique_ptr<Listener> listener_;
};

} // namespace Rml
