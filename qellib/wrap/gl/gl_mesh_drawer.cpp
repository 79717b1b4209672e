/*
 * Sends a mesh's points or flat triangles to GL's fixed-function pipeline. DrawPoints and DrawFlat
 * hand an emit step to Draw, which runs it directly or records it into one display list and notes
 * the modes in cdm and ccm for the next call. Points take their size state from the box centre's
 * distance, then go out as one array or vertex by vertex. Update is a separate path: it fills
 * indices and, on a hint, two buffer objects, and the draws here read neither.
 */
#include <wrap/gl/gl_mesh_drawer.h>

#include <GL/glew.h>

#include <cmath>
#include <cstddef>

namespace qel {

namespace {

// True when the face's three corners point into the mesh's vertex array.
bool CornersInside(const CMesh& mesh, const CFace& f) {
  // An empty vector's data() may be null, so there is no range to compare with.
  if (mesh.vert.empty()) return false;
  const CVertex* first = mesh.vert.data();
  const CVertex* end = first + mesh.vert.size();
  for (const CVertex* v : f.vertRef)
    if (v == nullptr || v < first || v >= end) return false;
  return true;
}

}  // namespace

template <class Emit>
void GlMeshDrawer::Draw(int32_t drawMode, int32_t colorMode, Emit emit) {
  if (m == nullptr) return;
  const bool useList = (h & HUseDisplayList) != 0;
  if (useList) {
    // The list is replayed without looking at the mesh, so edits to the mesh show only after a
    // draw in another mode has recompiled it.
    if (cdm == drawMode && ccm == colorMode) {
      glCallList(GLuint(dl));
      return;
    }
    // -1 means that no list name exists yet; a later mode change records over the same name.
    if (dl == -1) dl = int32_t(glGenLists(1));
    glNewList(GLuint(dl), GL_COMPILE);
  }
  glPushMatrix();
  emit();
  glPopMatrix();
  if (useList) {
    cdm = drawMode;
    ccm = colorMode;
    glEndList();
    // GL_COMPILE only records, so the new list has to be called for this draw to show anything.
    glCallList(GLuint(dl));
  }
}

void GlMeshDrawer::DrawPoints() {
  Draw(DMPoints, CMPerVertex, [this] { EmitPoints(); });
}

void GlMeshDrawer::DrawFlat() {
  Draw(DMFlat, CMPerVertex, [this] { EmitFlatFaces(); });
}

float GlMeshDrawer::CameraDistance() const {
  if (m == nullptr) return 0;
  GLfloat columns[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, columns);
  Matrix44f rows(columns);
  // GL returns the matrix column by column, while the product below takes rows. With a model-view
  // that moves by (0, 0, -4), a centre at (3, 0, 0) becomes (3, 0, -4), at distance 5.
  rows.Transpose();
  const Point3f c = (m->bbox.min + m->bbox.max) * 0.5f;
  return (rows * c).norm();
}

void GlMeshDrawer::ApplyPointParameters() {
  if (pointSmooth > 0)
    glEnable(GL_POINT_SMOOTH);
  else
    glDisable(GL_POINT_SMOOTH);
  glPointSize(pointSize);
  // GLEW leaves these pointers null when the driver lacks them; the plain size set above then
  // stands.
  if (glPointParameterfv == nullptr || glPointParameterf == nullptr) return;
  if (pointAttenuation > 0) {
    const float d = CameraDistance();
    // GL scales the size by 1 / sqrt(a + b*e + c*e*e) at eye distance e. With c = 1 / (d * d) a
    // point at the box centre's distance keeps pointSize, and one twice as far gets half of it.
    const GLfloat attenuation[3] = {0, 0, 1.0f / (d * d)};
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    glPointParameterf(GL_POINT_SIZE_MAX, 16.0f);
    glPointParameterf(GL_POINT_SIZE_MIN, 1.0f);
  } else {
    const GLfloat none[3] = {1, 0, 0};
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, none);
    glPointSize(pointSize);
  }
}

void GlMeshDrawer::EmitPoints() {
  // Pushed before the parameters are applied, so that the pop restores size, attenuation and
  // smoothing.
  glPushAttrib(GL_POINT_BIT | GL_ENABLE_BIT);
  ApplyPointParameters();
  // Equal counts mean that no vertex is marked deleted, so the array can go out whole; otherwise
  // the slower path tests each vertex.
  if (m->vert.size() == size_t(m->vn)) {
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (!m->vert.empty()) {
      const CVertex& v0 = m->vert[0];
      glNormalPointer(GL_FLOAT, sizeof(CVertex), v0.N.data());
      glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(CVertex), v0.C.V());
      glVertexPointer(3, GL_FLOAT, sizeof(CVertex), v0.P.data());
      glDrawArrays(GL_POINTS, 0, m->vn);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
  } else {
    EmitPointsImmediate();
  }
  glPopAttrib();
}

void GlMeshDrawer::EmitPointsImmediate() {
  glBegin(GL_POINTS);
  for (const CVertex& v : m->vert) {
    if (v.IsD()) continue;
    glNormal3fv(v.N.data());
    glColor4ubv(v.C.V());
    glVertex3fv(v.P.data());
  }
  glEnd();
}

void GlMeshDrawer::EmitFlatFaces() {
  if (m->fn == 0 || (h & HIndicesOnly) != 0 || (h & HNoFlat) != 0) return;
  glBegin(GL_TRIANGLES);
  for (const CFace& f : m->face) {
    if (f.IsD() || f.vertRef[0] == nullptr || f.vertRef[1] == nullptr || f.vertRef[2] == nullptr) continue;
    // One normal serves the whole triangle: GL keeps it current for the three vertices that
    // follow.
    glNormal3fv(f.N.data());
    for (const CVertex* v : f.vertRef) {
      glColor4ubv(v->C.V());
      glVertex3fv(v->P.data());
    }
  }
  glEnd();
}

void GlMeshDrawer::Update() {
  if (m == nullptr || (h & (HIndicesOnly | HUseBuffers)) == 0) return;
  indices.clear();
  indices.reserve(m->face.size() * 3);
  const CVertex* first = m->vert.data();
  for (const CFace& f : m->face) {
    if (!CornersInside(*m, f)) continue;
    for (const CVertex* v : f.vertRef) indices.push_back(uint32_t(v - first));
  }
  if ((h & HUseBuffers) == 0) return;
  // vn is brought into the range 0 to vert.size(), so that the upload never reads past the array.
  size_t count = size_t(m->vn < 0 ? 0 : m->vn);
  if (count > m->vert.size()) count = m->vert.size();
  if (count == 0) return;
  // A generated name counts as a buffer only once it has been bound. The second one is bound last,
  // so this holds after a full upload and the pair is then reused.
  if (!glIsBuffer(buffers[1])) glGenBuffers(2, buffers);
  const GLsizeiptr bytes = GLsizeiptr(count * sizeof(CVertex));
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, bytes, m->vert[0].P.data(), GL_STATIC_DRAW);
  // With a buffer bound, the null pointer means offset 0 in that buffer.
  glVertexPointer(3, GL_FLOAT, sizeof(CVertex), nullptr);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  // The normals start 12 bytes into the array: the whole stride past the
  // last vertex would read beyond it.
  glBufferData(GL_ARRAY_BUFFER, bytes - GLsizeiptr(offsetof(CVertex, N)), m->vert[0].N.data(), GL_STATIC_DRAW);
  glNormalPointer(GL_FLOAT, sizeof(CVertex), nullptr);
  // Unbound again, so that later client-memory pointers stay pointers.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace qel
