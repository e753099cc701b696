// The SDL2 back end: a system interface (clock, cursors, clipboard, text input) and the input
// event translation. Separate library target (rml_sdl) so the core does not depend on SDL.
#pragma once

#include "rml/Input.h"
#include "rml/SystemInterface.h"

struct SDL_Window;
union SDL_Event;
struct SDL_Cursor;

namespace Rml {
class Context;
}

class SystemInterface_SDL : public Rml::SystemInterface {
public:
	SystemInterface_SDL();
	~SystemInterface_SDL() override;
	// The window that text input and cursors apply to (may be null).
	void SetWindow(SDL_Window* window) { window_ = window; }
	double GetElapsedTime() override;
	void SetMouseCursor(const Rml::String& cursor_name) override;
	void SetClipboardText(const Rml::String& text) override;
	void GetClipboardText(Rml::String& text) override;
	void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
	void DeactivateKeyboard() override;

private:
	SDL_Window* window_ = nullptr;
	SDL_Cursor* cursor_default_ = nullptr;
	SDL_Cursor* cursor_pointer_ = nullptr;
	SDL_Cursor* cursor_text_ = nullptr;
	SDL_Cursor* cursor_move_ = nullptr;
	SDL_Cursor* cursor_cross_ = nullptr;
	SDL_Cursor* cursor_unavailable_ = nullptr;
};

namespace RmlSDL {
// Feeds one SDL event to the context. Returns true if the context did not consume it.
bool InputEventHandler(Rml::Context* context, SDL_Window* window, SDL_Event& event);
// SDL key code (SDL_Keycode) to the library's key identifier; KI_UNKNOWN when unmapped.
Rml::Input::KeyIdentifier ConvertKey(int sdl_key);
// SDL mouse button (1 left, 2 middle, 3 right) to the library's index (0 left, 1 right, 2 middle).
int ConvertMouseButton(int sdl_button);
// The current SDL modifier state as KeyModifier flags.
int GetKeyModifierState();
} // namespace RmlSDL
