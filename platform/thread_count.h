// How many threads an "all cores" default means. MAROVANE_THREADS caps it
// (benchmarks, tests); a count set by vi.var or a Part is never capped.
#pragma once

namespace platform {

int DefaultThreadCount();

}  // namespace platform
