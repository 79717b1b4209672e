/*
 * Reads the steady clock for durations and the system clock for calendar time, and formats
 * calendar seconds as local text.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace platform {

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t CalendarSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int CalendarMilliPart() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The remainder within the second: 1700000000123 ms gives 123.
  return static_cast<int>(ms % 1000);
}

// Gives an empty text when the time cannot be converted, or when the result and its terminator
// exceed 256 bytes and strftime returns 0.
std::string FormatLocalTime(const char* format, int64_t calendar_seconds) {
  time_t t = static_cast<time_t>(calendar_seconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return "";
  char text[256];
  size_t n = strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace platform
