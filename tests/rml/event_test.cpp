// Event dispatch: phases, hover, clicks, drags, focus, Tab order, wheel scrolling, text editing.
#include "rml_test_support.h"

#include "rml/Controls.h"
#include "rml/Input.h"

using namespace rmltest;

namespace {

// Fixture whose recorders hear events either from DispatchEvent, which names the target itself, or
// from the pointer and key helpers, where the context has to find the target. Log entries read
// id:event:phase, and one recorder listens on several elements, so the log also shows the order
// between elements.
class RmlEvents : public RmlTest {
protected:
	// The id "doc" stands for the document pointer and is not looked up, so it works before the
	// document has been given an id. A failed ASSERT leaves only this helper, and the test that
	// called it goes on.
	void Listen(const char* id, const char* event, bool capture = false) {
		Rml::Element* e = std::string(id) == "doc" ? document : Get(id);
		ASSERT_NE(e, nullptr) << id;
		e->AddEventListener(event, &rec, capture);
	}
	void Move(int x, int y) { context->ProcessMouseMove(x, y, 0); }
	void Press(int button = 0) { context->ProcessMouseButtonDown(button, 0); }
	void Release(int button = 0) { context->ProcessMouseButtonUp(button, 0); }
	Recorder rec, stopper, wheel; // listeners outlive the documents they listen to
	// The tests' coordinates depend on these boxes: outer covers 0 to 200 on both axes, inner 50
	// to 150, and other 300 to 400 across by 0 to 100 down. So (10, 10) hits outer alone, (60, 60)
	// hits inner, and (310, 10) hits other.
	const char* kLayout = R"(div { display: block; }
		#outer { position: absolute; left: 0; top: 0; width: 200px; height: 200px; }
		#inner { position: absolute; left: 50px; top: 50px; width: 100px; height: 100px; }
		#other { position: absolute; left: 300px; top: 0; width: 100px; height: 100px; })";
	const char* kBody = R"(<div id="outer"><div id="inner"/></div><div id="other"/>)";
};

TEST_F(RmlEvents, CaptureTargetAndBubblePhasesInOrder) {
	Load(kLayout, kBody);
	document->SetId("doc");
	// Each element gets a capture and a bubble listener. Capture runs from the document inwards
	// and bubbling runs back out, while at the target both listeners report the target phase,
	// which is why inner appears twice in a row.
	for (const char* id : {"doc", "outer", "inner"}) {
		Listen(id, "click", true);
		Listen(id, "click", false);
	}
	Get("inner")->DispatchEvent("click", {});
	const std::vector<std::string> want = {"doc:click:capture",  "outer:click:capture", "inner:click:target",
	                                       "inner:click:target", "outer:click:bubble",  "doc:click:bubble"};
	EXPECT_EQ(rec.log, want);
}

TEST_F(RmlEvents, BubblingRulesPerEventKind) {
	Load(kLayout, kBody);
	struct Row {
		const char* event;
		bool bubbles;
	};
	const Row rows[] = {{"click", true},  {"mousedown", true}, {"mouseup", true}, {"keydown", true},   {"drag", true},
	                    {"change", true}, {"focus", false},    {"blur", false},   {"mouseover", true}, {"mouseout", true}};
	// The event is sent to inner and heard on outer, so an entry can only come from bubbling.
	// Listeners of earlier rows stay attached, but they listen for other event names and add
	// nothing to a later row.
	for (const Row& r : rows) {
		rec.log.clear();
		Listen("outer", r.event);
		Get("inner")->DispatchEvent(r.event, {});
		EXPECT_EQ(!rec.log.empty(), r.bubbles) << r.event;
	}
}

TEST_F(RmlEvents, StopPropagationEndsTheDispatch) {
	Load(kLayout, kBody);
	// From here on the stopper ends any dispatch it hears that can be interrupted. It sits on
	// inner, so stopping there keeps the click from reaching outer, and DispatchEvent reports that
	// by returning false.
	stopper.stop_on_hear = true;
	Get("inner")->AddEventListener("click", &stopper);
	Listen("outer", "click");
	EXPECT_FALSE(Get("inner")->DispatchEvent("click", {}));
	EXPECT_TRUE(rec.log.empty());
	// Focus is not interruptible: stopping it has no effect.
	Get("inner")->AddEventListener("focus", &stopper);
	// The stopper still has its flag set here, so a result of true shows that the stop request was
	// ignored for focus.
	EXPECT_TRUE(Get("inner")->DispatchEvent("focus", {}));
}

TEST_F(RmlEvents, HoverEnterAndLeaveWithPseudoClassAndCursor) {
	Load(std::string(kLayout) + " #inner { cursor: pointer; } #inner:hover { width: 120px; }", kBody);
	Listen("inner", "mouseover");
	Listen("inner", "mouseout");
	Listen("outer", "mouseover");
	Move(10, 10);
	EXPECT_EQ(rec.log, (std::vector<std::string>{"outer:mouseover:target"}));
	EXPECT_EQ(system.cursor, "");
	rec.log.clear();
	rec.parameters.clear();
	// Only inner is newly entered, since the pointer was already inside outer. The second entry is
	// the same mouseover bubbling up, not a new entry into outer.
	Move(60, 60);
	EXPECT_EQ(rec.log, (std::vector<std::string>{"inner:mouseover:target", "outer:mouseover:bubble"}));
	EXPECT_EQ(rec.parameters[0].at("mouse_x").Get<int>(), 60);
	EXPECT_TRUE(Get("inner")->IsPseudoClassSet("hover"));
	EXPECT_TRUE(Get("outer")->IsPseudoClassSet("hover")) << "ancestors of the hovered element are hovered too";
	EXPECT_EQ(system.cursor, "pointer");
	// The move has set the hover class; Update runs before the box is read, and the :hover rule
	// then widens inner from 100px to 120px.
	context->Update();
	EXPECT_FLOAT_EQ(Get("inner")->GetBox().GetSize().x, 120.f);
	rec.log.clear();
	// The mouseout of inner would bubble, but outer does not listen for mouseout until the next
	// step, so a single entry is expected.
	Move(10, 10);
	EXPECT_EQ(rec.log, (std::vector<std::string>{"inner:mouseout:target"})) << "the pointer never left outer";
	EXPECT_FALSE(Get("inner")->IsPseudoClassSet("hover"));
	// Each element that the pointer enters or leaves hears it as the target, however deep the
	// pointer is inside it.
	Listen("outer", "mouseout");
	// The log is not cleared first, so the expected list starts with the mouseout left by the
	// previous step. Going from (10, 10) to other leaves outer. Going on to (60, 60) enters outer
	// first and then inner, and inner's mouseover bubbles to outer once more.
	Move(310, 10);
	Move(60, 60);
	EXPECT_EQ(rec.log, (std::vector<std::string>{"inner:mouseout:target", "outer:mouseout:target", "outer:mouseover:target",
	                                             "inner:mouseover:target", "outer:mouseover:bubble"}));
}

TEST_F(RmlEvents, ClickNeedsPressAndReleaseOnTheSameElement) {
	Load(kLayout, kBody);
	for (const char* e : {"mousedown", "mouseup", "click"})
		Listen("outer", e);
	// The pointer is over inner while outer listens, so the three events arrive in the bubble
	// phase, with the click after the mouseup that completes it.
	Move(60, 60);
	Press();
	Release();
	EXPECT_EQ(rec.log, (std::vector<std::string>{"outer:mousedown:bubble", "outer:mouseup:bubble", "outer:click:bubble"}));
	EXPECT_EQ(rec.parameters[0].at("button").Get<int>(), 0);
	EXPECT_EQ(rec.parameters[2].at("mouse_y").Get<int>(), 60);
	// Only the log is cleared. The parameter list keeps growing, so its indices no longer match
	// the log and the later check has to use back().
	rec.log.clear();
	// Pressed on inner and released on outer: each event goes to the element under the pointer at
	// that moment, and as the two differ no click follows.
	Press();
	Move(10, 10);
	Release();
	EXPECT_EQ(rec.log, (std::vector<std::string>{"outer:mousedown:bubble", "outer:mouseup:target"}));
	rec.log.clear();
	// The pointer still rests on outer at (10, 10), so press and release share one element and
	// only the button number can prevent the click. A click would have been the last log entry in
	// place of the mouseup.
	Press(1);
	Release(1);
	EXPECT_EQ(rec.parameters.back().at("button").Get<int>(), 1);
	EXPECT_EQ(rec.log.back(), "outer:mouseup:target") << "only the primary button clicks";
}

TEST_F(RmlEvents, ActivePseudoClassWhilePressed) {
	Load(kLayout, kBody);
	Move(60, 60);
	// A press marks the element under the pointer and its ancestor outer as active, just as
	// hovering does for the hover class.
	Press();
	EXPECT_TRUE(Get("inner")->IsPseudoClassSet("active"));
	EXPECT_TRUE(Get("outer")->IsPseudoClassSet("active"));
	Release();
	EXPECT_FALSE(Get("inner")->IsPseudoClassSet("active"));
}

TEST_F(RmlEvents, DragStartMoveEnd) {
	// The drag property is what makes inner draggable. The drag events go to inner itself, while
	// the drop is heard by the element under the pointer at release, here other.
	Load(std::string(kLayout) + " #inner { drag: drag; }", kBody);
	for (const char* e : {"dragstart", "drag", "dragend"})
		Listen("inner", e);
	Listen("other", "dragdrop");
	Move(60, 60);
	Press();
	Move(61, 61); // below the start threshold
	EXPECT_TRUE(rec.log.empty());
	// This move of 10 by 5 pixels from the press point passes the threshold and sends both
	// dragstart and the first drag. The next move sends the second drag, and the release sends
	// dragdrop before dragend.
	Move(70, 65);
	Move(320, 20);
	Release();
	EXPECT_EQ(rec.log, (std::vector<std::string>{"inner:dragstart:target", "inner:drag:target", "inner:drag:target",
	                                             "other:dragdrop:target", "inner:dragend:target"}));
	// Index 2 is the second drag, so the parameters carry the pointer position of that move and
	// not the place where the drag began.
	EXPECT_EQ(rec.parameters[2].at("mouse_x").Get<int>(), 320);
}

TEST_F(RmlEvents, FocusAndBlurOrderAndPseudoClass) {
	Load(std::string(kLayout) + " #other { focus: none; }", kBody);
	for (const char* id : {"outer", "inner"}) {
		Listen(id, "focus");
		Listen(id, "blur");
	}
	// Focus events do not bubble, so outer hears nothing while inner takes the focus. When outer
	// takes it over, inner's blur comes before outer's focus.
	EXPECT_TRUE(Get("inner")->Focus());
	EXPECT_EQ(context->GetFocusElement(), Get("inner"));
	EXPECT_TRUE(Get("inner")->IsPseudoClassSet("focus"));
	EXPECT_TRUE(Get("outer")->Focus());
	EXPECT_EQ(rec.log, (std::vector<std::string>{"inner:focus:target", "inner:blur:target", "outer:focus:target"}));
	EXPECT_FALSE(Get("inner")->IsPseudoClassSet("focus"));
	EXPECT_FALSE(Get("other")->Focus()) << "focus: none refuses focus";
	// Giving up the focus hands it to the document here instead of leaving the context with no
	// focused element.
	Get("outer")->Blur();
	EXPECT_EQ(context->GetFocusElement(), document);
	// A press focuses the nearest element in tab order from the pressed one upwards, else the
	// document.
	Get("inner")->Focus();
	Move(60, 60);
	Press();
	Release();
	EXPECT_EQ(context->GetFocusElement(), document) << "nothing in tab order under the pointer";
	// The pointer has not moved and inner is still the pressed element. Only outer has become a
	// tab stop, so the search upwards now ends there before it reaches the document.
	Get("outer")->SetProperty("tab-index", "auto");
	Press();
	Release();
	EXPECT_EQ(context->GetFocusElement(), Get("outer")) << "a press on a child focuses its tab stop";
}

TEST_F(RmlEvents, TabOrderFollowsTheDocumentAndSkipsHidden) {
	// The div x has no tab-index and is passed over, while the input c is a tab stop although it
	// lacks the class. The two hidden divs do carry the class, so only their visibility can keep
	// them out.
	Load(
		".t { tab-index: auto; } #hidden { display: none; } #invisible { visibility: hidden; }",
		R"(<div id="a" class="t"/><div id="x"/><div id="b" class="t"/><div id="hidden" class="t"/><div id="invisible" class="t"/><input id="c"/>)");
	document->Focus();
	std::vector<std::string> order;
	// There are three stops and four presses, so the last press has to wrap from c back to a.
	// Shift+Tab from a then wraps the other way, to c.
	for (int i = 0; i < 4; ++i) {
		context->ProcessKeyDown(Rml::Input::KI_TAB, 0);
		order.push_back(context->GetFocusElement()->GetId());
	}
	EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a"}));
	context->ProcessKeyDown(Rml::Input::KI_TAB, Rml::Input::KM_SHIFT);
	EXPECT_EQ(context->GetFocusElement()->GetId(), "c");
}

TEST_F(RmlEvents, KeysGoToTheFocusedElementWithTheirIdentifier) {
	Load(kLayout, kBody);
	Listen("outer", "keydown");
	// The key is sent to the focused inner, and outer hears it by bubbling.
	Get("inner")->Focus();
	context->ProcessKeyDown(Rml::Input::KI_RETURN, Rml::Input::KM_CTRL);
	ASSERT_EQ(rec.log, (std::vector<std::string>{"outer:keydown:bubble"}));
	// The parameter carries the number of the enumerator, so giving KI_RETURN another value would
	// fail here. Modifiers come as separate integer parameters, 1 when held.
	EXPECT_EQ(rec.parameters[0].at("key_identifier").Get<int>(), 72);
	EXPECT_EQ(rec.parameters[0].at("ctrl_key").Get<int>(), 1);
}

// Return, keypad Enter and Space activate the focused element as a click would; other keys,
// text fields, disabled elements, the focused document and keys a listener stopped do not.
TEST_F(RmlEvents, ActivationKeysClickTheFocusedElement) {
	// The div stop lies inside outer, so a click on it would bubble to the listener there. An
	// empty log thus covers the stopped key as well.
	Load(std::string(kLayout) + " .t { tab-index: auto; } #stop { tab-index: auto; }",
	     R"(<div id="outer" class="t"><div id="stop"/></div><input id="field"/><div id="off" class="t"/>)");
	Listen("outer", "click");
	Listen("field", "click");
	Listen("off", "click");
	Get("stop")->AddEventListener("keydown", &stopper);
	stopper.stop_on_hear = true;
	// The disabled state is given as a pseudo-class on an element that could otherwise take the
	// focus and the key.
	Get("off")->SetPseudoClass("disabled", true);
	const struct {
		const char* label;
		const char* focus;
		Rml::Input::KeyIdentifier key;
		bool clicks;
	} cases[] = {
		{"return", "outer", Rml::Input::KI_RETURN, true},      {"keypad enter", "outer", Rml::Input::KI_NUMPADENTER, true},
		{"space", "outer", Rml::Input::KI_SPACE, true},        {"another key", "outer", Rml::Input::KI_A, false},
		{"text field", "field", Rml::Input::KI_SPACE, false},  {"disabled", "off", Rml::Input::KI_RETURN, false},
		{"stopped key", "stop", Rml::Input::KI_RETURN, false}, {"the document", "doc", Rml::Input::KI_RETURN, false},
	};
	// Each row clears the log, moves the focus and sends one key. The trace adds the row's label
	// to a failure, which would otherwise not show the case it came from.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		rec.log.clear();
		(std::string(c.focus) == "doc" ? static_cast<Rml::Element*>(document) : Get(c.focus))->Focus();
		// A result of false means the key was used up. It is checked only for rows that click,
		// where the click must also have the focused element as its target.
		const bool propagated = context->ProcessKeyDown(c.key, 0);
		EXPECT_EQ(!rec.log.empty(), c.clicks);
		if (c.clicks) {
			EXPECT_EQ(rec.log, (std::vector<std::string>{"outer:click:target"}));
			EXPECT_FALSE(propagated) << "an activation is a consumed key";
		}
	}
}

TEST_F(RmlEvents, AutofocusOnShow) {
	Load(".t { tab-index: auto; }", R"(<div id="a"/><input id="b" autofocus/>)");
	// Focus is chosen when a document is shown, so it is hidden and shown again with the automatic
	// flag. That flag looks for the autofocus attribute, and b is found although it is not the
	// first element.
	document->Hide();
	document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
	EXPECT_EQ(context->GetFocusElement(), Get("b"));
	Rml::ElementDocument* plain = context->CreateDocument();
	plain->Show();
	EXPECT_EQ(context->GetFocusElement(), plain) << "without autofocus the document itself takes focus";
}

TEST_F(RmlEvents, WheelScrollsTheNearestScrollableAncestor) {
	// The content is 2 * 80 = 160px in a 100px box, so the scroll range ends at 60px. With a line
	// height of 10px, three lines make 30px per wheel step.
	Load("div { display: block; } #s { height: 100px; overflow: auto; line-height: 10px; } #s > div { height: 80px; }",
	     R"(<div id="s"><div id="a"/><div id="b"/></div>)");
	Move(5, 5);
	Get("a")->AddEventListener("mousescroll", &wheel);
	// The wheel event goes to the element under the pointer and the nearest scrollable ancestor
	// moves. False means that the wheel was used. The event holds the delta in steps as passed in,
	// not in pixels.
	EXPECT_FALSE(context->ProcessMouseWheel({0, 1}, 0));
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 30.f) << "three lines per step";
	ASSERT_EQ(wheel.log.size(), 1u);
	EXPECT_FLOAT_EQ(wheel.parameters[0].at("wheel_delta_y").Get<float>(), 1.f);
	// Ten steps would add 300px to the current 30px, so the offset stops at the end of the range,
	// 60px. One step back then gives 30px.
	context->ProcessMouseWheel({0, 10}, 0);
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 60.f);
	context->ProcessMouseWheel({0, -1}, 0);
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 30.f);
}

TEST_F(RmlEvents, PointerEventsNoneLetsClicksThrough) {
	// Hit testing passes over inner, so outer is the target itself. Were inner only silent, the
	// click would arrive in the bubble phase.
	Load(std::string(kLayout) + " #inner { pointer-events: none; }", kBody);
	Listen("outer", "click");
	Move(60, 60);
	Press();
	Release();
	EXPECT_EQ(rec.log, (std::vector<std::string>{"outer:click:target"}));
}

TEST_F(RmlEvents, TextInputEditsWithCaretSelectionAndClipboard) {
	Load("", R"(<input id="in" value="abc"/><input id="pw" type="password" value="secret"/>)");
	auto* in = dynamic_cast<Rml::ElementFormControlInput*>(Get("in"));
	ASSERT_NE(in, nullptr);
	Listen("in", "change");
	in->Focus();
	auto key = [&](Rml::Input::KeyIdentifier k, int mods = 0) { context->ProcessKeyDown(k, mods); };
	// Focus places the caret behind the text. Left moves it to 2, so X lands between b and c. The
	// two backspaces then remove X and b, Home moves to the start, and Delete removes a.
	EXPECT_EQ(in->GetCaretIndex(), 3);
	key(Rml::Input::KI_LEFT);
	context->ProcessTextInput("X");
	EXPECT_EQ(in->GetValue(), "abXc");
	key(Rml::Input::KI_BACK);
	key(Rml::Input::KI_BACK);
	EXPECT_EQ(in->GetValue(), "ac");
	key(Rml::Input::KI_HOME);
	key(Rml::Input::KI_DELETE);
	EXPECT_EQ(in->GetValue(), "c");
	// Seven bytes but six characters go in before the c. Four steps left pass the space, the o and
	// both l, which leaves the caret right behind the accented letter for the backspace.
	context->ProcessTextInput("h\xC3\xA9llo ");
	for (int i = 0; i < 4; ++i)
		key(Rml::Input::KI_LEFT); // steps over the two-byte é as one character
	key(Rml::Input::KI_BACK);     // removes the two-byte é as one character
	EXPECT_EQ(in->GetValue(), "hllo c");
	key(Rml::Input::KI_A, Rml::Input::KM_CTRL);
	key(Rml::Input::KI_C, Rml::Input::KM_CTRL);
	// End puts the caret behind the text and drops the selection, so the paste appends the copied
	// text instead of replacing it.
	key(Rml::Input::KI_END);
	key(Rml::Input::KI_V, Rml::Input::KM_CTRL);
	EXPECT_EQ(in->GetValue(), "hllo chllo c");
	// Calling back() on an empty vector is undefined, so the test stops here if no change was
	// heard. The last change carries the whole new value, not just the pasted part.
	ASSERT_FALSE(rec.parameters.empty());
	EXPECT_EQ(rec.parameters.back().at("value").Get<std::string>(), "hllo chllo c");
	EXPECT_EQ(rec.log.back(), "in:change:target");
	// A password field never copies its text out.
	Get("pw")->Focus();
	// The clipboard still holds the text copied above. A known value is put in its place, so any
	// copy from the password field would show.
	system.SetClipboardText("before");
	key(Rml::Input::KI_A, Rml::Input::KM_CTRL);
	key(Rml::Input::KI_C, Rml::Input::KM_CTRL);
	std::string clip;
	system.GetClipboardText(clip);
	EXPECT_EQ(clip, "before");
}

TEST_F(RmlEvents, RemovingTheHoveredOrFocusedElementIsSafe) {
	Load(kLayout, kBody);
	// The context now refers to inner as both the hovered and the focused element, the two
	// references that its removal has to clear.
	Move(60, 60);
	Get("inner")->Focus();
	// RemoveChild hands the ownership back, and the element lives until the reset. The focus then
	// becomes null instead of moving to the parent.
	Rml::ElementPtr removed = Get("outer")->RemoveChild(Get("inner"));
	ASSERT_TRUE(removed);
	removed.reset();
	EXPECT_EQ(context->GetFocusElement(), nullptr);
	// This point lay on inner and now hits outer. The move has to compare with the earlier hovered
	// element, so a reference left to the destroyed one would be used here. The same is repeated
	// below after the whole document has been unloaded.
	Move(70, 70);
	Press();
	Release();
	context->Update();
	context->UnloadDocument(document);
	Move(10, 10);
	context->Update();
	EXPECT_EQ(context->GetNumDocuments(), 0);
}

} // namespace

namespace {

class RmlSelect : public RmlTest {
protected:
	Recorder rec;
};

TEST_F(RmlSelect, OpenChooseCloseWithChangeAndCheckedState) {
	Load(
		R"(select { width: 100px; height: 20px; } option { height: 20px; })",
		R"(<select id="s"><option value="a">Alpha</option><option value="b">Beta</option><option value="c">Gamma</option></select>)");
	auto* s = dynamic_cast<Rml::ElementFormControlSelect*>(Get("s"));
	ASSERT_NE(s, nullptr);
	// The three parts are counted only when the call asks for more than DOM children. GetChild
	// still reaches them by index.
	ASSERT_EQ(s->GetNumChildren(true), 3);
	EXPECT_EQ(s->GetChild(0)->GetTagName(), "selectvalue");
	EXPECT_EQ(s->GetChild(1)->GetTagName(), "selectarrow");
	EXPECT_EQ(s->GetChild(2)->GetTagName(), "selectbox");
	EXPECT_EQ(s->GetNumChildren(), 0) << "the parts are not DOM children";
	EXPECT_EQ(s->GetNumOptions(), 3);
	EXPECT_EQ(s->GetValue(), "a") << "the first option is chosen at first";
	context->Update();
	EXPECT_EQ(s->GetChild(0)->GetInnerRML(), "Alpha");
	// Attached after the first option was chosen, so the log holds only what the user's actions
	// cause.
	s->AddEventListener("change", &rec);

	// A click inside the 100 by 20 select opens the box. The checked class on the select follows
	// the open state, while on an option it marks the chosen one.
	context->ProcessMouseMove(10, 10, 0);
	context->ProcessMouseButtonDown(0, 0);
	context->ProcessMouseButtonUp(0, 0);
	EXPECT_TRUE(s->IsSelectBoxOpen());
	EXPECT_TRUE(s->IsPseudoClassSet("checked"));
	context->Update();
	// The box opens below the select: the second option sits at y 20 + 20.
	Rml::Element* beta = s->GetOption(1);
	EXPECT_FLOAT_EQ(beta->GetAbsoluteTop(), 40.f);
	// The second option covers y 40 to 60, so 45 falls inside it. This click chooses and closes
	// together, and the log shows that opening the box had sent no change.
	context->ProcessMouseMove(10, 45, 0);
	context->ProcessMouseButtonDown(0, 0);
	context->ProcessMouseButtonUp(0, 0);
	EXPECT_FALSE(s->IsSelectBoxOpen());
	EXPECT_FALSE(s->IsPseudoClassSet("checked"));
	EXPECT_EQ(s->GetValue(), "b");
	EXPECT_EQ(s->GetAttribute<std::string>("value", ""), "b");
	EXPECT_TRUE(beta->IsPseudoClassSet("checked"));
	ASSERT_EQ(rec.log, (std::vector<std::string>{"s:change:target"}));
	EXPECT_EQ(rec.parameters[0].at("value").Get<std::string>(), "b");
	context->Update();
	EXPECT_EQ(s->GetChild(0)->GetInnerRML(), "Beta");

	// Keyboard: return opens, arrows choose, escape closes.
	context->ProcessKeyDown(Rml::Input::KI_RETURN, 0);
	EXPECT_TRUE(s->IsSelectBoxOpen());
	// An arrow changes the value at once, from b to c, while the box is still open.
	context->ProcessKeyDown(Rml::Input::KI_DOWN, 0);
	EXPECT_EQ(s->GetValue(), "c");
	context->ProcessKeyDown(Rml::Input::KI_ESCAPE, 0);
	EXPECT_FALSE(s->IsSelectBoxOpen());

	rec.log.clear();
	s->SetValue("a");
	EXPECT_EQ(s->GetSelection(), 0);
	EXPECT_TRUE(rec.log.empty()) << "setting the value from code sends no change";
	// A value that no option has leaves the selection as it was.
	s->SetValue("nope");
	EXPECT_EQ(s->GetSelection(), 0);
	// Removing the chosen option passes the choice to the one that takes its place, b. With b and
	// c left, the added option gets index 2.
	s->Remove(0);
	EXPECT_EQ(s->GetValue(), "b");
	EXPECT_EQ(s->Add("Delta", "d"), 2);
	s->RemoveAll();
	EXPECT_EQ(s->GetValue(), "");
	s->RemoveEventListener("change", &rec);
}

} // namespace

namespace {

class RmlScrollbar : public RmlTest {};

TEST_F(RmlScrollbar, BarSizeFollowsContentAndDragsScroll) {
	// Four children of 100px make 400px of content in a 100px view, which gives a scroll range of
	// 300px. The arrows take 10px at each end of the bar.
	Load(R"(div { display: block; }
		#s { width: 200px; height: 100px; overflow-y: auto; line-height: 10px; }
		#s > div { height: 100px; }
		scrollbarvertical { width: 10px; }
		sliderarrowdec, sliderarrowinc { height: 10px; }
		sliderbar { min-height: 5px; }
		#fits { width: 100px; height: 100px; overflow: auto; })",
	     R"(<div id="s"><div/><div/><div/><div/></div><div id="fits"><div style="height: 10px"/></div>)");
	Rml::Element* s = Get("s");
	Rml::Element* sb = nullptr;
	// The scrollbar is searched by tag, and the count has to include non-DOM children for the loop
	// to reach it.
	for (int i = 0; i < s->GetNumChildren(true); ++i)
		if (s->GetChild(i)->GetTagName() == "scrollbarvertical")
			sb = s->GetChild(i);
	ASSERT_NE(sb, nullptr);
	EXPECT_EQ(s->GetNumChildren(), 4) << "the scrollbar is not a DOM child";
	Rml::Element* bar = sb->GetChild(2);
	EXPECT_EQ(bar->GetTagName(), "sliderbar");
	EXPECT_FLOAT_EQ(sb->GetAbsoluteLeft(), 190.f);
	// Track 80 px; the view shows a quarter of the content.
	EXPECT_FLOAT_EQ(bar->GetBox().GetSize().y, 20.f);
	EXPECT_FLOAT_EQ(bar->GetAbsoluteTop(), 10.f);
	// The bar can travel 80 - 20 = 60px, so half of the range moves it 30px down from its top
	// position at 10px.
	s->SetScrollTop(150);
	EXPECT_FLOAT_EQ(bar->GetAbsoluteTop(), 40.f) << "60 px of travel for 300 px of scrolling";
	EXPECT_FLOAT_EQ(sb->GetAbsoluteTop(), 0.f) << "the scrollbar does not scroll with the content";

	// Drag the bar down 15 px: 75 px of scrolling.
	context->ProcessMouseMove(195, 45, 0);
	// The bar covers y 40 to 60, so the press at 45 grabs it. Moving to 60 in two steps is 15px,
	// and one pixel of travel is 300 / 60 = 5px of scrolling, which gives 225px.
	context->ProcessMouseButtonDown(0, 0);
	context->ProcessMouseMove(195, 52, 0);
	context->ProcessMouseMove(195, 60, 0);
	context->ProcessMouseButtonUp(0, 0);
	EXPECT_FLOAT_EQ(s->GetScrollTop(), 150.f + 15.f * 5.f);
	// The decrement arrow scrolls by one line; the track above the bar by a page.
	context->ProcessMouseMove(195, 5, 0);
	context->ProcessMouseButtonDown(0, 0);
	context->ProcessMouseButtonUp(0, 0);
	EXPECT_FLOAT_EQ(s->GetScrollTop(), 215.f);
	context->ProcessMouseMove(195, 15, 0);
	// At 215px the bar starts at y 10 + 43 = 53, so y 15 lies on the track above it. A page is the
	// 100px of the view.
	context->ProcessMouseButtonDown(0, 0);
	context->ProcessMouseButtonUp(0, 0);
	EXPECT_FLOAT_EQ(s->GetScrollTop(), 115.f);

	// Content that fits shows no bar, and the point goes to the content.
	EXPECT_EQ(context->GetElementAtPoint({95, 150}), Get("fits"));
}

} // namespace

#include <atomic>
#include <thread>

namespace {

class RmlThreads : public RmlTest {};

// Documents may be built on another thread while the owner thread updates and renders, as long
// as both hold the context's lock.
TEST_F(RmlThreads, BuildingUnderTheContextLockWhileTheOwnerRenders) {
	Load("div { display: block; } .row { display: flex; height: 10px; } .row > div { flex: 1; }", R"(<div id="host"/>)");
	Rml::Element* host = Get("host");
	std::atomic<bool> done{false};
	std::thread builder([&] {
		for (int i = 0; i < 100; ++i) {
			// The lock is taken anew for each round, so the owner can render in between, and it
			// covers both changes, so the owner sees them together.
			std::lock_guard lock(context->GetLock());
			host->SetInnerRML("<div class=\"row\"><div>a</div><div>b " + std::to_string(i) + "</div></div>");
			host->SetProperty("padding-left", std::to_string(i % 7) + "px");
		}
		done = true;
	});
	int frames = 0;
	// The loop runs until the builder has finished, and for at least five frames even if that
	// happens early. The lock ends with each turn, otherwise the builder could never get in.
	while (!done || frames < 5) {
		std::lock_guard lock(context->GetLock());
		context->Update();
		context->Render();
		++frames;
	}
	// After the join no other thread touches the document, so the rest reads it without the lock.
	// The last round was i = 99, which leaves one row, since each round replaces the markup, and a
	// padding of 99 % 7 = 1px.
	builder.join();
	context->Update();
	EXPECT_EQ(host->GetNumChildren(), 1);
	EXPECT_FLOAT_EQ(host->GetChild(0)->GetAbsoluteLeft(), float(99 % 7));
}

} // namespace

namespace {

TEST_F(RmlEvents, DocumentsOutsideAContextAreInert) {
	Rml::ElementDocument* empty = Rml::GetEmptyDocument();
	ASSERT_NE(empty, nullptr);
	empty->Show();
	Rml::ElementPtr e = empty->CreateElement("div");
	// AppendChild takes the ownership, and the raw pointer stays valid until the removal below.
	// Focus is kept by a context, so without one it is refused.
	Rml::Element* raw = empty->AppendChild(std::move(e));
	EXPECT_FALSE(raw->Focus());
	EXPECT_EQ(raw->GetContext(), nullptr);
	EXPECT_EQ(raw->GetOwnerDocument(), empty);
	EXPECT_FLOAT_EQ(raw->GetAbsoluteLeft(), 0.f);
	// The returned owner is dropped, which destroys the element and leaves the document empty
	// again.
	empty->RemoveChild(raw);
}

} // namespace

namespace {

// A listener that destroys an element of the event's path (as a "close" button does).
struct Destroyer : Rml::EventListener {
	Rml::Element* victim = nullptr;
	void ProcessEvent(Rml::Event&) override {
		if (!victim)
			return;
		// The owner is a local variable, so the element dies when this handler returns, while the
		// dispatch is still under way. Clearing the pointer makes later events do nothing.
		Rml::ElementPtr gone = victim->GetParentNode()->RemoveChild(victim);
		victim = nullptr;
	}
};

TEST_F(RmlEvents, ListenersMayDestroyElementsOnTheEventPath) {
	Load(kLayout, kBody);
	Destroyer destroyer;
	// The victim is the parent of the element that listens, so the click's target goes down with
	// it. Of the event's path only the document is left to hear the bubble phase.
	destroyer.victim = Get("outer");
	Get("inner")->AddEventListener("click", &destroyer);
	Listen("doc", "click");
	document->SetId("doc");
	// A real pointer click is used, so the context also holds inner as hovered and pressed when it
	// is destroyed. The Update and Render at the end run on what is left.
	Move(60, 60);
	Press();
	Release();
	EXPECT_EQ(Get("outer"), nullptr);
	EXPECT_EQ(rec.log, (std::vector<std::string>{"doc:click:bubble"})) << "the rest of the path still hears the event";
	context->Update();
	context->Render();
}

} // namespace

namespace {

TEST_F(RmlEvents, LabelsPassClicksToTheirControl) {
	Load("label, input { display: block; width: 100px; height: 20px; }",
	     R"(<label id="l" for="name">Name</label><input id="name"/><label id="w">Wrapped <input id="inner"/></label>)");
	Listen("name", "click");
	// The for attribute names the control, which gets both the focus and exactly one click. The
	// second label has no such attribute and finds the input inside it.
	Get("l")->Click();
	EXPECT_EQ(context->GetFocusElement(), Get("name"));
	EXPECT_EQ(rec.log, (std::vector<std::string>{"name:click:target"}));
	Get("w")->Click();
	EXPECT_EQ(context->GetFocusElement(), Get("inner"));
}

} // namespace
