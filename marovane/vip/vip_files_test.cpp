/*
 * Tests saving, loading, converting and exporting VIPs through real files in a temporary folder.
 * Before each test the fixture saves a small three-VIP image and keeps the bytes of both files;
 * tests then damage, move or overwrite that pair and compare the disk and the loaded image with
 * those bytes. Field offsets are written out as sums from the record sizes (28 header, 76 a VIP,
 * 176 a plane, 4 a group id), so a change of layout must be followed here by hand. Captured log
 * text tells a refusal with a warning from a silent one, and is reset before the call it is to
 * describe.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace marovane {
namespace {

// A file that does not open gives an empty vector, the same result as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters: a cut file written over a longer one would otherwise keep the old tail. The
// stream closes on return, so the bytes are in place before the next load.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies in host byte order, which agrees with the file's low-byte-first integers on a
// little-endian host. The four bytes from `at` must already exist, since the vector is not grown.
void PutInt(std::vector<uint8_t>& bytes, size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }

// Three VIPs on two planes in two groups, at origin 0, with a group image
// of height 100 for group 1 (the photo is 160 x 120).
void FillImage(Image3D& image, const std::string& path) {
  image.SetPath(path);
  // This height of 120 is the one used for group 0, whose group image is the image itself.
  image.PhotoINFO::SetSize(160, 120);
  const VipTestScene scene = VipTestScene::TwoWalls();
  image.planes = {scene.PlaneOf(0), scene.PlaneOf(1)};
  image.planes[0].support = 500;
  image.planes[1].support = 400;
  image.planeGroup = {0, 1};
  image.groupFrames = {image.planes[0], image.planes[1]};
  // VIPs 0 and 1 go on plane 0 and VIP 2 on plane 1, so both groups are in use. The positions are
  // the plane's origin plus multiples of u and v: half of u, and 0.2, 0.5 and 0.8 of v.
  for (int i = 0; i < 3; ++i) {
    VIPRecord v;
    const Plane3D& p = image.planes[i == 2 ? 1 : 0];
    for (int k = 0; k < 3; ++k) {
      v.position[k] = static_cast<float>(p.origin[k] + 0.5 * p.u[k] + (0.2 + 0.3 * i) * p.v[k]);
      v.axis[k] = static_cast<float>(p.u[k]);
      v.secondAxis[k] = static_cast<float>(p.v[k]);
      v.normal[k] = static_cast<float>(p.normal[k]);
    }
    v.size = 0.1f * (i + 1);
    // VIP 2, for example, gets x 12, y 22, scale 2.5 and angle 0.5. The halves and quarters are
    // exact in float, so later comparisons can ask for equality.
    const float key[5] = {10.0f + i, 20.0f + i, 0, 2.5f, 0.25f * i};
    std::memcpy(v.keypoint, key, sizeof key);
    v.plane = i == 2 ? 1 : 0;
    image.vips.push_back(v);
  }
  image.descriptors.resize(384);
  // The product wraps at 256. Entry 128 is 896 mod 256 = 128 where entry 0 is 0, so the first two
  // descriptors differ in every byte.
  for (size_t i = 0; i < image.descriptors.size(); ++i) image.descriptors[i] = static_cast<uint8_t>(i * 7);
  image.groupImages = {&image, new BasicImage(nullptr, true, true)};
  image.groupImages[1]->PhotoINFO::SetSize(80, 100);
}

// Holds a saved pair and its expected bytes. The temporary folder is declared first and so
// destroyed last, after the image whose path lies in it.
class VipFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(3);
    // No extension here: the image's path adds .ppm, and the tests add .vip and .vd to reach the
    // two files saved beside it.
    base_ = folder_.path() + "photo";
    FillImage(image_, base_ + ".ppm");
    ASSERT_TRUE(image_.SaveVIPFile(true));
    good_ = ReadBytes(base_ + ".vip");
    goodVd_ = ReadBytes(base_ + ".vd");
  }
  TempFolder folder_{"mv_vip_files_"};
  std::string base_;
  Image3D image_{nullptr};
  std::vector<uint8_t> good_, goodVd_;
  LogLines log_;
};

TEST_F(VipFilesTest, RoundTripIsByteExact) {
  // 28 + 3 * 76 + 2 * (176 + 4) + 2 * 176 = 968: header, VIPs, planes with their group ids, then
  // group frames.
  ASSERT_EQ(good_.size(), 968u);
  ASSERT_EQ(goodVd_.size(), 384u);
  EXPECT_EQ(std::string(good_.begin(), good_.begin() + 4), "vIp3");
  // Reserved bytes are written as zeros: the first plane's after its colour.
  const size_t plane0 = 28 + 3 * 76;
  for (size_t k = 12; k < 16; ++k) EXPECT_EQ(good_[plane0 + k], 0) << k;

  Image3D read(nullptr);
  read.SetPath(base_ + ".ppm");
  ASSERT_TRUE(read.LoadVIPFile());
  EXPECT_EQ(read.vips.size(), 3u);
  EXPECT_EQ(read.planeGroup, image_.planeGroup);
  EXPECT_EQ(read.groupFrames.size(), 2u);
  EXPECT_EQ(read.descriptors, image_.descriptors);
  EXPECT_EQ(read.modelLoaded, 1);
  EXPECT_EQ(read.keypointsVip2, 0);
  // Saving what was loaded and comparing bytes also covers the fields not compared one by one
  // above, such as the frames and plane offsets. Both origins are 0, so loading shifts nothing.
  const std::string copy = folder_.path() + "copy";
  read.SetPath(copy + ".ppm");
  ASSERT_TRUE(read.SaveVIPFile(true));
  EXPECT_EQ(ReadBytes(copy + ".vip"), good_);
  EXPECT_EQ(ReadBytes(copy + ".vd"), goodVd_);
}

TEST_F(VipFilesTest, BadPairsAreRefusedAndTheImageIsUnchanged) {
  struct Case {
    const char* what;
    std::vector<uint8_t> vip, vd;
  };
  auto edited = [this](size_t at, int32_t v) {
    std::vector<uint8_t> b = good_;
    PutInt(b, at, v);
    return b;
  };
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  // 28 + 228 + 352 = 608: the ids follow the last plane and precede the frames.
  const size_t groupIds = 28 + 3 * 76 + 2 * 176;
  std::vector<uint8_t> longVd = goodVd_;
  longVd.push_back(0);
  // The edits sit at the edges of the checks. With 940 bytes after the header there is room for at
  // most 12 VIPs, or 5 planes, or 5 frames, so the huge counts fail singly; the cut to 967 passes
  // those bounds and fails on the sum, 940 against 939. Plane index 2 and group id 2 equal their
  // counts, the first values out of range, and -2 lies just below -1, which is allowed for a plane
  // without a group.
  const std::vector<Case> cases = {
      {"g = 0", edited(12, 0), goodVd_},
      {"header cut", cut(good_, 20), goodVd_},
      {"records cut", cut(good_, 100), goodVd_},
      {"frames cut", cut(good_, 967), goodVd_},
      {"n beyond the size", edited(4, 1 << 30), goodVd_},
      {"m beyond the size", edited(8, 0x7fffffff), goodVd_},
      {"g beyond the size", edited(12, 1000), goodVd_},
      {"negative n", edited(4, -1), goodVd_},
      {"bad magic", edited(0, 0x34704976), goodVd_},
      {".vd short", good_, cut(goodVd_, 383)},
      {".vd long", good_, longVd},
      {"plane index", edited(28 + 2 * 76 + 72, 2), goodVd_},
      {"negative plane index", edited(28 + 72, -1), goodVd_},
      {"group id -2", edited(groupIds, -2), goodVd_},
      {"group id = g", edited(groupIds + 4, 2), goodVd_},
  };
  for (const Case& c : cases) {
    WriteBytes(base_ + ".vip", c.vip);
    WriteBytes(base_ + ".vd", c.vd);
    Image3D target(nullptr);
    target.SetPath(base_ + ".ppm");
    // One plane is put in beforehand as a marker: a load that changed the image before refusing
    // would leave another count.
    target.planes = {image_.planes[0]};
    log_.Reset();
    EXPECT_FALSE(target.LoadVIPFile()) << c.what;
    EXPECT_TRUE(log_.Has("WARNING: ")) << c.what;
    EXPECT_TRUE(target.vips.empty()) << c.what;
    EXPECT_EQ(target.planes.size(), 1u) << c.what;
    EXPECT_EQ(target.modelLoaded, 0) << c.what;
  }
  // A .vd older than its .vip is what a save that stopped between the two
  // files leaves; a second apart is a coarse clock.
  namespace fs = std::filesystem;
  WriteBytes(base_ + ".vip", good_);
  WriteBytes(base_ + ".vd", goodVd_);
  const fs::file_time_type written = fs::last_write_time(base_ + ".vip");
  // The reader allows the .vd to be two seconds older than the .vip. An hour is beyond that and is
  // refused; one second is within it and loads.
  for (int age : {3600, 1}) {
    fs::last_write_time(base_ + ".vd", written - std::chrono::seconds(age));
    Image3D target(nullptr);
    target.SetPath(base_ + ".ppm");
    log_.Reset();
    EXPECT_EQ(target.LoadVIPFile(), age == 1) << age;
    EXPECT_EQ(log_.Has("WARNING: " + base_ + ".vd: older than its .vip"), age != 1) << log_.text();
  }
  // Folders in place of the files.
  for (const char* folder : {".vd", ".vip"}) {
    // The .vd comes first because its check is reached after a readable .vip header. In the other
    // order the .vip would already be gone, and the load would fail without the expected warning.
    platform::RemoveFile(base_ + folder);
    ASSERT_TRUE(platform::MakeFolder(base_ + folder));
    Image3D target(nullptr);
    target.SetPath(base_ + ".ppm");
    log_.Reset();
    EXPECT_FALSE(target.LoadVIPFile()) << folder;
    EXPECT_TRUE(log_.Has(base_ + folder + ": a folder, not a")) << log_.text();
    // The name must be free again, as a regular .vip is written there below.
    fs::remove(base_ + folder);
  }
  Image3D target(nullptr);
  target.SetPath(base_ + ".ppm");
  // The .vd is still absent after the folder loop, so its size cannot be the 384 bytes that three
  // VIPs need.
  WriteBytes(base_ + ".vip", good_);
  EXPECT_FALSE(target.LoadVIPFile()) << "descriptors missing";
  platform::RemoveFile(base_ + ".vip");
  log_.Reset();
  EXPECT_FALSE(target.LoadVIPFile());
  EXPECT_EQ(log_.text(), "") << "a missing file is no refusal";
}

TEST_F(VipFilesTest, ARecentredImageReadsEverythingMoved) {
  Image3D read(nullptr);
  read.SetPath(base_ + ".ppm");
  // The file was saved at origin 0, so the shift applied on loading is the new origin itself, (-5,
  // 0, 2).
  read.origin[0] = -5;
  read.origin[2] = 2;
  ASSERT_TRUE(read.LoadVIPFile());
  const float d[3] = {-5, 0, 2};
  for (size_t i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(read.vips[i].position[k], image_.vips[i].position[k] + d[k]);
  }
  for (size_t p = 0; p < 2; ++p) {
    // The fixture's group frames are copies of its planes, so the same expected origin serves both
    // lists.
    for (const auto* list : {&read.planes, &read.groupFrames}) {
      const Plane3D& plane = (*list)[p];
      for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(plane.origin[k], image_.planes[p].origin[k] + d[k]);
      const double n = plane.normal[0] * plane.origin[0] + plane.normal[1] * plane.origin[1] +
                       plane.normal[2] * plane.origin[2];
      EXPECT_NEAR(plane.offsetN, -n, 1e-12) << "offsets follow the origin";
    }
  }
  // Every VIP stays on its plane.
  for (const VIPRecord& v : read.vips) {
    const Plane3D& plane = read.planes[v.plane];
    const double e = plane.normal[0] * v.position[0] + plane.normal[1] * v.position[1] +
                     plane.normal[2] * v.position[2] + plane.offsetN;
    // The tolerance is wider than for the offsets because VIP positions are stored as floats and
    // planes as doubles.
    EXPECT_NEAR(e, 0, 1e-5);
  }
}

TEST_F(VipFilesTest, FlippingTwiceRestoresTheKeypoints) {
  std::vector<VIPRecord> before = image_.vips;
  // Sets the flag without touching the keypoints, so the numbers from the fixture count as being
  // in convention 1.
  image_.keypointsVip2 = 1;
  image_.FlipKeypointConvention(1);
  EXPECT_EQ(image_.keypointsVip2, 0);
  EXPECT_FLOAT_EQ(image_.vips[0].keypoint[0], 10.5f);
  // The new y is height + 0.5 - y, with the height of the VIP's own group image: 120 for group 0,
  // giving 100.5.
  EXPECT_FLOAT_EQ(image_.vips[0].keypoint[1], 120.5f - 20);
  EXPECT_FLOAT_EQ(image_.vips[2].keypoint[1], 100.5f - 22) << "group 1's image is 100 high";
  EXPECT_FLOAT_EQ(image_.vips[2].keypoint[4], -0.5f);
  image_.FlipKeypointConvention(1);  // not the convention held: nothing
  EXPECT_FLOAT_EQ(image_.vips[0].keypoint[0], 10.5f);
  // The y formula is its own inverse, 120.5 - 100.5 = 20; the angle changes sign again and the 0.5
  // added to x is taken off.
  image_.FlipKeypointConvention(0);
  for (size_t i = 0; i < before.size(); ++i) {
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(image_.vips[i].keypoint[k], before[i].keypoint[k]);
  }
  // One VIP without a group image (its plane removed, or the image not
  // made): no VIP is converted and the flag still names their convention.
  BasicImage* groupImage = image_.groupImages[1];
  for (const char* what : {"plane removed", "image missing"}) {
    // The first letter picks the case: group id -1 with the image present, or a valid id with a
    // null image. VIP 2 is the one affected, so the two before it have passed the check when the
    // conversion is given up, and they must be unchanged too.
    image_.planeGroup[1] = what[0] == 'p' ? -1 : 1;
    image_.groupImages[1] = what[0] == 'p' ? groupImage : nullptr;
    image_.keypointsVip2 = 1;
    log_.Reset();
    image_.FlipKeypointConvention(1);
    EXPECT_EQ(image_.keypointsVip2, 1) << what;
    EXPECT_TRUE(log_.Has("WARNING: ")) << what;
    for (size_t i = 0; i < before.size(); ++i) {
      for (int k = 0; k < 5; ++k) EXPECT_EQ(image_.vips[i].keypoint[k], before[i].keypoint[k]) << what << i;
    }
  }
  // The second pass left null in this slot.
  image_.groupImages[1] = groupImage;
}

TEST_F(VipFilesTest, SavesThatWouldLoseTheFileKeepIt) {
  // Without force an existing file stays.
  Image3D other(nullptr);
  other.SetPath(base_ + ".ppm");
  other.planes = image_.planes;
  other.planeGroup = image_.planeGroup;
  other.groupFrames = {image_.planes[0]};
  // Refused because the file exists, before the number of VIPs is looked at.
  EXPECT_FALSE(other.SaveVIPFile(false));
  EXPECT_EQ(ReadBytes(base_ + ".vip"), good_);
  // No VIPs over a file with VIPs, even forced.
  log_.Reset();
  EXPECT_FALSE(other.SaveVIPFile(true));
  EXPECT_TRUE(log_.Has("WARNING: "));
  EXPECT_EQ(ReadBytes(base_ + ".vip"), good_);
  EXPECT_EQ(ReadBytes(base_ + ".vd"), goodVd_);
  // ... but over a refused file it writes (no VIPs, one frame: 28 + 2 * 180 + 176).
  std::vector<uint8_t> bad = good_;
  // Offset 12 is the frame count. Zero makes the pair unreadable, so it no longer counts as a file
  // with VIPs to protect.
  PutInt(bad, 12, 0);
  WriteBytes(base_ + ".vip", bad);
  EXPECT_TRUE(other.SaveVIPFile(true));
  EXPECT_EQ(ReadBytes(base_ + ".vip").size(), 28u + 2 * 180 + 176);
  EXPECT_EQ(ReadBytes(base_ + ".vd").size(), 0u);
}

// A .vd write that fails (the file-size limit stands in for a full disk)
// leaves the old pair as it was, both files, still loadable.
TEST_F(VipFilesTest, AFailingDescriptorWriteKeepsTheOldPair) {
  Image3D bigger(nullptr);
  FillImage(bigger, base_ + ".ppm");
  // Brings the image to 30 VIPs. Appending an element of the same vector is allowed even when the
  // append reallocates.
  for (int k = 0; k < 27; ++k) bigger.vips.push_back(bigger.vips[k % 3]);
  bigger.descriptors.assign(30 * 128, 9);
  // .vip: 28 + 30 * 76 + 2 * 180 + 2 * 176 = 3020 bytes; .vd: 3840.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limit = saved;
  // 3500 lies between the two sizes, so the .vip is written aside in full and the .vd fails, the
  // case where half a pair could be left. Only the soft limit is lowered, so it can be raised
  // again.
  limit.rlim_cur = 3500;
  // The default action of this signal ends the process; ignored, the oversized write returns an
  // error that the save can report.
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  log_.Reset();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The result is kept and checked after the limit is lifted, so gtest's own output is not written
  // under it.
  const bool saved_pair = bigger.SaveVIPFile(true);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved_pair);
  EXPECT_TRUE(log_.Has("ERROR: cannot write " + base_ + ".vd")) << log_.text();
  EXPECT_EQ(ReadBytes(base_ + ".vip"), good_);
  EXPECT_EQ(ReadBytes(base_ + ".vd"), goodVd_);
  EXPECT_EQ(platform::ListFolder(folder_.path()).size(), 2u) << "no temporary left";
  Image3D target(nullptr);
  target.SetPath(base_ + ".ppm");
  ASSERT_TRUE(target.LoadVIPFile());
  EXPECT_EQ(target.vips.size(), 3u);
  // Without the limit the new pair replaces both.
  ASSERT_TRUE(bigger.SaveVIPFile(true));
  EXPECT_EQ(ReadBytes(base_ + ".vip").size(), 3020u);
  EXPECT_EQ(ReadBytes(base_ + ".vd").size(), 3840u);
  // The same target loads again: 30 VIPs, not 33, because loading replaces the lists.
  ASSERT_TRUE(target.LoadVIPFile());
  EXPECT_EQ(target.vips.size(), 30u);
}

TEST_F(VipFilesTest, AFolderThatTakesNoFileKeepsTheOldOnes) {
  if (geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop root";
  // Without write permission on the folder no new file can be made in it, though the old ones
  // could still be opened. The save must fail since it writes aside first.
  ASSERT_EQ(chmod(folder_.path().c_str(), 0555), 0);
  log_.Reset();
  EXPECT_FALSE(image_.SaveVIPFile(true));
  // Restored before the checks, so the folder can be emptied afterwards whatever they find.
  chmod(folder_.path().c_str(), 0755);
  EXPECT_TRUE(log_.Has("ERROR: "));
  EXPECT_EQ(ReadBytes(base_ + ".vip"), good_);
}

TEST_F(VipFilesTest, VIPsBecomeThePhotosFeatures) {
  // No photo is written at this path. The export replaces the features whether or not the image
  // data loads.
  image_.texturePath = base_ + ".ppm";
  // Focal length 100 and centre (80, 60), the middle of the 160 x 120 photo. With the identity
  // pose below, world and camera coordinates coincide, so x projects to 100 X / Z + 80.
  const double K[9] = {100, 0, 80, 0, 100, 60, 0, 0, 1};
  const double Rt[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  image_.camera.SetFromKRt(K, Rt);
  BasicImage target(nullptr, true, true);
  image_.ExportVIPsAsSift(&target);
  ASSERT_EQ(target.count, 3);
  const VIPRecord& v = image_.vips[1];
  const float* row = (*target.locations)[1];
  EXPECT_NEAR(row[0], 100 * v.position[0] / v.position[2] + 80, 1e-3);
  EXPECT_NEAR(row[1], 100 * v.position[1] / v.position[2] + 60, 1e-3);
  EXPECT_GT(row[3], 0);
  EXPECT_EQ(std::memcmp((*target.descriptors)[2], &image_.descriptors[256], 128), 0);
  // Scale and orientation: the projection of the patch's axis, from its
  // centre to position + size axis, turned here within each plane.
  for (int i = 0; i < 3; ++i) {
    VIPRecord& w = image_.vips[i];
    const Plane3D& p = image_.planes[w.plane];
    // Angles 0.3, 1.4 and 2.5, so the three axes point differently and a fixed or swapped
    // direction would show.
    const double phi = 0.3 + 1.1 * i;
    for (int k = 0; k < 3; ++k) w.axis[k] = static_cast<float>(std::cos(phi) * p.u[k] + std::sin(phi) * p.v[k]);
  }
  // Exporting to the same target again must leave three features, not six.
  image_.ExportVIPsAsSift(&target);
  ASSERT_EQ(target.count, 3);
  for (int i = 0; i < 3; ++i) {
    const VIPRecord& w = image_.vips[i];
    double a[2], b[2];
    for (int k = 0; k < 2; ++k) {
      // The tip is divided by its own depth, not the centre's; the two differ when the axis leans
      // towards or away from the camera.
      const double tip = w.position[k] + w.size * w.axis[k], tipZ = w.position[2] + w.size * w.axis[2];
      a[k] = 100 * w.position[k] / w.position[2] + (k == 0 ? 80 : 60);
      b[k] = 100 * tip / tipZ + (k == 0 ? 80 : 60);
    }
    const float* key = (*target.locations)[i];
    EXPECT_EQ(key[2], 0) << i;
    EXPECT_NEAR(key[3], std::hypot(b[0] - a[0], b[1] - a[1]), 1e-3) << i;
    EXPECT_NEAR(key[4], std::atan2(b[1] - a[1], b[0] - a[0]), 1e-4) << i;
  }
}

}  // namespace
}  // namespace marovane
