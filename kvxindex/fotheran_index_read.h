// The .kvx index reader: turns the bytes of an index (or of a Gridwell
// project) into the records of fotheranIndex, resolving relative paths
// against the place the index came from. Problems are reported through
// error(heading, message), emitted synchronously; the result says whether the
// document was read to its end. Runs on the calling thread and writes the
// process-wide sceneSettings: one reader at a time.
#pragma once

#include "kvxindex/fotheran_index.h"
#include "kvxindex/xml_element_tree.h"

#include <qel/math/deprecated_matrix44.h>

#include <QByteArray>
#include <QObject>
#include <QString>

class QDomDocument;

class fotheranIndexRead : public QObject, public fotheranIndex {
  Q_OBJECT

 public:
  fotheranIndexRead();
  ~fotheranIndexRead() override;

  // Takes the buffer (allocated with new[]) and frees it before returning,
  // whatever the outcome. location: the file path or http:// address the
  // bytes came from. A second call adds to what the first one stored.
  bool parseIndex(char* data, int size, const QString& location);
  // Reads folder/fileName (no reliance on the working directory). An
  // unopenable file reads nothing and reports nothing.
  bool parseIndexFile(const QString& fileName, const QString& folder);
  // Reads a document whose relative paths are resolved against folder.
  bool readRoot(const QDomDocument& document, const QString& folder);

  // Accessors of the index read. They carry the names of the fields they
  // return, so inside this class the fields are reached as fotheranIndex::x.
  QString modelFilename() const { return fotheranIndex::modelFilename; }
  // Whether the model is a ".nxs" file, whatever the case of the suffix.
  bool modelIsNxs() const { return fotheranIndex::modelFilename.endsWith(QLatin1String(".nxs"), Qt::CaseInsensitive); }
  // Collection i; i must be below collectionCount().
  ImageCollection* collection(int i) { return &collections[i]; }
  int collectionCount() const { return collections.size(); }
  void frameTransform(double* out16) const;
  qel::Point3d metricOffset() const;
  qel::Point3d mapTopCorner() const;
  qel::Point3d mapBottomCorner() const;
  // The map name resolved against the index location on each call.
  QString mapName() const;

  // "./x" against the index's folder (or address); absolute paths and
  // http:// addresses unchanged; other relative paths "unrecognized source".
  QString resolveSourcePath(const QString& path) const;

  QString sourceLocation;

 signals:
  void error(QString heading, QString message);

 private:
  bool readBytes(const QByteArray& bytes);
  bool readTree(const XmlElement& root);
  bool readScene(const XmlElement& scene);
  bool readCollection(const XmlElement& element);
  struct ShotLists;
  bool readShot(const XmlElement& element, const qel::Matrix44f& frame, ShotLists* lists);
  bool readCamera(const XmlElement& element);
  bool readBackground(const XmlElement& element);
  bool readFrame(const XmlElement& element);
  bool readModel(const XmlElement& element);
  bool readLighting(const XmlElement& element);
  bool readGridwell(const XmlElement& element);
  // Reads a shot camera element; the default shot when an attribute is missing.
  qel::Shot readShotCamera(const XmlElement& element);

  // Reports a missing attribute; true when it is present.
  bool require(const XmlElement& element, const char* attribute);
  void reportExpectedTag(const QString& expected, const QString& found);
  void reportUnknownTag(const QString& tag);

  // The folder (or address up to its last "/") that "./" paths start from.
  QString sourceBase_;
};
