// The .vip file (planes, plane groups and VIP records) and the .vd file (the
// VIPs' descriptors) beside a depth-carrying photograph; the VIPs as the
// photo's SIFT features; extraction for another program. The reader checks
// the whole pair before the image changes; the writer replaces both files
// only when everything was written.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "marovane/features/base/file_stream.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/replacing_file.h"
#include "marovane/vip/image_3d.h"
#include "platform/file_system.h"

namespace marovane {

namespace {

constexpr int64_t kHeaderBytes = 28, kVipBytes = 76, kPlaneBytes = 176, kDescriptorBytes = 128;
constexpr int64_t kPairClockMargin = 2000000000;  // ns

class ByteWriter {
 public:
  void Bytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
  }
  void Int(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                          static_cast<uint8_t>(u >> 24)};
    Bytes(b, 4);
  }
  void Float(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    Int(static_cast<int32_t>(u));
  }
  void Double(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    Int(static_cast<int32_t>(u & 0xffffffffu));
    Int(static_cast<int32_t>(u >> 32));
  }
  void Floats(const float* v, int n) {
    for (int k = 0; k < n; ++k) Float(v[k]);
  }
  void Doubles(const double* v, int n) {
    for (int k = 0; k < n; ++k) Double(v[k]);
  }
  void Zeros(int n) { out.insert(out.end(), n, 0); }

  void Plane(const Plane3D& p) {
    Floats(p.colour, 3);
    Zeros(4);
    Doubles(p.u, 3);
    Doubles(p.v, 3);
    Doubles(p.normal, 3);
    const double extent[4] = {p.minU, p.maxU, p.minV, p.maxV};
    Doubles(extent, 4);
    Doubles(p.origin, 3);
    const double offsets[3] = {p.offsetU, p.offsetV, p.offsetN};
    Doubles(offsets, 3);
    Int(p.support);
    Zeros(4);
  }
  void Vip(const VIPRecord& v) {
    Floats(v.position, 3);
    Floats(v.axis, 3);
    Floats(v.secondAxis, 3);
    Floats(v.normal, 3);
    Float(v.size);
    Floats(v.keypoint, 5);
    Int(v.plane);
  }

  std::vector<uint8_t> out;
};

class ByteReader {
 public:
  // The caller has checked that every record read lies within the data.
  explicit ByteReader(const uint8_t* data) : p_(data) {}
  int32_t Int() {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(p_[k]) << (8 * k);
    p_ += 4;
    return static_cast<int32_t>(u);
  }
  float Float() {
    const uint32_t u = static_cast<uint32_t>(Int());
    float v;
    std::memcpy(&v, &u, 4);
    return v;
  }
  double Double() {
    const uint64_t lo = static_cast<uint32_t>(Int()), hi = static_cast<uint32_t>(Int());
    const uint64_t u = lo | hi << 32;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  void Floats(float* v, int n) {
    for (int k = 0; k < n; ++k) v[k] = Float();
  }
  void Doubles(double* v, int n) {
    for (int k = 0; k < n; ++k) v[k] = Double();
  }
  void Skip(int n) { p_ += n; }

  void Plane(Plane3D& p) {
    Floats(p.colour, 3);
    Skip(4);
    Doubles(p.u, 3);
    Doubles(p.v, 3);
    Doubles(p.normal, 3);
    p.minU = Double();
    p.maxU = Double();
    p.minV = Double();
    p.maxV = Double();
    Doubles(p.origin, 3);
    p.offsetU = Double();
    p.offsetV = Double();
    p.offsetN = Double();
    p.support = Int();
    Skip(4);
  }
  void Vip(VIPRecord& v) {
    Floats(v.position, 3);
    Floats(v.axis, 3);
    Floats(v.secondAxis, 3);
    Floats(v.normal, 3);
    v.size = Float();
    Floats(v.keypoint, 5);
    v.plane = Int();
  }

 private:
  const uint8_t* p_;
};

constexpr char kMagic2[4] = {'v', 'I', 'p', '2'}, kMagic3[4] = {'v', 'I', 'p', '3'};

int32_t MagicWord(const char* m) {
  int32_t v;
  std::memcpy(&v, m, 4);
  return v;
}

// The whole file, or false when it does not open or cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  const int64_t size = platform::FileSize(path);
  if (size < 0) return false;
  FileStream file = OpenFileStream(path.c_str(), "rb");
  if (!file) return false;
  bytes.resize(static_cast<size_t>(size));
  return size == 0 || std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

// A checked .vip/.vd pair, not yet in the image.
struct VipFileContents {
  int32_t magic = 0;
  float origin[3] = {0, 0, 0};
  std::vector<VIPRecord> vips;
  std::vector<Plane3D> planes;
  std::vector<int32_t> groups;
  std::vector<Plane3D> frames;
  std::vector<uint8_t> descriptors;
};

// Reads and checks the pair; a refusal is logged as a warning with its reason
// (a missing .vip is no refusal and logs nothing).
bool ReadVipPair(const std::string& vipPath, const std::string& vdPath, VipFileContents& c, bool report = true) {
  auto refuse = [&](const char* reason, const std::string& file) {
    if (report) LogPrintf("WARNING: %s: %s\r\n", file.c_str(), reason);
    return false;
  };
  if (platform::IsFolder(vipPath)) return refuse("a folder, not a VIP file", vipPath);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(vipPath, bytes)) return false;
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (size < kHeaderBytes) return refuse("shorter than its header", vipPath);
  ByteReader reader(bytes.data());
  const int32_t magic = reader.Int(), n = reader.Int(), m = reader.Int(), g = reader.Int();
  if (magic != MagicWord(kMagic2) && magic != MagicWord(kMagic3)) return refuse("not a VIP file", vipPath);
  if (n < 0 || m < 0 || g <= 0) return refuse("counts refused", vipPath);
  // Each count is bounded by the size before the sum is formed.
  const int64_t room = size - kHeaderBytes;
  if (n > room / kVipBytes || m > room / (kPlaneBytes + 4) || g > room / kPlaneBytes ||
      kVipBytes * n + (kPlaneBytes + 4) * m + kPlaneBytes * g > room) {
    return refuse("shorter than its header announces", vipPath);
  }
  if (n > 0 && platform::IsFolder(vdPath)) return refuse("a folder, not a descriptor file", vdPath);
  if (n > 0 && platform::FileSize(vdPath) != kDescriptorBytes * n) return refuse("not 128 bytes a VIP", vdPath);
  // The pair is written .vip first: a .vd older than its .vip was left by a
  // save that did not finish (the margin covers coarse file-system clocks).
  if (n > 0 && platform::ModifiedTime(vdPath) < platform::ModifiedTime(vipPath) - kPairClockMargin) {
    return refuse("older than its .vip, a save left the pair half written", vdPath);
  }
  c.magic = magic;
  reader.Floats(c.origin, 3);
  c.vips.resize(n);
  for (VIPRecord& v : c.vips) reader.Vip(v);
  c.planes.resize(m);
  for (Plane3D& p : c.planes) reader.Plane(p);
  c.groups.resize(m);
  for (int32_t& id : c.groups) id = reader.Int();
  c.frames.resize(g);
  for (Plane3D& p : c.frames) reader.Plane(p);
  for (const VIPRecord& v : c.vips) {
    if (v.plane < 0 || v.plane >= m) return refuse("VIP plane index out of range", vipPath);
  }
  for (int32_t id : c.groups) {
    if (id < -1 || id >= g) return refuse("plane group id out of range", vipPath);
  }
  if (n > 0 &&
      (!ReadWholeFile(vdPath, c.descriptors) || static_cast<int64_t>(c.descriptors.size()) != kDescriptorBytes * n)) {
    return refuse("descriptors not read", vdPath);
  }
  return true;
}

bool HoldsVips(const std::string& vipPath, const std::string& vdPath) {
  VipFileContents contents;
  return ReadVipPair(vipPath, vdPath, contents, false) && !contents.vips.empty();
}

}  // namespace

bool Image3D::LoadVIPFile() {
  VipFileContents c;
  if (path.empty() || !ReadVipPair(VipFilePath(), DescriptorFilePath(), c)) return false;
  // The image may have moved (been re-centred) since the file was written.
  const double d[3] = {origin[0] - c.origin[0], origin[1] - c.origin[1], origin[2] - c.origin[2]};
  for (VIPRecord& v : c.vips) {
    for (int k = 0; k < 3; ++k) v.position[k] = static_cast<float>(v.position[k] + d[k]);
  }
  for (auto* list : {&c.planes, &c.frames}) {
    for (Plane3D& p : *list) {
      for (int k = 0; k < 3; ++k) p.origin[k] += d[k];
      p.UpdateOffsets();
    }
  }
  ScopedGLMutex lock(glContext);
  vips.swap(c.vips);
  planes.swap(c.planes);
  planeGroup.swap(c.groups);
  groupFrames.swap(c.frames);
  descriptors.swap(c.descriptors);
  vipMagic = c.magic;
  keypointsVip2 = c.magic == MagicWord(kMagic2) ? 1 : 0;
  modelLoaded = 1;
  geometryChanged = 1;
  return true;
}

bool Image3D::SaveVIPFile(bool force) {
  if (path.empty()) return false;
  const std::string vipPath = VipFilePath(), vdPath = DescriptorFilePath();
  if (!force && platform::FileSize(vipPath) >= 0) return false;
  if (vips.empty() && HoldsVips(vipPath, vdPath)) {
    LogPrintf("WARNING: %s: no VIPs to save, the file with VIPs is kept\r\n", vipPath.c_str());
    return false;
  }
  ByteWriter w;
  w.Bytes(keypointsVip2 ? kMagic2 : kMagic3, 4);
  w.Int(static_cast<int32_t>(vips.size()));
  w.Int(static_cast<int32_t>(planes.size()));
  w.Int(static_cast<int32_t>(groupFrames.size()));
  w.Floats(origin, 3);
  for (const VIPRecord& v : vips) w.Vip(v);
  for (const Plane3D& p : planes) w.Plane(p);
  for (size_t k = 0; k < planes.size(); ++k) w.Int(k < planeGroup.size() ? planeGroup[k] : -1);
  for (const Plane3D& p : groupFrames) w.Plane(p);
  // Both files are written aside before either is renamed, so a failed write
  // (a full disk) keeps the old pair. The .vip goes first: a save stopped
  // between the two renames leaves a .vd older than its .vip, which the
  // reader refuses; a .vd that cannot be renamed takes the new .vip with it.
  ReplacingFile vipFile(vipPath), vdFile(vdPath);
  const size_t n = descriptors.size() >= 128 ? descriptors.size() : 0;
  if (!vipFile.Open() || !vipFile.Write(w.out.data(), w.out.size()) || !vipFile.Finish()) {
    LogPrintf("ERROR: cannot write %s\r\n", vipPath.c_str());
    return false;
  }
  if (!vdFile.Open() || (n && !vdFile.Write(descriptors.data(), n)) || !vdFile.Finish()) {
    LogPrintf("ERROR: cannot write %s; %s is kept\r\n", vdPath.c_str(), vipPath.c_str());
    return false;
  }
  if (!vipFile.Commit()) {
    LogPrintf("ERROR: cannot write %s\r\n", vipPath.c_str());
    return false;
  }
  if (!vdFile.Commit()) {
    platform::RemoveFile(vipPath);
    LogPrintf("ERROR: cannot write %s; %s is removed\r\n", vdPath.c_str(), vipPath.c_str());
    return false;
  }
  return true;
}

bool Image3D::SaveDescriptorFile() {
  const std::string vdPath = DescriptorFilePath();
  ReplacingFile file(vdPath);
  const size_t n = descriptors.size() >= 128 ? descriptors.size() : 0;
  if (!file.Open() || (n && !file.Write(descriptors.data(), n)) || !file.Commit()) {
    LogPrintf("ERROR: cannot write %s\r\n", vdPath.c_str());
    return false;
  }
  return true;
}

void Image3D::FlipKeypointConvention(int a) {
  if (a != keypointsVip2) return;
  // Every VIP or none: the flag names the convention of all of them, and a
  // VIP without a group image has no height to convert with.
  std::vector<float> heights(vips.size());
  for (size_t i = 0; i < vips.size(); ++i) {
    const int k = vips[i].plane;
    const int g = k >= 0 && k < static_cast<int>(planeGroup.size()) ? planeGroup[k] : -1;
    if (g < 0 || g >= static_cast<int>(groupImages.size()) || !groupImages[g]) {
      LogPrintf("WARNING: %s: VIP %d has no group image, the keypoints keep their convention\r\n",
                VipFilePath().c_str(), static_cast<int>(i));
      return;
    }
    heights[i] = static_cast<float>(groupImages[g]->PhotoINFO::height);
  }
  ScopedGLMutex lock(glContext);
  for (size_t i = 0; i < vips.size(); ++i) {
    VIPRecord& v = vips[i];
    v.keypoint[0] += a == 1 ? 0.5f : -0.5f;
    v.keypoint[1] = heights[i] + 0.5f - v.keypoint[1];
    v.keypoint[4] = -v.keypoint[4];
  }
  keypointsVip2 = !keypointsVip2;
}

void Image3D::ProjectVIPToKeypoint(const VIPRecord& vip, float* row) const {
  double X[3], T[3], a[2], b[2];
  for (int k = 0; k < 3; ++k) {
    X[k] = vip.position[k];
    T[k] = vip.position[k] + vip.size * vip.axis[k];
  }
  camera.Project(X, a);
  camera.Project(T, b);
  row[0] = static_cast<float>(a[0]);
  row[1] = static_cast<float>(a[1]);
  row[2] = 0;
  row[3] = static_cast<float>(PointDistance2D(a, b));
  row[4] = static_cast<float>(std::atan2(b[1] - a[1], b[0] - a[0]));
}

void Image3D::ExportVIPsAsSift(BasicImage* target) {
  if (!target) return;
  target->LoadImageData(texturePath, 24);
  const int n = static_cast<int>(vips.size());
  FeatureData fresh;
  if (n > 0 && fresh.Resize(n, 5, 128)) {
    const bool withBytes = descriptors.size() >= 128 * static_cast<size_t>(n);
    for (int i = 0; i < n; ++i) {
      ProjectVIPToKeypoint(vips[i], (*fresh.locations)[i]);
      uint8_t* d = (*fresh.descriptors)[i];
      if (withBytes) {
        std::memcpy(d, &descriptors[128 * static_cast<size_t>(i)], 128);
      } else {
        std::memset(d, 0, 128);
      }
    }
  }
  fresh.featuresChanged = 1;
  target->ReplaceFeatures(fresh);
}

void Image3D::ExtractVIPs(const char* photo, const char* depth, const char* cameraPath, const double* K, int mode) {
  modelLoaded = 0;
  OpenTexture(photo ? photo : "");
  if (photo && IsPhotoLoaded() && PhotoIs(photo)) {
    if (cameraPath && K) LoadCameraFile(cameraPath, K);
    if (depth) LoadDepthFile(depth);
    modelLoaded = 1;
    ComputeVIPs(mode);
  } else {
    LogPrintf("Unable to open %s\r\n", photo ? photo : "(null)");
  }
  geometryChanged = 1;
}

}  // namespace marovane
