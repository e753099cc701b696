// The UI's error report: an error box titled with the program name, then "[ERROR] <text>" on
// standard output. Thread: any; blocks until the box is closed.
#pragma once

namespace zephroui {

void message_box(const char* text);

// Replaces how the box itself is shown (the standard-output line is always written). Tests
// install one that returns at once; null restores the SDL box.
using MessageBoxPresenter = void (*)(const char* title, const char* text);
void set_message_box_presenter(MessageBoxPresenter presenter);

} // namespace zephroui
