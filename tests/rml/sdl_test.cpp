// The SDL back end: key and button tables and event translation into a context.
#include "rml_test_support.h"

#include "rml/Controls.h"
#include "rml/SystemInterface_SDL.h"

#include <SDL.h>

#include <cstring>

using namespace rmltest;

namespace {

TEST(RmlSdl, KeyTableMatchesTheKeyIdentifiers) {
	struct Row {
		int sdl;
		int expected;
	};
	// The expected identifiers are plain numbers rather than enum names, so renumbering the enum
	// fails here instead of passing unnoticed.
	const Row rows[] = {
		{SDLK_RETURN, 72},    {SDLK_ESCAPE, 81}, {SDLK_LEFT, 90}, {SDLK_UP, 91},       {SDLK_RIGHT, 92}, {SDLK_DOWN, 93},
		{SDLK_F1, 107},       {SDLK_F12, 118},   {SDLK_F15, 121}, {SDLK_F17, 123},     {SDLK_F24, 130},  {SDLK_f, 17},
		{SDLK_a, 12},         {SDLK_z, 37},      {SDLK_0, 2},     {SDLK_9, 11},        {SDLK_SPACE, 1},  {SDLK_TAB, 70},
		{SDLK_BACKSPACE, 69}, {SDLK_KP_0, 51},   {SDLK_KP_9, 60}, {SDLK_KP_ENTER, 61}, {SDLK_HOME, 89},  {SDLK_END, 88},
		{SDLK_DELETE, 99},    {SDLK_UNKNOWN, 0},
	};
	for (const Row& r : rows)
		EXPECT_EQ(int(RmlSDL::ConvertKey(r.sdl)), r.expected) << SDL_GetKeyName(r.sdl);
	EXPECT_EQ(RmlSDL::ConvertMouseButton(SDL_BUTTON_LEFT), 0);
	EXPECT_EQ(RmlSDL::ConvertMouseButton(SDL_BUTTON_RIGHT), 1);
	EXPECT_EQ(RmlSDL::ConvertMouseButton(SDL_BUTTON_MIDDLE), 2);
	EXPECT_EQ(RmlSDL::ConvertMouseButton(SDL_BUTTON_X1), 3);
}

class RmlSdlEvents : public RmlTest {};

TEST_F(RmlSdlEvents, EventsReachTheContext) {
	// The scroller shows 50px of a 100px child, which leaves 50px to scroll; the point (5, 5) used
	// below lies inside that child.
	Load("div { display: block; } #s { height: 50px; overflow: auto; line-height: 10px; } #s > div { height: 100px; }",
	     R"(<div id="s"><div id="k"/></div><input id="in"/>)");
	SDL_Event ev{};
	ev.type = SDL_MOUSEMOTION;
	ev.motion.x = 5;
	ev.motion.y = 5;
	RmlSDL::InputEventHandler(context, nullptr, ev);
	EXPECT_EQ(context->GetHoverElement(), Get("k"));
	// SDL_Event is a union, so it is cleared before each new type; otherwise bytes of the last
	// event could be read as fields of this one.
	ev = {};
	ev.type = SDL_MOUSEWHEEL;
	ev.wheel.y = -1; // towards the user: scroll down
	EXPECT_FALSE(RmlSDL::InputEventHandler(context, nullptr, ev));
	// One notch moves three lines of 10px. 30 is below the 50px limit, so clamping cannot hide a
	// wrong step.
	EXPECT_FLOAT_EQ(Get("s")->GetScrollTop(), 30.f);
	// Typed text goes to the focused element, so the focus has to be set before the text event is
	// sent.
	Get("in")->Focus();
	ev = {};
	ev.type = SDL_TEXTINPUT;
	std::strcpy(ev.text.text, "hi");
	RmlSDL::InputEventHandler(context, nullptr, ev);
	EXPECT_EQ(dynamic_cast<Rml::ElementFormControlInput*>(Get("in"))->GetValue(), "hi");
	ev = {};
	ev.type = SDL_WINDOWEVENT;
	ev.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
	ev.window.data1 = 640;
	ev.window.data2 = 480;
	RmlSDL::InputEventHandler(context, nullptr, ev);
	EXPECT_EQ(context->GetDimensions(), Rml::Vector2i(640, 480));
}

} // namespace
