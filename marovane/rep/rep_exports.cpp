// Files written from a repetition analysis on request of the "rep" words:
// the dense points as PLY and as commented text, the orthographic
// reconstruction, and the Middlebury disparity image named by the settings.
// Numbers are written in the C locale whatever the process's.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/replacing_file.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// A new stream takes the global locale, so the constructor puts the classic one in before a number
// is written; under a comma locale 1.1 would come out as "1,1".
struct Text {
  std::ostringstream out;
  Text() { out.imbue(std::locale::classic()); }
};

// Row-major 3 x 3. A space follows each number, the last of a row too, so a row reads "1.1 0.05 3
// " before its newline and the test matches it with that space.
void WriteMatrix(std::ostringstream& out, const double* m) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out << m[3 * r + c] << ' ';
    out << '\n';
  }
}

// Appends 72 raw bytes in the machine's byte order, with no separator before or after.
void WriteDoubles(std::string& out, const double* m) {
  out.append(reinterpret_cast<const char*>(m), 9 * sizeof(double));
}

// Written aside and renamed over the old file, as every export is.
bool WriteJpegFile(const std::string& path, const BitmapRGBI& image) {
  // The order of the chain matters: Commit is reached only when the file opened and the encoder
  // succeeded, so a half-encoded picture never takes the old one's place.
  ReplacingFile file(path);
  return file.Open() && image.WriteJpeg(file.stream(), 100) && file.Commit();
}

// Logs its own failure, so callers use the result only to decide on their "done" line.
bool WriteFile(const std::string& path, const std::string& bytes) {
  ReplacingFile file(path);
  if (file.Open() && file.Write(bytes) && file.Commit()) return true;
  LogPrintf("ERROR: cannot write %s\r\n", path.c_str());
  return false;
}

// RGB of a pixel of the rectified image; black outside it.
void RectifiedColour(const BitmapRGBI& image, long long x, long long y, int rgb[3]) {
  // Black is set first, so every early return below leaves a defined colour.
  rgb[0] = rgb[1] = rgb[2] = 0;
  if (!image.pixels || x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  if (image.bits != 8 && image.bits != 24) return;
  const size_t bytes = image.bits / 8;
  const uint8_t* p = image.pixels + (static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * bytes;
  // A grey image gives its single byte to all three channels.
  for (int k = 0; k < 3; ++k) rgb[k] = bytes == 1 ? p[0] : p[k];
}

// Cells run row by row. In a region 16 columns wide at (10, 20), cell 17 is column 1 of row 1 and
// takes pixel (11, 21). The column count must be positive; callers get that from SharedCells,
// which returns 0 cells otherwise.
void CellColour(const BitmapRGBI& image, const DenseRegion& r, long long i, int rgb[3]) {
  RectifiedColour(image, r.origin_column + i % r.columns, r.origin_row + i / r.columns, rgb);
}

// The number of cells the first region and the dense points both have.
long long SharedCells(const std::vector<DenseRegion>& regions, const std::vector<double>& points) {
  // The smaller of the two counts bounds the index for both the grid and the points, three doubles
  // to a point. The product is formed in long long because columns times rows may exceed an int.
  if (regions.empty()) return 0;
  const DenseRegion& r = regions.front();
  if (r.columns <= 0 || r.rows <= 0) return 0;
  const long long cells = static_cast<long long>(r.columns) * r.rows;
  const long long n = static_cast<long long>(points.size() / 3);
  return std::min(cells, n);
}

}  // namespace

// Appends K, R and H to `out` and, as a side effect, saves the rectified picture that H refers to.
// Header and JPEG are made together because H maps from pixels of that saved picture, which may be
// a crop. Callers take the GL lock first and have checked that there is something to export.
void RepetitionAnalyzer::WriteCameraHeader(std::string& out, bool text) {
  Text t;
  if (text) {
    t.out << "#Camera K:\n";
    WriteMatrix(t.out, vp_camera_k);
    t.out << "\n#Camera R:\n";
    WriteMatrix(t.out, vp_camera_r);
  } else {
    WriteDoubles(out, vp_camera_k);
    WriteDoubles(out, vp_camera_r);
  }
  t.out << "\n#Homography H for rectification\n#x1 in rectified image, x2 in original image, then x2 = H * x1 \n";
  const BitmapRGBI& image = *rectified_image;
  const DenseRegion* r = dense_regions.empty() ? nullptr : &dense_regions.front();
  // Without a region, or with one that covers the image exactly, the picture is saved as it stands
  // and H is rectify_h unchanged.
  const bool whole = !r || (r->origin_column == 0 && r->origin_row == 0 && r->columns == image.width &&
                            r->rows == image.height);
  double H[9];
  std::memcpy(H, rectify_h, sizeof H);
  if (!whole) {
    const double T[9] = {1, 0, static_cast<double>(r->origin_column), 0, 1, static_cast<double>(r->origin_row),
                         0, 0, 1};
    // Pixel (x, y) of the crop is (x + origin_column, y + origin_row) of the full image, so the
    // translation goes on the right of H. Only the third column changes: for origin (10, 20) a row
    // 1.1 0.05 3 becomes 1.1 0.05 15, as 11 + 1 + 3 = 15.
    MatrixMultiply3x3(rectify_h, T, H);
  }
  if (text) {
    WriteMatrix(t.out, H);
    out += t.out.str();
  } else {
    // The text gathered so far must go out before the raw doubles, or its heading would follow the
    // matrix it announces.
    out += t.out.str();
    WriteDoubles(out, H);
  }
  const std::string jpeg = original_image->path + ".rectified.modified.jpg";
  bool saved = false;
  if (whole) {
    saved = WriteJpegFile(jpeg, image);
  } else if (r->columns > 0 && r->rows > 0) {
    // The crop is always 24 bits, whatever the source depth. Cells of the region that lie outside
    // the image come out black.
    BitmapRGBI part;
    if (part.Allocate(r->columns, r->rows, 24)) {
      for (int y = 0; y < r->rows; ++y) {
        for (int x = 0; x < r->columns; ++x) {
          int rgb[3];
          RectifiedColour(image, r->origin_column + x, r->origin_row + y, rgb);
          uint8_t* p = part.pixels + (static_cast<size_t>(y) * r->columns + x) * 3;
          for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(rgb[k]);
        }
      }
      saved = WriteJpegFile(jpeg, part);
    }
  }
  // A picture that can't be saved is logged but doesn't stop the export; the caller still writes
  // its own file.
  if (!saved) LogPrintf("ERROR: cannot save %s\r\n", jpeg.c_str());
}

// A null or empty path puts the file beside the photo. The lock is held to the end, since points,
// regions and image are read throughout.
void RepetitionAnalyzer::SaveDensePly(const char* path) {
  ScopedGLMutex lock(gl_window);
  if (dense_points.empty()) return;
  const std::string target = path && path[0] ? std::string(path) : original_image->path + ".ply";
  LogPrintf("Saving %s\r\n", target.c_str());
  const long long n = static_cast<long long>(dense_points.size() / 3);
  Text t;
  // The precision stays set on the stream, so it covers the matrices and the points alike.
  t.out << "ply\nformat ascii 1.0\n" << std::setprecision(12);
  t.out << "comment camera parameters are are provided below\n";
  for (const auto& [name, m] : {std::make_pair("K", vp_camera_k), std::make_pair("R", vp_camera_r)}) {
    t.out << "comment " << name << ' ';
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) t.out << m[3 * r + c] << ' ';
      // A second space parts the rows of a matrix kept on one comment line: "500 0 32  0 500 24  0
      // 0 1  ".
      t.out << ' ';
    }
    t.out << '\n';
  }
  t.out << "comment T 0 0 0\nelement vertex " << n << "\n";
  t.out << "property float x\nproperty float y\nproperty float z\nproperty uchar diffuse_red\n"
           "property uchar diffuse_green\nproperty uchar diffuse_blue\nend_header\n";
  // Points past the region's cells are still written, in black, so the number of lines agrees with
  // the "element vertex" count in the header.
  const long long coloured = SharedCells(dense_regions, dense_points);
  for (long long i = 0; i < n; ++i) {
    int rgb[3] = {0, 0, 0};
    if (i < coloured) CellColour(*rectified_image, dense_regions.front(), i, rgb);
    t.out << dense_points[3 * i] << ' ' << dense_points[3 * i + 1] << ' ' << dense_points[3 * i + 2] << ' '
          << rgb[0] << ' ' << rgb[1] << ' ' << rgb[2] << '\n';
  }
  WriteFile(target, t.out.str());
}

void RepetitionAnalyzer::SaveReconstructionText() {
  ScopedGLMutex lock(gl_window);
  const long long cells = SharedCells(dense_regions, dense_points);
  if (dense_points.empty() || dense_regions.empty()) return;
  const DenseRegion& r = dense_regions.front();
  // Checked before WriteCameraHeader, which already saves a JPEG, so a refused export leaves no
  // file at all.
  if (static_cast<long long>(r.labels.size()) < cells) {
    LogPrintf("WARNING: the dense region holds too few labels\r\n");
    return;
  }
  const std::string target = original_image->path + ".reconstruction.txt";
  LogPrintf("Save dense reconstruction to %s...\r\n", target.c_str());
  std::string bytes;
  WriteCameraHeader(bytes, true);
  Text t;
  t.out << "\n#Reconstruction grid dimension:\n" << r.columns << "  " << r.rows << "\n";
  t.out << "#The dimension is also the size of the rectified image\n";
  t.out << "#Due to memory limit, the image might be downsampled by 2 or 4\n\n";
  t.out << "#Repetition interval range\n" << r.min_interval << ' ' << r.max_interval << "\n";
  t.out << "# if the interval range is too small, there won't be too much 3D effect\n\n";
  t.out << "#3D Reconstruction\n#Each line below gives [interval, x, y, z, r, g, b] for a point\n";
  for (long long i = 0; i < cells; ++i) {
    int rgb[3];
    CellColour(*rectified_image, r, i, rgb);
    // Labels count from min_interval: label 3 with a minimum of 10 is interval 13. The label is
    // widened first because it may be as large as an int holds.
    t.out << static_cast<long long>(r.labels[i]) + r.min_interval << ' ' << dense_points[3 * i] << ' '
          << dense_points[3 * i + 1] << ' ' << dense_points[3 * i + 2] << ' ' << rgb[0] << ' ' << rgb[1] << ' '
          << rgb[2] << '\n';
  }
  bytes += t.out.str();
  if (WriteFile(target, bytes)) LogPrintf("done\r\n");
}

// `text` chooses only the file's extension; the contents are the same text either way.
void RepetitionAnalyzer::SaveOrthoReconstruction(bool text) {
  ScopedGLMutex lock(gl_window);
  const DenseResult& d = dense_result;
  if (dense_points.empty() || d.interval_index.width <= 0 || d.interval_index.height <= 0 || !dense_maps.present) {
    return;
  }
  const int columns = d.grid_columns, rows = d.grid_rows;
  // The index, occlusion and colour maps may be larger than the grid but not smaller, as the loops
  // below index all three without further tests.
  const bool fits = columns > 0 && rows > 0 && columns <= d.interval_index.width && rows <= d.interval_index.height &&
                    columns <= dense_maps.occlusion.width && rows <= dense_maps.occlusion.height &&
                    columns <= dense_maps.colours.width && rows <= dense_maps.colours.height;
  // element_width and y_scale are divisors of the coordinates below.
  if (!fits || d.element_width <= 0 || d.y_scale == 0) {
    LogPrintf("WARNING: the dense result does not cover its grid\r\n");
    return;
  }
  const std::string target = original_image->path + ".ortho.reconstruction." + (text ? "txt" : "bin");
  LogPrintf("Save orthognal dense reconstruction to %s...\r\n", target.c_str());
  std::string bytes;
  WriteCameraHeader(bytes, true);
  Text t;
  t.out << "\n#Reconstruction grid dimension:\n" << std::setprecision(12) << columns << "  " << rows << "\n\n";
  t.out << "#width and height of each element \n" << d.element_width << ' ' << d.element_height << "\n\n";
  t.out << "#3D Reconstruction\n#Each line below gives [interval, mask, x, y, z, r, g, b] for a point\n";
  t.out << "# mask 1 means occluded\n";
  const int depths = static_cast<int>(d.interval_depth.size());
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      const int k = d.interval_index[i][j];
      const int mask = dense_maps.occlusion[i][j] < 0 ? 1 : 0;
      // With an element width of 4 and an origin of 1, column 1 lies at 1 / 4 + 1 = 1.25.
      const double x = static_cast<double>(j) / d.element_width + d.x_origin;
      const double y = static_cast<double>(i) / d.element_width / d.y_scale + d.y_origin;
      // An index with no depth entry, negative or past the end, is still printed but gets z = 0.
      const double z = k >= 0 && k < depths ? d.interval_depth[k] : 0.0;
      t.out << k << ' ' << mask << ' ' << x << ' ' << y << ' ' << z << ' ';
      if (mask) {
        t.out << "0 0 0 \n";
      } else {
        const uint32_t c = dense_maps.colours[i][j];
        // The colour is taken byte by byte in memory order, so on a little-endian machine
        // 0x00030201 prints as 1 2 3.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&c);
        t.out << int(b[0]) << ' ' << int(b[1]) << ' ' << int(b[2]) << '\n';
      }
    }
  }
  bytes += t.out.str();
  if (WriteFile(target, bytes)) LogPrintf("done\r\n");
}

// Unusable input returns silently, and so does a region whose aux_a is not 0; only labels too few
// for the second panel give a warning.
void RepetitionAnalyzer::SaveMiddleburyDisparity(const char* prefix) {
  ScopedGLMutex lock(gl_window);
  if (!prefix || !prefix[0] || middlebury_category == 0 || dense_regions.empty()) return;
  const DenseRegion& r = dense_regions.front();
  const long long cells = static_cast<long long>(r.columns) * r.rows;
  if (r.columns <= 0 || r.rows <= 0 || static_cast<long long>(r.labels.size()) < cells || r.aux_a != 0) return;
  const int W = original_image->PhotoINFO::width, H = original_image->PhotoINFO::height;
  const int count = middlebury_count > 0 ? middlebury_count : 1;
  const int w = W / count;
  // The second panel of the composite, read as a raster W wide.
  const long long needed = static_cast<long long>(H - 1) * W + 2LL * w;
  // `needed` is one past the last label read, row H - 1 and column 2w - 1. A 64 x 48 photo of two
  // panels needs 47 * 64 + 64 = 3072.
  if (w <= 0 || H <= 0 || static_cast<long long>(r.labels.size()) < needed) {
    LogPrintf("WARNING: the dense labels do not cover the second panel of %s\r\n", original_image->name());
    return;
  }
  static const int kScale[] = {0, 16, 8, 8, 4};
  // Category 0 has returned above, so entry 0 of the table is not used; a category outside 1 to 4
  // leaves labels unscaled.
  const int m = middlebury_category >= 1 && middlebury_category <= 4 ? kScale[middlebury_category] : 1;
  const RepetitionSettings& s = settings();
  const int ac = s.ac.load(), edge = s.edge.load();
  char name[64];
  // The second letter is 'a' only when both `edge` and `ac` are on, and the last number falls back
  // to 256 when `local` is off.
  std::snprintf(name, sizeof name, "r%d-d%02d%c-e%02d%c-s%dx%d-i%d-", s.rc.load(), s.gct.load(), ac ? 'a' : 'c',
                edge, edge > 0 && ac ? 'a' : 'c', s.sc.load(), s.xt.load(), s.local.load() ? s.rin.load() : 256);
  const std::string path = std::string(prefix) + name + original_image->name() + ".pgm";
  // A binary PGM; a failed write keeps the file that was there.
  std::string bytes = "P5\n" + std::to_string(w) + " " + std::to_string(H) + "\n255\n";
  const size_t header = bytes.size();
  bytes.resize(header + static_cast<size_t>(w) * H);
  for (int j = 0; j < H; ++j) {
    for (int i = 0; i < w; ++i) {
      const int label = r.labels[static_cast<size_t>(j) * W + w + i];
      // The mask comes before the product, which therefore stays at or below 255 * 16 and can't
      // overflow. The result is then cut to 8 bits: 20 * 16 = 320 is stored as 64.
      bytes[header + static_cast<size_t>(j) * w + i] = static_cast<char>(static_cast<uint8_t>((label & 0xff) * m));
    }
  }
  WriteFile(path, bytes);
}

}  // namespace marovane
