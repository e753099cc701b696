// ui-probe: runs the UI framework headless on a fixed-size layout context: navigation fixtures
// (see nav_fixture.h) and the colour parser (usage: helpText below, what --help prints).
#include "headless_ui.h"
#include "nav_fixture.h"

#include "zephroui/color_parser.h"
#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"

#include "rml/Core.h"
#include "rml/RenderInterface.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

const char usageText[] = "usage: ui-probe nav FILE\n       ui-probe color VALUE...\n";

const char helpText[] = "Runs the UI framework headless on a fixed-size layout context.\n"
                        "  nav FILE        runs a navigation fixture (JSON: a tree of navigation containers and sized\n"
                        "                  focusable boxes, a starting focus and a key sequence) and prints the focused\n"
                        "                  element's name after each key, one per line\n"
                        "  color VALUE...  prints the four bytes the colour parser gives for each value, or \"invalid\"\n"
                        "  -h, --help      print this text\n";

// Returns 2 for a wrong command line, which callers can tell from the 1 that run_nav gives for a
// bad fixture.
int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

// Works without start_headless_ui, as no layout context is needed to parse a value. An invalid
// value is only printed as such; the exit status stays 0.
int run_color(int argc, char** argv) {
    zephroui::PropertyParserColorHack parser;
    for (int i = 2; i < argc; ++i) {
        auto c = zephroui::parse_color_value(argv[i]);
        if (c)
            std::printf("%d %d %d %d\n", c->r, c->g, c->b, c->a);
        else
            std::printf("invalid\n");
    }
    return 0;
}

// Returns only when the file cannot be read or parsed. Once the UI is up, it leaves through _Exit,
// on success and failure alike.
int run_nav(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "ui-probe: cannot read %s\n", path);
        return 1;
    }
    // No callback and no exceptions: malformed text gives a discarded value, tested next.
    nlohmann::json fixture = nlohmann::json::parse(in, nullptr, false);
    if (fixture.is_discarded()) {
        std::fprintf(stderr, "ui-probe: %s is not valid JSON\n", path);
        return 1;
    }
    uiprobe::start_headless_ui();
    int status = 0;
    // Fixture errors and the JSON library's type errors, such as a number where a name belongs,
    // both derive from std::exception and end here.
    try {
        uiprobe::NavFixture f = uiprobe::build_nav_fixture(fixture);
        for (const std::string& name : uiprobe::run_nav_fixture(f))
            std::printf("%s\n", name.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ui-probe: %s\n", e.what());
        status = 1;
    }
    // _Exit does not flush stdio buffers, so without this the printed names could be lost.
    std::fflush(stdout);
    std::_Exit(status); // the contexts live until exit, as in the program
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usageText, stdout);
        std::fputs(helpText, stdout);
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "color")
        return run_color(argc, argv);
    // nav takes exactly one file; with more or fewer arguments the usage text is shown.
    if (argc == 3 && std::string(argv[1]) == "nav")
        return run_nav(argv[2]);
    return usage();
}
