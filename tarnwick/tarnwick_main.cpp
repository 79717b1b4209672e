// tarnwick: SIFT keypoints of the binary PGM on standard input.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tarnwick/tarnwick_program.h"

namespace {

void OutOfMemory() {
  std::fputs("ERROR: Ran out of memory.\n", stderr);
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  const int code = tarnwick::RunTarnwick(argc, argv, stdin, stdout, stderr);
  std::fflush(stdout);
  return code;
}
