// Regular expressions for the contract reports that the death tests expect:
// the report's fixed texts, with the source path and line left open.
#pragma once

#include <string>

namespace zq_test {

inline std::string escape_regex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
      out += '\\';
    out += c;
  }
  return out;
}

// The aborting report of one failed check in the header named header (e.g.
// "quaternion.h").
inline std::string contract_report(const std::string& header,
                                   const std::string& kind,
                                   const std::string& description,
                                   const std::string& expression) {
  const std::string place =
      "[^\n]*zq/" + escape_regex(header) + ":[0-9]+:";
  return "\n" + place + " In function `[^\n]*':\n" + place + "   " +
         escape_regex(kind) + " check failed: \n" + place + "       " +
         escape_regex(description + ": " + expression) + "\nAbort\\.\n";
}

}  // namespace zq_test
