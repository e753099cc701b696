// The program's entry point: prepares the process, registers everything the runtime and the
// mod system need to know about the hosted game, and hands the main thread to zephro::start.
#pragma once

namespace vare {

// 0 after a normal run; 1 when the program's own version text does not parse.
int program_main(int argc, char** argv);

// Hands the runtime the generated code's section tables (797 sections, overlays by index -1).
void register_overlays();
// Hands the runtime the patch image, its two sections, its base export and its (empty) event
// and symbol lists.
void register_patches();

// The controller defaults this program uses in place of the input layer's: the right stick
// and the D-pad drive the C buttons, and the D-pad inputs have no controller default. Must
// run before anything reads a default mapping.
void apply_default_mappings();

// The input layer's hooks into the runtime and the settings.
void install_input_hooks();

} // namespace vare
