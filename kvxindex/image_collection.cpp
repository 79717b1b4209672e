/*
 * Keeps the per-shot lists of a collection consistent under two numberings: storage index and
 * display position. Access by position goes through storageIndex, which gives -1 for anything
 * outside, while the EXIF texts and setShot take the storage index directly. The EXIF functions
 * read the photograph into the global ImageInfo and then pick fields from it, so its contents
 * belong to the last file read.
 */
#include "kvxindex/image_collection.h"

#include "kvxindex/exif_reader.h"

#include <qel/shot_attributes.h>

#include <QDebug>
#include <QFile>

const char* const kNoGpsLongitude = "E  0d 0m 0.0s";
const char* const kNoGpsLatitude = "N  0d 0m 0.0s";
const char* const kNoGpsAltitude = "0.0 m";

ImageCollection::ImageCollection() {
  // Multiples of 5 (0, 5, 10, 15) are the diagonal of a 4x4 matrix stored row after row.
  for (int i = 0; i < 16; ++i) shotFrame[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void ImageCollection::setShotColor(float r, float g, float b, float a) {
  shotColor[0] = r;
  shotColor[1] = g;
  shotColor[2] = b;
  shotColor[3] = a;
}

void ImageCollection::setShotFrame(const float* values) {
  for (int i = 0; i < 16; ++i) shotFrame[i] = values[i];
}

bool ImageCollection::shotFrameIsIdentity() const {
  // The comparison is exact, so a frame that differs by a rounding error does not count as
  // identity.
  for (int i = 0; i < 16; ++i)
    if (shotFrame[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
  return true;
}

void ImageCollection::setOrder(const QVector<int>& list) {
  order.clear();
  for (int v : list) order.append(v);
}

void ImageCollection::setSemantics(const QVector<int>& list) {
  sems.clear();
  for (int v : list) sems.append(v);
}

// Inverts the list: positions {2, 0, 1} give the order {1, 2, 0}. The -1 marks a position not yet
// taken, which is how a duplicate is noticed.
bool ImageCollection::setOrderFromPositions(const QVector<int>& positions) {
  const int n = positions.size();
  QVector<int> inverse(n, -1);
  bool valid = true;
  for (int k = 0; k < n && valid; ++k) {
    const int p = positions[k];
    if (p < 0 || p >= n || inverse[p] != -1)
      valid = false;
    else
      inverse[p] = k;
  }
  // The inverse may be half filled at this point, so the identity overwrites all of it.
  if (!valid)
    for (int k = 0; k < n; ++k) inverse[k] = k;
  order = inverse;
  return valid;
}

// The caller passes the length of the list it will index, as the lists may differ in length.
int ImageCollection::storageIndex(int p, int listSize) const {
  if (p < 0 || p >= order.size()) return -1;
  const int k = order[p];
  return (k >= 0 && k < listSize) ? k : -1;
}

namespace {

QString textAt(const QStringList& list, int k) { return (k >= 0 && k < list.size()) ? list[k] : QString(); }

}  // namespace

QString ImageCollection::image(int p) const {
  const int k = storageIndex(p, colormaps.size());
  return k < 0 ? QString() : colormaps[k];
}

QString ImageCollection::thumbnail(int p) const {
  const int k = storageIndex(p, thumbnails.size());
  return k < 0 ? QString() : thumbnails[k];
}

QString ImageCollection::longitudeText(int k) const { return textAt(longitudes, k); }

QString ImageCollection::latitudeText(int k) const { return textAt(latitudes, k); }

void ImageCollection::setImage(int p, const QString& path) {
  const int k = storageIndex(p, colormaps.size());
  if (k >= 0) colormaps[k] = path;
}

void ImageCollection::setShot(int k, const qel::Shot& shot) {
  if (k >= 0 && k < shots.size()) shots[k] = shot;
}

void ImageCollection::storeExifInfo() {
  QStringList newLongitudes, newLatitudes, newAltitudes, newTimes;
  // Runs over storage indices without consulting the order, and adds one entry to all four lists
  // per image so that they stay aligned.
  for (int k = 0; k < colormaps.size(); ++k) {
    const QString& path = colormaps[k];
    // Each EXIF call reads the file again: five reads for a photograph with GPS, two for one
    // without.
    if (exifHasGps(path)) {
      QString longitude, latitude, altitude;
      exifFieldText(path, 1, &longitude);
      exifFieldText(path, 2, &latitude);
      exifFieldText(path, 3, &altitude);
      newLongitudes << longitude;
      newLatitudes << latitude;
      newAltitudes << altitude;
    } else {
      newLongitudes << kNoGpsLongitude;
      newLatitudes << kNoGpsLatitude;
      newAltitudes << kNoGpsAltitude;
    }
    // Must start empty for each image because exifFieldText appends.
    QString time;
    exifFieldText(path, 0, &time);
    newTimes << time;
  }
  longitudes = newLongitudes;
  latitudes = newLatitudes;
  altitudes = newAltitudes;
  times = newTimes;
  qDebug() << "STORING EXIF INFO";
}

bool exifHasGps(const QString& path) {
  readExifFile(QFile::encodeName(path).constData());
  return ImageInfo.gpsInfoPresent != 0;
}

void exifFieldText(const QString& path, int field, QString* out) {
  readExifFile(QFile::encodeName(path).constData());
  const bool gps = ImageInfo.gpsInfoPresent != 0;
  switch (field) {
    case 0:
      *out += QString::fromLatin1(ImageInfo.dateTime);
      break;
    case 1:
      *out += gps ? QString::fromLatin1(ImageInfo.gpsLong) : QString(kNoGpsLongitude);
      break;
    case 2:
      *out += gps ? QString::fromLatin1(ImageInfo.gpsLat) : QString(kNoGpsLatitude);
      break;
    case 3:
      *out += gps ? QString::fromLatin1(ImageInfo.gpsAlt) : QString(kNoGpsAltitude);
      break;
    case 4:
      *out += QString::fromStdString(qel::numberText(ImageInfo.focalLength));
      break;
    case 5:
      *out += QString::number(ImageInfo.width);
      break;
    case 6:
      *out += QString::number(ImageInfo.height);
      break;
    default:
      *out += QStringLiteral("error reading exif");
      break;
  }
}
