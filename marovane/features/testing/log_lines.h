// Test support: everything the log prints while the object lives, kept as
// text. Test code only; one at a time.
#pragma once

#include <cstring>
#include <mutex>
#include <string>

#include "marovane/features/base/log.h"

namespace marovane {

// The hook is a plain function pointer and carries no object, so the text and its mutex are static
// and shared by all instances. While one lives, lines go to the text and not to the earlier hook.
class LogLines {
 public:
  LogLines() : saved_(ConsolePrintHook) {
    // Drops text left by an earlier object before the hook can add more.
    Reset();
    ConsolePrintHook = &Capture;
  }
  ~LogLines() { ConsolePrintHook = saved_; }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::string text() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Text();
  }
  bool Has(const std::string& piece) const { return text().find(piece) != std::string::npos; }
  int Count(const std::string& piece) const {
    const std::string all = text();
    int n = 0;
    // Stepping by one character counts overlapping hits: "aa" occurs twice in "aaa".
    for (size_t at = all.find(piece); at != std::string::npos; at = all.find(piece, at + 1)) ++n;
    return n;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(Mutex());
    Text().clear();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static int Capture(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += text;
    return static_cast<int>(std::strlen(text));
  }
  int (*saved_)(const char*);
};

}  // namespace marovane
