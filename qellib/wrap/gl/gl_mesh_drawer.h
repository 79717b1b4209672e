// Draws a CMesh with OpenGL 1.x in the current context: live vertices as
// coloured points, live faces as flat triangles with the corners' colours,
// optionally compiled into one display list that is replayed while the draw
// mode stays the same. The drawer reads the mesh and never changes it; the
// caller keeps the mesh alive and unchanged while it is drawn. No locks: the
// thread whose GL context is current, the same context on every call.
#pragma once

#include <qel/complex/mesh.h>

#include <cstdint>
#include <vector>

namespace qel {

class GlMeshDrawer {
 public:
  // Hint bits of h.
  enum Hint : int32_t {
    HNoFlat = 0x0001,       // flat filling draws nothing
    HUseDisplayList = 0x0004,
    HIndicesOnly = 0x0800,  // Update builds indices; flat filling draws nothing
    HDefault = 0x1000,      // set by the constructor; nothing tests it
    HUseBuffers = 0x2000,   // Update builds indices and uploads vertex buffers
  };
  // Draw and colour modes recorded for the compiled list.
  enum Mode : int32_t { DMNone = 0, DMPoints = 2, DMFlat = 5 };
  enum ColorMode : int32_t { CMNone = 0, CMPerVertex = 3 };

  GlMeshDrawer() = default;

  // Builds indices (and buffers) as the hints ask; with the constructor's
  // hints it returns at once.
  void Update();
  void DrawPoints();
  void DrawFlat();
  // Eye distance of the bounding box's centre under the current model-view.
  float CameraDistance() const;

  // Internal steps, public so that the GL state they leave can be checked.
  void EmitPoints();
  void EmitPointsImmediate();
  void EmitFlatFaces();
  // Smoothing, size and distance attenuation of points (no attribute push).
  void ApplyPointParameters();

  CMesh* m = nullptr;
  int32_t h = HDefault;
  int32_t dl = -1;
  std::vector<uint32_t> indices;
  uint32_t buffers[2] = {0, 0};
  int32_t cdm = DMNone;
  int32_t ccm = CMNone;
  int32_t pointAttenuation = 1;
  int32_t pointSmooth = 0;
  float pointSize = 1.0f;
  // Kept with the drawer's settings; no drawing path reads them.
  float settingAngle = 0.6283185f;
  float settingScale = 0.00005f;

 private:
  // Steps 1 to 4 of a draw: replay the list, or compile and call it, or
  // emit directly, as the hints say.
  template <class Emit>
  void Draw(int32_t drawMode, int32_t colorMode, Emit emit);
};

}  // namespace qel
