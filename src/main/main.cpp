// Vareth Wilds: the native host program.
#include "app_main.h"
#include "program_services.h"
#include "termination.h"

// SIGTERM's handler goes in before anything else of the process runs: the executable's
// pre-initialisers run right after the dynamic loader, before any library's or our own static
// initialisers, so a signal from then on is a clean quit and never the default action.
[[gnu::used, gnu::section(".preinit_array")]] void (*const install_termination_handler)() = vare::termination::install_handler;

int main(int argc, char** argv) {
    vare::install_program_services();
    return vare::program_main(argc, argv);
}
