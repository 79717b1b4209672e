// One photo collection of a .kvx index: per-shot containers indexed by the
// storage index, and `order` mapping a display position to a storage index.
// A value type (Qt containers share storage until written); the calling
// thread only. The EXIF queries go through the one global EXIF record.
#pragma once

#include <qel/shot.h>

#include <QString>
#include <QStringList>
#include <QVector>


class ImageCollection {
 public:
  ImageCollection();

  void setName(const QString& text) { name = text; }
  void setThumbnailBar(int bar) { thumbnailBar = bar; }
  void setShotColor(float r, float g, float b, float a);
  void setFrameletsScale(float s) { frameletsScale = s; }
  void setProjectionReliability(float r) { projectionReliability = r; }
  void setShotFrame(const float* values);  // 16 values, row after row

  void setColormaps(const QStringList& list) { colormaps = list; }
  void setThumbnails(const QStringList& list) { thumbnails = list; }
  void setLatitudes(const QStringList& list) { latitudes = list; }
  void setLongitudes(const QStringList& list) { longitudes = list; }
  void setAltitudes(const QStringList& list) { altitudes = list; }
  void setTimes(const QStringList& list) { times = list; }
  void setShots(const QVector<qel::Shot>& list) { shots = list; }
  void setDepths(const QVector<float>& list) { depths = list; }
  void setOrder(const QVector<int>& list);
  void setSemantics(const QVector<int>& list);
  // positions[k] is the position of the shot stored at k. Positions that are
  // not 0 ... n-1 each once leave the identity order and give false.
  bool setOrderFromPositions(const QVector<int>& positions);

  // Number of images (entries of colormaps).
  int size() const { return colormaps.size(); }
  // The image shown at position p: colormaps[order[p]], empty when p or
  // order[p] falls outside.
  QString image(int p) const;
  // The camera and depth stored at k; k must be below their lengths.
  qel::Shot* shot(int k) { return &shots[k]; }
  const qel::Shot* shot(int k) const { return &shots[k]; }
  float depth(int k) const { return depths.at(k); }

  // Per-position members of the geo utility. Their indices come from file
  // contents, so each checks its list: a position outside gives the empty
  // text or changes nothing.
  int shotCount() const { return shots.size(); }
  // thumbnails[order[p]].
  // The storage index of display position p, or -1 when p or order[p] falls
  // outside, or the index is not below listSize (the list it will read).
  int storageIndex(int p, int listSize) const;
  QString thumbnail(int p) const;
  // The EXIF texts stored at index k (no order mapping).
  QString longitudeText(int k) const;
  QString latitudeText(int k) const;
  // colormaps[order[p]] becomes path.
  void setImage(int p, const QString& path);
  // shots[k] becomes a copy of shot.
  void setShot(int k, const qel::Shot& shot);
  bool shotFrameIsIdentity() const;

  // Refills the geographic and time texts from the photographs' EXIF data,
  // one entry per storage index.
  void storeExifInfo();

  QString name;
  QStringList colormaps;
  QStringList thumbnails;
  QStringList projectables;
  QVector<qel::Shot> shots;
  QVector<int> order;
  QVector<int> sems;
  QVector<float> depths;
  float frameletsScale = 1.0f;
  float projectionReliability = 1.0f;
  float shotFrame[16];
  QStringList latitudes;
  QStringList longitudes;
  QStringList altitudes;
  QStringList times;
  int thumbnailBar = 0;  // 0 bottom, 1 top
  float shotColor[4] = {1, 1, 1, 1};
};

// Texts the index uses for a photograph without GPS data.
extern const char* const kNoGpsLongitude;  // "E  0d 0m 0.0s"
extern const char* const kNoGpsLatitude;   // "N  0d 0m 0.0s"
extern const char* const kNoGpsAltitude;   // "0.0 m"

// Whether the photograph's EXIF block holds GPS data.
bool exifHasGps(const QString& path);
// Appends EXIF field k of the photograph to *out: 0 date and time,
// 1 longitude, 2 latitude, 3 altitude, 4 focal length, 5 width, 6 height.
void exifFieldText(const QString& path, int field, QString* out);
