// The collection browser's grid layout, hit tests, marks and messages.
#include "marovane/viewer/collection_browser.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/vip/image_3d.h"

namespace marovane {
namespace {

// Checks the thumbnail grid, the facade rows and the browser against sizes and cell numbers worked
// out by hand. Photos owns sized images without pixels and lends their raw pointers to the code
// under test, so it must outlive the grid or browser built on it. Add gives an image its place in
// the list as index, so the mark test can use the two alike. The message test needs a current GL
// context and makes its own pbuffer for it.
struct Photos {
  std::vector<std::unique_ptr<BasicImage>> owned;
  std::vector<BasicImage*> list;
  void Add(int n, int width, int height) {
    for (int i = 0; i < n; ++i) {
      owned.push_back(std::make_unique<BasicImage>(nullptr, false, false));
      owned.back()->PhotoINFO::SetSize(width, height);
      owned.back()->index = static_cast<int>(list.size());
      list.push_back(owned.back().get());
    }
  }
};

// Content is cells plus gaps of 5: 4 x 256 + 3 x 5 = 1039 wide and 3 x 192 + 2 x 5 = 586 high.
// Portrait photographs turn the cell to 192 x 256, hence 5 x 192 + 4 x 5 = 980. A tie of 3 and 3
// takes the portrait cell, and an empty list has no columns, rows or content.
TEST(ThumbnailGridTest, DefaultLayouts) {
  struct Case {
    int landscape, portrait, columns, rows, cellWidth, width, height;
  } cases[] = {{10, 0, 4, 3, 256, 1039, 586}, {0, 10, 5, 2, 192, 980, 517}, {1, 0, 1, 1, 256, 256, 192},
               {0, 0, 0, 0, 192, 0, 0}, {3, 3, 4, 2, 192, 783, 517}};
  for (const Case& c : cases) {
    Photos photos;
    photos.Add(c.landscape, 400, 300);
    photos.Add(c.portrait, 300, 400);
    ThumbnailGrid grid(&photos.list);
    grid.LayoutDefault();
    EXPECT_EQ(grid.columns(), c.columns) << c.landscape << "/" << c.portrait;
    EXPECT_EQ(grid.rows(), c.rows) << c.landscape << "/" << c.portrait;
    EXPECT_EQ(grid.cellWidth, c.cellWidth) << c.landscape << "/" << c.portrait;
    EXPECT_EQ(grid.contentWidth, c.width) << c.landscape << "/" << c.portrait;
    EXPECT_EQ(grid.contentHeight, c.height) << c.landscape << "/" << c.portrait;
  }
}

// Column 1 starts at 256 + 5 = 261 and row 2 at 2 x 197 = 394, so (300, 395) is cell 1 + 2 x 4 =
// 9. Cells 10 and 11 are in the matrix but hold no photograph, so they answer -1 like the gaps.
TEST(ThumbnailGridTest, HitTestsCellsGapsAndOutside) {
  Photos photos;
  photos.Add(10, 400, 300);
  ThumbnailGrid grid(&photos.list);
  grid.LayoutDefault();  // 4 x 3 cells of 256 x 192, gap 5
  struct Case {
    int x, y, cell;
  } cases[] = {{0, 0, 0},    {255, 191, 0}, {258, 10, -1},  {261, 10, 1},  {10, 194, -1},
               {10, 197, 4}, {-3, 10, -1},  {10, -3, -1},   {1038, 585, -1}, {300, 395, 9},
               {523, 395, -1}, {5000, 10, -1}};  // the last row's third cell is empty
  for (const Case& c : cases) EXPECT_EQ(grid.HitTest(c.x, c.y), c.cell) << c.x << "," << c.y;
  EXPECT_EQ(grid.ItemAt(300, 395), photos.list[9]);
  EXPECT_EQ(grid.ItemAt(258, 10), nullptr);
}

TEST(ThumbnailGridTest, SetLayoutCutsToTheUsedCellsAndMarksFollowImageIndices) {
  Photos photos;
  photos.Add(3, 300, 400);
  ThumbnailGrid grid(&photos.list);
  IntMatrix layout;
  ASSERT_TRUE(layout.AllocateFilled(6, 4, -1));
  // The used cells reach column 2 and row 2, so the 6 x 4 matrix is cut to 3 x 3. The -2 is a
  // connector, not a list index.
  layout.rows[0][0] = 0;
  layout.rows[0][1] = -2;
  layout.rows[1][2] = 1;
  layout.rows[2][1] = 2;
  grid.SetLayout(layout, {1}, true);
  EXPECT_EQ(grid.columns(), 3);
  EXPECT_EQ(grid.rows(), 3);
  EXPECT_EQ(grid.tree, 1);
  EXPECT_EQ(grid.contentWidth, 3 * 192 + 10);
  grid.SetMarks({1, 2});
  EXPECT_EQ(grid.marks.rows[1][2], 1);
  EXPECT_EQ(grid.marks.rows[0][0], 0);
  grid.SetMarks({1, 2});  // unchanged: cleared
  EXPECT_EQ(grid.marks.rows[1][2], 0);
}

TEST(FacadeLayoutTest, RowsOfTheWidestFirst) {
  Photos photos;
  photos.Add(1, 50, 50);  // skipped: start 1
  photos.Add(1, 400, 100);
  photos.Add(1, 300, 100);
  photos.Add(1, 200, 100);
  photos.list.push_back(nullptr);  // a group whose image was not made
  // The rows hold indices into the whole list, skipped entry included, so the first photograph
  // laid out is 1. The null at the end is passed over.
  FacadeLayout layout(photos.list, 1);
  // 400 opens; for 300, f = 700 and 3 e = 300 < f: a new row; 200 joins
  // the narrower row (f = 500, 3 e = 600).
  ASSERT_EQ(layout.rows.size(), 2u);
  EXPECT_EQ(layout.rows[0], std::vector<int>({1}));
  EXPECT_EQ(layout.rows[1], std::vector<int>({2, 3}));
  EXPECT_EQ(layout.totalWidth, 500 + 10);
  EXPECT_EQ(layout.totalHeight, 200 + 10);
}

TEST(CollectionBrowserTest, AMessageOfCountdownTwoIsDrawnInThreeFrames) {
  auto surface = CreateEglPbufferSurface(64, 64);
  ASSERT_TRUE(surface);
  GLContext context;
  context.AttachWindow(surface.get(), 0);
  ScopedGLContext gl(&context);
  CollectionBrowser browser(nullptr);
  browser.SetMessage("Searching", 2, 0.5f, true);
  // The text is checked before the draw: it must last through frames 0, 1 and 2 and be gone after
  // the third. The negative countdown further down does not run out.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(browser.message(), "Searching") << frame;
    browser.DrawMessageAt(64, 64);
  }
  EXPECT_TRUE(browser.message().empty());
  browser.SetMessage("Kept", -1, 0.5f, false);
  for (int frame = 0; frame < 5; ++frame) browser.DrawMessageAt(64, 64);
  EXPECT_EQ(browser.message(), "Kept");
}

TEST(CollectionBrowserTest, ShowImagesKeepsPhotographsOfPositiveWidthAndSizesTheContent) {
  Photos photos;
  photos.Add(10, 400, 300);
  // The zero width drops this one, leaving ten photographs in 4 x 3 cells.
  photos.Add(1, 0, 0);
  CollectionBrowser browser(nullptr);
  browser.ShowImages(photos.list, 1);
  EXPECT_EQ(browser.grid_mode(), 1);
  EXPECT_EQ(browser.photos().size(), 10u);
  int w, h;
  browser.ContentSize(&w, &h);
  EXPECT_EQ(w, 1039);
  EXPECT_EQ(h, 586);
  browser.ClearList();
  EXPECT_EQ(browser.grid_mode(), 0);
  browser.ContentSize(&w, &h);
  EXPECT_EQ(w, 0);
}

TEST(CollectionBrowserTest, APhotographWithoutDepthIsShownPlainAndSwapsSlots) {
  TempFolder folder;
  const std::string path = folder.path() + "photo.jpg";
  BitmapRGBI bitmap;
  ASSERT_TRUE(bitmap.Allocate(120, 80, 24));
  std::fill(bitmap.pixels.get(), bitmap.pixels.get() + 120 * 80 * 3, 90);
  ASSERT_EQ(bitmap.SaveJpeg(path.c_str(), 90), 1);
  CollectionBrowser browser(nullptr);
  // The second pass asks for depth on the same path; the photograph has none, so the plain view
  // must come out again.
  for (bool withDepth : {false, true}) {
    browser.LoadPhoto(path.c_str(), withDepth);
    EXPECT_FALSE(browser.IsShowing3D());
    EXPECT_EQ(browser.RecognitionViewMode(), 13);
    EXPECT_EQ(browser.query_photo(), nullptr);
    EXPECT_EQ(browser.plain_photo(), browser.first_slot());
    EXPECT_TRUE(browser.spin_pending());
  }
  // The slot already holds the photograph: it stays loaded.
  int w, h;
  browser.ContentSize(&w, &h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 80);
  // One swap takes the plain photograph out of the first slot, a second brings it back.
  browser.SwapSlots();
  EXPECT_NE(browser.plain_photo(), browser.first_slot());
  browser.SwapSlots();
  EXPECT_EQ(browser.plain_photo(), browser.first_slot());
  browser.LoadPhoto(nullptr, false);
  EXPECT_EQ(browser.first_slot()->groupImages, std::vector<BasicImage*>(1, browser.first_slot()));
}

}  // namespace
}  // namespace marovane
