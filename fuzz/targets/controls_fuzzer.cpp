// "controls.json": profiles, bindings and known controllers, current and older layouts.
#include "fuzz_support.h"
#include "zephroinput/controls_file.h"
#include "zephroinput/testing.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = fuzz::scratch() / "controls.json";
    fuzz::write_file(path, data, size);
    zephroinput::testing::reset_state();
    (void)zephroinput::load_controls(path);
    (void)zephroinput::get_profile_count();
    return 0;
}
