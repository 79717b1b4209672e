// The C exports of libmarovane.so. They are defined in the engine libraries;
// this table makes the linker keep them in the shared library.
#include "marovane/features/app_paths.h"

namespace {
__attribute__((used)) void* const kExports[] = {
    reinterpret_cast<void*>(&InitializeDll),
};
}  // namespace
