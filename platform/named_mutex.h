// System-wide named mutexes, as the engine uses them: two runs on one folder
// must not write one match file at once. A name maps to one recursive mutex
// of this process plus an advisory lock (flock) on a lock file named after it
// in a per-user lock folder, held while any thread of this process holds the
// name. Any thread may lock; the holder may lock again.
#pragma once

#include <memory>
#include <string>

namespace platform {

class NamedMutex {
 public:
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits without limit. Without a usable lock folder only this process is
  // excluded.
  void Lock();
  // Only by the thread that holds it.
  void Unlock();

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
  int depth_ = 0;  // locks taken through this object, by its holder
};

// Holds a named mutex for a scope. One object belongs to one thread.
class ScopedNamedMutex {
 public:
  explicit ScopedNamedMutex(const std::string& name) : mutex_(name) { mutex_.Lock(); }
  ~ScopedNamedMutex() { mutex_.Unlock(); }
  ScopedNamedMutex(const ScopedNamedMutex&) = delete;
  ScopedNamedMutex& operator=(const ScopedNamedMutex&) = delete;

 private:
  NamedMutex mutex_;
};

// The per-user folder of the lock files ("" when none can be made).
const std::string& LockFolder();
// The lock file of a name: characters other than letters, digits, '.', '_'
// and '-' are escaped, so a name never leaves the lock folder.
std::string LockFilePath(const std::string& name);

}  // namespace platform
