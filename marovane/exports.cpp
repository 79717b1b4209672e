// The C exports of libmarovane.so. They are defined in the engine libraries;
// this table makes the linker keep them in the shared library.
#include "marovane/engine_hooks.h"
#include "marovane/features/base/app_paths.h"

namespace marovane {

namespace {
__attribute__((used)) void* const kExports[] = {
    reinterpret_cast<void*>(&InitializeDll),
};
// Loading the library connects its layers, before any export is called.
const bool kHooksInstalled = (InstallEngineHooks(), true);
}  // namespace

}  // namespace marovane
