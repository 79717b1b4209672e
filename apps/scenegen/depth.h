// One depth measurement: the model rendered from a shot's own camera into a
// 256 x 256 depth texture, and the central 64 x 64 window un-projected to
// camera distances. Constructed on the GUI thread (its hidden surface); every
// other call in the one worker thread that uses it, which calls releaseGL()
// before it ends.
#pragma once

#include "apps/scenegen/glUtils/src/offscreen_context.h"
#include "apps/scenegen/model3d.h"

#include <qel/shot.h>

#include <QString>

#include <memory>

namespace qel {
class GlMeshDrawer;
}

class Depth {
 public:
  Depth();
  ~Depth();

  bool initializeGL();
  void paintGL();
  void releaseGL();

  // False, with the debug line "file not found " and the path, when the
  // model cannot be loaded.
  bool loadModel(const QString& path);
  // Draws the model another Depth has loaded, in this one's own context;
  // the owner keeps it while this one measures.
  bool shareModel(Depth& owner);
  // Type 0 the nearest, 1 the farthest, 2 the average distance seen in the
  // window; any other type -1.
  float computeDepth(const qel::Shot& shot, int type);

 private:
  OffscreenContext context_;
  std::unique_ptr<PolyModel3D> ownModel_;
  PolyModel3D* model_ = nullptr;  // own or shared
  std::unique_ptr<qel::GlMeshDrawer> sharedDrawer_;  // this context's drawer of a shared model
  qel::Shot shot_;
  bool modelLoaded_ = false;
  bool projected_ = false;  // the last paint had a projection to draw with
  double modelView_[16];
  double projection_[16];
  int viewport_[4];
};
