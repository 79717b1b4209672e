/*
 * Pins the exact wording of the contract reports, since other death tests match against it. The
 * continuing form is captured from the error stream in this process, while the aborting forms run
 * as death tests. The last two tests go through the macros, to check what they pass on as file,
 * function and expression text.
 */
#include "zq/contract.h"

#include <gtest/gtest.h>

#include "zq/contract_test_support.h"

namespace {

// Passes false for abort, so the call returns and the captured text can be collected.
std::string report(const char* expression, const char* function) {
  testing::internal::CaptureStderr();
  zq::report_contract_failure("Invariant", "INV", expression, "a/b.h", 42,
                              function, false);
  return testing::internal::GetCapturedStderr();
}

TEST(ReportContractFailure, ContinuingReportHasTheFixedLines) {
  EXPECT_EQ(report("invariant()", "void f()"),
            "\n"
            "a/b.h:42: In function `void f()':\n"
            "a/b.h:42:   Invariant check failed: \n"
            "a/b.h:42:       INV: invariant()\n"
            "a/b.h:42:   (continuing...)\n");
  // Without an expression the kind is not printed and only the description remains; without a
  // function its line is dropped.
  EXPECT_EQ(report(nullptr, nullptr),
            "\n"
            "a/b.h:42:   failure:\n"
            "a/b.h:42:       INV\n"
            "a/b.h:42:   (continuing...)\n");
}

TEST(ReportContractFailureDeathTest, AbortEndsTheReportAndTheProcess) {
  // The expected text holds parentheses and a star, so it is escaped to match literally.
  EXPECT_DEATH(zq::report_contract_failure("Postcondition", "Good storage index",
                                           "result < N_ROW*N_COL", "m.h", 7,
                                           "int g()", true),
               zq_test::escape_regex("\nm.h:7: In function `int g()':\n"
                                     "m.h:7:   Postcondition check failed: \n"
                                     "m.h:7:       Good storage index: "
                                     "result < N_ROW*N_COL\n"
                                     "Abort.\n"));
}

TEST(ZqRequireDeathTest, MacroNamesTheCallingFunction) {
  auto failing = [](int i) { ZQ_REQUIRE("Positive", i > 0); };
  // The macro expands here, so file and function are those of the lambda; [^\n]* keeps each open
  // part within its line.
  EXPECT_DEATH(failing(0),
               "contract_test\\.cpp:[0-9]+: In function `[^\n]*lambda[^\n]*':"
               "\n[^\n]*:   Precondition check failed: \n[^\n]*:       "
               "Positive: i > 0\nAbort\\.");
}

// The message shows the given text N>0, not the C++ expression n > 0.
TEST(ZqAssertDeathTest, AssertionHoldsInReleaseBuilds) {
  auto failing = [](int n) { ZQ_ASSERT("N>0", n > 0); };
  EXPECT_DEATH(failing(0), "Assertion `N>0' failed\\.");
}

}  // namespace
