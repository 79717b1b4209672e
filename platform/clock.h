// Time for elapsed-time texts and log file names. Elapsed times come from a
// steady clock (clock() counts CPU time on Linux); calendar and local time
// only name things. Callable from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Seconds of a steady clock since an arbitrary start.
double SteadySeconds();
// Milliseconds of the same clock.
int64_t SteadyMilliseconds();
// Seconds since 1970 (calendar time).
int64_t CalendarSeconds();
// Millisecond part (0-999) of the current calendar time.
int CalendarMilliPart();
// Local time of a calendar time, formatted with strftime.
std::string FormatLocalTime(const char* format, int64_t calendar_seconds);

}  // namespace platform
