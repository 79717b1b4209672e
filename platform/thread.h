// A started thread, in place of a Win32 thread handle: copies share one
// thread, which runs detached, so a handle may be dropped (closed) while the
// thread goes on, and the thread may drop its own handle. Any thread may ask
// whether it still runs, wait for it with or without a limit, or change its
// priority.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class Thread {
 public:
  Thread() = default;
  // Starts body on a new thread; an empty handle when no thread could be made.
  static Thread Start(std::function<void()> body);

  explicit operator bool() const { return state_ != nullptr; }
  // True until the body has returned.
  bool IsRunning() const;
  // Waits for the body to return; ms < 0 waits without limit. True when it has.
  bool WaitFor(int ms) const;
  // Below-normal priority when lower is true, normal otherwise.
  void SetBackground(bool lower) const;
  // True when called on this thread.
  bool IsCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
