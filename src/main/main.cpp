// Vareth Wilds: the native host program.
#include "app_main.h"
#include "program_services.h"

int main(int argc, char** argv) {
    vare::install_program_services();
    return vare::program_main(argc, argv);
}
