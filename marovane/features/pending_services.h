// Stand-ins for the process services that the image code uses until the
// platform layer and the start-up services are merged; they carry the same
// names and signatures, so switching over is a change of includes.
// Any thread may call them.
#pragma once

#include <cstddef>
#include <string>

class BitmapRGBI;

// A buffer of at least size bytes private to the calling thread and name
// (growth zero-fills); a null name frees the calling thread's buffers.
unsigned char* GetThreadScratchBuffer(const char* name, size_t size);

// Plug-in reader for image types the program does not read itself.
using ImageLoaderFunction = int (*)(BitmapRGBI* bitmap, const char* path);
extern ImageLoaderFunction ImageLoaderHook;
