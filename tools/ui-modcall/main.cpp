// ui-modcall: runs a script of UI export calls (see modcall_script.h) against fresh guest memory
// in a headless UI and prints v0 or f0 after each call (usage and flags: helpText below, what
// --help prints).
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

const char usageText[] = "usage: ui-modcall [--check] SCRIPT\n";

const char helpText[] = "Runs a script of UI export calls against fresh guest memory (laid out as the runtime lays it\n"
                        "out) in a headless UI and prints v0 or f0 after each call (\"-\" for exports without a result).\n"
                        "\n"
                        "One call per line: the export's name, then its arguments, which fill a0-a3 and then the stack\n"
                        "words from sp+16: integers (123, -5, 0x1F), floats with a decimal point (1.5), \"quoted\" strings\n"
                        "placed in guest memory (escapes \\\" \\\\ \\n \\t), addr:0x80400000 for a raw guest address, or v0\n"
                        "for the previous call's v0. Blank lines and lines starting with \"#\" are skipped.\n"
                        "A call that misuses the UI ends the program as it would in a game: the\n"
                        "\"[ERROR] Fatal error in mod - ...\" line and exit status 1.\n"
                        "  --check      every \"=>\" line holds the expected output of the call above it (exit status 1\n"
                        "               on a mismatch)\n"
                        "  -h, --help   print this text\n";
} // namespace

int main(int argc, char** argv) {
    bool check = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usageText, stdout);
            std::fputs(helpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (!path)
            path = argv[i];
        else
            path = nullptr, i = argc;
    }
    if (!path) {
        std::fputs(usageText, stderr);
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
