// The Image List without a display: its grid, scrolling, thumbnail cache
// and clicks with a fake window and a loader that reads nothing.
#include "marovane/main_window/image_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/test_window_system.h"

namespace marovane {
namespace {

// Checks the two free geometry functions with tables of cases, then drives a ThumbnailViewer
// through the calls its window would make. Make in the fixture wires the viewer to recording
// callbacks, adds files and calls OnSize for the first layout and load. Tests then scroll, paint,
// click or drop, and read the result from the viewer, the fake window and the recorded loads,
// clicks and posts. A thumbnail with a non-empty name counts as loaded. The last two tests run the
// list inside a main window instead, so clicks reach its view mode and workspace.
struct Grid {
  int n, width, height, columns, rows;
};

// The rows are the files divided by the columns, rounded up: 7 files in 3 columns need 3 rows.
// Three rows take 582 pixels in a client area 200 high, so the grid may be taller than the window
// and is then scrolled.
TEST(ImageListGrid, BalancesColumnsAndRowsOfTheClientArea) {
  const Grid cases[] = {
      {10, 600, 500, 2, 5},  // c = 2, r = 3; 3 < 10 keeps two columns
      {3, 1600, 300, 3, 1},  // c = 6, r = 2; 2 * 5 >= 3 gives 5, balanced to 3
      {0, 600, 500, 0, 0},
      {1, 50, 50, 1, 1},     // narrower than a cell: still one column
      {7, 800, 200, 3, 3},   // c = 3, r = 1; one row of 2 columns < 7
  };
  for (const Grid& g : cases) {
    // Starting at -1 shows that the function writes both results, also the zeros for an empty
    // list.
    int columns = -1, rows = -1;
    ImageListGrid(g.n, g.width, g.height, 258, 194, &columns, &rows);
    EXPECT_EQ(columns, g.columns) << g.n << " in " << g.width << "x" << g.height;
    EXPECT_EQ(rows, g.rows) << g.n << " in " << g.width << "x" << g.height;
  }
}

// The list is 208 pixels wide in every case. Left of the frame needs owner left - 208 >= 0, and
// right of it owner right + 208 <= 1280: 1072 + 208 = 1280 just fits, 1230 + 208 = 1438 does not.
// The last case also shows that y is raised from -30 to the screen's top.
TEST(ImageListPlace, OpensBesideTheFrameWhereTheScreenHasRoom) {
  const int screen[4] = {0, 0, 1280, 1024};
  struct Case {
    int owner[4];
    bool placed;
    int x, y;
  } cases[] = {
      {{300, 40, 964, 584}, true, 92, 40},    // room on the left: touching it
      {{208, 40, 872, 584}, true, 0, 40},     // exactly the width on the left
      {{0, 0, 664, 544}, true, 664, 0},       // none on the left: on the right
      {{100, 10, 1072, 600}, true, 1072, 10}, // exactly the width on the right
      {{50, 0, 1230, 900}, false, 0, 0},      // neither side: docked instead
      {{400, -30, 1000, 500}, true, 192, 0},  // a frame above the screen's top
  };
  for (const Case& c : cases) {
    int x = 0, y = 0;
    ASSERT_EQ(ImageListPlaceBeside(c.owner, 208, screen, &x, &y), c.placed) << c.owner[0];
    // Without a place only the return value counts; x and y are not checked then.
    if (!c.placed) continue;
    EXPECT_EQ(x, c.x) << c.owner[0];
    EXPECT_EQ(y, c.y) << c.owner[0];
  }
}

// A viewer with a fake window of the given client size whose loader only
// names the thumbnail (and counts).
class ImageListTest : public ::testing::Test {
 protected:
  // The loader must be set before OnSize, since that call already loads the visible files and the
  // default loader would read the disk. AddFile only appends a path and needs the OnSize after it
  // to take effect.
  void Make(int files, int width, int height) {
    viewer_ = std::make_unique<ThumbnailViewer>(
        [this, width, height](ThumbnailViewer*) {
          auto made = std::make_unique<FakeImageListWindow>();
          made->width = width;
          made->height = height;
          // The viewer owns the window; the fixture keeps a plain pointer to look into it. Each
          // run of the factory replaces the pointer, so after a Refresh it refers to the new
          // window.
          window_ = made.get();
          ++windows_made_;
          return made;
        },
        true);
    viewer_->SetLoader([this](BasicImage& image, const std::string& path) {
      // Counted before the failure check, so Loads() and loaded_ give attempts and not successes.
      ++loaded_[path];
      if (missing_.count(path)) return 0;
      // The path is what later gives the thumbnail a non-empty name(); a failed load leaves it
      // unset here.
      image.SetPath(path);
      return 1;
    });
    viewer_->SetClickMessage(kImageListFileMessage);
    viewer_->SetOwner(
        [this](unsigned message, const char* name, int code) {
          // A click on an empty list sends a null name, from which a std::string must not be
          // built, hence the marker text.
          clicks_.push_back({message, name ? name : "(null)", code});
        },
        [this](unsigned message) { posts_.push_back(message); });
    for (int i = 0; i < files; ++i) viewer_->AddFile(Name(i));
    viewer_->OnSize();
  }
  static std::string Name(int i) { return "/photos/img" + std::to_string(i) + ".jpg"; }
  // A set, so that comparisons do not depend on the order of the viewer's thumbnails.
  std::set<int> VisibleIndices() const {
    std::set<int> out;
    for (BasicImage* image : viewer_->visible_thumbnails()) out.insert(image->index);
    return out;
  }
  int Loads() const {
    int total = 0;
    for (const auto& entry : loaded_) total += entry.second;
    return total;
  }

  struct ClickRecord {
    unsigned message;
    std::string name;
    int code;
  };
  std::unique_ptr<ThumbnailViewer> viewer_;
  FakeImageListWindow* window_ = nullptr;
  int windows_made_ = 0;
  std::map<std::string, int> loaded_;
  // Paths the loader refuses. It is looked up at each load, so a test can make a file fail and
  // later let it succeed.
  std::set<std::string> missing_;
  std::vector<ClickRecord> clicks_;
  std::vector<unsigned> posts_;
};

// Two columns of five rows are 970 pixels high, which leaves 470 to scroll in a window of 500. Row
// 2 starts at 388 and is cut by the lower edge, yet counts as visible.
TEST_F(ImageListTest, LayoutShowsTheVisibleRowsWithTheScrollRangeOfTheGrid) {
  Make(10, 600, 500);
  EXPECT_EQ(viewer_->rows(), 5);
  EXPECT_EQ(viewer_->columns(), 2);
  EXPECT_EQ(window_->scroll_maximum, 5 * 194 - 500);
  EXPECT_EQ(viewer_->first_visible(), 0);
  // Rows 0-2 reach into the window.
  EXPECT_EQ(viewer_->last_visible(), 5);
  EXPECT_EQ(VisibleIndices(), (std::set<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Loads(), 6);

  viewer_->Scroll(kScrollLineDown);
  EXPECT_EQ(viewer_->scroll_position(), 194);
  EXPECT_EQ(viewer_->first_visible(), 2);
  EXPECT_EQ(viewer_->last_visible(), 7);
  EXPECT_EQ(window_->scroll_position, 194);
  viewer_->Scroll(kScrollBottom);
  // The end of the range need not be a row boundary: 470 is row 2 plus an offset of 82, so the
  // first visible row is cut at the top.
  EXPECT_EQ(viewer_->scroll_position(), 470);
  EXPECT_EQ(viewer_->scroll_offset(), 470 % 194);
  EXPECT_EQ(viewer_->last_visible(), 9);
  viewer_->Scroll(kScrollPageDown);
  EXPECT_EQ(viewer_->scroll_position(), 470);
  viewer_->Scroll(kScrollPageUp);
  // A page is the two whole rows that fit into 500 pixels, so this goes from 470 to 82.
  EXPECT_EQ(viewer_->scroll_position(), 470 - 2 * 194);
  viewer_->Scroll(kScrollTop);
  EXPECT_EQ(viewer_->scroll_position(), 0);
  // A code the bar does not give changes nothing.
  viewer_->Scroll(kScrollEnd);
  EXPECT_EQ(viewer_->scroll_position(), 0);
}

TEST_F(ImageListTest, NothingLoadsWhileTheScrollBoxIsDraggedThenTheReleaseLoadsAndRepaints) {
  Make(40, 600, 500);
  viewer_->Paint();  // loads the visible ones, then prefetches 5 after them
  const int before = Loads();
  viewer_->Scroll(kScrollThumbTrack, 2000);
  viewer_->Scroll(kScrollThumbTrack, 2400);
  viewer_->Paint();
  EXPECT_TRUE(viewer_->tracking());
  EXPECT_EQ(Loads(), before);
  // Empty names here mean that the dragged-to cells hold blank thumbnails and no pictures left
  // from other files.
  for (BasicImage* image : viewer_->visible_thumbnails()) EXPECT_STREQ(image->name(), "") << image->index;

  viewer_->Scroll(kScrollThumbPosition, 2400);
  EXPECT_FALSE(viewer_->tracking());
  int paints = window_->paint_requests;
  viewer_->Paint();
  // Position 2400 lies in row 12, so files 24 to 29 are visible, far from the 0 to 10 loaded
  // before, and each needs a load. The exact count also shows that the prefetch waits for a later
  // paint.
  EXPECT_EQ(Loads(), before + static_cast<int>(viewer_->visible_thumbnails().size()));
  EXPECT_GT(window_->paint_requests, paints);
  for (BasicImage* image : viewer_->visible_thumbnails()) EXPECT_STRNE(image->name(), "");
}

TEST_F(ImageListTest, TheCacheStaysWithinItsBoundAndKeepsNeighboursLoaded) {
  Make(300, 600, 500);
  // 300 files make 150 rows and a range of 28600; 140 steps of 194 reach 27160, so no step is cut
  // short at the end.
  for (int step = 0; step < 140; ++step) {
    viewer_->Paint();
    viewer_->Paint();  // the prefetch pass
    ASSERT_LE(static_cast<int>(viewer_->cached_thumbnails().size()), ThumbnailViewer::kCacheLimit) << step;
    viewer_->Scroll(kScrollLineDown);
  }
  // Scrolling one row onto prefetched thumbnails loads nothing more.
  viewer_->Paint();
  viewer_->Paint();
  // With row 140 on top, files 280 to 285 are visible. One row up needs 278 and 279, which lie
  // within the five prefetched before the visible range.
  int before = Loads();
  viewer_->Scroll(kScrollLineUp);
  EXPECT_EQ(Loads(), before);
  for (BasicImage* image : viewer_->visible_thumbnails()) EXPECT_STRNE(image->name(), "");
  // No thumbnail is both visible and cached.
  std::set<BasicImage*> all(viewer_->visible_thumbnails().begin(), viewer_->visible_thumbnails().end());
  // insert reports false for a pointer already in the set, so this also catches a thumbnail cached
  // twice.
  for (BasicImage* image : viewer_->cached_thumbnails()) EXPECT_TRUE(all.insert(image).second);
}

// A paint asks for another one only after a load succeeded. If a failure asked too, a file that
// cannot be read would keep the list painting forever.
TEST_F(ImageListTest, AFileThatFailsIsTriedAgainAtTheNextPaintWithoutALoopOfPaints) {
  missing_.insert(Name(1));
  Make(4, 600, 500);
  EXPECT_EQ(loaded_[Name(1)], 1);
  int paints = window_->paint_requests;
  viewer_->Paint();
  EXPECT_EQ(loaded_[Name(1)], 2);
  EXPECT_EQ(window_->paint_requests, paints);
  missing_.clear();
  viewer_->Paint();
  EXPECT_EQ(loaded_[Name(1)], 3);
  EXPECT_GT(window_->paint_requests, paints);
}

// The walk down fills the cache with named thumbnails of files below 40. The jump to the end then
// needs thumbnails for files that all fail, and a reused one must lose its former name.
TEST_F(ImageListTest, AReusedThumbnailWhoseFileFailsShowsNoOldPicture) {
  for (int i = 40; i < 60; ++i) missing_.insert(Name(i));
  Make(60, 600, 500);
  for (int step = 0; step < 12; ++step) {
    viewer_->Paint();
    viewer_->Paint();
    viewer_->Scroll(kScrollLineDown);
  }
  viewer_->Scroll(kScrollBottom);
  viewer_->Paint();
  // At the bottom the position is 30 * 194 - 500 = 5320, in row 27, so the first visible file is
  // 54.
  ASSERT_GE(viewer_->first_visible(), 40);
  for (BasicImage* image : viewer_->visible_thumbnails()) EXPECT_STREQ(image->name(), "") << image->index;
}

TEST_F(ImageListTest, ClicksHitCellsButNotTheMarginsAroundTheGrid) {
  Make(3, 1600, 300);
  // One row of three: 1600 - 774 = 826 pixels of margin, 106 above and below.
  const int left = (1600 - 3 * 258) / 2, top = (300 - 194) / 2;
  EXPECT_EQ(viewer_->HitTest(left + 5, top + 5), 0);
  EXPECT_EQ(viewer_->HitTest(left + 258 + 5, top + 5), 1);
  EXPECT_EQ(viewer_->HitTest(left - 5, top + 5), -1);
  EXPECT_EQ(viewer_->HitTest(left + 5, top - 5), -1);
  EXPECT_EQ(viewer_->HitTest(left + 3 * 258 + 5, top + 5), -1);
  EXPECT_EQ(viewer_->HitTest(left + 5, top + 194 + 5), -1);

  // This y lies within the row, which runs from 53 to 247, but x is left of the grid at 413. On a
  // list with files, even a double click in the margin sends nothing.
  viewer_->Click(10, 150, 1);
  EXPECT_TRUE(clicks_.empty());
  EXPECT_EQ(viewer_->clicked(), -1);
  viewer_->Click(left + 2 * 258 + 100, top + 100, 2);
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].message, kImageListFileMessage);
  EXPECT_EQ(clicks_[0].name, Name(2));
  EXPECT_EQ(clicks_[0].code, 2);
  EXPECT_EQ(viewer_->clicked(), 2);

  viewer_->Hover(left + 5, top + 5);
  EXPECT_EQ(viewer_->hovered(), 0);
  // A position outside the client area clears the hovered index.
  viewer_->Hover(-1, 5);
  EXPECT_EQ(viewer_->hovered(), -1);
}

TEST_F(ImageListTest, ADoubleClickOnAnEmptyListInvitesToOpenFiles) {
  Make(0, 600, 500);
  viewer_->Click(100, 100, 0);
  EXPECT_TRUE(clicks_.empty());
  viewer_->Click(100, 100, 1);
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].name, "(null)");
}

// The folder stands for the images in it, and the order of the drop is kept. The .png and the path
// that does not exist are left out, while the upper-case extension of d.PPM is accepted. The
// contents do not matter, as the fixture's loader never opens a file.
TEST_F(ImageListTest, DropsAddFolderImagesAndListedFilesOnly) {
  TempFolder folder;
  std::string photos = folder.path() + "photos";
  std::filesystem::create_directory(photos);
  WriteFileBytes(photos + "/a.jpg", "x");
  WriteFileBytes(photos + "/b.jpg", "x");
  WriteFileBytes(folder.path() + "c.png", "x");
  WriteFileBytes(folder.path() + "d.PPM", "x");
  WriteFileBytes(folder.path() + "e.pgm", "x");
  Make(0, 600, 500);
  viewer_->DropFiles({photos, folder.path() + "c.png", folder.path() + "missing.jpg", folder.path() + "d.PPM",
                      folder.path() + "e.pgm"});
  ASSERT_EQ(viewer_->files().size(), 4u);
  EXPECT_NE(viewer_->files()[0].find("a.jpg"), std::string::npos);
  EXPECT_NE(viewer_->files()[1].find("b.jpg"), std::string::npos);
  EXPECT_EQ(viewer_->files()[2], folder.path() + "d.PPM");
  EXPECT_EQ(viewer_->files()[3], folder.path() + "e.pgm");
  // Laid out at once.
  EXPECT_EQ(viewer_->columns(), 2);
  EXPECT_EQ(Loads(), 4);
}

TEST_F(ImageListTest, ALongDroppedPathIsTakenWhole) {
  TempFolder folder;
  std::string deep = folder.path();
  // Each level adds 41 characters, until the path is well past the 260 of the classic Windows path
  // limit. The folders are made one by one because create_directory does not create missing
  // parents.
  while (deep.size() < 300) {
    deep += std::string(40, 'd') + "/";
    std::filesystem::create_directory(deep);
  }
  WriteFileBytes(deep + "photo.jpg", "x");
  Make(0, 600, 500);
  viewer_->DropFiles({deep + "photo.jpg"});
  ASSERT_EQ(viewer_->files().size(), 1u);
  EXPECT_EQ(viewer_->files()[0], deep + "photo.jpg");
}

TEST_F(ImageListTest, DockingAlternatesAndTheFloatingListFollowsTheFrame) {
  Make(10, 600, 500);
  viewer_->SetNotifyMessage(kLayoutChildrenMessage);
  viewer_->ToggleDock();
  EXPECT_TRUE(viewer_->docked());
  EXPECT_TRUE(window_->docked);
  ASSERT_FALSE(posts_.empty());
  EXPECT_EQ(posts_.back(), kLayoutChildrenMessage);
  // The docked list takes the main view's wheel over itself only.
  EXPECT_TRUE(viewer_->ForwardWheel(0, -120, 10, 10));
  EXPECT_EQ(viewer_->scroll_position(), 194);
  EXPECT_FALSE(viewer_->ForwardWheel(0, -120, 500, 10));
  EXPECT_EQ(viewer_->scroll_position(), 194);

  posts_.clear();
  viewer_->ToggleDock();
  EXPECT_FALSE(viewer_->docked());
  EXPECT_EQ(window_->rect[3], 560);  // 100 pixels taller
  // Floating again posts two messages in this order: the owner's move, then the new layout of the
  // children.
  EXPECT_EQ(posts_, (std::vector<unsigned>{kOwnerMovedMessage, kLayoutChildrenMessage}));
  EXPECT_FALSE(viewer_->ForwardWheel(0, -120, 10, 10));

  // The frame's left edge 92 pixels from the list's right edge: it moves
  // against the frame, at its top.
  viewer_->FollowOwner();
  EXPECT_EQ(window_->rect[0], 300 - 208);
  EXPECT_EQ(window_->rect[2], 300);
  EXPECT_EQ(window_->rect[1], 100);
  // Far away: it stays.
  window_->MoveTo(900, 600);
  viewer_->FollowOwner();
  EXPECT_EQ(window_->rect[0], 900);
}

TEST_F(ImageListTest, AHiddenListNeitherDocksNorFollows) {
  Make(2, 600, 500);
  viewer_->OnClose();
  EXPECT_FALSE(window_->shown);
  viewer_->Dock(true);
  EXPECT_FALSE(viewer_->docked());
  // The same 92 pixel gap at which a shown list moves against the frame, so only being hidden
  // keeps it in place.
  window_->MoveTo(0, 300);
  viewer_->FollowOwner();
  EXPECT_EQ(window_->rect[0], 0);
}

TEST_F(ImageListTest, RefreshMakesANewWindowAndLoadsTheThumbnailsAgain) {
  Make(6, 600, 500);
  viewer_->Scroll(kScrollLineDown);
  viewer_->ToggleDock();
  // Taken before Refresh, so that loads made inside it count as well as those of the paint after
  // it.
  const int before = Loads();
  viewer_->Refresh();
  EXPECT_EQ(windows_made_, 2);
  EXPECT_TRUE(window_->shown);
  EXPECT_TRUE(viewer_->docked());
  EXPECT_TRUE(window_->docked);
  viewer_->Paint();
  EXPECT_GT(Loads(), before);
  for (BasicImage* image : viewer_->visible_thumbnails()) EXPECT_STRNE(image->name(), "");
}

// The list of a main window: made by the frame, clicks reach the window.
class MainWindowImageListTest : public OneMainWindowTest {};

TEST_F(MainWindowImageListTest, ClosingAndShowingAgainKeepsTheListAndItsPosition) {
  show_image_list(*window_, 1);
  ASSERT_NE(window_->image_list, nullptr);
  ThumbnailViewer& list = *window_->image_list;
  FakeImageListWindow* shown = frame_->image_list_window;
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->shown);
  list.SetLoader([](BasicImage& image, const std::string& path) {
    image.SetPath(path);
    return 1;
  });
  for (int i = 0; i < 12; ++i) list.AddFile("/p/" + std::to_string(i) + ".jpg");
  list.OnSize();
  list.Scroll(kScrollLineDown);
  list.Scroll(kScrollLineDown);
  const int position = list.scroll_position();
  // A position of 0 would also result from a list that was reset, so the later comparison needs a
  // scrolled one.
  ASSERT_GT(position, 0);

  list.OnClose();
  EXPECT_FALSE(shown->shown);
  EXPECT_FALSE(list.visible());
  int layouts = frame_->layouts;
  show_image_list(*window_, 0);
  // Same viewer and still one window made: closing only hides the list, and the command shows it
  // again without building anything.
  EXPECT_EQ(window_->image_list.get(), &list);
  EXPECT_EQ(frame_->image_list_windows_made, 1);
  EXPECT_TRUE(shown->shown);
  EXPECT_EQ(frame_->layouts, layouts + 1);
  list.OnSize();
  EXPECT_EQ(list.files().size(), 12u);
  EXPECT_EQ(list.scroll_position(), position);
  // The toggle of the command hides it again.
  show_image_list(*window_, 1);
  EXPECT_FALSE(shown->shown);
}

TEST_F(MainWindowImageListTest, ADoubleClickShowsThePhotoAndCtrlAddsItToTheWorkspace) {
  TempFolder folder;
  std::string photo = folder.path() + "street.jpg";
  BitmapRGBI bitmap;
  ASSERT_TRUE(bitmap.Allocate(64, 48, 24));
  // A row of 64 pixels at 24 bits takes 192 bytes, a multiple of four, so rows padded to four
  // bytes would need no extra space and the size holds.
  std::memset(bitmap.pixels.get(), 90, 64 * 48 * 3);
  ASSERT_EQ(bitmap.SaveJpeg(photo.c_str(), 90), 1);

  show_image_list(*window_, 1);
  ThumbnailViewer& list = *window_->image_list;
  list.AddFile(photo);
  list.OnSize();
  // A single file gives one cell centred in the 600 by 500 client area; the point is 100 pixels
  // inside it from its left and top.
  const int x = (600 - 258) / 2 + 100, y = (500 - 194) / 2 + 100;
  list.Click(x, y, 1);
  EXPECT_EQ(window_->view_mode, 14);

  const int images = window_->workspace.CountImages();
  list.Click(x, y, 2);
  EXPECT_EQ(window_->workspace.CountImages(), images + 1);
  EXPECT_GE(window_->workspace.FindImageByFileTitle(photo.c_str()), 0);
  // The same title is not added twice.
  list.Click(x, y, 4);
  EXPECT_EQ(window_->workspace.CountImages(), images + 1);
  // Code 0 (a press) and a null name do nothing.
  window_->view_mode = 0;
  on_image_list_file(*window_, photo.c_str(), 0);
  on_image_list_file(*window_, nullptr, 1);
  EXPECT_EQ(window_->view_mode, 0);
}

}  // namespace
}  // namespace marovane
