// The 3-D model the depth renderer draws: Model3D is the interface, and
// PolyModel3D holds a triangle mesh or point cloud read by the mesh library
// from a file or an http:// address. Load, draw and query on the one thread
// whose GL context is current (the depth thread).
#pragma once

#include <qel/space/point3.h>

#include <QObject>
#include <QString>

#include <memory>

class Model3D : public QObject {
  Q_OBJECT

 public:
  ~Model3D() override = default;

  // The object that will draw the model; nothing needs it here.
  virtual void attachWidget(QObject* widget) = 0;
  virtual bool load(const QString& path) = 0;
  virtual void render() = 0;
  virtual qel::Point3f centre() = 0;
  virtual float radius() = 0;

 signals:
  void headerLoaded();
};

struct DrawableMesh;
namespace qel {
class GlMeshDrawer;
}

class PolyModel3D : public Model3D {
  Q_OBJECT

 public:
  PolyModel3D();
  ~PolyModel3D() override;

  void attachWidget(QObject* widget) override;
  // A local file, or an address fetched into a temporary file first. False
  // when there is no file (or the download failed); an importer error is
  // logged and leaves what was read.
  bool load(const QString& path) override;
  void render() override;
  qel::Point3f centre() override;
  float radius() override;

  int faceCount() const;
  int vertexCount() const;

  // Draws the loaded mesh in another context through a drawer of that
  // context (the mesh is only read, so several contexts may draw it at once).
  void prepareDrawer(qel::GlMeshDrawer* drawer);
  void renderWith(qel::GlMeshDrawer* drawer);

 private:
  bool loadFile(const QString& path);

  std::unique_ptr<DrawableMesh> mesh_;
};
