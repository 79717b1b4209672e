// The collection browser of a main window: photographs shown in the GL view
// as a thumbnail grid (the workspace images, search results, scene graphs
// as groups or trees), one photograph chosen from the Image List, and short
// messages over the view. Its lists are changed by the GUI thread and tasks
// under the owner's window mutex and drawn by the render thread.
// A photograph with depth (the 3-D recognition view) is drawn by its depth
// model; one without depth is shown as a plain photograph.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

class GlPaintWin;
class Image3D;

// Cells of photographs: the index matrix is columns (width) x rows (height)
// of list indices, -1 empty; tree layouts use -2, -3 and -4 as connectors.
class ThumbnailGrid {
 public:
  explicit ThumbnailGrid(std::vector<BasicImage*>* photos);

  void LayoutDefault();
  void SetLayout(const IntMatrix& matrix, const std::vector<int>& groups, bool tree);
  void ChooseCellShape();
  // The cell number (column + row * columns) at content (x, y), or -1.
  int HitTest(int x, int y) const;
  BasicImage* ItemAt(int x, int y) const;
  void SetMarks(const std::vector<int>& imageIndices);
  // The frame mode of a cell; sets the colour it is drawn in.
  int CellFrame(int row, int column, int cellNumber, const BasicImage* image) const;
  int columns() const { return index.width; }
  int rows() const { return index.height; }

  std::vector<BasicImage*>* photos;
  IntMatrix index;
  IntMatrix marks;
  std::vector<int> groups;
  int cellWidth = 256, cellHeight = 192;
  int contentWidth = 0, contentHeight = 0;
  int gap = 5;
  int tree = 0;
  int hover = -1, firstSelection = -1, secondSelection = -1;

 private:
  void SetContentSize(int columns, int rows);
};

// Rows of photographs at their natural size, widest first (the facade view).
class FacadeLayout {
 public:
  FacadeLayout(const std::vector<BasicImage*>& images, int start);
  void Draw(bool keypoints) const;

  std::vector<std::vector<int>> rows;  // list indices per row
  int totalWidth = 0, totalHeight = 0;

 private:
  const std::vector<BasicImage*>& images_;
};

class CollectionBrowser {
 public:
  explicit CollectionBrowser(GlPaintWin* owner);
  ~CollectionBrowser();
  CollectionBrowser(const CollectionBrowser&) = delete;
  CollectionBrowser& operator=(const CollectionBrowser&) = delete;

  void SetOwner(GlPaintWin* owner);
  bool IsShowing3D() const;
  int RecognitionViewMode() const { return IsShowing3D() ? 12 : 13; }
  void ContentSize(int* width, int* height) const;
  void LoadPhoto(const char* path, bool withDepth);
  void ShowImages(const std::vector<BasicImage*>& list, int gridMode);
  void ShowSearchResults(const std::vector<std::string>& paths);
  void ShowSceneGraph(const std::vector<BasicImage*>& images, const IntMatrix& layout, const std::vector<int>& groups,
                      bool tree);
  void ClearList();
  void Toggle3D();
  void SwapSlots();
  void SetMessage(const char* text, int frames, float place, bool boxed);
  void ForgetTextures();

  // Drawing, render thread.
  void DrawGrid();
  void Draw2D(bool keypoints);
  void DrawPhoto(bool keypoints);
  void Draw3D(const int* redrawState, const int* showVips);
  void DrawMessageAt(int contentWidth, int contentHeight);

  const std::string& message() const { return message_; }
  int grid_mode() const { return gridMode_; }
  ThumbnailGrid& grid() { return *grid_; }
  std::vector<BasicImage*>& photos() { return photos_; }
  BasicImage* plain_photo() const { return plain_; }
  Image3D* first_slot() const { return slots_[0].get(); }
  Image3D* query_photo() const { return query_; }
  bool spin_pending() const { return spin_ != 0; }

 private:
  void DrawGroups();
  void DrawTree();
  void DrawMessage();
  void DrawMessage3D(const std::string& text);
  void CountDown();

  GlPaintWin* owner_;
  std::string message_;
  int countdown_ = 0;
  int boxed_ = 0;
  unsigned char colour_[3] = {255, 25, 25};
  float place_ = 0.5f;
  BasicImage* plain_ = nullptr;
  std::vector<BasicImage*> photos_;
  std::unique_ptr<ThumbnailGrid> grid_;
  Image3D* query_ = nullptr;
  std::unique_ptr<Image3D> slots_[2];
  int spin_ = 0;
  int queryFlag_ = 1;
  int gridMode_ = 0;
  int show3D_ = 1;
};

}  // namespace marovane
