// A started thread, in place of a Win32 thread handle: copies share one
// thread, which runs detached, so a handle may be dropped (closed) while the
// thread goes on, and the thread may drop its own handle. Any thread may ask
// whether it still runs, wait for it with or without a limit, or change its
// priority. After the body returns, the thread runs the exit hooks (before
// WaitFor sees it end): the layers above free what they keep per thread.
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
  // Below-normal priority when lower is true, normal otherwise. False when
  // the change was refused (an unprivileged thread cannot return to normal
  // once lowered) or the thread has ended.
  bool SetBackground(bool lower) const;
  // True when called on this thread.
  bool IsCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Adds a function every thread started by Thread::Start calls after its body
// returns, in the order added; adding one twice keeps one. At most 8; any
// thread may add at any time (a thread ending meanwhile may miss it). False
// when there is no room.
bool AddThreadExitHook(void (*hook)());

}  // namespace platform
