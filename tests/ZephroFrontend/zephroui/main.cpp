#include "ui_test_support.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests re-run their test alone in a fresh process, so each starts from an empty
    // context registry.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uitest::install_environment();
    return RUN_ALL_TESTS();
}
