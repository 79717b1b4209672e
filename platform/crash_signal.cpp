#include "platform/crash_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

std::atomic<const char*> crash_text{nullptr};
std::atomic<int> crash_log_fd{-1};

// A stack of its own, so that a stack overflow still gets its message.
alignas(16) char alternate_stack[64 * 1024];

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void OnSegmentationFault(int signal_number) {
  const char* text = crash_text.load();
  if (text) {
    size_t length = std::strlen(text);
    WriteAll(STDOUT_FILENO, text, length);
    int fd = crash_log_fd.load();
    if (fd >= 0) WriteAll(fd, text, length);
  }
  // SA_RESETHAND restored the default action; the raised signal is delivered
  // once the handler returns, also when the fault was sent with kill.
  ::raise(signal_number);
}

}  // namespace

bool InstallCrashMessage(const char* text) {
  crash_text = text;
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_handler = &OnSegmentationFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  return ::sigaction(SIGSEGV, &action, nullptr) == 0;
}

void SetCrashLogFile(FILE* file) { crash_log_fd = file ? ::fileno(file) : -1; }

}  // namespace platform
