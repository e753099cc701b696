// The UI's one shared dialog: a dimmed overlay with a header, a text and up to two buttons.
// Any thread may open it; a new prompt replaces the one on screen (the old one counts as
// cancelled). Lock order: the UI mutex (the layout lock), then the prompt mutex, then a context's
// mutex. No action ever runs under the prompt mutex, so actions may open prompts themselves.
#pragma once

#include "zephroui/widgets/basic.h"

#include <functional>
#include <string>

namespace zephroui {

void init_prompt();
void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_text,
                        const std::string& cancel_text, std::function<void()> confirm_action, std::function<void()> cancel_action,
                        ButtonStyle confirm_style = ButtonStyle::Success, ButtonStyle cancel_style = ButtonStyle::Danger,
                        bool focus_on_cancel = false);
void open_info_prompt(const std::string& header, const std::string& content, const std::string& okay_text,
                      std::function<void()> okay_action, ButtonStyle okay_style = ButtonStyle::Danger);
void open_notification(const std::string& header, const std::string& content);
// Makes the glyphs of a notification with these texts ready before it opens (and those of the
// progress lines it may show: the printable ASCII characters in its text's font), so that the
// frame that first draws it rasterises no glyph and makes no glyph page.
void prepare_notification(const std::string& header, const std::string& content);
void close_prompt();
void open_quit_game_prompt();

// For hosts and tests: the prompt's context and its two buttons (null before init_prompt).
ContextId get_prompt_context();
Button* get_prompt_confirm_button();
Button* get_prompt_cancel_button();

} // namespace zephroui
