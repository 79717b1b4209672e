#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/library.h"

namespace {

TEST(EngineLibrary, ExportsInitializeDllWithCLinkage) {
  platform::DynamicLibrary engine;
  ASSERT_TRUE(engine.Open("marovane.dll")) << platform::DynamicLibrary::LastError();
  auto initialize = engine.Function<int (*)(int, int)>("InitializeDll");
  ASSERT_NE(initialize, nullptr);
  // Quiet: nothing is logged; the empty log file it opens is deleted when
  // the process ends.
  EXPECT_NE(initialize(1, 0), 0);
  EXPECT_TRUE(platform::IsFolder(platform::ProgramFolder() + "log"));
}

}  // namespace
