#pragma once

#include <gtest/gtest.h>

// What a test program reports to ctest: a program whose tests all passed or skipped, with at
// least one skipped, ends with SkippedExitCode, which ctest counts as skipped (SKIP_RETURN_CODE).
// A program with a failure ends as a failure, whatever skipped beside it.
inline constexpr int SkippedExitCode = 77;

inline int testResult(int runResult)
{
    if (runResult == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return SkippedExitCode;
    return runResult;
}
