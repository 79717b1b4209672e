/*
 * Owns the images that make up one model and fills the list from a single depth photo, a nested
 * VRML scene or a sequence file of numbered frames. Load picks the loader by extension, sets the
 * previous model aside and puts it back if nothing was loaded. The loaders append images as they
 * succeed, then Recentre moves them all about a common centre, and cameras, depth grids and VIPs
 * are computed image by image where the source lacks them. The list changes under the GL mutex of
 * window, while images are deleted outside it.
 */
#include "marovane/vip/vip_model.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/image/image_list.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/vip/depth_model_files.h"
#include "marovane/vip/image_3d.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace marovane {

namespace {

// The largest finite float: a running minimum starts here and a maximum at its negative, so the
// first value replaces both.
constexpr float kBig = 3.4028235e38f;
// A frame number has at most ten digits; a range longer than a folder of
// photos holds in practice is damage, not a sequence.
constexpr int kMaxNumberLength = 10;
constexpr int64_t kMaxRangeFrames = 100000;
// A VRML scene: inlines nested this deep, this many inlined files in all,
// this many images (one a shape).
constexpr int kMaxInlineDepth = 32, kMaxInlinedFiles = 4096, kMaxSceneImages = 1024;

std::string Lower(std::string text) {
  // tolower is undefined for negative char values, hence the cast through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Also drops the carriage return that getline leaves on lines ending in CR LF. Blank text gives an
// empty string.
std::string Trim(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

// The folder part of a path, up to and including its last separator.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? "" : path.substr(dot + 1);
}

// Integers of text until the first token that is not one (nor one that
// does not fit an int: it would wrap).
std::vector<int> ReadIntegers(const std::string& text) {
  std::vector<int> values;
  std::istringstream in(text);
  std::string token;
  int v = 0;
  while (in >> token && ParseInt(token, &v)) values.push_back(v);
  return values;
}

// atoi without its overflow: blanks, a sign, the digits that follow (0
// without any); saturated far beyond the int range.
int64_t LeadingInteger(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  int64_t v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Once v reaches 2^40 further digits are passed over, so v stays below 1.1e13 and cannot
    // overflow; callers refuse or clamp such values.
    if (v < (int64_t{1} << 40)) v = 10 * v + (text[i] - '0');
  }
  return negative ? -v : v;
}

// The frame number as file-name text: exactly length characters (zero
// padded, or its last digits) when length > 0, plain decimal otherwise.
std::string FrameText(int number, int length) {
  // With length 4, 7 becomes 0007 and 12345 becomes 2345; with length 0 or less, 7 stays 7.
  std::string text = std::to_string(number);
  if (length <= 0) return text;
  if (static_cast<int>(text.size()) < length) return std::string(length - text.size(), '0') + text;
  return text.substr(text.size() - length);
}

// The settings of one sequence file. The have flags mark keys already met, which the values alone
// cannot tell; a loadCount of 0 means no limit.
struct SequenceConfig {
  int numberLength = -1, loadCount = 0;
  bool halfResolution = false, haveLoadCount = false, haveNumberLength = false;
  std::vector<int> frames, skips;
  std::string text[6];  // calibration, cam, vrml, texture, extension, depth
};

// Key k fills SequenceConfig::text[k], and LoadSequence reads those slots by fixed index, so the
// two orders must change together.
const char* const kTextKeys[6] = {"calibration_file", "cam_prefix", "vrml_prefix", "texture_prefix",
                                  "texture_extension", "depth_prefix"};

// Takes a key in any letter case and the rest of the line as its value. A repeated key does not
// replace the first: texts, frames and skips keep the first non-empty value, load_count its first
// line, and number_length its first line even when that was refused. Unknown keys are ignored.
void ReadConfigLine(const std::string& path, const std::string& line, SequenceConfig& c) {
  std::istringstream in(line);
  std::string key;
  if (!(in >> key)) return;
  key = Lower(key);
  std::string value;
  std::getline(in, value);
  if (value.size() > 1024) value.resize(1024);
  if (key == "number_length") {
    if (c.haveNumberLength) return;
    c.haveNumberLength = true;
    const int64_t length = LeadingInteger(value);
    if (length > kMaxNumberLength) {
      LogPrintf("WARNING: %s: number_length %lld refused, a frame number has at most %d digits\r\n", path.c_str(),
                static_cast<long long>(length), kMaxNumberLength);
      return;
    }
    c.numberLength = static_cast<int>(std::max<int64_t>(length, -1));
  } else if (key == "number_list" || key == "number_range") {
    if (!c.frames.empty()) return;
    const std::vector<int> v = ReadIntegers(value);
    if (key == "number_list") {
      c.frames = v;
    } else if (v.size() < 2) {
      LogPrintf("WARNING: %s: number_range needs two integers\r\n", path.c_str());
    } else if (static_cast<int64_t>(v[1]) - v[0] > kMaxRangeFrames) {
      LogPrintf("WARNING: %s: number_range %d %d refused, more than %lld frames\r\n", path.c_str(), v[0], v[1],
                static_cast<long long>(kMaxRangeFrames));
    } else {
      // The end is left out: 3 6 gives 3, 4, 5. An end at or below the start gives no frames, and
      // a later list may then still set them. The span above is taken in 64 bits because the
      // difference of two ints can overflow an int.
      for (int n = v[0]; n < v[1]; ++n) c.frames.push_back(n);
    }
  } else if (key == "skip_list") {
    if (!c.skips.empty()) return;
    c.skips = ReadIntegers(value);
  } else if (key == "load_count") {
    if (!c.haveLoadCount) c.loadCount = static_cast<int>(std::clamp<int64_t>(LeadingInteger(value), 0, INT32_MAX));
    c.haveLoadCount = true;
  } else if (key == "half-resolution") {
    c.halfResolution = true;
  } else {
    for (int k = 0; k < 6; ++k) {
      if (key != kTextKeys[k]) continue;
      const std::string v = Trim(value);
      if (!v.empty() && c.text[k].empty()) c.text[k] = v;
    }
  }
}

// Gains of the frames, read in list order from a stream of (frame, gain).
class GainReader {
 public:
  explicit GainReader(const std::string& path) : in_(path) {}
  float GainOf(int frame) {
    int number;
    float gain;
    // The stream only moves forward: entries for other frames are consumed on the way. With 3 and
    // 5 in the file, asking for 5 and then 3 finds 5 but gives 1 for 3, so frames must be asked
    // for in file order. A missing file gives 1 throughout.
    while (in_ && in_ >> number >> gain) {
      if (number == frame) return gain;
    }
    return 1.0f;
  }

 private:
  std::ifstream in_;
};

}  // namespace

VIPModel::~VIPModel() {
  for (Image3D* image : images) delete image;
}

// Turns backslashes into slashes and puts relative names under base_folder_. An absolute name, or
// any name while base_folder_ is empty, keeps its place.
std::string VIPModel::Resolve(const std::string& name) const {
  std::string text = name;
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty() || text[0] == '/' || base_folder_.empty()) return text;
  return base_folder_ + text;
}

void VIPModel::Append(Image3D* image) {
  ScopedGLMutex lock(window);
  images.push_back(image);
}

void VIPModel::Clear() {
  std::vector<Image3D*> leaving;
  {
    ScopedGLMutex lock(window);
    // The list is emptied under the mutex and the images are deleted after it is released, when
    // they can no longer be reached through the model.
    leaving.swap(images);
    current_image = 0;
  }
  // Each image releases its GL objects with its own window's context current.
  for (Image3D* image : leaving) delete image;
}

bool VIPModel::Load(const char* path) {
  const std::string file = path ? path : "";
  const std::string extension = ExtensionOf(file);
  // Resolved once here: the loaders take the absolute path as it stands.
  base_folder_.clear();
  // base_folder_ was just cleared, so a relative path is not taken under the folder of the
  // previous model.
  const std::string full = file.empty() ? file : platform::AbsolutePath(Resolve(file));
  base_folder_ = FolderOf(full);
  // The model loaded before stays aside until the new one is there.
  std::vector<Image3D*> previous;
  // The loaders call Clear, which sets current_image to 0, so the old value is kept here for the
  // case where the previous model comes back.
  const int previousCurrent = current_image;
  {
    ScopedGLMutex lock(window);
    previous.swap(images);
  }
  if (platform::IsFolder(full)) {
    LogPrintf("ERROR: %s is a folder, not a model file\r\n", full.c_str());
  } else if (extension == "wrl") {
    LoadVRMLScene(full.c_str(), true);
  } else if (extension == "3dm") {
    LoadSequence(full.c_str());
  } else if (extension == "ppm" || extension == "jpg") {
    LoadDepthImage(full.c_str());
  }
  // The loaders return nothing; an empty list is the only sign of failure, and an unknown
  // extension ends up here in the same way.
  const bool loaded = !images.empty();
  if (loaded) {
    for (Image3D* image : previous) delete image;
  } else {
    if (!previous.empty()) LogPrintf("ERROR: %s: no model loaded, the model before is kept\r\n", file.c_str());
    ScopedGLMutex lock(window);
    images.swap(previous);
    current_image = previousCurrent;
  }
  LogPrintf("Total VIPs: %d\r\n", CountVIPs());
  return loaded;
}

// Clears first, so a direct call drops the present model even if the photo is refused; when called
// through Load, that model is already set aside. VIPs are computed only if the depth model came
// without them.
void VIPModel::LoadDepthImage(const char* path) {
  Clear();
  auto* image = new Image3D(window);
  const std::string file = Resolve(path ? path : "");
  image->LoadDepthModel(file.c_str(), false, true);
  if (!image->modelLoaded) {
    LogPrintf("ERROR: %s: no depth model (photo, calibration, camera or depth file missing or refused)\r\n",
              file.c_str());
    delete image;
    return;
  }
  Append(image);
  Recentre(true);
  if (image->vips.empty()) {
    image->ComputeVIPs(0);
  } else {
    image->RebuildGroupImages();
  }
}

void VIPModel::AddDepthImage(const char* path) {
  const std::string file = platform::AbsolutePath(Resolve(path ? path : ""));
  // Keeps a photo from being added twice. ExpandInPath relies on this, since its folder scan can
  // find the first image again.
  for (Image3D* image : images) {
    if (platform::AbsolutePath(image->GetFullPath()) == file) return;
  }
  auto* image = new Image3D(window);
  image->LoadDepthModel(file.c_str(), false, false);
  if (!image->modelLoaded) {
    delete image;
    return;
  }
  image->ComputeVIPs(0);
  if (!images.empty()) {
    const float* o = images[0]->origin;
    // The difference of origins brings the new image into the first one's frame, geometry and
    // camera alike: origins of (-6, 0, 2) and (0, 0, 0) give a shift of (-6, 0, 2). The VIP file
    // is saved after the shift, and only if there was one.
    const float d[3] = {o[0] - image->origin[0], o[1] - image->origin[1], o[2] - image->origin[2]};
    if (d[0] != 0 || d[1] != 0 || d[2] != 0) {
      const double w[3] = {d[0], d[1], d[2]};
      image->Translate(d);
      image->TranslateCamera(w);
      image->SaveVIPFile(true);
    }
  }
  Append(image);
}

// Adds the other ppm photos in the first image's folder. Each is aligned to the first image as it
// is added, so one Recentre at the end can move them all together.
void VIPModel::ExpandInPath() {
  if (images.empty() || images[0]->extension != "ppm") return;
  images[0]->SaveVIPFile(true);
  std::vector<std::string> list;
  ScanFolderImages(FolderOf(images[0]->GetFullPath()), "ppm", list);
  for (const std::string& file : list) AddDepthImage(file.c_str());
  Recentre(true);
}

void VIPModel::LoadVRMLScene(const char* path, bool topLevel) {
  VrmlSceneLoad load;
  LoadVRMLFile(Resolve(path ? path : ""), topLevel, load);
}

// Reads one file and, by recursion, those it inlines. The first shape or inline word ends the
// scan, so a file yields either at most one image or a run of inlined files. The load state is
// shared by the whole tree: open holds the files being read, files counts the inlined ones, and
// stopped ends every level once a bound is reached.
void VIPModel::LoadVRMLFile(const std::string& path, bool topLevel, VrmlSceneLoad& load) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LogPrintf("ERROR: cannot open the VRML file %s\r\n", path.c_str());
    return;
  }
  const std::string key = platform::AbsolutePath(path);
  if (load.open.count(key)) {
    LogPrintf("WARNING: %s: inlined within itself, not read again\r\n", path.c_str());
    return;
  }
  load.open.insert(key);
  // GetDisplaySize reports 0 x 0 while this is set; the top-level call clears it after the VIPs
  // are computed.
  hidden = 1;
  // An inlined file must keep the images read before it, so only the outermost call clears.
  if (topLevel) Clear();
  // Past a bound the scene is kept as far as it was read.
  auto stop = [&load, &path](const char* what, int limit) {
    if (!load.stopped) {
      LogPrintf("WARNING: %s: more than %d %s; the scene is kept as far as read\r\n", path.c_str(), limit, what);
    }
    load.stopped = true;
  };
  std::string line;
  std::getline(in, line);
  if (line.compare(0, 5, "#VRML") == 0) {
    std::string word;
    while (!load.stopped && in >> word) {
      const std::string lower = Lower(word);
      if (lower == "shape") {
        if (static_cast<int>(images.size()) >= kMaxSceneImages) {
          stop("images", kMaxSceneImages);
          break;
        }
        auto image = std::make_unique<Image3D>(window);
        if (image->ReadVrml(in, base_folder_, true, path)) {
          Append(image.release());
          LogPrintf("VRML:\t%s\r\n", path.c_str());
        }
        break;
      }
      if (lower == "inline") {
        // The names may follow on this line and the next ones. Only the first quoted name of a
        // line is taken, and the first line without one ends the run.
        std::getline(in, line);
        for (;;) {
          if (line.size() > 1024) line.resize(1024);
          const size_t a = line.find('"');
          const size_t b = a == std::string::npos ? a : line.find('"', a + 1);
          if (b == std::string::npos) break;
          // The present file is in the open set too, so its size is the current nesting depth.
          if (load.open.size() >= static_cast<size_t>(kMaxInlineDepth)) {
            stop("nested inlines", kMaxInlineDepth);
          } else if (++load.files > kMaxInlinedFiles) {
            stop("inlined files", kMaxInlinedFiles);
          }
          if (load.stopped) break;
          // Names are taken under base_folder_, the folder of the model given to Load, not under
          // that of the inlining file.
          LoadVRMLFile(Resolve(line.substr(a + 1, b - a - 1)), false, load);
          if (load.stopped || !std::getline(in, line)) break;
        }
        break;
      }
    }
  }
  // Only files still being read are barred, so the same file may be inlined again elsewhere in the
  // scene.
  load.open.erase(key);
  if (topLevel) {
    // The cameras need no move here, because ComputeCameras derives them next from the meshes
    // already moved.
    Recentre(false);
    LogPrintf("\r\n");
    LogPrintf("Computing P Matrices / Depth / 3D Features...\r\n");
    ComputeCameras();
    BuildGrids();
    ComputeVIPs(0);
    hidden = 0;
  }
}

// Reads all settings before building any image. Frames with calibration, depth, camera and texture
// names take the depth way, with meshes optional; otherwise a mesh prefix selects the mesh way. A
// frame whose photo does not load is left out without ending the sequence.
void VIPModel::LoadSequence(const char* path) {
  const std::string file = Resolve(path ? path : "");
  std::ifstream in(file);
  if (!in) {
    LogPrintf("ERROR: cannot open the sequence file %s\r\n", file.c_str());
    return;
  }
  Clear();
  SequenceConfig c;
  std::string line;
  while (std::getline(in, line)) ReadConfigLine(file, line, c);
  if (c.frames.empty() && c.skips.empty()) LogPrintf("ERROR: %s: no frames listed\r\n", file.c_str());
  double K[9] = {};
  const bool calibrated = !c.text[0].empty() && LoadCalibrationFile(Resolve(c.text[0]).c_str(), K);
  if (calibrated && c.halfResolution) {
    // Halves the first six entries, the two rows that scale pixel coordinates in a row-major K;
    // the last row must stay as it is. A focal length of 1000 becomes 500.
    for (int k = 0; k < 6; ++k) K[k] /= 2;
  }
  const std::string extension = c.text[4].empty() ? "jpg" : c.text[4];
  std::vector<int> excluded(c.frames.size(), 0);
  // Skipped frames are still loaded, only marked excluded, and one that is not listed is added at
  // the end. Frames 1 2 3 with skips 2 7 become 1 2 3 7, marked 0 1 0 1.
  for (int skip : c.skips) {
    const auto at = std::find(c.frames.begin(), c.frames.end(), skip);
    if (at == c.frames.end()) {
      c.frames.push_back(skip);
      excluded.push_back(1);
    } else {
      excluded[at - c.frames.begin()] = 1;
    }
  }
  const std::string &camPrefix = c.text[1], &vrmlPrefix = c.text[2], &texturePrefix = c.text[3];
  const std::string& depthPrefix = c.text[5];
  std::unique_ptr<GainReader> gains;
  const std::string gainFolder = FolderOf(texturePrefix);
  // The gains lie beside the photos: a texture prefix of photos/img_ reads photos/gains.txt. A
  // prefix without a folder part means a gain of 1 for each frame.
  if (!gainFolder.empty()) gains = std::make_unique<GainReader>(Resolve(gainFolder + "gains.txt"));
  auto gainOf = [&gains](int frame) { return gains ? gains->GainOf(frame) : 1.0f; };
  // Counts images appended, not frames tried, so a frame that fails does not use up load_count.
  auto full = [&c, this] { return c.loadCount > 0 && static_cast<int>(images.size()) >= c.loadCount; };
  auto name = [&](const std::string& prefix, int frame, const std::string& suffix) {
    // With number_length 4, the prefix cam/c_, frame 7 and .txt give cam/c_0007.txt under the base
    // folder.
    return Resolve(prefix + FrameText(frame, c.numberLength) + suffix);
  };
  if (calibrated && !depthPrefix.empty() && !camPrefix.empty() && !texturePrefix.empty()) {
    std::unique_ptr<Image3D> image;
    for (size_t f = 0; f < c.frames.size() && !full(); ++f) {
      const int n = c.frames[f];
      if (!image) image = std::make_unique<Image3D>(window);
      image->OpenTexture(name(texturePrefix, n, "." + extension).c_str());
      if (!image->IsPhotoLoaded()) continue;  // the image takes the next frame
      image->excluded = excluded[f];
      image->LoadCameraFile(name(camPrefix, n, ".txt").c_str(), K);
      image->LoadDepthFile(name(depthPrefix, n, ".flt").c_str());
      if (!vrmlPrefix.empty()) {
        image->LoadVrmlFile(name(vrmlPrefix, n, ".wrl").c_str(), false, base_folder_);
        image->RasterizeMeshMask();
      } else {
        image->modelLoaded = 1;
      }
      image->gain = gainOf(n);
      Append(image.release());
    }
    if (images.empty()) LogPrintf("ERROR: %s: no frame's photo loaded\r\n", file.c_str());
    Recentre(true);
    ComputeVIPs(0);
  } else if (!vrmlPrefix.empty()) {
    for (size_t f = 0; f < c.frames.size() && !full(); ++f) {
      const int n = c.frames[f];
      auto image = std::make_unique<Image3D>(window);
      if (!texturePrefix.empty()) image->OpenTexture(name(texturePrefix, n, "." + extension).c_str());
      if (!camPrefix.empty() && calibrated) image->LoadCameraFile(name(camPrefix, n, ".txt").c_str(), K);
      image->LoadVrmlFile(name(vrmlPrefix, n, ".wrl").c_str(), texturePrefix.empty(), base_folder_);
      image->DetectTextureBorder();
      // Tested after the mesh is read, since without a texture prefix no photo has been opened
      // before that.
      if (!image->IsPhotoLoaded()) continue;
      image->excluded = excluded[f];
      image->gain = gainOf(n);
      Append(image.release());
    }
    if (images.empty()) LogPrintf("ERROR: %s: no frame's photo or mesh loaded\r\n", file.c_str());
    // Cameras computed from the meshes must exist before Recentre(true), which moves them along
    // with the geometry.
    if (camPrefix.empty()) ComputeCameras();
    Recentre(true);
    BuildGrids();
    ComputeVIPs(0);
  } else {
    LogPrintf("ERROR: %s: neither depth frames (calibration, depth, camera and texture) nor meshes named\r\n",
              file.c_str());
  }
}

// Moves the centre of the common bounding box to zero. An x range of 2 to 10 has its centre at 6,
// so the shift is -6 and the range becomes -4 to 4, with a size of 8 if no other side is longer.
// Without images, box and size keep their values.
void VIPModel::Recentre(bool moveCameras) {
  if (images.empty()) return;
  float b[6] = {kBig, -kBig, kBig, -kBig, kBig, -kBig};
  for (Image3D* image : images) image->ExtendBoundingBox(b);
  // Copied before the loop moves the images, so reference_offset measures the centre from the
  // first image's earlier origin.
  const float origin[3] = {images[0]->origin[0], images[0]->origin[1], images[0]->origin[2]};
  float centre[3], t[3];
  for (int k = 0; k < 3; ++k) {
    centre[k] = (b[2 * k] + b[2 * k + 1]) / 2;
    t[k] = -centre[k];
    b[2 * k] += t[k];
    b[2 * k + 1] += t[k];
  }
  float extent = b[1] - b[0];
  extent = std::max(extent, b[3] - b[2]);
  extent = std::max(extent, b[5] - b[4]);
  const double w[3] = {t[0], t[1], t[2]};
  for (Image3D* image : images) {
    image->Translate(t);
    if (moveCameras) image->TranslateCamera(w);
  }
  ScopedGLMutex lock(window);
  std::copy(b, b + 6, box);
  size = extent;
  // Small models are scaled up to 300 units, a size of 8 by 37.5; larger or empty ones leave
  // display_scale unchanged.
  if (size > 0 && size < 300) display_scale = 300 / size;
  for (int k = 0; k < 3; ++k) reference_offset[k] = centre[k] - origin[k];
  LogPrintf("Translate added (%.3f, %.3f, %.3f)\r\n", t[0], t[1], t[2]);
  LogPrintf("model size %.3f\r\n", size);
}

void VIPModel::ComputeVIPs(int mode) {
  for (Image3D* image : images) image->ComputeVIPs(mode);
}

void VIPModel::ComputeCameras() {
  for (Image3D* image : images) image->CalibrateFromMesh();
}

void VIPModel::BuildGrids() {
  for (Image3D* image : images) image->RasterizeMeshDepth();
}

int VIPModel::CountVIPs() const {
  int n = 0;
  for (const Image3D* image : images) n += static_cast<int>(image->vips.size());
  return n;
}

void VIPModel::GetDisplaySize(int* width, int* height) const {
  *width = *height = 0;
  if (images.empty() || hidden) return;
  // An index outside the list falls back to the first image. With show_depth a photo 640 wide asks
  // for 1281 columns.
  const int i = current_image >= 0 && current_image < static_cast<int>(images.size()) ? current_image : 0;
  const Image3D* image = images[i];
  *width = show_depth ? 2 * image->PhotoINFO::width + 1 : image->PhotoINFO::width;
  *height = image->PhotoINFO::height;
}

void VIPModel::RandomizeColors() {
  for (Image3D* image : images) {
    // A remainder of 0 to 179 plus 56 gives 56 to 235, which fits a byte and avoids both very dark
    // and very bright values.
    for (int c = 0; c < 3; ++c) image->displayColour[c] = static_cast<uint8_t>(platform::Rand15() % 180 + 56);
    image->displayColour[3] = 0;
  }
}

// Gives the least and greatest extent of the model along direction. One plane-guided image is
// enough to replace the vertex range by that of the whole box. Without images, range is left
// untouched.
void VIPModel::DepthRange(const double* direction, float* range) const {
  if (images.empty()) return;
  range[0] = kBig;
  range[1] = -kBig;
  bool skipped = false;
  for (const Image3D* image : images) {
    if (image->planeGuided) {
      skipped = true;
    } else {
      image->ExtendVertexRange(direction, range);
    }
  }
  if (!skipped) return;
  float nearSum = 0, farSum = 0;
  for (int k = 0; k < 3; ++k) {
    // Each axis adds its smaller product to the near end and its larger to the far end, whatever
    // the sign of direction. For (0.6, -0.8, 0) and a box of -4 to 4 by -2 to 2, the ends are -2.4
    // - 1.6 = -4 and 4.
    const float a = static_cast<float>(box[2 * k] * direction[k]), b = static_cast<float>(box[2 * k + 1] * direction[k]);
    nearSum += std::min(a, b);
    farSum += std::max(a, b);
  }
  range[0] = nearSum;
  range[1] = farSum;
}

// The mean over the images of 1/150 of their depth range: depths from 3 to 18 give 0.1. The fixed
// value for an empty model also avoids a division by zero.
float VIPModel::DistanceUnit() const {
  if (images.empty()) return 0.2f;
  float sum = 0;
  for (const Image3D* image : images) sum += (image->maxDepth - image->minDepth) / 150;
  return sum / static_cast<float>(images.size());
}

void VIPModel::ResetGLIds() {
  for (Image3D* image : images) image->ResetGLIds();
}

}  // namespace marovane
