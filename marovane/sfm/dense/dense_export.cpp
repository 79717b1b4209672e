// The folder of one model for the dense tools: undistorted images, one
// projection matrix per image, cameras_v2.txt, bundle.rd.out and, for
// CMP-MVS, mvs.ini.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/pairs/image_task_pool.h"
#include "marovane/sfm/config/sfm_params.h"
#include "marovane/sfm/dense/dense_folder.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

// Digits passed to AppendNumber for all numbers here but the measurements in bundle.rd.out, which
// get 6; a quarter turn comes out as 1.57079632679.
constexpr int kDigits = 12;

// Writes text with CR LF line ends; logs and returns false when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text) {
  std::string out;
  // The extra sixteenth is only a guess at the carriage returns to come; a text with shorter lines
  // makes the string grow once more and is still complete.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  // Binary mode, because the CR is already in the text and a text-mode stream could translate the
  // line ends a second time.
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file && std::fwrite(out.data(), 1, out.size(), file) == out.size();
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here after
  // fwrite reported success.
  if (file && std::fclose(file) != 0) ok = false;
  if (!ok) LogPrintf("ERROR: unable to write %s\r\n", path.c_str());
  return ok;
}

// Appends n values with `between` after all but the last and `after` behind the last. With n = 1
// `between` is not used, and with n = 0 nothing is appended, not even the line end.
void Numbers(std::string& out, const double* v, int n, const char* between, const char* after) {
  for (int i = 0; i < n; ++i) {
    AppendNumber(out, v[i], kDigits);
    out += i + 1 < n ? between : after;
  }
}

// Factor that brings the longer side down to maxSize. It never enlarges, and a limit of 0 or less
// means no limit: 640 x 480 with 160 gives 0.25, with 1000 it gives 1.
double ImageScale(const BasicImage& image, int maxSize) {
  const int m = std::max(image.PhotoINFO::width, image.PhotoINFO::height);
  return maxSize > 0 && m > maxSize ? static_cast<double>(maxSize) / m : 1.0;
}

std::string Numbered(const char* format, int n) {
  char text[32];
  // snprintf cuts the text at 31 characters instead of overrunning the buffer; the longest format
  // used, "%08d_P"-like names included, stays far below that.
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// The projection matrix of the undistorted, shrunk image, origin at its
// top-left corner.
void PixelProjection(const ModelCamera& camera, double w, double h, double s, double* out) {
  // P yields coordinates measured from the image centre. Adding w/2 times the third row moves x by
  // w/2 once the division by depth is done, and s then scales the first two rows only. With focal
  // 500, no rotation, translation 0 0 5 and w = 640 the first row becomes 500 0 320 1600; with s =
  // 0.25 it is 125 0 80 400.
  const double* P = camera.P;
  for (int c = 0; c < 4; ++c) {
    out[c] = s * (P[c] + w / 2 * P[8 + c]);
    out[4 + c] = s * (P[4 + c] + h / 2 * P[8 + c]);
    out[8 + c] = P[8 + c];
  }
}

// The Bundler file of the undistorted images: zero distortion, the y and z
// camera axes flipped, measurements centred with y up. Not
// SfmModel::SaveBundler: this file takes every measurement from the images'
// loaded feature locations (6 digits), that one takes a compressed model's
// from its tracks (12 digits). The dense tools read only counts, points,
// colours and camera indices, but where an image's features are not loaded
// the two files list different measurements, so one cannot stand in for the
// other without changing what a dense run reads.
std::string BundleText(const SfmModel& model) {
  // Maps an image number to its place in cameraList, since the view lists refer to cameras by
  // their order in this file. Images outside the list stay at -1 and are left out of the views.
  std::vector<int> position(model.cameras.size(), -1);
  for (size_t k = 0; k < model.cameraList.size(); ++k) position[model.cameraList[k]] = static_cast<int>(k);
  std::string out = "# Bundle file v0.3\n";
  AppendInteger(out, static_cast<long long>(model.cameraList.size()));
  out += ' ';
  // The reader takes this as the number of point records that follow, so the loop below has to
  // leave out points by the same limit of 2 projections.
  AppendInteger(out, model.CountPoints(2));
  out += '\n';
  for (int image : model.cameraList) {
    const ModelCamera& c = model.cameras[image];
    AppendNumber(out, c.focal, kDigits);
    out += " 0 0\n";
    for (int r = 0; r < 3; ++r) {
      // Row 0 keeps its sign, rows 1 and 2 are negated. An identity rotation is written as 1 0 0,
      // then -0 -1 -0, then -0 -0 -1; the negative zeros are part of the expected text.
      const double row[3] = {c.R[3 * r] * (r ? -1 : 1), c.R[3 * r + 1] * (r ? -1 : 1), c.R[3 * r + 2] * (r ? -1 : 1)};
      Numbers(out, row, 3, " ", "\n");
    }
    // The first two rows of P carry the focal length, so dividing by it leaves the plain
    // translation; the third row has no such factor. A focal length of 0 is replaced by 1 to avoid
    // a division by zero.
    const double f = c.focal != 0 ? c.focal : 1;
    const double t[3] = {c.P[3] / f, -c.P[7] / f, -c.P[11]};
    Numbers(out, t, 3, " ", "\n");
  }
  // Points are numbered from 1, which is also why pointSlots <= 1 means that a model has none.
  for (int p = 1; p < model.pointSlots; ++p) {
    const ModelPoint& point = model.points[p];
    if (point.projections < 2) continue;
    std::string views;
    int count = 0;
    // Appends one view and counts it only when it is really written, so that count always fits the
    // list. Views of unregistered images, of images without loaded locations and of features out
    // of range are passed over, which can leave a point with fewer views than point.projections,
    // even 0.
    auto add = [&](int image, int f) {
      if (image < 0 || image >= static_cast<int>(position.size()) || position[image] < 0) return;
      const BasicImage* img = model.Image(image);
      if (!img || !img->locations || f < 0 || f >= img->locations->height) return;
      const float* row = img->locations->rows[f];
      views += ' ';
      AppendInteger(views, position[image]);
      views += ' ';
      AppendInteger(views, f);
      views += ' ';
      AppendNumber(views, row[0] - img->PhotoINFO::width / 2.0f, 6);
      views += ' ';
      // The sign turns the downward image y into an upward one. In a 640 x 480 image a feature at
      // 400, 100 is listed as 80 and 140.
      AppendNumber(views, -(row[1] - img->PhotoINFO::height / 2.0f), 6);
      ++count;
    };
    if (model.compressed) {
      const CompressedTrack& track = model.tracks[p];
      for (int k = 0; k < track.count; ++k) add(track.entries[k].image, track.entries[k].feature);
    } else {
      // Without tracks each registered image is asked for its feature of this point. The table can
      // be shorter than the image number or have no row for an image, and a negative entry means
      // that the image does not see the point.
      for (int image : model.cameraList) {
        if (image < static_cast<int>(model.pointFeature.size()) && model.pointFeature[image] &&
            model.pointFeature[image][p] >= 0)
          add(image, model.pointFeature[image][p]);
      }
    }
    const double X[3] = {point.x, point.y, point.z};
    Numbers(out, X, 3, " ", "\n");
    AppendInteger(out, point.r);
    out += ' ';
    AppendInteger(out, point.g);
    out += ' ';
    AppendInteger(out, point.b);
    out += '\n';
    // The count stands before the views on the line but is known only after they are gathered,
    // hence the separate string.
    AppendInteger(out, count);
    out += views;
    out += '\n';
  }
  return out;
}

// Goes into cameras_v2.txt exactly as spelled here. The export test compares the whole file, so a
// change to this text needs the same change there.
const char* const kCameraHeader =
    "# camea parameter file. \n\n"
    "# The format of each camera is as follows:\n"
    "# Filename (of the undistorted image in visualize folder)\n"
    "# Original filename\n"
    "# Focal Length (of the undistorted image)\n"
    "# 2-vec Principal Point (image center)\n"
    "# 3-vec Translation T (as in P = K[R T])\n"
    "# 3-vec Camera Position C (as in P = K[R -RC])\n"
    "# 3-vec Axis Angle format of R\n"
    "# 4-vec Quaternion format of R\n"
    "# 3x3 Matrix format of R\n"
    "# [Normalized radial distortion] = [radial distortion] * [focal length]^2\n"
    "# 3-vec Lat/Lng/Alt from EXIF\n\n"
    "# Please note that images may be shrunk if you use param_pmvs_reduce.\n"
    "# In that case, the focal length and principal point are scaled too.\n\n"
    "# the nubmer of cameras in this reconstruction\n";

// Follows directly after the width and height lines of mvs.ini, so the first scale=1 and the do...
// switches still belong to [global]. The order of the lines matters for that reason.
const char* const kMvsIniTail =
    "scale=1\nworkDirName=\"_tmp\"\ndoPrepareData=TRUE\ndoPrematchSifts=TRUE\ndoPlaneSweepingSGM=TRUE\n"
    "doFuse=TRUE\nnTimesSimplify=10\n\n[uvatlas]\ntexSide=4096\nscale=1\n\n[prematching]\nminAngle=3.0\n\n"
    "[grow]\nminNumOfConsistentCams=6\n\n[filter]\nminNumOfConsistentCams=2\n\n[hallucinationsFiltering]\n"
    "useSkyPrior=FALSE\ndoLeaveLargestFullSegmentOnly=FALSE\ndoRemoveHugeTriangles=TRUE\n\n[largeScale]\n"
    "doGenerateAndReconstructSpaceMaxPts=TRUE\ndoGenerateSpace=TRUE\nplanMaxPts=3000000\n\n"
    "[generateVideoFrames]\nnintermed=20\n\n[DEM]\ndemW=8000\ndemH=8000\n\n#EOF\n\n\n";

}  // namespace

// For CMP-MVS the images and the matrices share the data folder. An output path "out" with model 3
// and mode 2 gives out.cmp/03, out.cmp/03/data and out.cmp/03/_tmp; numbers above 99 simply take
// more digits.
DenseFolder DenseFolderOf(const std::string& outputPath, int modelNumber, int mode) {
  DenseFolder d;
  const bool cmp = mode == 2;
  d.top = outputPath + (cmp ? ".cmp" : ".cmvs");
  d.model = d.top + "/" + Numbered("%02d", modelNumber);
  d.images = d.model + (cmp ? "/data" : "/visualize");
  d.projections = d.model + (cmp ? "/data" : "/txt");
  d.work = d.model + (cmp ? "/_tmp" : "/models");
  d.cmp = cmp;
  return d;
}

// Camera 0 is 00000000.jpg for CMVS and 00001.jpg for CMP-MVS, which counts from 1.
std::string DenseFolder::ImageName(int k) const {
  return cmp ? Numbered("%05d.jpg", k + 1) : Numbered("%08d.jpg", k);
}

std::string DenseFolder::ProjectionName(int k) const {
  return cmp ? Numbered("%05d_P.txt", k + 1) : Numbered("%08d.txt", k);
}

// Queues the undistortion of the images, writes the text files while those jobs run, waits for the
// pool and then checks the images on disk. Returns 1 only if every file was written. A single
// failure does not stop the rest, so a result of 0 can leave a partly filled folder.
int SfmModel::ExportForDense(const std::string& outputPath, int modelNumber, int mode) {
  // Comes before any folder is made, so a model without points leaves no trace on disk.
  if (pointSlots <= 1 || !params) return 0;
  const DenseFolder folder = DenseFolderOf(outputPath, modelNumber, mode);
  if (!CreateFolder(folder.top)) return 0;
  // An earlier export of this model goes first, links removed and never
  // followed; nothing outside top/NN is touched.
  if (!platform::RemoveFolderTree(folder.model))
    LogPrintf("WARNING: unable to empty folder: %s\r\n", folder.model.c_str());
  // The model folder has to come first as the parent of the others. For CMP-MVS images and
  // projections are the same path, so CreateFolder must also succeed on a folder that is already
  // there.
  for (const std::string* path : {&folder.model, &folder.images, &folder.projections, &folder.work}) {
    if (!CreateFolder(*path)) return 0;
  }

  const int count = static_cast<int>(cameraList.size());
  LogPrintf("Undistorting %d images in model #%d\r\n", count, modelNumber);
  LogPrintf("param_undistortion_thread_num = %d\r\n", params->undistortionThreads);
  const int processors = GetProcessorCount();
  // A setting outside 1 to the processor count falls back to all processors: with 8 of them, 4
  // gives 4 threads, while 0 and 16 both give 8.
  int threads = processors;
  if (params->undistortionThreads > 0 && params->undistortionThreads <= processors)
    threads = params->undistortionThreads;
  const int maxSize = params->pmvsImageReduce;
  bool written = true;
  {
    // The enclosing block sets the pool's lifetime. Its end waits for the queued jobs, and the
    // size check after the block depends on that.
    ImageTaskPool pool(threads);
    for (int k = 0; k < count; ++k) {
      BasicImage* image = Image(cameraList[k]);
      if (!image) continue;
      const ModelCamera& c = cameras[cameraList[k]];
      const bool forward = params->projectionDistortion != 0;
      // In the forward case the coefficient is divided by the squared focal length before it is
      // handed over, so 0.025 at focal 500 becomes 1e-7; a focal length of 0 gives no distortion.
      // Otherwise it is passed as stored.
      const double k1 = forward ? (c.focal != 0 ? c.radial[0] / (c.focal * c.focal) : 0.0) : c.radial[0];
      // The job gets the same size limit that ImageScale uses below, so picture, focal length and
      // matrix describe the same shrunk image.
      pool.AddUndistortJob(image, k1, forward ? 1 : 0, folder.images + "/" + folder.ImageName(k), maxSize);
    }

    std::string cameraText = kCameraHeader;
    AppendInteger(cameraText, count);
    cameraText += "\n\n";
    for (int k = 0; k < count; ++k) {
      const BasicImage* image = Image(cameraList[k]);
      if (!image) {
        // The count in the header already includes this camera, so the file lacks one block and
        // the export reports failure.
        written = false;
        continue;
      }
      const ModelCamera& c = cameras[cameraList[k]];
      const double w = image->PhotoINFO::width, h = image->PhotoINFO::height;
      const double s = ImageScale(*image, maxSize);
      const double f = c.focal != 0 ? c.focal : 1;
      cameraText += folder.ImageName(k) + "\n" + image->GetFullPath() + "\n";
      // Only the focal length and the image centre scale with s, the translation does not. Focal
      // 500 in a 640 x 480 image with s = 0.25 gives 125 and 80 60. The next three lines print
      // slices of this array: one value, two, three.
      const double values[] = {c.focal * s, s * w / 2, s * h / 2, c.P[3] / f, c.P[7] / f, c.P[11]};
      Numbers(cameraText, values, 1, "", "\n");
      Numbers(cameraText, values + 1, 2, " ", "\n");
      Numbers(cameraText, values + 3, 3, " ", "\n");
      Numbers(cameraText, c.C, 3, " ", "\n");
      double axis[3], quaternion[4];
      RotationToAxisAngle(c.R, axis);
      RotationToQuaternion(c.R, quaternion);
      Numbers(cameraText, axis, 3, " ", "\n");
      Numbers(cameraText, quaternion, 4, " ", "\n");
      for (int r = 0; r < 3; ++r) Numbers(cameraText, c.R + 3 * r, 3, " ", "\n");
      // Uses the unscaled focal length, as the normalized value does not depend on the image size:
      // 1e-7 at focal 500 gives 0.025 with or without shrinking.
      const double distortion = c.focal * c.focal * c.radial[0];
      Numbers(cameraText, &distortion, 1, "", "\n");
      // A zero in either coordinate counts as no position, and then the altitude is dropped too.
      if (image->latitude == 0 || image->longitude == 0) {
        cameraText += "0 0 0\n";
      } else {
        const double gps[3] = {image->latitude, image->longitude, image->altitude};
        Numbers(cameraText, gps, 3, " ", "\n");
      }
      cameraText += "\n";

      double Pp[12];
      PixelProjection(c, w, h, s, Pp);
      // PMVS expects this word as the first line of a camera file; the CMP-MVS file holds the bare
      // matrix.
      std::string projection = folder.cmp ? "" : "CONTOUR\n";
      for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 4; ++col) {
          AppendNumber(projection, Pp[4 * r + col], kDigits);
          projection += ' ';
        }
        projection += '\n';
      }
      // The &= evaluates its right side even when written is already false, so later files are
      // still attempted after a failure.
      written &= WriteTextFile(folder.projections + "/" + folder.ProjectionName(k), projection);
    }
    written &= WriteTextFile(folder.model + "/cameras_v2.txt", cameraText);

    if (folder.cmp && count > 0) {
      // The file has room for one size only, and the first camera supplies it; without its image
      // the size is 0 x 0.
      const BasicImage* first = Image(cameraList[0]);
      int W = first ? first->PhotoINFO::width : 0, H = first ? first->PhotoINFO::height : 0;
      const int m = std::max(W, H);
      if (maxSize > 0 && maxSize < m) {
        // Fractions are cut off, not rounded: 641 x 480 with a limit of 160 gives 160 x 119.
        W = static_cast<int>(static_cast<double>(W) * maxSize / m);
        H = static_cast<int>(static_cast<double>(H) * maxSize / m);
      }
      std::string ini = "[global]\ndirName=\"" + folder.model + "/data/\"\nprefix=\"\"\nimgExt=\"jpg\"\nncams=";
      AppendInteger(ini, count);
      ini += "\nwidth=";
      AppendInteger(ini, W);
      ini += "\nheight=";
      AppendInteger(ini, H);
      ini += "\n";
      ini += kMvsIniTail;
      if (WriteTextFile(folder.model + "/mvs.ini", ini)) {
        LogPrintf("Configuration [mvs.ini] generated for CMP-MVS.\r\nNOTE: size of the firts image is saved in mvs.ini\r\n");
      } else {
        written = false;
      }
    }
    written &= WriteTextFile(folder.model + "/bundle.rd.out", BundleText(*this));
  }  // the pool has written every image here
  for (int k = 0; k < count; ++k) {
    const std::string path = folder.images + "/" + folder.ImageName(k);
    // This is where a failed undistortion job comes to light, since nothing is read back from the
    // pool. A missing file has size -1, so the test covers missing and empty images alike.
    if (platform::FileSize(path) <= 0) {
      LogPrintf("ERROR: undistorted image missing: %s\r\n", path.c_str());
      written = false;
    }
  }
  return written ? 1 : 0;
}

}  // namespace marovane
