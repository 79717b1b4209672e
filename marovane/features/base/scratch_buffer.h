// Per-thread scratch buffers: a buffer private to the calling thread, found
// again by its name, so hot loops (descriptor products, feature and JPEG
// reading) do not allocate per call. The registry is guarded by one mutex; a
// buffer is touched only by its own thread. A thread started by
// platform::Thread frees its buffers when its body returns; any other thread
// that used one calls GetThreadScratchBuffer(nullptr, 0) before it ends.
#pragma once

#include <cstddef>

namespace marovane {

// A buffer of at least size bytes for this thread and name; the same thread
// and name get the same buffer back, resized (growth is zero-filled, old
// bytes stay). A null name frees every buffer of the calling thread and
// returns null.
unsigned char* GetThreadScratchBuffer(const char* name, size_t size);
// Buffers the calling thread holds, and all threads together (for tests).
int ThreadScratchBufferCount();
int AllScratchBufferCount();

}  // namespace marovane
