/*
 * Shows one photo, flat or as a 3-D model, or a grid of thumbnails, with an optional message on
 * top. gridMode_ decides: 0 is the single photo, taken from query_ or plain_, and other values
 * draw photos_ through the grid. The loading methods set this state and the drawing methods read
 * it. The grid's index matrix maps cells to positions in photos_, or to negative codes for empty
 * cells and tree lines, so a new list needs a new layout. Mode 3 also means that the browser owns
 * the photos after the first, which ClearList deletes.
 */
#include "marovane/viewer/collection_browser.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "marovane/viewer/gl_fonts.h"
#include "marovane/viewer/gl_paint_win.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/research_drawing.h"
#include "marovane/vip/image_3d.h"

namespace marovane {

namespace {

const PhotoINFO& Photo(const BasicImage& image) { return image; }

// The owner's window mutex for changes a frame may be reading.
class OwnerLock {
 public:
  explicit OwnerLock(GlPaintWin* owner) : lock_(owner ? owner : nullptr) {}

 private:
  ScopedGLMutex lock_;
};

}  // namespace

// Keeps a pointer to the caller's list, not a copy, so the list must outlive the grid and later
// changes to it are seen here.
ThumbnailGrid::ThumbnailGrid(std::vector<BasicImage*>* list) : photos(list) {}

void ThumbnailGrid::ChooseCellShape() {
  int landscape = 0, portrait = 0;
  for (const BasicImage* image : *photos) {
    if (Photo(*image).width > Photo(*image).height) ++landscape;
    if (Photo(*image).height > Photo(*image).width) ++portrait;
  }
  // Square photos count for neither side, and a tie or an empty list gives portrait cells.
  if (portrait < landscape) {
    cellWidth = 256, cellHeight = 192;
  } else {
    cellWidth = 192, cellHeight = 256;
  }
}

void ThumbnailGrid::SetContentSize(int columns, int rows) {
  contentHeight = rows > 0 ? rows * cellHeight + gap * (rows - 1) : 0;
  contentWidth = columns > 0 ? columns * cellWidth + gap * (columns - 1) : 0;
}

void ThumbnailGrid::LayoutDefault() {
  ChooseCellShape();
  const int n = static_cast<int>(photos->size());
  int columns = 0, rows = 0;
  if (n > 0) {
    // Aims at a grid of about 16:9, gaps left out. Twelve photos in landscape cells give an area
    // just under 16, so 4 columns and 3 rows, 1024 by 576; in portrait cells it is about 28.4, so
    // 6 columns and 2 rows, 1152 by 512.
    const double area = static_cast<double>(cellHeight) * n * 256 / cellWidth / 192 * 1.333333;
    columns = std::min(n, static_cast<int>(std::ceil(std::sqrt(area))));
    columns = std::max(columns, 1);
    rows = (n + columns - 1) / columns;
  }
  if (index.width != columns || index.height != rows) index.Allocate(columns, rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int k = c + r * columns;
      index.rows[r][c] = k < n ? k : -1;
    }
  }
  SetContentSize(columns, rows);
  // Groups, marks and hover refer to cells of the old layout, so they go with it.
  tree = 0;
  hover = -1;
  groups.clear();
  marks.Release();
}

void ThumbnailGrid::SetLayout(const IntMatrix& matrix, const std::vector<int>& groupColumns, bool treeLayout) {
  tree = treeLayout ? 1 : 0;
  int columns = 0, rows = 0;
  for (int r = 0; r < matrix.height; ++r) {
    for (int c = 0; c < matrix.width; ++c) {
      // The size runs to the last row and column holding a photo. Negative codes do not count, so
      // trailing rows or columns made of them alone are cut off, while those inside are copied
      // below.
      if (matrix.rows[r][c] >= 0) {
        columns = std::max(columns, c + 1);
        rows = std::max(rows, r + 1);
      }
    }
  }
  index.Allocate(columns, rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) index.rows[r][c] = matrix.rows[r][c];
  }
  groups = groupColumns;
  marks.Release();
  ChooseCellShape();
  SetContentSize(columns, rows);
  hover = -1;
}

int ThumbnailGrid::HitTest(int x, int y) const {
  // Negative positions lie outside, not in the first cell.
  if (x < 0 || y < 0) return -1;
  const int stepX = cellWidth + gap, stepY = cellHeight + gap;
  const int column = x / stepX, row = y / stepY;
  // A point in the gap after a cell hits nothing. The number returned at the end counts cells row
  // by row, so in a grid 4 wide, column 1 of row 2 is 9, and ItemAt splits it again with the same
  // width.
  if (x % stepX >= cellWidth || y % stepY >= cellHeight) return -1;
  if (column >= index.width || row >= index.height || index.rows[row][column] < 0) return -1;
  return column + row * index.width;
}

BasicImage* ThumbnailGrid::ItemAt(int x, int y) const {
  const int cell = HitTest(x, y);
  if (cell < 0) return nullptr;
  const int entry = index.rows[cell / index.width][cell % index.width];
  return entry < static_cast<int>(photos->size()) ? (*photos)[entry] : nullptr;
}

void ThumbnailGrid::SetMarks(const std::vector<int>& imageIndices) {
  if (imageIndices.empty()) {
    if (marks.rows) std::fill(marks.data, marks.data + static_cast<size_t>(marks.width) * marks.height, 0);
    return;
  }
  if (marks.width != index.width || marks.height != index.height) marks.AllocateFilled(index.width, index.height, 0);
  bool changed = false;
  for (int r = 0; r < index.height; ++r) {
    for (int c = 0; c < index.width; ++c) {
      const int entry = index.rows[r][c];
      int mark = 0;
      if (entry >= 0 && entry < static_cast<int>(photos->size())) {
        // Compares the photo's own index field, not its position in the list.
        const int image = (*photos)[entry]->index;
        mark = std::find(imageIndices.begin(), imageIndices.end(), image) != imageIndices.end() ? 1 : 0;
      }
      if (marks.rows[r][c] != mark) changed = true;
      marks.rows[r][c] = mark;
    }
  }
  // Giving the marks that are already shown switches them off, so repeating a call toggles them.
  if (!changed && marks.rows) std::fill(marks.data, marks.data + static_cast<size_t>(marks.width) * marks.height, 0);
}

// Returns the frame value for DrawThumbnailInRect and sets the GL colour on the way. A mark
// outranks the selection, and that outranks hover: marked and selected gives blue and 3, marked
// alone green with 1, or 2 under the mouse, selected red with 3, hovered grey with 1. At 0 the
// colour is left as it was.
int ThumbnailGrid::CellFrame(int row, int column, int cellNumber, const BasicImage*) const {
  const int entry = index.rows[row][column];
  const bool selected = entry >= 0 && (entry == firstSelection || entry == secondSelection);
  const bool hovered = cellNumber == hover;
  const bool marked = marks.rows && row < marks.height && column < marks.width && marks.rows[row][column] == 1;
  if (marked) {
    if (selected) {
      glColor3f(0, 0, 1);
      return 3;
    }
    glColor3f(0.1f, 1, 0.1f);
    return hovered ? 2 : 1;
  }
  if (selected) {
    glColor3f(1, 0, 0);
    return 3;
  }
  if (hovered) {
    glColor3f(0.5f, 0.5f, 0.5f);
    return 1;
  }
  return 0;
}

// Packs the images in rows, taking the widest one left and putting it into the narrowest row, or
// into a new row when the layout would become too wide. Rows hold indices into images, and entries
// before start are left out.
FacadeLayout::FacadeLayout(const std::vector<BasicImage*>& images, int start) : images_(images) {
  std::vector<bool> placed(images.size(), false);
  std::vector<int> rowWidth, rowHeight;
  size_t largestRow = 0;
  for (;;) {
    int pick = -1;
    for (int i = std::max(start, 0); i < static_cast<int>(images.size()); ++i) {
      // Rectified images not made yet are null.
      const int w = images[i] ? Photo(*images[i]).width : 0;
      if (!placed[i] && w > 0 && (pick < 0 || w > Photo(*images[pick]).width)) pick = i;
    }
    if (pick < 0) break;
    placed[pick] = true;
    const int c = Photo(*images[pick]).width, d = Photo(*images[pick]).height;
    if (rows.empty()) {
      rows.push_back({pick});
      rowWidth.push_back(c);
      rowHeight.push_back(d);
      totalWidth = c;
      totalHeight = d;
      continue;
    }
    const size_t candidate = std::min_element(rowWidth.begin(), rowWidth.end()) - rowWidth.begin();
    const int f = std::max(rowWidth[candidate] + c, totalWidth);
    const int e = totalHeight + std::max(0, d - rowHeight[candidate]);
    // A new row is opened when the image would widen the layout and leave it more than three times
    // as wide as high. After 1000 x 400, an 800 x 400 image gives f = 1800 and e = 400, so it
    // starts a row; a 600 x 400 one then gives f = 1400 and e = 800 and joins the second row.
    if (totalWidth < f && 3 * e < f) {
      rows.push_back({pick});
      rowWidth.push_back(c);
      rowHeight.push_back(d);
      totalHeight += d;
    } else {
      rows[candidate].push_back(pick);
      rowWidth[candidate] += c;
      rowHeight[candidate] = std::max(rowHeight[candidate], d);
      totalHeight = e;
      totalWidth = f;
    }
  }
  for (const auto& row : rows) largestRow = std::max(largestRow, row.size());
  if (!rows.empty()) {
    // The gaps of 10 that Draw leaves are added at the end and play no part in the packing. The
    // row with the most images sets the number of gaps, so the total may be a little more than the
    // widest row needs.
    totalHeight += 10 * (static_cast<int>(rows.size()) - 1);
    totalWidth += 10 * (static_cast<int>(largestRow) - 1);
  }
}

void FacadeLayout::Draw(bool keypoints) const {
  float y = 0;
  for (const auto& row : rows) {
    float x = 0;
    int tallest = 0;
    for (int entry : row) {
      if (entry < 0) return;
      BasicImage& image = *images_[entry];
      glPushMatrix();
      glTranslatef(x, y, 0);
      DrawImage(image);
      if (keypoints) DrawFeatures(image);
      glPopMatrix();
      x += Photo(image).width + 10;
      tallest = std::max(tallest, Photo(image).height);
    }
    y += tallest + 10;
  }
}

CollectionBrowser::CollectionBrowser(GlPaintWin* owner)
    : owner_(owner), grid_(std::make_unique<ThumbnailGrid>(&photos_)) {
  for (auto& slot : slots_) slot = std::make_unique<Image3D>(owner);
  grid_->LayoutDefault();
}

CollectionBrowser::~CollectionBrowser() { ClearList(); }

void CollectionBrowser::SetOwner(GlPaintWin* owner) {
  owner_ = owner;
  for (auto& slot : slots_) slot->glContext = owner;
}

bool CollectionBrowser::IsShowing3D() const {
  return queryFlag_ && show3D_ && gridMode_ == 0 && query_ && query_->has_depth;
}

void CollectionBrowser::ContentSize(int* width, int* height) const {
  *width = *height = 0;
  if (gridMode_ != 0) {
    *width = grid_->contentWidth;
    *height = grid_->contentHeight;
  } else if (IsShowing3D()) {
    return;
  } else if (queryFlag_ && query_) {
    *width = Photo(*query_).width;
    *height = Photo(*query_).height;
  } else if (plain_) {
    *width = Photo(*plain_).width;
    *height = Photo(*plain_).height;
  }
}

void CollectionBrowser::LoadPhoto(const char* path, bool withDepth) {
  ScopedGLContext gl(owner_);
  Image3D& first = *slots_[0];
  if (!path || !path[0]) {
    first.Reset();
    return;
  }
  bool was3D = false;
  if (first.PathEquals(path)) {
    was3D = show3D_ && queryFlag_ && query_ == &first;
  } else {
    first.Reset();
    if (withDepth) {
      first.LoadDepthModel(path, false, true);
    } else {
      first.OpenImage(path, 24);
    }
  }
  // The photo's own depth decides, not withDepth, so a load that asked for depth and got none
  // falls back to the flat view.
  if (first.has_depth) {
    show3D_ = 1;
    queryFlag_ = 1;
    query_ = &first;
    plain_ = nullptr;
  } else {
    show3D_ = 0;
    queryFlag_ = 0;
    query_ = nullptr;
    plain_ = &first;
  }
  // A photograph shown in 3-D already does not spin again.
  spin_ = was3D ? 0 : 1;
  gridMode_ = 0;
  message_.clear();
}

void CollectionBrowser::ShowImages(const std::vector<BasicImage*>& list, int gridMode) {
  if (gridMode == gridMode_ && list == photos_) return;
  OwnerLock lock(owner_);
  // Has to run while gridMode_ still holds the old mode, which tells ClearList whether the photos
  // are its own to delete.
  ClearList();
  for (BasicImage* image : list) {
    if (image && Photo(*image).width > 0) photos_.push_back(image);
  }
  gridMode_ = gridMode;
  show3D_ = 0;
  message_.clear();
  grid_->LayoutDefault();
}

void CollectionBrowser::ShowSearchResults(const std::vector<std::string>& paths) {
  OwnerLock lock(owner_);
  ClearList();
  for (size_t i = 0; i < paths.size(); ++i) {
    // The first result uses the second slot and the rest are allocated, which is why ClearList
    // deletes from position 1 on.
    BasicImage* image = i == 0 ? static_cast<BasicImage*>(slots_[1].get()) : new BasicImage(owner_, false, false);
    if (i == 0) image->Reset();
    image->LoadImageData(paths[i], 24);
    image->index = static_cast<int>(i);
    photos_.push_back(image);
  }
  gridMode_ = 3;
  show3D_ = 0;
  message_.clear();
  grid_->LayoutDefault();
  // Laying out the grid does not touch the selection, so the old one is dropped here; it would
  // otherwise frame unrelated results.
  grid_->firstSelection = grid_->secondSelection = -1;
}

void CollectionBrowser::ShowSceneGraph(const std::vector<BasicImage*>& images, const IntMatrix& layout,
                                       const std::vector<int>& groups, bool tree) {
  OwnerLock lock(owner_);
  ClearList();
  photos_ = images;
  gridMode_ = 2;
  show3D_ = 0;
  message_.clear();
  if (layout.width > 0 && layout.height > 0) {
    grid_->SetLayout(layout, groups, tree);
  } else {
    grid_->LayoutDefault();
  }
}

void CollectionBrowser::ClearList() {
  if (gridMode_ == 3) {
    for (size_t i = 1; i < photos_.size(); ++i) delete photos_[i];
  }
  photos_.clear();
  gridMode_ = 0;
}

void CollectionBrowser::Toggle3D() {
  show3D_ = !show3D_;
  message_.clear();
}

void CollectionBrowser::SwapSlots() {
  if (gridMode_ == 0) {
    Image3D* first = slots_[0].get();
    Image3D* second = slots_[1].get();
    if (queryFlag_) {
      if (query_ == first || query_ == second) query_ = query_ == first ? second : first;
    } else if (plain_ == first || plain_ == second) {
      plain_ = plain_ == first ? second : first;
    }
  }
  message_.clear();
}

void CollectionBrowser::SetMessage(const char* text, int frames, float place, bool boxed) {
  message_ = text ? text : "";
  // Counted down once per drawing, after the text is out: 2 shows the message three times, and a
  // negative value keeps it until it is replaced or cleared.
  countdown_ = frames;
  place_ = place;
  boxed_ = boxed ? 1 : 0;
}

void CollectionBrowser::ForgetTextures() {
  for (auto& slot : slots_) {
    slot->ResetGLIds();
    ResetGLIds(*slot);
  }
  for (BasicImage* image : photos_) ResetGLIds(*image);
}

void CollectionBrowser::DrawGrid() {
  glLineWidth(2);
  if (grid_->tree) {
    DrawTree();
  } else {
    DrawGroups();
  }
  glLineWidth(1);
}

void CollectionBrowser::DrawGroups() {
  const ThumbnailGrid& g = *grid_;
  const int w = g.cellWidth, h = g.cellHeight;
  for (int r = 0; r < g.rows(); ++r) {
    for (int c = 0; c < g.columns(); ++c) {
      const int entry = g.index.rows[r][c];
      if (entry < 0 || entry >= static_cast<int>(photos_.size())) continue;
      glPushMatrix();
      glTranslatef(static_cast<float>(c * (w + g.gap)), static_cast<float>(r * (h + g.gap)), 0);
      // With groups, a cell that follows an empty one in its column begins a new block and gets a
      // green line half a cell before it, through the empty row.
      if (!g.groups.empty() && r > 0 && g.index.rows[r - 1][c] == -1) {
        glColor3f(0, 1, 0);
        glBegin(GL_LINES);
        glVertex2f(0, -h / 2.0f);
        glVertex2f(static_cast<float>(w + g.gap), -h / 2.0f);
        glEnd();
      }
      BasicImage* image = photos_[entry];
      DrawThumbnailInRect(*image, w, h, g.CellFrame(r, c, c + r * g.columns(), image));
      glPopMatrix();
    }
  }
  if (g.groups.empty()) return;
  glColor3f(0, 1, 0);
  glBegin(GL_LINES);
  for (int b : g.groups) {
    const float x = (g.gap + w) * static_cast<float>(b) - g.gap / 2.0f;
    glVertex3f(x, 0, -1);
    glVertex3f(x, static_cast<float>(g.contentHeight), -1);
  }
  glEnd();
}

void CollectionBrowser::DrawTree() {
  const ThumbnailGrid& g = *grid_;
  const float w = static_cast<float>(g.cellWidth), h = static_cast<float>(g.cellHeight);
  // Positions outside the grid read as -1, empty, so the tests of neighbours below need no bounds
  // of their own.
  auto at = [&g](int r, int c) { return r < 0 || c < 0 || r >= g.rows() || c >= g.columns() ? -1 : g.index.rows[r][c]; };
  auto line = [](float x0, float y0, float x1, float y1, float z) {
    glVertex3f(x0, y0, z);
    glVertex3f(x1, y1, z);
  };
  for (int r = 0; r < g.rows(); ++r) {
    for (int c = 0; c < g.columns(); ++c) {
      const int entry = at(r, c);
      if (entry == -1) continue;
      glPushMatrix();
      glTranslatef(c * (w + g.gap), r * (h + g.gap), 0);
      if (entry >= 0) {
        if (at(r, c - 1) >= 0) {
          glColor3f(0.7f, 0.7f, 0.7f);
          glBegin(GL_LINES);
          line(-w / 2, h / 2, w / 2, h / 2, 10);
          glEnd();
        }
        if (entry < static_cast<int>(photos_.size())) {
          BasicImage* image = photos_[entry];
          DrawThumbnailInRect(*image, g.cellWidth, g.cellHeight, g.CellFrame(r, c, c + r * g.columns(), image));
        }
      } else {
        glColor3f(0.7f, 0.7f, 0.7f);
        glBegin(GL_LINES);
        // The codes are pieces of line: -2 runs straight through from row to row, -3 branches to
        // the right and goes on to the next row if another piece follows there, and a run of -4
        // crosses columns. In a run of three, the first joins the next row, the second passes
        // through and the third joins the previous row.
        if (entry == -2) {
          line(w / 2, 0, w / 2, h, 0);
        } else if (entry == -3) {
          if (at(r + 1, c) < -1) {
            line(w / 2, 0, w / 2, h, 0);
            line(w / 2, h / 2, w, h / 2, 0);
          } else {
            line(w / 2, 0, w / 2, h / 2, 0);
            line(w / 2, h / 2, w, h / 2, 0);
          }
        } else if (entry == -4) {
          const bool left = c > 0 && at(r, c - 1) == -4, right = at(r, c + 1) == -4;
          if (!left) {
            line(w / 2, h, w / 2, h / 2, 0);
            line(w / 2, h / 2, w, h / 2, 0);
          } else if (right) {
            line(0, h / 2, w, h / 2, 0);
          } else {
            line(w / 2, 0, w / 2, h / 2, 0);
            line(w / 2, h / 2, 0, h / 2, 0);
          }
        }
        glEnd();
      }
      glPopMatrix();
    }
  }
}

void CollectionBrowser::Draw2D(bool keypoints) {
  if (gridMode_ != 0) {
    DrawGrid();
    return;
  }
  BasicImage* photo = queryFlag_ && query_ ? query_ : plain_;
  if (!photo) return;
  DrawImage(*photo);
  if (keypoints) DrawFeatures(*photo);
}

void CollectionBrowser::DrawPhoto(bool keypoints) {
  if (!plain_) return;
  DrawImage(*plain_);
  if (keypoints) DrawFeatures(*plain_);
}

void CollectionBrowser::Draw3D(const int* redrawState, const int* showVips) {
  Image3D* photo = query_;
  if (!photo) {
    spin_ = 0;
    return;
  }
  const bool vips = showVips && *showVips;
  // The caller's state is read at the frame's start; the window's own tells
  // of a request made while spinning.
  auto requested = [&] { return (redrawState && *redrawState != 0) || (owner_ && owner_->redraw_state() != 0); };
  if (spin_) {
    float factor = 0.2f;
    // One turn in 37 steps while the model grows from 0.2 to full size: 36 increments of about
    // 0.0222 add 0.8. The last step therefore has the angle and size of the still picture drawn
    // after the loop. A redraw request ends the turn early.
    for (int angle = 0; angle <= 360 && !requested(); angle += 10, factor += 0.022222223f) {
      glPushMatrix();
      glRotatef(static_cast<float>(angle), 0, 0, 1);
      glScalef(10, 10, 10);
      glScalef(factor, factor, factor);
      DrawImage3DModel(*photo, 0, 0);
      if (vips) DrawImage3DVIPs(*photo, -1);
      glPopMatrix();
      glFinish();
      if (owner_ && owner_->window()) owner_->window()->SwapBuffers();
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    spin_ = 0;
  }
  glPushMatrix();
  glScalef(10, 10, 10);
  DrawImage3DModel(*photo, 0, 1);
  if (vips) DrawImage3DVIPs(*photo, -1);
  if (!message_.empty()) DrawMessage3D(message_);
  glPopMatrix();
}

void CollectionBrowser::DrawMessage3D(const std::string& text) {
  const Image3D& photo = *query_;
  glPushMatrix();
  glMultMatrixd(photo.camera.poseMatrix);
  const double* v = photo.model_scale;
  const float s = static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  const int length = static_cast<int>(text.size());
  int cx = 0, cy = 1;
  TextExtent20(text.c_str(), length, &cx, &cy);
  // Shifts the text left by half its width, for letters one unit high: a text of 200 by 20 gives d
  // = -20, a move of -s, and at a letter scale of 4 * s / 20 it is 2 * s wide.
  const int d = -2 * cx / std::max(cy, 1);
  // glCallLists adds the base to each byte of the text to find its letter; the base goes back to 0
  // afterwards so that other list calls are not offset.
  glListBase(kFontListBase);
  glColor3f(0.8f, 0.1f, 0.1f);
  glPushMatrix();
  glTranslatef(s * d / 20, -15 * s / 20, s);
  glScalef(4 * s / 20, -4 * s / 20, 4 * s / 20);
  glCallLists(length, GL_UNSIGNED_BYTE, text.c_str());
  glPopMatrix();
  glListBase(0);
  glPopMatrix();
  CountDown();
}

void CollectionBrowser::CountDown() {
  if (countdown_ > 0) {
    --countdown_;
  } else if (countdown_ == 0) {
    message_.clear();
  }
}

void CollectionBrowser::DrawMessage() {
  const int length = static_cast<int>(message_.size());
  int cx = 0, cy = 1;
  TextExtent20(message_.c_str(), length, &cx, &cy);
  // Half the text's width at letter scale 40: 100 by 20 gives b = 100, so the text runs from about
  // -100 to 100. The box reaches further, from -1.2 * b to 1.4 * b.
  const float b = static_cast<float>(cx * 20 / std::max(cy, 1));
  if (boxed_) {
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glVertex3f(-1.2f * b, -8, -50);
    glVertex3f(-1.2f * b, -56, -50);
    glVertex3f(1.4f * b, -56, -50);
    glVertex3f(1.4f * b, -8, -50);
    glEnd();
    glColor3ubv(colour_);
    glBegin(GL_LINE_LOOP);
    glVertex3f(-1.2f * b, -8, -51);
    glVertex3f(-1.2f * b, -56, -51);
    glVertex3f(1.4f * b, -56, -51);
    glVertex3f(1.4f * b, -8, -51);
    glEnd();
  }
  glColor3ubv(colour_);
  glPushMatrix();
  glTranslatef(-b, -20, -100);
  glScalef(40, -40, 40);
  if (owner_) owner_->DrawText3D(message_.c_str(), length);
  glPopMatrix();
}

void CollectionBrowser::DrawMessageAt(int contentWidth, int contentHeight) {
  if (message_.empty()) return;
  glPushMatrix();
  // A place other than 0 is a fraction of the content height: 0.25 of 800 puts the message at y =
  // 200, centred across. At 0 it goes to the cursor, or stays at the origin without an owner.
  if (place_ != 0) {
    glTranslatef(contentWidth / 2.0f, place_ * contentHeight, 0);
  } else if (owner_) {
    float xy[2];
    owner_->GetCursorWorldXY(xy);
    glTranslatef(xy[0], xy[1], 0);
  }
  DrawMessage();
  glPopMatrix();
  CountDown();
}

}  // namespace marovane
