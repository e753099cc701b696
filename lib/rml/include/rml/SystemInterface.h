// Services the library asks of the application: time, logging, cursors and the clipboard.
#pragma once

#include "rml/Types.h"

namespace Rml {

namespace Log {
enum Type { LT_ALWAYS = 0, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG, LT_MAX };
// Sends a message through the installed system interface.
void Message(Type type, const char* format, ...) __attribute__((format(printf, 2, 3)));
} // namespace Log

class SystemInterface {
public:
	virtual ~SystemInterface() = default;
	// Seconds since an arbitrary origin (the default uses the monotonic clock).
	virtual double GetElapsedTime();
	// Returns true to continue (false would ask to break into a debugger).
	virtual bool LogMessage(Log::Type type, const String& message);
	// "" selects the default cursor.
	virtual void SetMouseCursor(const String& cursor_name) {}
	virtual void SetClipboardText(const String& text) { clipboard_ = text; }
	virtual void GetClipboardText(String& text) { text = clipboard_; }
	virtual void ActivateKeyboard(Vector2f caret_position, float line_height) {}
	virtual void DeactivateKeyboard() {}

private:
	String clipboard_;
};

} // namespace Rml
