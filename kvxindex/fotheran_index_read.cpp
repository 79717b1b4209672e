/*
 * Fills an index object from XML that comes as a byte buffer, a file or a DOM document. The entry
 * points set sourceLocation and sourceBase_ first, since paths are resolved while the tree is
 * read, and then meet in readTree, which picks the scene or the GridwellProject reader by the root
 * tag. An element reader returns false to stop the whole read; faults go out through the error
 * signal, and some are reported without stopping. What was stored before a stop stays in the
 * object. For a scene, start camera, speed and background go both into the inherited fields and
 * into sceneSettings.
 */
#include "kvxindex/fotheran_index_read.h"

#include "kvxindex/gridwell_project.h"
#include "kvxindex/scene_settings.h"

#include <qel/shot_attributes.h>

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <string>
#include <string_view>

namespace {

const QString kHttp = QStringLiteral("http://");

// Numbers are ASCII: other characters become '?', which no number holds.
// Short texts stay on the stack: no allocation per attribute.
class Latin1 {
 public:
  explicit Latin1(const QStringRef& text) {
    const size_t n = size_t(text.size());
    char* out = small_;
    if (n > sizeof small_) {
      large_.resize(n);
      out = &large_[0];
    }
    const QChar* c = text.unicode();
    for (size_t i = 0; i < n; ++i) out[i] = c[i].unicode() < 128 ? char(c[i].unicode()) : '?';
    view_ = std::string_view(out, n);
  }
  explicit Latin1(const QString& text) : Latin1(QStringRef(&text)) {}
  // view_ points into this object's own small_ or large_, so a copy would go on pointing into the
  // original.
  Latin1(const Latin1&) = delete;
  Latin1& operator=(const Latin1&) = delete;
  std::string_view view() const { return view_; }

 private:
  char small_[256];
  std::string large_;
  std::string_view view_;
};

// The temporary lives until the end of the full expression, so its view is valid throughout the
// conversion.
float floatOf(const QStringRef& text) { return qel::textToFloat(Latin1(text).view()); }
float floatOf(const QString& text) { return qel::textToFloat(Latin1(text).view()); }
double doubleOf(const QString& text) { return qel::textToDouble(Latin1(text).view()); }
int intOf(const QStringRef& text) { return qel::textToInt(Latin1(text).view()); }

// A missing field becomes an empty text, so a short attribute does not index past the list.
QString fieldOf(const QStringList& fields, int i) { return i < fields.size() ? fields[i] : QString(); }

// Blank fields: cut at every single blank.
QStringList blankFields(const QString& text) { return text.split(QLatin1Char(' ')); }
// Trimmed runs: trimmed, then cut at every run of blanks.
QStringList trimmedRuns(const QString& text) { return text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts); }
// Untrimmed runs: a leading blank makes field 0 empty.
QStringList untrimmedRuns(const QString& text) {
  // Static, so the expression is compiled once and not for every attribute.
  static const QRegularExpression blanks(QStringLiteral(" +"));
  return text.split(blanks);
}

// Sixteen numbers (blank-separated, empty parts dropped); false with fewer.
template <class T>
bool sixteenNumbers(const QString& text, T* out) {
  // A named object keeps the characters alive for as long as the runs are used.
  const Latin1 latin(text);
  const auto runs = qel::blankRuns(latin.view());
  // Checked before the first write, so out is untouched on false. Numbers after the sixteenth are
  // ignored.
  if (runs.size() < 16) return false;
  for (int i = 0; i < 16; ++i) out[i] = T(qel::textToDouble(runs[size_t(i)]));
  return true;
}

template <class T>
void readTriple(const QString& text, T* out) {
  // " 1  2 3" gives 1, 2 and 3. Parts after the third are ignored, missing ones are converted from
  // an empty text.
  const QStringList runs = trimmedRuns(text);
  for (int i = 0; i < 3; ++i) out[i] = T(doubleOf(fieldOf(runs, i)));
}

bool isAbsolutePath(const QString& path) {
  if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))) return true;
  // A letter and a colon are enough, on any platform: "C:/x" and "C:x" both count as absolute.
  return path.size() >= 2 && path[0].isLetter() && path[1] == QLatin1Char(':');
}

}  // namespace

// Per-shot containers of the collection being read.
struct fotheranIndexRead::ShotLists {
  // The lists run in parallel: entry i of each belongs to the i-th shot element, so readShot must
  // append to all of them or to none.
  QVector<int> ids, sems;
  QStringList colormaps, thumbnails, projectables, longitudes, latitudes, altitudes, times;
  QVector<qel::Shot> shots;
  QVector<float> depths;
};

fotheranIndexRead::fotheranIndexRead() : QObject(nullptr) {}

fotheranIndexRead::~fotheranIndexRead() = default;

// Takes over data, which must come from new[], and frees it after copying. A null pointer or a
// size of 0 or less becomes an empty text and goes through readBytes like any other.
bool fotheranIndexRead::parseIndex(char* data, int size, const QString& location) {
  sourceLocation = location;
  // A web base keeps its trailing slash, while a folder base normally has none; resolveSourcePath
  // joins the two kinds accordingly.
  if (location.startsWith(kHttp))
    sourceBase_ = location.left(location.lastIndexOf(QLatin1Char('/')) + 1);
  else
    sourceBase_ = QFileInfo(location).absolutePath();
  QByteArray bytes;
  if (data && size > 0) bytes = QByteArray(data, size);
  delete[] data;
  return readBytes(bytes);
}

bool fotheranIndexRead::readBytes(const QByteArray& bytes) {
  XmlElement root;
  if (!parseXmlElementTree(bytes, &root)) {
    emit error(tr("Wrong file format"), tr("Failed to parse index file!"));
    return false;
  }
  return readTree(root);
}

bool fotheranIndexRead::parseIndexFile(const QString& fileName, const QString& folder) {
  // filePath ignores folder when fileName is already absolute.
  const QString path = QDir(folder).filePath(fileName);
  QFile file(path);
  // A file that cannot be opened gives false without an error signal, and the source location
  // stays as it was.
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  file.close();
  sourceLocation = path;
  sourceBase_ = QFileInfo(path).absolutePath();
  return readBytes(bytes);
}

bool fotheranIndexRead::readRoot(const QDomDocument& document, const QString& folder) {
  sourceLocation = folder;
  // The location is a folder here, so it serves as the base itself. A web address gets its slash
  // if it lacks one, because resolveSourcePath adds none there.
  if (folder.startsWith(kHttp))
    sourceBase_ = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  else
    sourceBase_ = QDir(folder).absolutePath();
  const QDomElement root = document.documentElement();
  if (root.isNull()) {
    emit error(tr("Wrong file format"), tr("Failed to parse index file!"));
    return false;
  }
  return readTree(xmlElementTreeFromDom(root));
}

// Web addresses and absolute paths pass unchanged. Paths with "./" hang on the base: with the base
// /data/set, "./a.jpg" becomes /data/set/a.jpg, while on a web base the "./" stays in the result.
// Other texts, such as a bare "a.jpg" or an empty one, give the fixed text at the end and no error
// signal.
QString fotheranIndexRead::resolveSourcePath(const QString& path) const {
  if (path.startsWith(kHttp) || isAbsolutePath(path)) return path;
  if (path.startsWith(QLatin1String("./"))) {
    if (sourceBase_.startsWith(kHttp)) return sourceBase_ + path;
    return sourceBase_ + QLatin1Char('/') + path.mid(2);
  }
  return QStringLiteral("unrecognized source");
}

void fotheranIndexRead::frameTransform(double* out16) const {
  // The qualifier is needed because the method hides the inherited field of the same name; the
  // same goes for the getters below.
  for (int i = 0; i < 16; ++i) out16[i] = fotheranIndex::frameTransform[i];
}

qel::Point3d fotheranIndexRead::metricOffset() const {
  const double* v = fotheranIndex::metricOffset;
  return {v[0], v[1], v[2]};
}

qel::Point3d fotheranIndexRead::mapTopCorner() const {
  const double* v = fotheranIndex::mapTopCorner;
  return {v[0], v[1], v[2]};
}

qel::Point3d fotheranIndexRead::mapBottomCorner() const {
  const double* v = fotheranIndex::mapBottomCorner;
  return {v[0], v[1], v[2]};
}

// The field keeps the text as written, and the path is resolved anew on each call.
QString fotheranIndexRead::mapName() const { return resolveSourcePath(fotheranIndex::mapName); }

// Reports a missing attribute but leaves the consequence to the caller: some stop the read, while
// readShot and readFrame go on without certain attributes.
bool fotheranIndexRead::require(const XmlElement& element, const char* attribute) {
  if (element.has(QLatin1String(attribute))) return true;
  emit error(tr("Wrong index file format"),
             tr("Expected \"%1\" attribute in tag \"%2\"!").arg(QLatin1String(attribute), element.tag));
  return false;
}

void fotheranIndexRead::reportExpectedTag(const QString& expected, const QString& found) {
  emit error(tr("Wrong index file format"), tr("Expected \"%1\" tag, but found \"%2\"!").arg(expected, found));
}

void fotheranIndexRead::reportUnknownTag(const QString& tag) {
  emit error(tr("Wrong index file format"), tr("Unknown tag: \"%1\"!").arg(tag));
}

bool fotheranIndexRead::readTree(const XmlElement& root) {
  if (root.tag == QLatin1String("scene")) return readScene(root);
  if (root.tag == QLatin1String("GridwellProject")) return readGridwell(root);
  reportExpectedTag(QStringLiteral("scene|GridwellProject"), root.tag);
  return false;
}

bool fotheranIndexRead::readScene(const XmlElement& scene) {
  struct Step {
    const char* tag;
    bool (fotheranIndexRead::*read)(const XmlElement&);
  };
  static const Step kSteps[] = {
      {"collection", &fotheranIndexRead::readCollection}, {"model", &fotheranIndexRead::readModel},
      {"background", &fotheranIndexRead::readBackground}, {"camera", &fotheranIndexRead::readCamera},
      {"lighting", &fotheranIndexRead::readLighting},     {"frame", &fotheranIndexRead::readFrame},
  };
  const struct {
    const char* name;
    float* field;
  } directions[] = {{"upDir", upDir}, {"forwardDir", forwardDir}};
  // Both directions are optional. The numbers must be separated by exactly one blank: "0  1 0" is
  // read as 0, an empty text and 1.
  for (const auto& d : directions)
    if (scene.has(QLatin1String(d.name))) {
      const QStringList f = blankFields(scene.value(QLatin1String(d.name)));
      for (int i = 0; i < 3; ++i) d.field[i] = floatOf(fieldOf(f, i));
    }
  // Children are taken in file order. The first unknown tag or failing reader ends the scene, with
  // the elements before it already stored.
  for (const XmlElement& child : scene.children) {
    const Step* step = nullptr;
    for (const Step& s : kSteps)
      if (child.tag == QLatin1String(s.tag)) step = &s;
    if (!step) {
      reportUnknownTag(child.tag);
      return false;
    }
    if (!(this->*(step->read))(child)) return false;
  }
  return true;
}

bool fotheranIndexRead::readCollection(const XmlElement& element) {
  // When both are missing, only the first is reported.
  if (!require(element, "thumbnailBar") || !require(element, "shotColor")) return false;
  ImageCollection c;
  if (element.has(QLatin1String("name"))) c.setName(element.value(QLatin1String("name")));
  const QString bar = element.value(QLatin1String("thumbnailBar"));
  if (bar == QLatin1String("top")) c.thumbnailBar = 1;
  // A leading blank shifts the colour: " 1 0 0" is read as an empty red, then 1 and 0. Alpha is
  // not in the file and is set to 1.
  const QStringList color = untrimmedRuns(element.value(QLatin1String("shotColor")));
  c.setShotColor(floatOf(fieldOf(color, 0)), floatOf(fieldOf(color, 1)), floatOf(fieldOf(color, 2)), 1.0f);
  if (element.has(QLatin1String("frameletsScale")))
    c.frameletsScale = floatOf(element.value(QLatin1String("frameletsScale")));
  if (element.has(QLatin1String("projectionReliability")))
    c.projectionReliability = floatOf(element.value(QLatin1String("projectionReliability")));
  qel::Matrix44f frame;
  if (element.has(QLatin1String("shotFrame"))) {
    float values[16];
    if (sixteenNumbers(element.value(QLatin1String("shotFrame")), values)) {
      frame = qel::Matrix44f(values);
    } else {
      // Too few numbers are reported with the text for a missing attribute, and the collection is
      // still read, with frame left as it was constructed.
      emit error(tr("Wrong index file format"),
                 tr("Expected \"%1\" attribute in tag \"%2\"!").arg(QStringLiteral("shotFrame"), element.tag));
    }
  }
  const bool applyFrame = frame != qel::Matrix44f::Identity();

  ShotLists lists;
  for (const XmlElement& child : element.children) {
    // A foreign tag or a refused shot drops the whole collection, since c is appended only at the
    // end.
    if (child.tag != QLatin1String("shot")) {
      reportExpectedTag(QStringLiteral("shot"), child.tag);
      return false;
    }
    if (!readShot(child, applyFrame ? frame : qel::Matrix44f::Identity(), &lists)) return false;
  }
  // The ids only feed the collection's order; the lists below stay in file order. Each id from 0
  // to n - 1 has to occur once, so 0, 2, 2 for three shots is turned down with a debug note, and
  // the read goes on.
  if (!c.setOrderFromPositions(lists.ids))
    qDebug().noquote() << QStringLiteral("collection \"%1\": shot ids are not 0 to %2 each once; the file order is kept")
                              .arg(c.name)
                              .arg(lists.ids.size() - 1);
  c.colormaps = lists.colormaps;
  c.thumbnails = lists.thumbnails;
  c.projectables = lists.projectables;
  c.longitudes = lists.longitudes;
  c.latitudes = lists.latitudes;
  c.altitudes = lists.altitudes;
  c.times = lists.times;
  c.shots = lists.shots;
  c.depths = lists.depths;
  c.sems = lists.sems;
  // The cameras now stand in the scene frame: the collection's frame has been
  // applied, so it is the identity from here on (written back, it would move
  // every camera a second time).
  collections.append(c);
  return true;
}

bool fotheranIndexRead::readShot(const XmlElement& element, const qel::Matrix44f& frame, ShotLists* lists) {
  // All six are checked before the first append, so a refused shot leaves the lists equally long.
  for (const char* name : {"id", "sem", "colormap", "thumbnail", "projectable", "depth"})
    if (!require(element, name)) return false;
  lists->ids.append(intOf(element.ref(QLatin1String("id"))));
  lists->sems.append(intOf(element.ref(QLatin1String("sem"))));
  lists->colormaps.append(resolveSourcePath(element.value(QLatin1String("colormap"))));
  lists->thumbnails.append(resolveSourcePath(element.value(QLatin1String("thumbnail"))));
  const struct {
    const char* name;
    const char* fallback;
    QStringList* list;
  } texts[] = {{"longitude", kNoGpsLongitude, &lists->longitudes},
               {"latitude", kNoGpsLatitude, &lists->latitudes},
               {"altitude", kNoGpsAltitude, &lists->altitudes},
               {"time", "0.0", &lists->times}};
  // A missing place or time is reported, yet the shot stays and gets a fallback text, so that
  // these lists grow in step with the others.
  for (const auto& t : texts) {
    if (require(element, t.name))
      t.list->append(element.value(QLatin1String(t.name)));
    else
      t.list->append(QString::fromLatin1(t.fallback));
  }
  const QString projectable = element.value(QLatin1String("projectable"));
  const float depth = floatOf(element.ref(QLatin1String("depth")));
  lists->projectables.append(projectable);
  qel::Shot shot;
  // Only the exact text "true" counts. A depth that is infinite or not a number also leaves the
  // shot with the default camera, though the depth itself is stored either way.
  if (projectable == QLatin1String("true") && std::isfinite(depth)) {
    static const XmlElement kNoChild;
    // The first child is taken as the camera whatever its tag. Without children, the empty element
    // makes readShotCamera report the first attribute it misses and return the default camera.
    shot = readShotCamera(element.children.empty() ? kNoChild : element.children.front());
    if (frame != qel::Matrix44f::Identity()) shot.applySimilarity(frame);
  }
  // A shot that is not projectable keeps its place with the default camera,
  // so every storage index still meets its own image.
  lists->shots.append(shot);
  lists->depths.append(depth);
  return true;
}

// One missing or unreadable attribute discards those already read: a fresh Shot is returned, not a
// half-filled one. The caller learns of it only through the error signal, so the shot still counts
// as read.
qel::Shot fotheranIndexRead::readShotCamera(const XmlElement& element) {
  qel::Shot shot;
  for (qel::ShotAttribute a : qel::kShotAttributeReadOrder) {
    const char* name = qel::shotAttributeName(a);
    if (!require(element, name)) return qel::Shot();
    if (!qel::readShotAttribute(&shot, a, Latin1(element.ref(QLatin1String(name))).view())) {
      // Fewer than sixteen numbers count as no rotation at all.
      emit error(tr("Wrong index file format"),
                 tr("Expected \"%1\" attribute in tag \"%2\"!").arg(QLatin1String(name), element.tag));
      return qel::Shot();
    }
  }
  return shot;
}

// The start camera and the speed are kept twice, in the index and in sceneSettings, so a change to
// one has to be made to the other. Both children may be absent; a child with another tag stops the
// read.
bool fotheranIndexRead::readCamera(const XmlElement& element) {
  for (const XmlElement& child : element.children) {
    if (child.tag == QLatin1String("StartCam")) {
      startCamera = readShotCamera(child);
      sceneSettings.startCamera = readShotCamera(child);
    } else if (child.tag == QLatin1String("physic")) {
      cameraSpeed = floatOf(child.value(QLatin1String("speed")));
      sceneSettings.cameraSpeed = cameraSpeed;
    } else {
      reportUnknownTag(child.tag);
      return false;
    }
  }
  return true;
}

bool fotheranIndexRead::readBackground(const XmlElement& element) {
  if (!require(element, "rgb")) return false;
  float rgb[3];
  readTriple(element.value(QLatin1String("rgb")), rgb);
  // The file gives no alpha, so both copies of the colour are made opaque.
  for (float* color : {backgroundColor, sceneSettings.backgroundColor}) {
    for (int i = 0; i < 3; ++i) color[i] = rgb[i];
    color[3] = 1.0f;
  }
  // Reset before the children are read, so a second background element replaces the first and does
  // not add to its vertices.
  backgroundMode = fotheranIndex::PlainBackground;
  sceneSettings.backgroundMode = SceneSettings::PlainBackground;
  sphereVertices.clear();
  sceneSettings.sphereVertices.clear();
  if (element.children.empty()) return true;
  // Only the first child decides the kind of background; its siblings are not looked at.
  const XmlElement& first = element.children.front();
  if (first.tag == QLatin1String("sphere")) {
    for (const XmlElement& child : first.children) {
      // Set inside the loop, so a sphere without children stays a plain background.
      backgroundMode = fotheranIndex::SphereBackground;
      sceneSettings.backgroundMode = SceneSettings::SphereBackground;
      if (child.tag != QLatin1String("vertex")) {
        reportExpectedTag(QStringLiteral("vertex"), child.tag);
        return false;
      }
      SphereVertex v;
      float color[3];
      readTriple(child.value(QLatin1String("rgb")), color);
      v.r = color[0];
      v.g = color[1];
      v.b = color[2];
      v.height = floatOf(child.value(QLatin1String("height")));
      sphereVertices.append(v);
      sceneSettings.sphereVertices.append(v);
    }
    return true;
  }
  if (first.tag == QLatin1String("orthoPlane")) {
    backgroundMode = fotheranIndex::OrthoPlaneBackground;
    sceneSettings.backgroundMode = SceneSettings::OrthoPlaneBackground;
    return true;
  }
  reportExpectedTag(QStringLiteral("sphere"), first.tag);
  return false;
}

bool fotheranIndexRead::readFrame(const XmlElement& element) {
  if (!require(element, "transform")) return false;
  double transform[16];
  // Read into a local array first, so that a list with too few numbers leaves the stored frame
  // alone.
  if (!sixteenNumbers(element.value(QLatin1String("transform")), transform)) {
    emit error(tr("Wrong index file format"),
               tr("Expected \"%1\" attribute in tag \"%2\"!").arg(QStringLiteral("transform"), element.tag));
    return false;
  }
  for (int i = 0; i < 16; ++i) fotheranIndex::frameTransform[i] = transform[i];
  // The null field marks the one entry that is a text and not three numbers.
  const struct {
    const char* name;
    double* field;
  } triples[] = {{"metric_offset", fotheranIndex::metricOffset},
                 {"map_name", nullptr},
                 {"map_bottom_corner", fotheranIndex::mapBottomCorner},
                 {"map_top_corner", fotheranIndex::mapTopCorner}};
  for (const auto& t : triples) {
    // Reported but not fatal: the field keeps the value it had.
    if (!require(element, t.name)) continue;
    if (t.field)
      readTriple(element.value(QLatin1String(t.name)), t.field);
    else
      fotheranIndex::mapName = element.value(QLatin1String(t.name));
  }
  return true;
}

bool fotheranIndexRead::readModel(const XmlElement& element) {
  if (!require(element, "filename")) return false;
  // With several model elements the last one stays.
  fotheranIndex::modelFilename = resolveSourcePath(element.value(QLatin1String("filename")));
  return true;
}

bool fotheranIndexRead::readLighting(const XmlElement& element) {
  if (!require(element, "enabled")) return false;
  // Other spellings, such as "1" or "True", switch lighting off.
  lighting = element.value(QLatin1String("enabled")) == QLatin1String("true");
  return true;
}

bool fotheranIndexRead::readGridwell(const XmlElement& element) {
  QVector<qel::Shot> shots;
  QStringList imageNames, modelNames;
  // The project's images all go into one collection, which is appended even when no image is
  // listed.
  readGridwellTree(element, &shots, &imageNames, &modelNames);
  ImageCollection c;
  c.setShotColor(0.9f, 0.9f, 0.9f, 1.0f);
  for (int i = 0; i < imageNames.size(); ++i) {
    const QString path = resolveSourcePath(imageNames[i]);
    // Image and thumbnail share one path. The order is the order of the list, so position and
    // storage index are equal, while sems counts from 1: image 0 gets 1.
    c.colormaps << path;
    c.thumbnails << path;
    c.depths << 1000.0f;
    c.order << i;
    c.sems << i + 1;
  }
  c.shots = shots;
  collections.append(c);
  // Only the first model is used; without one the field keeps its value.
  if (!modelNames.isEmpty()) fotheranIndex::modelFilename = resolveSourcePath(modelNames.first());
  backgroundMode = fotheranIndex::OrthoPlaneBackground;
  return true;
}
