// The text model of a log window, as the console stand-in and the Task
// Viewer both keep it: line counts and offsets as an edit control gives
// them, and trims from the front.
#include "marovane/features/base/task_log_window.h"

#include <gtest/gtest.h>

namespace marovane {
namespace {

TEST(TaskLogText, LinesAndOffsetsAsAnEditControlCountsThem) {
  TaskLogText text;
  EXPECT_EQ(text.LineCount(), 1);
  EXPECT_EQ(text.LineIndex(0), 0);
  EXPECT_EQ(text.LineIndex(1), -1);
  text.Append("one\r\ntwo\r\n");
  text.Append("thr");
  text.Append("ee");
  const struct {
    int line, offset;
  } offsets[] = {{-1, -1}, {0, 0}, {1, 5}, {2, 10}, {3, -1}};
  for (const auto& o : offsets) EXPECT_EQ(text.LineIndex(o.line), o.offset) << o.line;
  EXPECT_EQ(text.LineCount(), 3);
  // The log trims whole lines from the front.
  EXPECT_FALSE(text.EraseFront(0));
  EXPECT_TRUE(text.EraseFront(text.LineIndex(1)));
  EXPECT_EQ(text.Text(), "two\r\nthree");
  EXPECT_EQ(text.LineCount(), 2);
  text.Clear();
  EXPECT_EQ(text.Text(), "");
  EXPECT_EQ(text.LineCount(), 1);
}

}  // namespace
}  // namespace marovane
