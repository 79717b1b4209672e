/*
 * Holds the stand-by task calls: starting a task logs an error, the others quietly answer no or do
 * nothing, so callers need no null test.
 */
#include "marovane/main_window/task_link.h"

#include "marovane/features/base/log.h"

namespace marovane {

namespace {

void NoTaskThread() { LogPrintf("ERROR: no task thread in this program\r\n"); }

}  // namespace

TaskThreadCalls TaskThreadLink = {
    [](SfmMainWindow&, int) {
      NoTaskThread();
      return false;
    },
    [](int) { NoTaskThread(); },
    [] { return false; },
    [](SfmMainWindow*) { return false; },
    [](SfmMainWindow*) {},
};

std::string BatchOptionWord;
std::string BatchOutputPath;
std::string BatchUserDataPath;

}  // namespace marovane
