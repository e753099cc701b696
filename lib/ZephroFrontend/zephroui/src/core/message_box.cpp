#include "zephroui/message_box.h"

#include "zephroui/program_config.h"

#include "platform/log.h"

#include <SDL.h>

#include <atomic>
#include <exception>
#include <string>

namespace zephroui {

namespace log = platform::log;

namespace {

void show_sdl_box(const char* title, const char* text) { SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr); }

std::atomic<MessageBoxPresenter> g_presenter{nullptr};

} // namespace

void set_message_box_presenter(MessageBoxPresenter presenter) { g_presenter.store(presenter); }

void message_box(const char* text) {
    std::string title;
    try {
        title = programconfig::get_program_name();
    } catch (const std::exception&) {
        // An error before the identity is set still reaches the user.
    }
    MessageBoxPresenter presenter = g_presenter.load();
    (presenter ? presenter : show_sdl_box)(title.c_str(), text);
    // The log flushes the line: it precedes whatever ends the process next.
    log::output(log::Category::UI, log::Level::Error, "[ERROR] %s\n", text);
}

} // namespace zephroui
