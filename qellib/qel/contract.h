// Contract checks of the mesh library: a failed check prints the expression,
// the library source it belongs to and its line, then aborts. They catch
// programming errors only; readers of files check their data before it can
// reach one. Any thread may call them.
#pragma once

namespace qel {

[[noreturn]] void ContractFailed(const char* expression, const char* source, int line);

}  // namespace qel

// The source and line are given explicitly: they name the library source that
// owns the contract, as the messages have always read.
#define QEL_CONTRACT(cond, text, source, line)              \
  do {                                                      \
    if (!(cond)) ::qel::ContractFailed(text, source, line); \
  } while (0)
