/*
 * Runs the dense export of a small two-camera test model into a temporary folder and compares what
 * lands on disk. The first two tests pin the exact text of the CMVS and CMP-MVS layouts, the other
 * two cover exporting again into a used folder and the cases that must return 0. Each case builds
 * its own DenseTestModel, so no files are shared between them. Expected texts are written with
 * plain line feeds and passed through a helper that adds the carriage returns the exporter writes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/sfm/dense/dense_folder.h"
#include "marovane/sfm/dense/dense_test_support.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(DenseExport, CmvsFolderWithGoldenCameraAndProjectionFiles) {
  DenseTestModel t;
  ASSERT_EQ(t.model->ExportForDense(t.Output(), 0, 1), 1);
  const std::string F = t.Output() + ".cmvs/00/";
  const std::string cameras = ReadFileBytes(F + "cameras_v2.txt");
  const std::string header =
      "# camea parameter file. \n\n# The format of each camera is as follows:\n"
      "# Filename (of the undistorted image in visualize folder)\n# Original filename\n"
      "# Focal Length (of the undistorted image)\n# 2-vec Principal Point (image center)\n"
      "# 3-vec Translation T (as in P = K[R T])\n# 3-vec Camera Position C (as in P = K[R -RC])\n"
      "# 3-vec Axis Angle format of R\n# 4-vec Quaternion format of R\n# 3x3 Matrix format of R\n"
      "# [Normalized radial distortion] = [radial distortion] * [focal length]^2\n"
      "# 3-vec Lat/Lng/Alt from EXIF\n\n# Please note that images may be shrunk if you use param_pmvs_reduce.\n"
      "# In that case, the focal length and principal point are scaled too.\n\n"
      "# the nubmer of cameras in this reconstruction\n2\n\n";
  // Camera 0 has no rotation and sits at -0 -0 -5, the negated translation. Camera 1 is turned by
  // 90 degrees about z, and its centre 1 2 3 is minus the transposed rotation times the
  // translation 2 -1 -3. Only camera 1 has a GPS position.
  const std::string expected = header + "00000000.jpg\n" + (t.folder / "a.jpg") +
                               "\n500\n320 240\n0 0 5\n-0 -0 -5\n0 0 0\n1 0 0 0\n1 0 0\n0 1 0\n0 0 1\n0.025\n"
                               "0 0 0\n\n"
                               "00000001.jpg\n" +
                               (t.folder / "b.jpg") +
                               "\n500\n320 240\n2 -1 -3\n1 2 3\n0 0 1.57079632679\n"
                               "0.707106781187 0 0 0.707106781187\n0 -1 0\n1 0 0\n0 0 1\n0\n47.5 8.25 400\n\n";
  EXPECT_EQ(cameras, Crlf(expected));
  EXPECT_EQ(ReadFileBytes(F + "txt/00000000.txt"), Crlf("CONTOUR\n500 0 320 1600 \n0 500 240 1200 \n0 0 1 5 \n"));
  // The last column is focal times translation plus half the image size times depth: 500 * 2 + 320
  // * -3 = 40 and 500 * -1 + 240 * -3 = -1220.
  EXPECT_EQ(ReadFileBytes(F + "txt/00000001.txt"),
            Crlf("CONTOUR\n0 -500 320 40 \n500 0 240 -1220 \n0 0 1 -3 \n"));
  for (const char* name : {"visualize/00000000.jpg", "visualize/00000001.jpg"})
    EXPECT_GT(platform::FileSize(F + name), 0) << name;
  EXPECT_TRUE(platform::IsFolder(F + "models"));
  // Undistorted cameras in the Bundler convention: y and z flipped.
  const std::string bundle = ReadFileBytes(F + "bundle.rd.out");
  // These 80 bytes, line ends included, reach just past the focal line of the second camera. The
  // header announces 2 cameras and 12 points.
  EXPECT_EQ(bundle.substr(0, 80), Crlf("# Bundle file v0.3\n2 12\n500 0 0\n1 0 0\n-0 -1 -0\n-0 -0 -1\n0 -0 -5\n500 0 0\n"));
  // Reads as two views, the first of them in camera 0 with feature 0.
  EXPECT_NE(bundle.find(Crlf("\n2 0 0 ")), std::string::npos);  // a point seen by both cameras
}

TEST(DenseExport, CmpMvsLayoutNumbersFromOneAndShrinksTheImages) {
  DenseTestModel t;
  t.scene.params.pmvsImageReduce = 160;  // s = 0.25 for 640 x 480
  ASSERT_EQ(t.model->ExportForDense(t.Output(), 0, 2), 1);
  const std::string F = t.Output() + ".cmp/00/";
  // The CMVS matrix of the same camera with its first two rows multiplied by 0.25, the third row
  // unchanged and no CONTOUR line.
  EXPECT_EQ(ReadFileBytes(F + "data/00001_P.txt"), Crlf("125 0 80 400 \n0 125 60 300 \n0 0 1 5 \n"));
  EXPECT_GT(platform::FileSize(F + "data/00002_P.txt"), 0);
  // A size of -1 means the file does not exist, so numbering really starts at 1.
  EXPECT_EQ(platform::FileSize(F + "data/00000_P.txt"), -1);
  BitmapRGBI shrunk;
  ASSERT_EQ(shrunk.LoadJpeg((F + "data/00001.jpg").c_str(), 24, nullptr), 1);
  EXPECT_EQ(shrunk.width, 160);
  EXPECT_EQ(shrunk.height, 120);
  const std::string cameras = ReadFileBytes(F + "cameras_v2.txt");
  EXPECT_NE(cameras.find(Crlf("00001.jpg\n" + (t.folder / "a.jpg") + "\n125\n80 60\n")), std::string::npos);
  EXPECT_NE(cameras.find(Crlf("\n0.025\n")), std::string::npos);  // distortion not scaled
  const std::string ini = ReadFileBytes(F + "mvs.ini");
  // The first scale=1 opens the constant tail, so this compares just the part that is built from
  // the model.
  EXPECT_EQ(ini.substr(0, ini.find("scale=1")),
            Crlf("[global]\ndirName=\"" + t.Output() + ".cmp/00/data/\"\nprefix=\"\"\nimgExt=\"jpg\"\nncams=2\n"
                 "width=160\nheight=120\n"));
  // Five line ends of two bytes and the four characters of #EOF make 14.
  EXPECT_EQ(ini.substr(ini.size() - 14), Crlf("\n\n#EOF\n\n\n"));
  EXPECT_TRUE(platform::IsFolder(F + "_tmp"));
  EXPECT_GT(platform::FileSize(F + "bundle.rd.out"), 0);
}

// Model 3 is exported twice, with a leftover file and a link planted in its folder in between. The
// second run must clear both, yet leave the neighbouring folder 04 and the target of the link
// alone.
TEST(DenseExport, ExportingAgainEmptiesOnlyThatModelsFolder) {
  DenseTestModel t;
  const std::string top = t.Output() + ".cmvs/";
  ASSERT_EQ(t.model->ExportForDense(t.Output(), 3, 1), 1);
  WriteFileBytes(top + "03/models/old.ply", "stale");
  ASSERT_TRUE(platform::MakeFolder(top + "04"));
  WriteFileBytes(top + "04/keep.txt", "other model");
  const std::string outside = t.folder / "outside";
  ASSERT_TRUE(platform::MakeFolder(outside));
  WriteFileBytes(outside + "/precious.jpg", "x");
  // Removal has to delete the link itself; following it would take precious.jpg along.
  ASSERT_EQ(symlink(outside.c_str(), (top + "03/visualize/link").c_str()), 0);
  ASSERT_EQ(t.model->ExportForDense(t.Output(), 3, 1), 1);
  EXPECT_EQ(platform::FileSize(top + "03/models/old.ply"), -1);
  EXPECT_EQ(platform::FileSize(top + "03/visualize/link"), -1);
  EXPECT_GT(platform::FileSize(top + "03/visualize/00000001.jpg"), 0);
  // 11 is the length of "other model", so the content was not truncated either.
  EXPECT_EQ(platform::FileSize(top + "04/keep.txt"), 11);
  EXPECT_EQ(platform::FileSize(outside + "/precious.jpg"), 1);
}

TEST(DenseExport, FailuresReturnZero) {
  {
    DenseTestModel t;  // no point record
    // A new model has no points, so the export returns before it creates the top folder, as the
    // next check confirms.
    auto empty = t.scene.NewModel();
    EXPECT_EQ(empty->ExportForDense(t.Output(), 0, 1), 0);
    EXPECT_EQ(platform::FileSize(t.Output() + ".cmvs"), -1);
  }
  {
    DenseTestModel t;  // the output's folder is a file
    // A folder cannot be created below a regular file, so the very first CreateFolder fails.
    WriteFileBytes(t.folder / "file", "x");
    EXPECT_EQ(t.model->ExportForDense(t.folder / "file/out.nvm", 0, 1), 0);
  }
  {
    DenseTestModel t;  // a photograph that is gone cannot be undistorted
    ASSERT_TRUE(platform::RemoveFile(t.folder / "b.jpg"));
    EXPECT_EQ(t.model->ExportForDense(t.Output(), 0, 1), 0);
    // The other camera's image is still written: one failed job makes the result 0 but does not
    // stop the rest.
    EXPECT_GT(platform::FileSize(t.Output() + ".cmvs/00/visualize/00000000.jpg"), 0);
  }
}

}  // namespace
}  // namespace marovane
