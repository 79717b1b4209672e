#include "marovane/features/base/scratch_buffer.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace marovane {

namespace {

struct ScratchEntry {
  std::thread::id thread;
  std::string name;
  std::vector<unsigned char> data;
};

std::mutex scratch_mutex;

// Never destroyed: threads may free their buffers while the process exits.
std::vector<ScratchEntry>& Entries() {
  static auto* entries = new std::vector<ScratchEntry>;
  return *entries;
}

void ReleaseThreadScratchBuffers() { GetThreadScratchBuffer(nullptr, 0); }

}  // namespace

unsigned char* GetThreadScratchBuffer(const char* name, size_t size) {
  // Threads started through the platform layer free their buffers as they end.
  static const bool releasedAtThreadExit = platform::AddThreadExitHook(&ReleaseThreadScratchBuffers);
  (void)releasedAtThreadExit;
  std::lock_guard<std::mutex> lock(scratch_mutex);
  std::vector<ScratchEntry>& entries = Entries();
  const std::thread::id me = std::this_thread::get_id();
  if (!name) {
    // Entries of other threads move only as whole vectors, so their
    // buffers stay where their threads use them.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [me](const ScratchEntry& e) { return e.thread == me; }),
                  entries.end());
    return nullptr;
  }
  // Names are the callers' constants; equal texts share one buffer even when
  // the compiler keeps two copies of the literal.
  if (size == 0) size = 1;
  for (size_t i = entries.size(); i-- > 0;) {
    ScratchEntry& e = entries[i];
    if (e.thread == me && e.name == name) {
      e.data.resize(size);
      return e.data.data();
    }
  }
  entries.push_back(ScratchEntry{me, name, std::vector<unsigned char>(size, 0)});
  return entries.back().data.data();
}

int AllScratchBufferCount() {
  std::lock_guard<std::mutex> lock(scratch_mutex);
  return static_cast<int>(Entries().size());
}

int ThreadScratchBufferCount() {
  std::lock_guard<std::mutex> lock(scratch_mutex);
  int count = 0;
  for (const ScratchEntry& e : Entries()) count += e.thread == std::this_thread::get_id();
  return count;
}

}  // namespace marovane
