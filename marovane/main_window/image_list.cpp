/*
 * Shows a scrolling grid of thumbnails and passes clicks on them to the main window. Layout turns
 * the client size, file count and scroll position into a range of indices and moves images between
 * visible_ and cache_, with GetThumbnail filling the gaps. Paint draws visible_, then lets
 * LoadPending load what is missing or prefetch neighbours. The viewer owns the images in both
 * lists. Events leave through send_ and post_, which show_image_list binds to the main window.
 */
#include "marovane/main_window/image_list.h"

#include <GL/gl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "marovane/features/base/path_utils.h"
#include "marovane/features/base/text_compare.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/features/image/image_list.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/viewer/image_drawing.h"

namespace marovane {

// Raised just before a loader call and lowered right after it, in LoadThumbnail.
std::atomic<int> ThumbnailLoadsInProgress{0};

namespace {

// Rounds halves away from zero for a positive denominator: 7 * 1 / 2 gives 4 and -7 * 1 / 2 gives
// -4. The product is taken in 64 bits so it cannot overflow.
int MulDiv(int value, int numerator, int denominator) {
  if (denominator == 0) return 0;
  int64_t product = static_cast<int64_t>(value) * numerator;
  int64_t half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// An empty name or one starting with '?' counts as not loaded; Paint and LoadPending both decide
// by this.
bool HasPath(const BasicImage& image) { return image.name()[0] != '\0' && image.name()[0] != '?'; }

bool IsListedExtension(const std::string& name) {
  const char* ext = GetFileExtension(name.c_str());
  return ext && (EqualsNoCase(ext, "jpg") || EqualsNoCase(ext, "pgm") || EqualsNoCase(ext, "ppm"));
}

int LoadFromFile(BasicImage& image, const std::string& path) { return image.LoadImageData(path, 24); }

}  // namespace

// Rounds columns and rows to the nearest whole cell, drops a column if the rest still hold n, then
// tightens both counts. For n = 5, cells of 100 x 80 and a window of 250 x 200, c and r start at
// 3; 3 * 2 holds 5, so c becomes 2 and the result is 2 columns by 3 rows.
void ImageListGrid(int n, int width, int height, int cell_width, int cell_height, int* columns, int* rows) {
  if (n <= 0) {
    *columns = *rows = 0;
    return;
  }
  int c = std::max(1, (cell_width / 2 + width) / cell_width);
  int r = (cell_height / 2 + height) / cell_height;
  // With c at 1 the product is 0, below the positive n, so c cannot fall to 0 and the divisions
  // below stay valid.
  if (r * (c - 1) >= n) --c;
  *rows = (n + c - 1) / c;
  *columns = (n + *rows - 1) / *rows;
}

// Rectangles are left, top, right, bottom. The left side is tried first: with a screen of 0 to
// 1920, an owner from 200 to 1700 and a width of 210, the left has 200 and the right 220, so x is
// 1700. On false, x and y are not written.
bool ImageListPlaceBeside(const int owner[4], int width, const int screen[4], int* x, int* y) {
  if (owner[0] - screen[0] >= width) {
    *x = owner[0] - width;
  } else if (screen[2] - owner[2] >= width) {
    *x = owner[2];
  } else {
    return false;
  }
  *y = std::max(owner[1], screen[1]);
  return true;
}

ThumbnailViewer::ThumbnailViewer(WindowFactory factory, bool show)
    : GlPaintWin(1), factory_(std::move(factory)), loader_(&LoadFromFile) {
  // The factory may give no window; the viewer then lives on with window_ null, which the other
  // methods check for.
  CreateListWindow();
  if (show) Show();
}

ThumbnailViewer::~ThumbnailViewer() {
  DestroyListWindow();
  DeleteThumbnails();
}

bool ThumbnailViewer::CreateListWindow() {
  if (!factory_) return false;
  window_ = factory_(this);
  if (!window_) return false;
  window_->ShowEmptyHint(files_.empty());
  GLSurface* surface = window_->Surface();
  if (surface && !owns_window()) {
    AttachWindow(surface, kImageListRedrawMessage);
    SetupRenderingContext(this, false);
  }
  return true;
}

void ThumbnailViewer::DestroyListWindow() {
  if (!window_) return;
  // The surface came from window_, so it is detached while that window still exists.
  DetachPaintSurface();
  window_.reset();
}

void ThumbnailViewer::DeleteThumbnails() {
  for (BasicImage* image : visible_) delete image;
  for (BasicImage* image : cache_) delete image;
  visible_.clear();
  cache_.clear();
}

void ThumbnailViewer::SetOwner(SendFunction send, PostFunction post) {
  send_ = std::move(send);
  post_ = std::move(post);
}

void ThumbnailViewer::Show() {
  if (window_) window_->SetShown(true);
  // Set even without a window, so that Refresh shows the one it creates later.
  visible_flag_ = true;
}

void ThumbnailViewer::ToggleShow() {
  if (window_) window_->SetShown(!visible_flag_);
  visible_flag_ = !visible_flag_;
}

void ThumbnailViewer::OnClose() {
  visible_flag_ = false;
  if (window_) window_->SetShown(false);
}

int ThumbnailViewer::docked_width() const {
  if (!window_) return 0;
  int r[4];
  window_->GetRect(r);
  return r[2] - r[0];
}

// Does nothing while the list is hidden or has no window. Docking also needs post_, so SetOwner
// must come first. The owner is not told to lay out again here; callers follow with NotifyOwner.
void ThumbnailViewer::Dock(bool dock) {
  if (!visible_flag_ || !window_) return;
  if (dock) {
    if (!post_) return;
    window_->SetDocked(true);
    docked_ = true;
  } else {
    window_->SetDocked(false);
    // Cleared before the post, because FollowOwner, which the message leads to, returns at once
    // while docked_ is set.
    docked_ = false;
    if (post_) post_(kOwnerMovedMessage);
  }
}

void ThumbnailViewer::ToggleDock() {
  Dock(!docked_);
  NotifyOwner();
}

void ThumbnailViewer::NotifyOwner() {
  // A zero notify_message_ means no notice is wanted.
  if (notify_message_ && post_) post_(notify_message_);
}

// Snaps a floating list to the owner's left edge when it is within 100 pixels of it. A list 210
// wide with its right edge at 930 and an owner at 1000 has a gap of 70 and moves to x = 790.
void ThumbnailViewer::FollowOwner() {
  if (!visible_flag_ || docked_ || !window_) return;
  int owner[4], list[4];
  if (!window_->GetOwnerRect(owner)) return;
  window_->GetRect(list);
  int width = list[2] - list[0];
  int gap = owner[0] - list[2];
  // The first test leaves the list alone when less than about half its width would fit between the
  // screen's left edge and the owner.
  if (owner[0] - window_->ScreenLeft() > width / 2 && gap <= 100 && gap >= -100) {
    if (list[2] != owner[0] || list[1] != owner[1]) window_->MoveTo(owner[0] - width, owner[1]);
  }
}

void ThumbnailViewer::PlaceBesideOwner() {
  if (!visible_flag_ || docked_ || !window_) return;
  int owner[4], list[4], screen[4], x, y;
  if (!window_->GetOwnerRect(owner) || !window_->GetScreenRect(screen)) return;
  window_->GetRect(list);
  if (ImageListPlaceBeside(owner, list[2] - list[0], screen, &x, &y)) {
    window_->MoveTo(x, y);
  } else {
    Dock(true);
    NotifyOwner();
  }
}

// True means the wheel event belonged to the list, even when a thumb drag keeps it from scrolling.
// The right and bottom edges lie outside.
bool ThumbnailViewer::ForwardWheel(int, int delta, int screen_x, int screen_y) {
  if (!docked_ || !visible_flag_ || files_.empty() || !window_) return false;
  int r[4];
  window_->GetRect(r);
  if (screen_x < r[0] || screen_x >= r[2] || screen_y < r[1] || screen_y >= r[3]) return false;
  if (!tracking_) Wheel(delta, screen_x - r[0], screen_y - r[1]);
  return true;
}

// Rebuilds the window and its GL context. The images stay in their lists but lose their GL names
// and pictures.
void ThumbnailViewer::Refresh() {
  bool was_docked = docked_;
  DestroyListWindow();
  for (std::vector<BasicImage*>* list : {&visible_, &cache_}) {
    for (BasicImage* image : *list) {
      // The names died with the old context.
      ResetGLIds(*image);
      // The index is carried across Reset because it is what ties an image to its entry in files_.
      int index = image->index;
      image->Reset();
      image->index = index;
    }
  }
  // The new window has not been docked, so the flag is cleared and Dock runs again for it.
  docked_ = false;
  CreateListWindow();
  if (visible_flag_ && window_) window_->SetShown(true);
  if (was_docked) {
    Dock(true);
    NotifyOwner();
  }
  Layout();
}

void ThumbnailViewer::OnSize() {
  ResizeTopLeft();
  Layout();
}

// Recomputes the grid, scroll range and visible indices; called after a change of size, files or
// scroll position. It keeps visible_ in index order with visible_[k] at index first_ + k, which
// HitTest depends on.
void ThumbnailViewer::Layout() {
  if (!window_) return;
  window_->ShowEmptyHint(files_.empty());
  const int W = window_->ClientWidth(), H = window_->ClientHeight();
  if (W <= 0 || H <= 0) {
    if (!docked_) visible_flag_ = false;
    return;
  }
  visible_flag_ = window_->IsShown();
  const int n = static_cast<int>(files_.size());
  int c, r;
  ImageListGrid(n, W, H, kCellWidth, kCellHeight, &c, &r);
  int range = std::max(0, r * kCellHeight - H);
  if (r != rows_ || c != columns_ || range != scroll_max_) {
    // Keeps the relative position when the range changes: 300 of 600 becomes 200 of 400. It must
    // run before scroll_max_ is overwritten.
    scroll_pos_ = scroll_max_ == 0 || range == 0 ? 0 : MulDiv(scroll_pos_, range, scroll_max_);
    rows_ = r;
    columns_ = c;
    scroll_max_ = range;
    window_->SetScrollBar(scroll_max_, scroll_pos_);
  }
  if (n == 0) return;
  const int p = std::min(std::max(scroll_pos_, 0), scroll_max_);
  // Pixels of the top row that are scrolled out of view; Paint and HitTest both apply it.
  scroll_offset_ = p % kCellHeight;
  // Partly shown rows count as visible. If cells were 100 high, p = 250, H = 300 and c = 3 with 20
  // files, rows 2 to 5 show, so first is 6 and last is 17.
  const int first = std::min((p / kCellHeight) * c, n - 1);
  const int last = std::min(c * ((p + H - 1) / kCellHeight + 1) - 1, n - 1);

  // Without overlap between the old and new ranges, the whole of visible_ goes to the cache;
  // otherwise the shared part stays and only the ends are filled.
  if (visible_.empty() || first_ < 0 || last < first_ || first > last_) {
    for (BasicImage* image : visible_) cache_.push_back(image);
    visible_.clear();
    first_ = first;
    last_ = last;
    for (int i = first; i <= last; ++i) visible_.push_back(GetThumbnail(i));
  } else {
    const int old_first = first_, old_last = last_;
    std::vector<BasicImage*> kept;
    for (BasicImage* image : visible_) {
      if (image->index >= first && image->index <= last) {
        kept.push_back(image);
      } else {
        cache_.push_back(image);
      }
    }
    visible_.swap(kept);
    first_ = first;
    last_ = last;
    // Runs downwards since each image is inserted at the front, which leaves the indices
    // ascending.
    for (int i = old_first - 1; i >= first; --i) visible_.insert(visible_.begin(), GetThumbnail(i));
    for (int i = old_last + 1; i <= last; ++i) visible_.push_back(GetThumbnail(i));
  }
  TrimCache();
  window_->RequestPaint();
}

// Takes the image out of the cache if it is there, makes a new one while the cache is small, or
// else recycles the oldest cached one. The caller must put the result in visible_ or cache_, or it
// leaks.
BasicImage* ThumbnailViewer::GetThumbnail(int index) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if ((*it)->index == index) {
      BasicImage* image = *it;
      cache_.erase(it);
      return image;
    }
  }
  BasicImage* image;
  if (static_cast<int>(cache_.size()) < kCacheReuse) {
    image = new BasicImage(this, false, false);
  } else {
    image = cache_.front();
    cache_.erase(cache_.begin());
    image->glContext = this;
    // A failed load keeps the path it had: the old picture must not show.
    image->Reset();
  }
  image->index = index;
  // During a thumb drag nothing is read from disk; the empty frame stands in until LoadPending
  // runs after the drag.
  if (!tracking_) LoadThumbnail(*image, index);
  return image;
}

int ThumbnailViewer::LoadThumbnail(BasicImage& image, int index) {
  if (index < 0 || index >= static_cast<int>(files_.size())) return 0;
  ++ThumbnailLoadsInProgress;
  int loaded = loader_ ? loader_(image, files_[index]) : 0;
  --ThumbnailLoadsInProgress;
  // Counts attempts, failed ones included.
  ++loads_;
  // The thumbnail texture is all the list draws.
  if (loaded && image.thumbnailTexture) image.FreePixels();
  return loaded;
}

bool ThumbnailViewer::IsCached(int index) const {
  for (BasicImage* image : cache_) {
    if (image->index == index) return true;
  }
  return false;
}

// Images join the cache at the back, so the front holds those that have been there longest.
void ThumbnailViewer::TrimCache() {
  while (static_cast<int>(cache_.size()) > kCacheLimit) {
    delete cache_.front();
    cache_.erase(cache_.begin());
  }
}

// Visible images come first; neighbours are prefetched only in a pass that loaded nothing.
// loading_ keeps a nested call from starting a second pass.
void ThumbnailViewer::LoadPending() {
  if (loading_ || first_ < 0 || last_ < 0 || visible_.empty()) return;
  loading_ = true;
  bool loaded = false;
  for (BasicImage* image : visible_) {
    if (!HasPath(*image) && LoadThumbnail(*image, image->index)) loaded = true;
  }
  // Only a successful load repaints: a file that cannot be read is tried at
  // the next paint, not in a loop of paints.
  if (loaded) {
    if (window_) window_->RequestPaint();
  } else {
    const int n = static_cast<int>(files_.size());
    auto prefetch = [&](int i) {
      if (i < 0 || i >= n || (i >= first_ && i <= last_) || IsCached(i)) return;
      auto* image = new BasicImage(this, false, false);
      image->index = i;
      LoadThumbnail(*image, i);
      // Cached even if the load failed, so later passes skip this index for as long as it stays
      // cached.
      cache_.push_back(image);
    };
    for (int i = first_ - kPrefetch; i < first_; ++i) prefetch(i);
    for (int i = last_ + 1; i <= last_ + kPrefetch; ++i) prefetch(i);
    TrimCache();
  }
  loading_ = false;
}

void ThumbnailViewer::Paint() {
  if (!window_) return;
  const int W = window_->ClientWidth(), H = window_->ClientHeight();
  if (BeginDraw()) {
    glLineWidth(2);
    // Centres a grid narrower than the window: 3 columns of 100 in a width of 340 start at 21. A
    // wider grid starts at 1.
    int x0 = columns_ * kCellWidth < W ? (W - columns_ * kCellWidth) / 2 + 1 : 1;
    int y0 = (rows_ * kCellHeight < H ? (H - rows_ * kCellHeight) / 2 + 1 : 1) - scroll_offset_;
    for (size_t k = 0; columns_ > 0 && k < visible_.size(); ++k) {
      BasicImage& image = *visible_[k];
      const float x = static_cast<float>(x0 + static_cast<int>(k % columns_) * kCellWidth);
      const float y = static_cast<float>(y0 + static_cast<int>(k / columns_) * kCellHeight);
      glPushMatrix();
      glTranslatef(x, y, 0);
      int frame = 0;
      // The clicked image's red frame takes precedence over the black hover frame.
      if (image.index == clicked_) {
        glColor3f(1, 0, 0);
        frame = 1;
      } else if (image.index == hover_) {
        glColor3f(0, 0, 0);
        frame = 1;
      }
      if (!HasPath(image)) {
        // Not loaded yet: the empty frame.
        glColor3f(0.75f, 0.75f, 0.75f);
        glBegin(GL_LINE_LOOP);
        glVertex3f(1, 1, -10);
        glVertex3f(1, kCellHeight - 3, -10);
        glVertex3f(kCellWidth - 3, kCellHeight - 3, -10);
        glVertex3f(kCellWidth - 3, 1, -10);
        glEnd();
      } else {
        DrawThumbnailInRect(image, kCellWidth - 2, kCellHeight - 2, frame);
      }
      glPopMatrix();
    }
    glLineWidth(1);
    glFinish();
    if (window()) window()->SwapBuffers();
    EndDraw();
  }
  // Loading waits until the frame is finished, so slow file reads do not hold back what can
  // already be drawn.
  if (!tracking_ && !files_.empty()) LoadPending();
}

void ThumbnailViewer::Scroll(int code, int track_position) {
  if (!window_) return;
  const int H = window_->ClientHeight();
  int pos = scroll_pos_;
  switch (code) {
    case kScrollLineUp:
      pos -= kCellHeight;
      break;
    case kScrollLineDown:
      pos += kCellHeight;
      break;
    case kScrollPageUp:
      // A page is the number of whole rows that fit, but at least one, so a window lower than a
      // cell still scrolls.
      pos -= kCellHeight * std::max(1, H / kCellHeight);
      break;
    case kScrollPageDown:
      pos += kCellHeight * std::max(1, H / kCellHeight);
      break;
    case kScrollThumbTrack:
    case kScrollThumbPosition:
      pos = track_position;
      break;
    case kScrollTop:
      pos = 0;
      break;
    case kScrollBottom:
      pos = scroll_max_;
      break;
    default:
      return;
  }
  // Must be set before Layout, since GetThumbnail reads it. Any other handled code ends the drag
  // state.
  tracking_ = code == kScrollThumbTrack;
  scroll_pos_ = std::min(std::max(pos, 0), scroll_max_);
  window_->SetScrollBar(scroll_max_, scroll_pos_);
  Layout();
}

// Moves one row per event whatever the size of delta, then hovers again because another thumbnail
// may now lie under the pointer.
void ThumbnailViewer::Wheel(int delta, int x, int y) {
  Scroll(delta > 0 ? kScrollLineUp : kScrollLineDown);
  Hover(x, y);
}

void ThumbnailViewer::OnLeave() {
  if (hover_ == -1) return;
  hover_ = -1;
  if (window_) window_->RequestPaint();
}

void ThumbnailViewer::Hover(int x, int y) {
  if (files_.empty() || !window_) return;
  bool inside = x >= 0 && y >= 0 && x < window_->ClientWidth() && y < window_->ClientHeight();
  int index = inside ? HitTest(x, y) : -1;
  if (index == hover_) return;
  hover_ = index;
  window_->RequestPaint();
}

// The inverse of Paint's placement. With 3 columns of 100 in a width of 340, x = 145 becomes 125
// and hits column 1.
int ThumbnailViewer::HitTest(int x, int y) const {
  if (files_.empty() || !window_ || columns_ <= 0 || first_ < 0) return -1;
  const int W = window_->ClientWidth(), H = window_->ClientHeight();
  if (columns_ * kCellWidth < W) x -= (W - columns_ * kCellWidth) / 2;
  if (rows_ * kCellHeight < H) y -= (H - rows_ * kCellHeight) / 2;
  // The margins around a grid narrower or lower than the window hit nothing.
  if (x < 0 || y < 0) return -1;
  int column = x / kCellWidth;
  if (column >= columns_) return -1;
  int row = (y + scroll_offset_) / kCellHeight;
  int index = column + columns_ * row;
  // The index so far counts from the first visible cell; blank cells after the last image give -1.
  return index <= last_ - first_ ? first_ + index : -1;
}

// A zero click_message_ turns clicks off. A click that hits nothing clears the current selection.
void ThumbnailViewer::Click(int x, int y, int code) {
  if (!click_message_) return;
  int hit = HitTest(x, y);
  if (hit != clicked_ && window_) window_->RequestPaint();
  clicked_ = hit;
  if (hit >= 0) {
    if (send_) send_(click_message_, files_[hit].c_str(), code);
  } else if (code > 0 && files_.empty() && send_) {
    send_(click_message_, nullptr, code);
  }
}

void ThumbnailViewer::DropFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat info;
    if (name.empty() || stat(name.c_str(), &info) != 0) continue;
    // Tested before the extension, so a folder named like an image file is still searched as a
    // folder.
    if (S_ISDIR(info.st_mode)) {
      std::string folder = name;
      CollectImageList(folder, files_);
    } else if (IsListedExtension(name)) {
      files_.push_back(name);
    }
  }
  Layout();
}

// Creates the list on the first call; later calls show or toggle the existing one and have the
// frame lay out again.
void show_image_list(SfmMainWindow& window, int toggle) {
  MainFrame* frame = window.frame();
  if (window.image_list) {
    if (toggle) {
      window.image_list->ToggleShow();
    } else {
      window.image_list->Show();
    }
    if (frame) frame->LayoutChildren();
    return;
  }
  // The viewer keeps this factory and calls it again in Refresh, so frame is captured by value.
  auto factory = [frame](ThumbnailViewer* viewer) -> std::unique_ptr<ImageListWindow> {
    return frame ? frame->CreateImageListWindow(viewer) : nullptr;
  };
  window.image_list = std::make_unique<ThumbnailViewer>(factory, true);
  ThumbnailViewer& list = *window.image_list;
  list.SetNotifyMessage(kLayoutChildrenMessage);
  list.SetClickMessage(kImageListFileMessage);
  SfmMainWindow* owner = &window;
  list.SetOwner(
      [owner](unsigned message, const char* name, int code) {
        if (message == kImageListFileMessage) on_image_list_file(*owner, name, code);
      },
      [owner](unsigned message) {
        if (message == kLayoutChildrenMessage) {
          if (owner->frame()) owner->frame()->LayoutChildren();
        } else if (message == kOwnerMovedMessage && owner->image_list) {
          owner->image_list->FollowOwner();
        }
      });
  // Comes last because the fallback to docking needs the post function and notify message set
  // above.
  list.PlaceBesideOwner();
}

// Code 1 opens the photo in the browser, while 2 to 4 add it to the workspace. A null name, which
// Click sends for an empty list, and other codes change nothing.
void on_image_list_file(SfmMainWindow& window, const char* name, int code) {
  if (!name || code == 0) return;
  if (code == 1) {
    window.browser.LoadPhoto(name, false);
    window.view_mode = 14;
  } else if (code >= 2 && code <= 4) {
    SfmWorkspace& workspace = window.workspace;
    // A file title already in the workspace is not added twice, though the title and redraw below
    // still follow.
    if (workspace.FindImageByFileTitle(name) < 0) {
      BasicImage* current = workspace.Image(workspace.currentImage);
      // With no current image, a temporary one supplies the feature path.
      std::string feature = current ? current->MakeFeaturePath(name) : BasicImage(nullptr, false, false).MakeFeaturePath(name);
      workspace.AddImage(name, feature.c_str(), 0);
    }
  } else {
    return;
  }
  update_view_title(window, 0);
  window.PostRedraw();
}

}  // namespace marovane

namespace marovane {

// With no window from here, the viewer's Layout, Paint and Scroll return at once.
std::unique_ptr<ImageListWindow> MainFrame::CreateImageListWindow(ThumbnailViewer*) { return nullptr; }

}  // namespace marovane
