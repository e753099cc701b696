// The SDL2 back end.
#include "rml/SystemInterface_SDL.h"

#include "rml/Context.h"

#include <SDL.h>

using namespace Rml::Input;

// SDL returns null for a cursor it cannot create. Such a member stays null, which SetMouseCursor
// and the destructor both check for.
SystemInterface_SDL::SystemInterface_SDL() {
	cursor_default_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
	cursor_pointer_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
	cursor_text_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
	cursor_move_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
	cursor_cross_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
	cursor_unavailable_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
}

SystemInterface_SDL::~SystemInterface_SDL() {
	for (SDL_Cursor* c : {cursor_default_, cursor_pointer_, cursor_text_, cursor_move_, cursor_cross_, cursor_unavailable_})
		if (c)
			SDL_FreeCursor(c);
}

// Seconds since the first call, which fixes the start point and so returns a value close to 0.
// Both statics belong to the function, so all instances share one time base. Subtracting the
// integer counters before converting to double keeps the precision that large counter values would
// lose.
double SystemInterface_SDL::GetElapsedTime() {
	static const Uint64 start = SDL_GetPerformanceCounter();
	static const double frequency = double(SDL_GetPerformanceFrequency());
	return double(SDL_GetPerformanceCounter() - start) / frequency;
}

// Unknown names, including an empty one, give the arrow. If the chosen cursor could not be
// created, the one on screen stays as it is.
void SystemInterface_SDL::SetMouseCursor(const Rml::String& name) {
	SDL_Cursor* cursor = cursor_default_;
	if (name == "pointer")
		cursor = cursor_pointer_;
	else if (name == "text")
		cursor = cursor_text_;
	else if (name == "move")
		cursor = cursor_move_;
	else if (name == "cross")
		cursor = cursor_cross_;
	else if (name == "unavailable")
		cursor = cursor_unavailable_;
	if (cursor)
		SDL_SetCursor(cursor);
}

void SystemInterface_SDL::SetClipboardText(const Rml::String& text) { SDL_SetClipboardText(text.c_str()); }

void SystemInterface_SDL::GetClipboardText(Rml::String& text) {
	// SDL hands over a buffer that the caller must release with SDL_free, so the text is copied
	// out first.
	char* raw = SDL_GetClipboardText();
	text = raw ? raw : "";
	SDL_free(raw);
}

void SystemInterface_SDL::ActivateKeyboard(Rml::Vector2f caret, float line_height) {
	// The rectangle tells SDL where text is being entered, so that an input method can place its
	// candidate list there. The position is truncated to whole units, and the width of 1 stands
	// for the caret. It is set before text input starts so that the first composition already has
	// it.
	SDL_Rect rect{int(caret.x), int(caret.y), 1, int(line_height)};
	SDL_SetTextInputRect(&rect);
	SDL_StartTextInput();
}

void SystemInterface_SDL::DeactivateKeyboard() { SDL_StopTextInput(); }

namespace RmlSDL {

// Builds the mask from the keyboard state at the time of the call, not from an event. The KMOD
// masks for Ctrl, Shift, Alt and GUI cover both the left and the right key, so the sides are not
// told apart.
int GetKeyModifierState() {
	SDL_Keymod m = SDL_GetModState();
	int state = 0;
	if (m & KMOD_CTRL)
		state |= KM_CTRL;
	if (m & KMOD_SHIFT)
		state |= KM_SHIFT;
	if (m & KMOD_ALT)
		state |= KM_ALT;
	if (m & KMOD_GUI)
		state |= KM_META;
	if (m & KMOD_NUM)
		state |= KM_NUMLOCK;
	if (m & KMOD_CAPS)
		state |= KM_CAPSLOCK;
	return state;
}

// SDL numbers the buttons left 1, middle 2, right 3, while the result uses 0 for left, 1 for right
// and 2 for middle. All further buttons share the value 3.
int ConvertMouseButton(int b) {
	switch (b) {
	case SDL_BUTTON_LEFT: return 0;
	case SDL_BUTTON_RIGHT: return 1;
	case SDL_BUTTON_MIDDLE: return 2;
	default: return 3;
	}
}

// Ranges are mapped by offset, which needs both enumerations to be consecutive within each range:
// SDLK_c is 2 past SDLK_a and gives KI_A + 2. F13 to F24 form a separate range because their SDL
// codes do not follow on from F12. Keypad 0 comes after keypad 9 in SDL, so it is left to the
// switch.
KeyIdentifier ConvertKey(int key) {
	if (key >= SDLK_a && key <= SDLK_z)
		return KeyIdentifier(KI_A + (key - SDLK_a));
	if (key >= SDLK_0 && key <= SDLK_9)
		return KeyIdentifier(KI_0 + (key - SDLK_0));
	if (key >= SDLK_F1 && key <= SDLK_F12)
		return KeyIdentifier(KI_F1 + (key - SDLK_F1));
	if (key >= SDLK_F13 && key <= SDLK_F24)
		return KeyIdentifier(KI_F13 + (key - SDLK_F13));
	if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
		return KeyIdentifier(KI_NUMPAD1 + (key - SDLK_KP_1));
	switch (key) {
	case SDLK_SPACE: return KI_SPACE;
	case SDLK_RETURN: return KI_RETURN;
	case SDLK_ESCAPE: return KI_ESCAPE;
	case SDLK_BACKSPACE: return KI_BACK;
	case SDLK_TAB: return KI_TAB;
	case SDLK_DELETE: return KI_DELETE;
	case SDLK_INSERT: return KI_INSERT;
	case SDLK_HOME: return KI_HOME;
	case SDLK_END: return KI_END;
	case SDLK_PAGEUP: return KI_PRIOR;
	case SDLK_PAGEDOWN: return KI_NEXT;
	case SDLK_LEFT: return KI_LEFT;
	case SDLK_UP: return KI_UP;
	case SDLK_RIGHT: return KI_RIGHT;
	case SDLK_DOWN: return KI_DOWN;
	case SDLK_SEMICOLON: return KI_OEM_1;
	case SDLK_PLUS:
	case SDLK_EQUALS: return KI_OEM_PLUS;
	case SDLK_COMMA: return KI_OEM_COMMA;
	case SDLK_MINUS: return KI_OEM_MINUS;
	case SDLK_PERIOD: return KI_OEM_PERIOD;
	case SDLK_SLASH: return KI_OEM_2;
	case SDLK_BACKQUOTE: return KI_OEM_3;
	case SDLK_LEFTBRACKET: return KI_OEM_4;
	case SDLK_BACKSLASH: return KI_OEM_5;
	case SDLK_RIGHTBRACKET: return KI_OEM_6;
	case SDLK_QUOTE: return KI_OEM_7;
	case SDLK_KP_0: return KI_NUMPAD0;
	case SDLK_KP_ENTER: return KI_NUMPADENTER;
	case SDLK_KP_MULTIPLY: return KI_MULTIPLY;
	case SDLK_KP_PLUS: return KI_ADD;
	case SDLK_KP_MINUS: return KI_SUBTRACT;
	case SDLK_KP_PERIOD: return KI_DECIMAL;
	case SDLK_KP_DIVIDE: return KI_DIVIDE;
	case SDLK_KP_EQUALS: return KI_OEM_NEC_EQUAL;
	case SDLK_CAPSLOCK: return KI_CAPITAL;
	case SDLK_PAUSE: return KI_PAUSE;
	case SDLK_PRINTSCREEN: return KI_SNAPSHOT;
	case SDLK_NUMLOCKCLEAR: return KI_NUMLOCK;
	case SDLK_SCROLLLOCK: return KI_SCROLL;
	case SDLK_LSHIFT: return KI_LSHIFT;
	case SDLK_RSHIFT: return KI_RSHIFT;
	case SDLK_LCTRL: return KI_LCONTROL;
	case SDLK_RCTRL: return KI_RCONTROL;
	case SDLK_LALT: return KI_LMENU;
	case SDLK_RALT: return KI_RMENU;
	case SDLK_LGUI: return KI_LMETA;
	case SDLK_RGUI: return KI_RMETA;
	case SDLK_APPLICATION: return KI_APPS;
	default: return KI_UNKNOWN;
	}
}

// Passes one SDL event to the context and returns the context's answer. A null context, window
// events and events not handled here all return true.
bool InputEventHandler(Rml::Context* context, SDL_Window* window, SDL_Event& ev) {
	if (!context)
		return true;
	int mods = GetKeyModifierState();
	switch (ev.type) {
	case SDL_MOUSEMOTION: return context->ProcessMouseMove(ev.motion.x, ev.motion.y, mods);
	case SDL_MOUSEBUTTONDOWN: return context->ProcessMouseButtonDown(ConvertMouseButton(ev.button.button), mods);
	case SDL_MOUSEBUTTONUP: return context->ProcessMouseButtonUp(ConvertMouseButton(ev.button.button), mods);
	case SDL_MOUSEWHEEL: {
		// SDL's positive y is "away from the user"; the library's positive delta scrolls down.
		float dy = float(ev.wheel.y), dx = float(ev.wheel.x);
		// A flipped wheel reports both axes with reversed signs, so they are turned back first. A
		// normal y of 1 is passed on as -1; a flipped y of 1 becomes -1 here and is passed on as
		// 1.
		if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
			dx = -dx;
			dy = -dy;
		}
		return context->ProcessMouseWheel({dx, -dy}, mods);
	}
	case SDL_KEYDOWN: {
		auto key = ConvertKey(ev.key.keysym.sym);
		bool propagate = context->ProcessKeyDown(key, mods);
		// SDL sends no SDL_TEXTINPUT event for Enter, so the line break is supplied here. `&=`
		// does not short-circuit: the text is delivered even when the key press returned false,
		// and the result is true only if both calls returned true.
		if (key == KI_RETURN || key == KI_NUMPADENTER)
			propagate &= context->ProcessTextInput("\n");
		return propagate;
	}
	case SDL_KEYUP: return context->ProcessKeyUp(ConvertKey(ev.key.keysym.sym), mods);
	case SDL_TEXTINPUT: return context->ProcessTextInput(ev.text.text);
	case SDL_WINDOWEVENT:
		// SDL sends this event for every size change, including those made by the program itself;
		// data1 is the new width and data2 the new height.
		if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
			context->SetDimensions({ev.window.data1, ev.window.data2});
		else if (ev.window.event == SDL_WINDOWEVENT_LEAVE)
			context->ProcessMouseLeave();
		return true;
	default: return true;
	}
}

} // namespace RmlSDL
