#include "zephroui/message_box.h"

#include "zephroui/program_config.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

namespace zephroui {
namespace {

void show_sdl_box(const char* title, const char* text) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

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
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout); // the line must precede whatever ends the process next
}

} // namespace zephroui
