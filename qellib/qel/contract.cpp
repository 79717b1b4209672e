/*
 * Reports a failed contract on stderr, flushes the message and aborts, so it never returns.
 */
#include <qel/contract.h>

#include <cstdio>
#include <cstdlib>

namespace qel {

void ContractFailed(const char* expression, const char* source, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, source, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qel
