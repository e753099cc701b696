// Built-in elements: images and the text input.
#include "rml/Controls.h"
#include "Internal.h"
#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/ElementDocument.h"
#include "rml/Input.h"

#include <algorithm>
#include <cmath>

namespace Rml {

namespace {
// <label for="id">: a click on the label goes to its control (the "for" element, else the first
// input or select inside it).
class ElementLabel : public Element {
public:
	using Element::Element;
	void ProcessDefaultAction(Event& event) override {
		if (!(event == EventId::Click))
			return;
		Element* control = nullptr;
		String target = GetAttribute<String>("for", "");
		if (!target.empty() && GetOwnerDocument())
			control = GetOwnerDocument()->GetElementById(target);
		// Also the fallback when "for" names an element that does not exist.
		if (!control)
			control = QuerySelector("input, select");
		// A label whose "for" names itself would otherwise keep clicking itself.
		if (!control || control == this)
			return;
		// A click on a control inside the label gets here too, and so does the one made by Click()
		// below. Without this test the label would click its control again and again.
		for (Element* e = event.GetTargetElement(); e; e = e->GetParentNode())
			if (e == control)
				return; // the click was on the control itself
		control->Focus(true);
		control->Click();
	}
};
} // namespace

ElementPtr CreateBuiltinElement(const String& tag) {
	if (tag == "label")
		return std::make_unique<ElementLabel>(tag);
	if (tag == "img")
		return std::make_unique<ElementImage>(tag);
	if (tag == "input")
		return std::make_unique<ElementFormControlInput>(tag);
	if (tag == "select")
		return std::make_unique<ElementFormControlSelect>(tag);
	// Any other tag becomes a plain Element, so unknown tags are not an error.
	return std::make_unique<Element>(tag);
}

namespace {
// Loads on first need and keeps the texture in the element's meta data. Reuse requires the same
// render interface and the same source; otherwise the old texture is released first.
bool EnsureTexture(Element* e, const String& source) {
	ElementMeta& m = e->Meta();
	Context* ctx = e->GetContext();
	RenderInterface* ri = ctx ? ctx->GetRenderInterface() : nullptr;
	if (!ri || source.empty())
		return false;
	if (m.texture && m.texture_owner == ri && m.texture_source == source)
		return true;
	// A texture must go back to the interface that made it, which may not be the current one.
	if (m.texture && m.texture_owner)
		m.texture_owner->ReleaseTexture(m.texture);
	m.texture = ri->LoadTexture(m.texture_dimensions, source);
	// After a failed load texture is 0, so the early return above is not taken and the next call
	// tries again.
	m.texture_owner = m.texture ? ri : nullptr;
	m.texture_source = source;
	return m.texture != 0;
}
} // namespace

// --- img ---
bool ElementImage::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
	ElementMeta& m = Meta();
	// The result is ignored on purpose: without a texture, the width and height attributes can
	// still give the size.
	EnsureTexture(this, GetAttribute<String>("src", ""));
	dimensions = Vector2f(float(m.texture_dimensions.x), float(m.texture_dimensions.y));
	ApplySizeAttributes(this, dimensions, ratio);
	return true;
}

void ApplySizeAttributes(const Element* e, Vector2f& dimensions, float& ratio) {
	if (e->HasAttribute("width"))
		dimensions.x = e->GetAttribute<float>("width", dimensions.x);
	if (e->HasAttribute("height"))
		dimensions.y = e->GetAttribute<float>("height", dimensions.y);
	// Taken after the attributes are applied: a 100 by 50 image with width 200 gets ratio 4. A
	// height of zero gives 0, which avoids the division.
	ratio = dimensions.y > 0 ? dimensions.x / dimensions.y : 0;
}

void RenderContentQuad(Element* e, TextureHandle texture) {
	ElementMeta& m = e->Meta();
	Context* ctx = e->GetContext();
	RenderInterface* ri = ctx ? ctx->GetRenderInterface() : nullptr;
	if (!ri || !texture)
		return;
	Vector2f p = m.absolute_offset + m.box.GetPosition(BoxArea::Content);
	Vector2f s = m.box.GetSize(BoxArea::Content);
	Colourb c = m.computed.image_color;
	// Opacity is folded into the vertex colour: alpha 200 at opacity 0.5 becomes 100.
	c.alpha = byte(std::lround(c.alpha * m.render_opacity));
	// Corners run clockwise from the top left, and the two triangles share the diagonal from
	// corner 0 to corner 2. Texture coordinates from 0 to 1 stretch the whole texture over the
	// content box.
	std::vector<Vertex> v = {
		{p, c, {0, 0}}, {p + Vector2f(s.x, 0), c, {1, 0}}, {p + s, c, {1, 1}}, {p + Vector2f(0, s.y), c, {0, 1}}};
	std::vector<int> idx = {0, 1, 2, 0, 2, 3};
	CompiledGeometryHandle g = ri->CompileGeometry(Span<Vertex>(v), Span<int>(idx));
	if (!g)
		return;
	// The vertices already hold absolute positions, so the translation is zero.
	ri->RenderGeometry(g, Vector2f(), texture);
	ri->ReleaseGeometry(g);
}

void ElementImage::OnAttributeChange(const ElementAttributes& changed) {
	Element::OnAttributeChange(changed);
	// The old texture is dropped at once, but the new one is loaded only when layout or rendering
	// next asks for it.
	if (changed.count("src")) {
		ElementMeta& m = Meta();
		if (m.texture && m.texture_owner)
			m.texture_owner->ReleaseTexture(m.texture);
		m.texture = 0;
		m.texture_owner = nullptr;
		m.texture_dimensions = {};
	}
}

void ElementImage::OnRender() {
	if (EnsureTexture(this, GetAttribute<String>("src", "")))
		RenderContentQuad(this, Meta().texture);
}

// --- input ---
namespace {
// Offsets count bytes. Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop backs up
// to its first byte: in "aé" (3 bytes), offset 3 goes to 1.
int PrevCodepoint(const String& s, int i) {
	if (i <= 0)
		return 0;
	--i;
	while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
		--i;
	return i;
}
int NextCodepoint(const String& s, int i) {
	if (i >= int(s.size()))
		return int(s.size());
	// Steps over the first byte, then over its continuation bytes: in "aé", offset 1 goes to 3.
	++i;
	while (i < int(s.size()) && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
		++i;
	return i;
}
} // namespace

ElementFormControlInput::ElementFormControlInput(const String& tag) : Element(tag) {
	// Puts the field in tab order, which is also what a mouse press looks for when it picks the
	// element to focus.
	SetProperty(PropertyId::TabIndex, Property(Style::TabIndex::Auto, Unit::KEYWORD));
}

// The attribute is the only store of the text; caret_ and anchor_ are byte offsets into it.
String ElementFormControlInput::GetValue() const { return GetAttribute<String>("value", ""); }

void ElementFormControlInput::SetValue(const String& value) { SetAttribute("value", value); }

void ElementFormControlInput::OnAttributeChange(const ElementAttributes& changed) {
	Element::OnAttributeChange(changed);
	// A value set from outside puts the caret at its end and drops the selection, so no offset can
	// point past the new text. The editing code sets internal_change_ and places the caret itself.
	if (changed.count("value") && !internal_change_) {
		int size = int(GetValue().size());
		caret_ = anchor_ = size;
	}
}

void ElementFormControlInput::GetSelection(int& begin, int& end) const {
	// The caret may lie on either side of the anchor. Equal offsets mean that nothing is selected.
	begin = std::min(caret_, anchor_);
	end = std::max(caret_, anchor_);
}

String ElementFormControlInput::DisplayText() const {
	String value = GetValue();
	if (GetAttribute<String>("type", "text") != "password")
		return value;
	String masked;
	for (std::size_t i = 0; i < value.size();) {
		char32_t cp;
		// DecodeUtf8 moves i past the whole character, so "é" gives one star although it has two
		// bytes.
		DecodeUtf8(value, i, cp);
		masked += '*';
	}
	return masked;
}

bool ElementFormControlInput::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) {
	const ComputedValues& cv = Meta().computed;
	dimensions = Vector2f(cv.font_size * 10.f, cv.line_height);
	ratio = 0;
	return true;
}

// Called for edits by the user only; SetValue sends no Change event.
void ElementFormControlInput::Changed() {
	Dictionary p;
	p["value"] = GetValue();
	DispatchEvent(EventId::Change, p);
}

void ElementFormControlInput::DeleteSelection() {
	int b, e;
	GetSelection(b, e);
	if (b == e)
		return;
	String v = GetValue();
	v.erase(std::size_t(b), std::size_t(e - b));
	internal_change_ = true;
	SetAttribute("value", v);
	internal_change_ = false;
	// The old caret may lie past the end of the shortened text, so both offsets go to where the
	// selection began.
	caret_ = anchor_ = b;
}

void ElementFormControlInput::Insert(const String& text) {
	String clean;
	// The field has a single line, so line breaks in pasted text are left out.
	for (char c : text)
		if (c != '\n' && c != '\r')
			clean += c;
	// The selection goes first, so that the room it took is free when the length limit is checked.
	DeleteSelection();
	String v = GetValue();
	// The default of -1 means no limit.
	int max_length = GetAttribute<int>("maxlength", -1);
	if (max_length >= 0 && int(v.size() + clean.size()) > max_length)
		clean = clean.substr(0, std::size_t(std::max(0, max_length - int(v.size()))));
	v.insert(std::size_t(caret_), clean);
	internal_change_ = true;
	SetAttribute("value", v);
	internal_change_ = false;
	// The caret ends up behind the new text, with nothing selected.
	caret_ = anchor_ = caret_ + int(clean.size());
}

void ElementFormControlInput::MoveCaret(int to, bool select) {
	caret_ = std::clamp(to, 0, int(GetValue().size()));
	// Leaving the anchor where it is makes the selection reach from there to the caret.
	if (!select)
		anchor_ = caret_;
}

void ElementFormControlInput::ProcessDefaultAction(Event& event) {
	if (HasAttribute("disabled") || HasAttribute("readonly"))
		return;
	SystemInterface* sys = GetSystemInterface();
	if (event == EventId::Focus) {
		if (sys)
			sys->ActivateKeyboard(GetAbsoluteOffset(BoxArea::Content), Meta().computed.line_height);
	} else if (event == EventId::Blur) {
		if (sys)
			sys->DeactivateKeyboard();
	} else if (event == EventId::Textinput) {
		String text = event.GetParameter<String>("text", "");
		if (!text.empty()) {
			Insert(text);
			Changed();
		}
	} else if (event == EventId::Keydown) {
		auto key = Input::KeyIdentifier(event.GetParameter<int>("key_identifier", 0));
		bool shift = event.GetParameter<int>("shift_key", 0) != 0;
		bool ctrl = event.GetParameter<int>("ctrl_key", 0) != 0;
		String v = GetValue();
		int b, e;
		GetSelection(b, e);
		switch (key) {
		// Without Shift, an existing selection collapses to its near end and the caret takes no
		// extra step: with bytes 2 to 5 selected, Left goes to 2 and Right to 5.
		case Input::KI_LEFT: MoveCaret(!shift && b != e ? b : PrevCodepoint(v, caret_), shift); break;
		case Input::KI_RIGHT: MoveCaret(!shift && b != e ? e : NextCodepoint(v, caret_), shift); break;
		case Input::KI_HOME: MoveCaret(0, shift); break;
		case Input::KI_END: MoveCaret(int(v.size()), shift); break;
		case Input::KI_BACK:
			// With nothing selected, the character before the caret is selected and then deleted
			// like any selection. At the start of the text both offsets stay equal, so nothing is
			// deleted and no Change is sent.
			if (b == e)
				anchor_ = PrevCodepoint(v, caret_);
			if (caret_ != anchor_) {
				DeleteSelection();
				Changed();
			}
			break;
		case Input::KI_DELETE:
			// The same method in the other direction; at the end of the text nothing happens.
			if (b == e)
				anchor_ = NextCodepoint(v, caret_);
			if (caret_ != anchor_) {
				DeleteSelection();
				Changed();
			}
			break;
		case Input::KI_A:
			if (ctrl) {
				anchor_ = 0;
				caret_ = int(v.size());
			}
			break;
		case Input::KI_C:
		case Input::KI_X:
			// A password can be neither copied nor cut, as that would put the hidden text on the
			// clipboard.
			if (ctrl && b != e && GetAttribute<String>("type", "text") != "password") {
				if (sys)
					sys->SetClipboardText(v.substr(std::size_t(b), std::size_t(e - b)));
				if (key == Input::KI_X) {
					DeleteSelection();
					Changed();
				}
			}
			break;
		case Input::KI_V:
			if (ctrl && sys) {
				String clip;
				sys->GetClipboardText(clip);
				if (!clip.empty()) {
					Insert(clip);
					Changed();
				}
			}
			break;
		default: break;
		}
	}
}

void ElementFormControlInput::OnRender() {
	ElementMeta& m = Meta();
	// The font is needed for the text and the caret alike, so nothing is drawn without one.
	if (!m.font)
		return;
	const ComputedValues& cv = m.computed;
	Context* ctx = GetContext();
	RenderInterface* ri = ctx ? ctx->GetRenderInterface() : nullptr;
	if (!ri)
		return;
	String text = DisplayText();
	Vector2f content = m.absolute_offset + m.box.GetPosition(BoxArea::Content);
	float above, below;
	FontLineBox(m.font, cv.font_size, cv.line_height, above, below);
	(void)below;
	Colourb colour = cv.color;
	colour.alpha = byte(std::lround(colour.alpha * m.render_opacity));
	std::vector<TextBatch> batches;
	std::size_t used = 0;
	// The start point is lowered by the part of the line above the baseline. used tells how many
	// batches were filled, and the loop draws just those.
	FontGenerateString(m.font, ri, text, content + Vector2f(0, above), colour, cv.letter_spacing, batches, used);
	for (std::size_t i = 0; i < used; ++i)
		RenderGeometry(Span<Vertex>(batches[i].vertices), Span<int>(batches[i].indices), batches[i].texture, Vector2f());
	if (ctx->GetFocusElement() == this) {
		// Caret: a 1px bar at the caret position (masked text has one '*' per character).
		String before = GetValue().substr(0, std::size_t(caret_));
		// The prefix must be masked before it is measured, because stars and real characters
		// differ in width.
		if (GetAttribute<String>("type", "text") == "password") {
			String masked;
			for (std::size_t i = 0; i < before.size();) {
				char32_t cp;
				DecodeUtf8(before, i, cp);
				masked += '*';
			}
			before = masked;
		}
		float x = content.x + FontStringWidth(m.font, before, cv.letter_spacing);
		std::vector<Vertex> v = {{{x, content.y}, colour, {}},
		                         {{x + 1, content.y}, colour, {}},
		                         {{x + 1, content.y + cv.line_height}, colour, {}},
		                         {{x, content.y + cv.line_height}, colour, {}}};
		std::vector<int> idx = {0, 1, 2, 0, 2, 3};
		// Texture 0 stands for untextured geometry, so the bar has the plain text colour.
		RenderGeometry(Span<Vertex>(v), Span<int>(idx), 0, Vector2f());
	}
}

bool IsNativelyFocusable(Element* element) { return element->GetTagName() == "input" || element->GetTagName() == "select"; }

} // namespace Rml

namespace Rml {

// Opens and closes the box and picks options for the select. The select owns this object through
// listener_, so the raw owner_ pointer is valid as long as the listener lives.
class ElementFormControlSelect::Listener : public EventListener {
public:
	explicit Listener(ElementFormControlSelect* owner) : owner_(owner) {}
	void ProcessEvent(Event& event) override {
		Element* target = event.GetTargetElement();
		if (owner_->HasAttribute("disabled"))
			return;
		if (event == EventId::Click) {
			// Find the option (a child of the box) that the click is in.
			for (Element* e = target; e && e != owner_; e = e->GetParentNode())
				if (e->GetParentNode() == owner_->box_) {
					// Turns the clicked element into an index. A disabled option is never chosen,
					// yet clicking it still closes the box.
					for (int i = 0; i < owner_->GetNumOptions(); ++i)
						if (owner_->GetOption(i) == e && !e->HasAttribute("disabled"))
							owner_->Choose(i, true);
					owner_->HideSelectBox();
					return;
				}
			for (Element* e = target; e && e != owner_; e = e->GetParentNode())
				if (e == owner_->box_)
					return; // a click on the box outside any option
			if (owner_->open_)
				owner_->HideSelectBox();
			else
				owner_->ShowSelectBox();
		} else if (event == EventId::Blur && target == owner_) {
			// Focus moving into the select's own options keeps the box open.
			Context* ctx = owner_->GetContext();
			// Works because SetFocus stores the new focus before it sends Blur.
			Element* focus = ctx ? ctx->GetFocusElement() : nullptr;
			for (Element* e = focus; e; e = e->GetParentNode())
				if (e == owner_)
					return;
			owner_->HideSelectBox();
		} else if (event == EventId::Keydown) {
			auto key = Input::KeyIdentifier(event.GetParameter<int>("key_identifier", 0));
			int n = owner_->GetNumOptions();
			if (key == Input::KI_UP || key == Input::KI_DOWN) {
				// With the box closed, the arrow keys are passed on untouched.
				if (!owner_->open_ || n == 0)
					return;
				int next = owner_->selection_ + (key == Input::KI_DOWN ? 1 : -1);
				// The selection does not wrap: Down on the last option changes nothing, though the
				// key is still stopped.
				if (next >= 0 && next < n)
					owner_->Choose(next, true);
				event.StopPropagation();
			} else if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) {
				// Return toggles the box here because the context makes no click from it for a
				// select; a click as well would toggle it twice.
				owner_->open_ ? owner_->HideSelectBox() : owner_->ShowSelectBox();
			} else if (key == Input::KI_ESCAPE && owner_->open_) {
				// Escape is stopped only when it closes the box; otherwise it travels on to
				// whoever else listens.
				owner_->HideSelectBox();
				event.StopPropagation();
			}
		}
	}

private:
	ElementFormControlSelect* owner_;
};

ElementFormControlSelect::ElementFormControlSelect(const String& tag)
	: Element(tag), listener_(std::make_unique<Listener>(this)) {
	value_ = AppendChild(std::make_unique<Element>("selectvalue"), false);
	arrow_ = AppendChild(std::make_unique<Element>("selectarrow"), false);
	box_ = AppendChild(std::make_unique<Element>("selectbox"), false);
	box_->SetProperty(PropertyId::Display, Property(Style::Display::None, Unit::KEYWORD));
	// From here on OnChildAdd and OnAttributeChange do their work. During the appends above the
	// part pointers are not all assigned, so the new parts could not be told from ordinary
	// children.
	building_ = false;
	AddEventListener(EventId::Click, listener_.get());
	AddEventListener(EventId::Blur, listener_.get());
	AddEventListener(EventId::Keydown, listener_.get());
}

ElementFormControlSelect::~ElementFormControlSelect() {
	// The listener was registered by raw pointer, so it has to be taken off before listener_
	// destroys it.
	RemoveEventListener(EventId::Click, listener_.get());
	RemoveEventListener(EventId::Blur, listener_.get());
	RemoveEventListener(EventId::Keydown, listener_.get());
}

void ElementFormControlSelect::OnChildAdd(Element* child) {
	// Only direct children are of interest, and the select's own three parts must stay where they
	// are.
	if (building_ || child->GetParentNode() != this || child == value_ || child == arrow_ || child == box_)
		return;
	// Options given as DOM children move into the box.
	if (child->GetTagName() != "option")
		return;
	// Ownership passes through moved into the box, so child still points to a living element
	// afterwards.
	ElementPtr moved = RemoveChild(child);
	if (!moved)
		return;
	box_->AppendChild(std::move(moved));
	// The first option is chosen by default, and a later one marked "selected" takes over. It was
	// just appended, so it has the last index. No Change is sent.
	if (selection_ < 0 || child->HasAttribute("selected")) {
		selection_ = -1;
		Choose(GetNumOptions() - 1, false);
	}
}

int ElementFormControlSelect::GetNumOptions() const { return box_->GetNumChildren(); }
Element* ElementFormControlSelect::GetOption(int index) const { return box_->GetChild(index); }

int ElementFormControlSelect::Add(const String& rml, const String& value, int before) {
	ElementPtr option = std::make_unique<Element>("option");
	option->SetAttribute("value", value);
	option->SetInnerRML(rml);
	// A negative position, or one with no option there, appends at the end.
	Element* adjacent = before >= 0 ? box_->GetChild(before) : nullptr;
	Element* raw = adjacent ? box_->InsertBefore(std::move(option), adjacent) : box_->AppendChild(std::move(option));
	int index = 0;
	for (; index < GetNumOptions(); ++index)
		if (GetOption(index) == raw)
			break;
	// Inserting at or before the selected option pushes it down: with 2 selected, adding before 1
	// makes it 3.
	if (selection_ >= index && selection_ >= 0 && adjacent)
		++selection_;
	if (selection_ < 0)
		Choose(index, false);
	return index;
}

void ElementFormControlSelect::Remove(int index) {
	Element* option = GetOption(index);
	if (!option)
		return;
	box_->RemoveChild(option);
	if (index == selection_) {
		// Reset first, because the replacement may have the same index and Choose would then
		// return early. Removing option 0 selects the new option 0; removing the last of three
		// selects option 1.
		selection_ = -1;
		value_->SetInnerRML("");
		setting_value_ = true;
		SetAttribute("value", String());
		setting_value_ = false;
		if (GetNumOptions() > 0)
			Choose(std::min(index, GetNumOptions() - 1), false);
	} else if (index < selection_)
		--selection_;
}

void ElementFormControlSelect::RemoveAll() {
	while (GetNumOptions() > 0)
		Remove(GetNumOptions() - 1);
}

void ElementFormControlSelect::SetSelection(int index) { Choose(index, false); }

void ElementFormControlSelect::SetValue(const String& value) {
	// The first match wins. If no option has the value, the selection stays as it was.
	for (int i = 0; i < GetNumOptions(); ++i)
		if (GetOption(i)->GetAttribute<String>("value", "") == value) {
			Choose(i, false);
			return;
		}
}

void ElementFormControlSelect::OnAttributeChange(const ElementAttributes& changed) {
	Element::OnAttributeChange(changed);
	auto it = changed.find("value");
	// Writing "value" from outside selects the matching option. The flag keeps Choose's own write
	// from coming back here; otherwise choosing the second of two options with equal values would
	// jump to the first.
	if (it != changed.end() && !setting_value_ && !building_)
		SetValue(it->second.Get<String>());
}

void ElementFormControlSelect::Choose(int index, bool send_change) {
	Element* option = GetOption(index);
	// A bad index or the present selection ends here, without a Change event.
	if (!option || index == selection_)
		return;
	if (Element* old = GetOption(selection_))
		old->SetPseudoClass("checked", false);
	selection_ = index;
	option->SetPseudoClass("checked", true);
	value_->SetInnerRML(option->GetInnerRML());
	String value = option->GetAttribute<String>("value", "");
	setting_value_ = true;
	SetAttribute("value", value);
	setting_value_ = false;
	// Sent last, so listeners find the selection, shown text and attribute already updated. Only
	// user actions in the listener ask for it; calls from code stay silent.
	if (send_change) {
		Dictionary p;
		p["value"] = value;
		DispatchEvent(EventId::Change, p);
	}
}

void ElementFormControlSelect::OnUpdate() {
	// Options built by markup get their content after they were chosen; keep the value in step.
	if (Element* option = GetOption(selection_)) {
		String rml = option->GetInnerRML();
		// The comparison avoids rebuilding the shown content on each update.
		if (rml != value_->GetInnerRML())
			value_->SetInnerRML(rml);
	}
}

void ElementFormControlSelect::ShowSelectBox() {
	if (open_)
		return;
	open_ = true;
	// Removing the element's own "none" lets the style sheet decide how the open box is displayed.
	box_->RemoveProperty(PropertyId::Display);
	// On the select itself "checked" means that the box is open; on an option it marks the
	// selected one.
	SetPseudoClass("checked", true);
}

void ElementFormControlSelect::HideSelectBox() {
	if (!open_)
		return;
	open_ = false;
	box_->SetProperty(PropertyId::Display, Property(Style::Display::None, Unit::KEYWORD));
	SetPseudoClass("checked", false);
}

} // namespace Rml
