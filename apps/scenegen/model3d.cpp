// glew.h only: Qt's GL headers stay in the context files.
#include "apps/scenegen/model3d.h"

#include "src/base/src/source_loader/m_http_source.h"

#include <GL/glew.h>

#include <wrap/gl/gl_mesh_drawer.h>
#include <wrap/io_trimesh/import.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <cmath>
#include <memory>

// The drawer keeps a pointer to the mesh beside it. The struct lives on the heap behind mesh_, so
// that address stays valid for the model's lifetime.
struct DrawableMesh {
  CMesh mesh;
  qel::GlMeshDrawer drawer;
};

PolyModel3D::PolyModel3D() : mesh_(new DrawableMesh) {}

// Defined here because unique_ptr needs the complete DrawableMesh to delete it, and the header
// only declares the name.
PolyModel3D::~PolyModel3D() = default;

void PolyModel3D::attachWidget(QObject*) {}

bool PolyModel3D::load(const QString& path) {
  if (!path.startsWith(QLatin1String("http://"))) return loadFile(path);
  // The importer is picked by the suffix, so the temporary file keeps the
  // address's; the download is complete before it is read.
  const QString suffix = QFileInfo(QUrl(path).path()).suffix();
  // The file is deleted when this object goes out of scope, which is after loadFile has returned.
  QTemporaryFile file(QDir::temp().filePath(QStringLiteral("scenegen_model_XXXXXX.") + suffix));
  if (!file.open()) return false;
  MHttpSource source(path);
  int size = 0;
  std::unique_ptr<char[]> bytes(source.loadSync(&size));
  // An empty download, a short write and a failed flush all count as failure, so a truncated file
  // never reaches the importer.
  if (!bytes || size <= 0 || file.write(bytes.get(), size) != size || !file.flush()) {
    qDebug().noquote() << QStringLiteral("the model %1 could not be downloaded").arg(path);
    return false;
  }
  file.close();
  return loadFile(file.fileName());
}

bool PolyModel3D::loadFile(const QString& path) {
  if (!QFileInfo(path).isFile()) return false;
  CMesh& mesh = mesh_->mesh;
  int mask = 4;
  const int code = qel::tri::io::MeshImporter::Open(mesh, QFile::encodeName(path).constData(), mask);
  if (code != 0) qDebug() << qel::tri::io::MeshImporter::ErrorText(code);
  // centre and radius read this box, so it must be recomputed after each import.
  qel::tri::ComputeBoundingBox(mesh);
  mesh_->drawer.m = &mesh;
  // Drawn once per shot, unchanged: one display list replays it.
  mesh_->drawer.h |= qel::GlMeshDrawer::HUseDisplayList;
  mesh_->drawer.Update();
  emit headerLoaded();
  return true;
}

void PolyModel3D::render() { renderWith(&mesh_->drawer); }

// Call this before renderWith, with the drawer's own context current. It copies the display-list
// choice, then Update prepares the drawer for the mesh.
void PolyModel3D::prepareDrawer(qel::GlMeshDrawer* drawer) {
  drawer->m = &mesh_->mesh;
  drawer->h = mesh_->drawer.h;
  drawer->Update();
}

void PolyModel3D::renderWith(qel::GlMeshDrawer* drawer) {
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glEnable(GL_NORMALIZE);
  glPushMatrix();
  drawer->pointSize = 1.0f;
  // A mesh without faces is a point cloud, for which flat shading would draw nothing.
  if (mesh_->mesh.fn > 0)
    drawer->DrawFlat();
  else
    drawer->DrawPoints();
  glPopMatrix();
  glPopAttrib();
}

qel::Point3f PolyModel3D::centre() {
  const qel::Box3f& b = mesh_->mesh.bbox;
  return qel::Point3f((b.min[0] + b.max[0]) / 2, (b.min[1] + b.max[1]) / 2, (b.min[2] + b.max[2]) / 2);
}

// Half the box diagonal: a box of 2 by 3 by 6 has diagonal 7 and radius 3.5.
float PolyModel3D::radius() {
  const qel::Box3f& b = mesh_->mesh.bbox;
  const float dx = b.max[0] - b.min[0], dy = b.max[1] - b.min[1], dz = b.max[2] - b.min[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
}

int PolyModel3D::faceCount() const { return mesh_->mesh.fn; }
int PolyModel3D::vertexCount() const { return mesh_->mesh.vn; }
