#include "marovane/program/engine_hooks.h"

#include <gtest/gtest.h>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/image/devil_loader.h"

namespace {

using namespace marovane;

// The layers below cannot name DevIL's reader or the numerics: the program
// connects them at start-up.
TEST(EngineHooks, StartUpInstallsTheDevILReaderAndTheNumericsWarmUp) {
  InstallEngineHooks();
  EXPECT_EQ(LoadImageWithDevILHook, &LoadImageWithDevIL);
  EXPECT_EQ(WarmUpNumericsHook, &WarmUpSvd);
}

}  // namespace
