#include "marovane/features/pending_services.h"

#include <cstring>
#include <map>
#include <vector>

ImageLoaderFunction ImageLoaderHook = nullptr;

unsigned char* GetThreadScratchBuffer(const char* name, size_t size) {
  thread_local std::map<const char*, std::vector<unsigned char>> buffers;
  if (!name) {
    buffers.clear();
    return nullptr;
  }
  std::vector<unsigned char>& buffer = buffers[name];
  if (buffer.size() < size) buffer.resize(size, 0);
  return buffer.data();
}
