// Contract checks of the geometry library: a failed precondition,
// postcondition or invariant writes a report on the error stream and, as
// every check of this library is built, aborts the process. Stateless; any
// thread may call.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zq {

// Writes the failure report of one check. kind is "Precondition",
// "Postcondition" or "Invariant"; expression and function may be null.
// Returns only when abort is false.
inline void report_contract_failure(const char* kind, const char* description,
                                    const char* expression, const char* file,
                                    unsigned line, const char* function,
                                    bool abort) {
  std::fprintf(stderr, "\n");
  if (function)
    std::fprintf(stderr, "%s:%u: In function `%s':\n", file, line, function);
  if (expression) {
    std::fprintf(stderr, "%s:%u:   %s check failed: \n", file, line, kind);
    std::fprintf(stderr, "%s:%u:       %s: %s\n", file, line, description,
                 expression);
  } else {
    std::fprintf(stderr, "%s:%u:   failure:\n", file, line);
    std::fprintf(stderr, "%s:%u:       %s\n", file, line, description);
  }
  if (abort) {
    std::fprintf(stderr, "Abort.\n");
    std::fflush(stderr);
    std::abort();
  }
  std::fprintf(stderr, "%s:%u:   (continuing...)\n", file, line);
  std::fflush(stderr);
}

// A failed check of this library: report, then stop.
[[noreturn]] inline void contract_violation(const char* kind,
                                            const char* description,
                                            const char* expression,
                                            const char* file, unsigned line,
                                            const char* function) {
  report_contract_failure(kind, description, expression, file, line, function,
                          true);
  std::abort();
}

// The plain run-time assertion of the least-squares fits, kept in release
// builds (NDEBUG) too: an empty point list must never be fitted silently.
[[noreturn]] inline void assertion_failure(const char* expression,
                                           const char* file, unsigned line,
                                           const char* function) {
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line,
               function, expression);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zq

#define ZQ_CONTRACT_CHECK_(kind, description, expression)                   \
  do {                                                                       \
    if (!(expression))                                                       \
      ::zq::contract_violation(kind, description, #expression, __FILE__,   \
                               __LINE__, __PRETTY_FUNCTION__);              \
  } while (false)

#define ZQ_REQUIRE(description, expression) \
  ZQ_CONTRACT_CHECK_("Precondition", description, expression)
#define ZQ_ENSURE(description, expression) \
  ZQ_CONTRACT_CHECK_("Postcondition", description, expression)
#define ZQ_INVARIANT(expression) \
  ZQ_CONTRACT_CHECK_("Invariant", "INV", expression)

// Checks text as given (the assertion's own wording) rather than the C++
// expression, which may use other names.
#define ZQ_ASSERT(text, expression)                                        \
  do {                                                                     \
    if (!(expression))                                                     \
      ::zq::assertion_failure(text, __FILE__, __LINE__, __PRETTY_FUNCTION__); \
  } while (false)
