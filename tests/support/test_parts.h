// GoogleTest environments in a test program that several tests share (zephro_add_test with
// PROGRAM): each test runs the program on its own suites, and an environment that one part
// registers is set up only in the runs that select a test of that part's suites, so that every
// part starts as it would in a program of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace testparts {

// Whether this run (its filter applied) runs a test of one of `suites`.
inline bool runs_suite(std::initializer_list<const char*> suites) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); i++) {
        const ::testing::TestSuite* suite = unit.GetTestSuite(i);
        for (const char* name : suites) {
            if (suite->should_run() && std::strcmp(suite->name(), name) == 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace testparts
