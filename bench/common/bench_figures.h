// Figures the benchmarks share: memory of this process and the median of
// repeated timings.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

// A "key: n kB" line of /proc/self/status, in MB; 0 when absent.
inline double StatusMb(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n);
  }
  std::fclose(f);
  return kb / 1024.0;
}

// Peak and current resident memory of this process.
inline double PeakMb() { return StatusMb("VmHWM:"); }
inline double ResidentMb() { return StatusMb("VmRSS:"); }

// The upper median; 0 for no values.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench
