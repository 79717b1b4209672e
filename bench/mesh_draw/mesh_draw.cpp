// mesh_draw: a 1 M-triangle grid drawn flat into a 256 x 256 framebuffer
// with depth, through the projection of a perspective camera: ms per frame
// drawing directly (the constructor's hints) and replaying the display list.
// Needs an X display with GL (scripts/bench runs it under Xvfb); llvmpipe
// uses 8 threads unless LP_NUM_THREADS says otherwise.
#include <wrap/gl/camera.h>
#include <wrap/gl/gl_mesh_drawer.h>
#include <wrap/gl/testing/gl_test_context.h>

#include <GL/glew.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// (nx + 1) x (ny + 1) vertices in the plane z = 0, two triangles a cell.
void MakeGrid(CMesh& m, int nx, int ny) {
  m.vert.resize(size_t(nx + 1) * size_t(ny + 1));
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) {
      CVertex& v = m.vert[size_t(y) * size_t(nx + 1) + size_t(x)];
      v.P = qel::Point3f(float(x) / nx * 2 - 1, float(y) / ny * 2 - 1, 0);
      v.N = qel::Point3f(0, 0, 1);
      v.C = qel::Color4b(x & 255, y & 255, 128, 255);
    }
  m.vn = int32_t(m.vert.size());
  m.face.resize(size_t(nx) * size_t(ny) * 2);
  size_t k = 0;
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      CVertex* a = &m.vert[size_t(y) * size_t(nx + 1) + size_t(x)];
      CVertex* b = a + 1;
      CVertex* c = a + (nx + 1);
      CVertex* d = c + 1;
      CFace& f = m.face[k++];
      f.vertRef[0] = a, f.vertRef[1] = b, f.vertRef[2] = d;
      f.N = qel::Point3f(0, 0, 1);
      CFace& g = m.face[k++];
      g.vertRef[0] = a, g.vertRef[1] = d, g.vertRef[2] = c;
      g.N = qel::Point3f(0, 0, 1);
    }
  m.fn = int32_t(m.face.size());
  qel::tri::ComputeBoundingBox(m);
}

// The same triangles in a plain immediate-mode loop: the machine's
// reference in the same run (only ratios of one run compare).
void PlainLoop(const CMesh& m) {
  glBegin(GL_TRIANGLES);
  for (const CFace& f : m.face) {
    glNormal3fv(f.N.data());
    for (const CVertex* v : f.vertRef) {
      glColor4ubv(v->C.V());
      glVertex3fv(v->P.data());
    }
  }
  glEnd();
}

template <class Draw>
double MedianFrameMs(Draw draw, int frames) {
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const auto start = std::chrono::steady_clock::now();
    draw();
    glFinish();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("LP_NUM_THREADS", "8", 0);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  if (!qel::gltest::MakeContextCurrent()) return 1;
  auto fb = std::make_unique<qel::gltest::Framebuffer>();
  if (!fb->Create(256, 256)) return 1;

  CMesh mesh;
  MakeGrid(mesh, 1000, 500);

  qel::Camera camera;
  camera.FocalMm = 5;
  camera.ViewportPx = qel::Point2i(640, 480);
  camera.CenterPx = qel::Point2f(320, 240);
  camera.PixelSizeMm = qel::Point2f(0.01f, 0.01f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  qel::GlCamera::SetProjection(camera, 0.1f, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0, 0, -2);
  glEnable(GL_DEPTH_TEST);

  qel::GlMeshDrawer direct;
  direct.m = &mesh;
  direct.Update();
  direct.DrawFlat();  // warm-up
  // Interleaved, so that a busy machine weighs on both alike.
  std::vector<double> directRuns, plainRuns;
  for (int round = 0; round < 4; ++round) {
    if (round % 2 == 0) directRuns.push_back(MedianFrameMs([&] { direct.DrawFlat(); }, 3));
    plainRuns.push_back(MedianFrameMs([&] { PlainLoop(mesh); }, 3));
    if (round % 2 == 1) directRuns.push_back(MedianFrameMs([&] { direct.DrawFlat(); }, 3));
  }
  std::sort(directRuns.begin(), directRuns.end());
  std::sort(plainRuns.begin(), plainRuns.end());
  const double directMs = (directRuns[1] + directRuns[2]) / 2;
  const double plainMs = (plainRuns[1] + plainRuns[2]) / 2;
  const GLuint plainList = glGenLists(1);
  glNewList(plainList, GL_COMPILE);
  PlainLoop(mesh);
  glEndList();
  const double plainListMs = MedianFrameMs([&] { glCallList(plainList); }, 7);
  glDeleteLists(plainList, 1);

  qel::GlMeshDrawer listed;
  listed.m = &mesh;
  listed.h = qel::GlMeshDrawer::HUseDisplayList;
  listed.DrawFlat();  // compiles the list
  glFinish();
  const double listMs = MedianFrameMs([&] { listed.DrawFlat(); }, 7);

  std::printf("# renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf("mesh_draw triangles=%d lp_threads=%s direct_ms=%.1f target_direct_ms=160 list_ms=%.1f "
              "target_list_ms=100 plain_loop_ms=%.1f plain_list_ms=%.1f\n",
              mesh.fn, std::getenv("LP_NUM_THREADS"), directMs, listMs, plainMs, plainListMs);
  const bool clean = glGetError() == GL_NO_ERROR;
  fb.reset();
  qel::gltest::ReleaseContext();
  return clean ? 0 : 1;
}
