// Vareth Wilds: the native host program.
#include "app_main.h"

int main(int argc, char** argv) {
    return vare::program_main(argc, argv);
}
