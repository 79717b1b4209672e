/*
 * Formats each message into a fixed 1024-byte buffer, which cuts longer text at 1023 characters,
 * and writes it to stdout, flushed at once.
 */
#include "marovane/features/log.h"

#include <cstdarg>
#include <cstdio>

std::atomic<int> LogQuietCount{0};

int LogPrintf(const char* format, ...) {
  if (LogQuietCount > 0) return 0;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  LogString(buffer);
  return 1;
}

int LogString(const char* text) {
  if (LogQuietCount > 0) return 0;
  fputs(text, stdout);
  fflush(stdout);
  return 1;
}
