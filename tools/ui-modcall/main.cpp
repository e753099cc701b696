// ui-modcall: runs a script of UI export calls (see modcall_script.h) against fresh guest memory
// in a headless UI and prints v0 or f0 after each call.
//   ui-modcall [--check] SCRIPT
// With --check, every "=>" line must match the output of the call above it (exit status 1
// otherwise). A call that misuses the UI ends the program as it would in a game: the
// "[ERROR] Fatal error in mod - ..." line and exit status 1.
#include "headless_ui.h"
#include "modcall_script.h"

#include "zephroui/message_box.h"
#include "zephroui/ui_api.h"

#include "zephro/heap.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {
void no_box(const char*, const char*) {}
} // namespace

int main(int argc, char** argv) {
    bool check = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (!path)
            path = argv[i];
        else
            path = nullptr, i = argc;
    }
    if (!path) {
        std::fprintf(stderr, "usage: ui-modcall [--check] SCRIPT\n");
        return 2;
    }
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "ui-modcall: cannot read %s\n", path);
        return 2;
    }
    zephroui::set_message_box_presenter(no_box);
    uiprobe::start_headless_ui();
    zephroui::register_ui_exports();
    zephro::register_heap_exports(); // "zephro_free" for the blocks zephroui_get_input_text hands out
    const int status = modcall::run_script(in, std::cout, check);
    std::fflush(stdout);
    std::_Exit(status); // the contexts live until exit, as in the program
}
