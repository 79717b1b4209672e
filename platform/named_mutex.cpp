/*
 * Gives mutual exclusion by name, first between threads and then between processes. Objects made
 * with one name share an Entry found through a registry; its recursive mutex is taken before the
 * lock file and released after it, which guards the Entry's depth and fd. The file is locked at
 * the first level and closed at the last. When it cannot be opened, Lock still returns with the
 * in-process mutex alone.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

struct NamedMutex::Entry {
  std::string name;
  std::recursive_mutex mutex;
  // Guarded by mutex: recursion depth of the holder and the lock file.
  int depth = 0;
  int fd = -1;
};

namespace {

std::mutex registry_mutex;

// The map is never deleted, so it stays usable during static destruction.
std::map<std::string, std::weak_ptr<NamedMutex::Entry>>& Registry() {
  static auto* registry = new std::map<std::string, std::weak_ptr<NamedMutex::Entry>>;
  return *registry;
}

std::shared_ptr<NamedMutex::Entry> FindEntry(const std::string& name) {
  // Held over search and insert, or two threads could make separate entries, and so separate
  // mutexes, for one name.
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto& registry = Registry();
  auto it = registry.find(name);
  if (it != registry.end()) {
    if (auto entry = it->second.lock()) return entry;
  }
  auto entry = std::make_shared<NamedMutex::Entry>();
  entry->name = name;
  registry[name] = entry;
  return entry;
}

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

std::string MakeLockFolder() {
  std::string base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    if (runtime[0] == '/' && IsOwnPrivateFolder(runtime)) base = std::string(runtime) + "/marovane-locks";
  }
  if (base.empty()) base = "/tmp/marovane-locks-" + std::to_string(getuid());
  // EEXIST is normal after an earlier run; the check that follows then decides whether the path is
  // a real folder of this user.
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
  if (!IsOwnPrivateFolder(base)) return "";
  return base + "/";
}

}  // namespace

const std::string& LockFolder() {
  static const std::string folder = MakeLockFolder();
  return folder;
}

std::string LockFilePath(const std::string& name) {
  if (LockFolder().empty()) return "";
  std::string file;
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    if (plain) {
      file += static_cast<char>(c);
    } else {
      // '/' becomes "%2F" and '%' itself "%25", so an escaped name cannot equal a plain one.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      file += hex;
    }
  }
  // Keep the file name within the usual 255-byte limit; a long name keeps
  // its beginning and a hash of the whole.
  if (file.size() > 200) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    file = file.substr(0, 180) + tail;
  }
  return LockFolder() + file + ".lock";
}

NamedMutex::NamedMutex(const std::string& name) : entry_(FindEntry(name)) {}

NamedMutex::~NamedMutex() {
  while (depth_ > 0) Unlock();
}

void NamedMutex::Lock() {
  entry_->mutex.lock();
  // Nested levels must not open the file again: flock treats a second open as another owner, and
  // the thread would wait for itself.
  if (entry_->depth++ == 0) {
    std::string path = LockFilePath(entry_->name);
    if (!path.empty()) {
      // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
      // after Unlock closes it here.
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        entry_->fd = fd;
      }
    }
  }
  ++depth_;
}

void NamedMutex::Unlock() {
  if (depth_ == 0) return;
  --depth_;
  if (--entry_->depth == 0 && entry_->fd >= 0) {
    // Closing the descriptor drops the advisory lock. The file stays, so that
    // a waiter in another process keeps locking the same file.
    close(entry_->fd);
    entry_->fd = -1;
  }
  entry_->mutex.unlock();
}

}  // namespace platform
