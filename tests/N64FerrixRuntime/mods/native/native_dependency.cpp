// A library that a native mod library needs, loaded from the folder beside it.
extern "C" int zephro_test_dependency_value() { return 4242; }
