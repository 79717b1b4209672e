// Machine facts the engine asks for. Callable from any thread.
#pragma once

namespace platform {

// Logical processors (at least 1).
int ProcessorCount();
// Total physical memory in MB.
int PhysicalMemoryMB();
// Whether a display adapter usable by the GPU feature library is present.
// Linux offers no display-device enumeration to test, so this is 1, as the
// engine assumes when the enumeration is missing; the library then decides
// itself when it loads.
int HasGpuAdapter();

}  // namespace platform
