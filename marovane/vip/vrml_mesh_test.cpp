/*
 * Checks how an Image3D takes a triangle mesh from VRML text and turns it into depth, point and
 * mask grids, or into a camera. The text comes from SmallVrml or a VipTestScene; reading it fills
 * the vertices, indices and texture coordinates, which the border detection, the rasterisers and
 * the calibration then use. Tests that skip the reader fill those arrays by hand. The photo size,
 * camera and gridStep have to be set before rasterising, and the mask-only pass needs maskGrid
 * allocated beforehand. Results are compared with rays traced through the scene, with hand-counted
 * cells, or with RasterizeEveryCell, a slow reference kept here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/random.h"

namespace marovane {
namespace {

// Four points and two triangles, with ccwLine placed ahead of the coordinates. The index lines
// differ in spacing on purpose, and the sections stand in the order coord, coordIndex, texCoord,
// so cutting the text at "texCoord" leaves the geometry whole.
std::string SmallVrml(const char* ccwLine) {
  return std::string("#VRML V2.0 utf8\n") + ccwLine +
         "\n coord Coordinate {\n  point [\n0 0 1,\n1 0 1,\n0 1 1,\n1 1 1\n  ]\n }\n coordIndex [\n"
         "0,1,2,-1,\n1, 3, 2, -1,\n ]\n texCoord TextureCoordinate {\n  point [\n0.25 1\n0.5 0.75\n0 0\n1 1\n ]\n";
}

TEST(VrmlTest, ReadsTheFirstFaceSetAndReversesUnderCcwTrue) {
  struct Case {
    const char* ccwLine;
    std::vector<int32_t> indices;
  };
  // Reversal swaps the first and last index of each triangle: 1, 3, 2 becomes 2, 3, 1. In the
  // third case TRUE stands on the line after ccw, and the indices are expected in file order, as
  // for FALSE.
  const Case cases[] = {{"  ccw FALSE", {0, 1, 2, 1, 3, 2}},
                        {"  ccw TRUE", {2, 1, 0, 2, 3, 1}},
                        {"  solid FALSE ccw\n TRUE", {0, 1, 2, 1, 3, 2}}};
  for (const Case& c : cases) {
    Image3D image(nullptr);
    std::istringstream stream(SmallVrml(c.ccwLine));
    ASSERT_TRUE(image.ReadVrml(stream, ".", false)) << c.ccwLine;
    EXPECT_EQ(image.meshIndices, c.indices) << c.ccwLine;
    ASSERT_EQ(image.meshVertices.size(), 4u);
    EXPECT_FLOAT_EQ(image.meshVertices[3][1], 1);
    ASSERT_EQ(image.meshTexCoords.size(), 4u);
    // The second texture coordinate is flipped on reading, v becoming 1 - v: the file's "0.25 1"
    // is held as (0.25, 0) and "0.5 0.75" as (0.5, 0.25).
    EXPECT_FLOAT_EQ(image.meshTexCoords[0][0], 0.25f);
    EXPECT_FLOAT_EQ(image.meshTexCoords[0][1], 0);
    EXPECT_FLOAT_EQ(image.meshTexCoords[1][1], 0.25f);
    EXPECT_EQ(image.modelLoaded, 1);
  }
}

TEST(VrmlTest, LongLinesAreReadWhole) {
  std::string text = SmallVrml("ccw FALSE");
  // The 6 is the length of "1 0 1,", so the insertion lands just behind that point's comma, still
  // on its line.
  const size_t at = text.find("1 0 1,") + 6;
  text.insert(at, std::string(3000, ' ') + "0 0 0,");  // one line, past any fixed buffer
  Image3D image(nullptr);
  std::istringstream stream(text);
  ASSERT_TRUE(image.ReadVrml(stream, ".", false));
  // Still four: a second point on the same line is not taken. If the line were read in pieces, the
  // "0 0 0," at its end would turn up as a fifth vertex and shift the points that the indices
  // refer to.
  EXPECT_EQ(image.meshVertices.size(), 4u);
  EXPECT_EQ(image.meshIndices.size(), 6u);
}

TEST(VrmlTest, ATruncatedFileKeepsTheMeshItHad) {
  LogLines log;
  Image3D image(nullptr);
  std::istringstream good(SmallVrml("ccw FALSE"));
  ASSERT_TRUE(image.ReadVrml(good, ".", false));
  std::string text = SmallVrml("ccw FALSE");
  // Points and indices are complete in this text, so the refusal comes only after they could have
  // been read. The old mesh survives only if the new one is stored once the whole text has been
  // accepted.
  text.resize(text.find("texCoord"));
  std::istringstream truncated(text);
  EXPECT_FALSE(image.ReadVrml(truncated, ".", false, "cut.wrl"));
  EXPECT_TRUE(log.Has("ERROR: VRML file cut.wrl: no TextureCoordinate"));
  EXPECT_EQ(image.meshIndices.size(), 6u);
  EXPECT_EQ(image.meshTexCoords.size(), 4u);
  // A texture named in the file must load.
  std::istringstream noTexture(SmallVrml("ccw FALSE"));
  // The third argument asks for the texture as well. SmallVrml names none, so the same text that
  // loads with false is refused with true.
  EXPECT_FALSE(image.ReadVrml(noTexture, ".", true, "plain.wrl"));
  EXPECT_TRUE(log.Has("ERROR: VRML file plain.wrl: no ImageTexture"));
}

// The texture named by a file that is then refused does not replace the photo.
TEST(VrmlTest, ARefusedFileKeepsThePhoto) {
  LogLines log;
  TempFolder folder("mv_vrml_");
  const VipTestScene scene = VipTestScene::RoomCorner(160, 120);
  VipWriteOptions options;
  options.depth = false;
  const std::string first = scene.Write(folder.path(), options);
  options.name = "other";
  // The second photo must really exist in the folder; otherwise the read could fail on the texture
  // and not on the missing coordIndex that this test is about.
  ASSERT_FALSE(scene.Write(folder.path(), options).empty());
  Image3D image(nullptr);
  image.OpenTexture(first.c_str());
  ASSERT_EQ(image.GetFullPath(), first);
  std::string text = scene.VrmlText(scene.cameras[0], "other.ppm", 4, false);
  text.resize(text.find("coordIndex"));
  std::istringstream cut(text);
  EXPECT_FALSE(image.ReadVrml(cut, folder.path(), true, "cut.wrl"));
  EXPECT_TRUE(log.Has("ERROR: VRML file cut.wrl: no coordIndex"));
  EXPECT_EQ(image.GetFullPath(), first);
  EXPECT_TRUE(image.meshIndices.empty());
}

TEST(VrmlTest, TextureBorderFromTheFirstNonZeroCoordinate) {
  struct Case {
    float u;
    int step;
    float border, offset;
  };
  const int W = 640;
  const Case cases[] = {{37.0f / W, 1, 0, 0.5f},        // a multiple of 1/W
                        {37.0f / (W - 4), 4, 2, 2},     // fits W - 4 only
                        {37.0f / (W - 2), 2, 1, 1},     // W - 2
                        {0.123456f, 1, 0, 0.5f},        // nothing fits
                        {0, 1, 0, 0.5f}};               // no telling coordinate
  for (const Case& c : cases) {
    Image3D image(nullptr);
    // The size is set by hand because no photo is loaded, and the detection needs W. The gridStep
    // of 7 matches no expected step, so a detection that left it alone would fail every case.
    image.PhotoINFO::SetSize(W, 480);
    image.gridStep = 7;
    // The leading zero has to be passed over, since it fits any width. The 0.9 behind c.u is about
    // 576 / 640, so the W - 4 and W - 2 cases would give border 0 if that entry decided.
    image.meshTexCoords = {{0, 0.5f}, {c.u, 0.25f}, {0.9f, 0.1f}};
    image.DetectTextureBorder();
    EXPECT_EQ(image.gridStep, c.step) << c.u;
    EXPECT_FLOAT_EQ(image.texBorder, c.border) << c.u;
    EXPECT_FLOAT_EQ(image.texOffset, c.offset) << c.u;
  }
}

TEST(VrmlTest, RasterisedMeshGivesTheDepthsOfTheScene) {
  TempFolder folder("mv_vip_");
  const VipTestScene scene = VipTestScene::TwoWalls();
  VipWriteOptions options;
  options.vrml = true;
  options.depth = false;
  options.meshCells = 3;
  // Loading reverses the triangles of a ccw TRUE file, and a triangle with the opposite winding
  // covers no cells. Both passes must therefore end with the same winding to meet the coverage
  // check below.
  for (bool ccwTrue : {false, true}) {
    options.ccwTrue = ccwTrue;
    const std::string photo = scene.Write(folder.path(), options);
    Image3D image(nullptr);
    ASSERT_TRUE(image.LoadVrmlFile((folder / "img.wrl").c_str(), true, folder.path()));
    EXPECT_EQ(image.texturePath, photo);
    EXPECT_EQ(image.gridStep, 1);
    // Loading is expected to leave a step of 1. Step 2 then makes one cell of 2 x 2 pixels, so the
    // grid is 80 x 60 and cell (i, j) is sampled at pixel (2j + 1, 2i + 1).
    image.gridStep = 2;
    const double Rt[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    image.camera.SetFromKRt(scene.cameras[0].K, Rt);
    image.RasterizeMeshDepth();
    ASSERT_EQ(image.depthGrid.width, 80);
    ASSERT_EQ(image.depthGrid.height, 60);
    int covered = 0, wrong = 0;
    for (int i = 0; i < 60; ++i) {
      for (int j = 0; j < 80; ++j) {
        double X[3], depth = 0;
        const bool hit = scene.Trace(scene.cameras[0], (j + 0.5) * 2, (i + 0.5) * 2, X, &depth) >= 0;
        const float d = image.depthGrid[i][j];
        if (d != 0) {
          ++covered;
          EXPECT_EQ(image.maskGrid[i][j], 2);
          // The !hit test comes first so that X, which starts uninitialised, is not compared after
          // a miss. pointGrid holds three floats a cell, hence the column 3 * j.
          wrong += !hit || std::fabs(d - depth) > 1e-4 || std::fabs(image.pointGrid[i][3 * j] - X[0]) > 1e-4;
        } else {
          wrong += hit;  // every cell whose centre sees a wall is covered
          EXPECT_EQ(image.pointGrid[i][3 * j], Image3D::kNoPoint);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << ccwTrue;
    // Guards against a pass by emptiness: with nothing rasterised, the depth comparison above
    // would not run for a single cell.
    EXPECT_GT(covered, 1000);
    EXPECT_NEAR(image.maxDepth, 5, 1e-3);
    EXPECT_GT(image.minDepth, 3.4);
  }
}

TEST(VrmlTest, BadTrianglesAreSkippedAndRangesClipped) {
  Image3D image(nullptr);
  image.PhotoINFO::SetSize(40, 30);
  const double K[9] = {40, 0, 20, 0, 40, 15, 0, 0, 1}, Rt[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  image.camera.SetFromKRt(K, Rt);
  image.meshVertices = {{-10, -10, 2}, {10, -10, 2}, {-10, 10, 2}, {0, 0, 2}};
  // A triangle far larger than the photo, one indexing past the texture
  // coordinates, one past the vertices, one degenerate.
  image.meshTexCoords = {{-5, -5}, {12, -5}, {-5, 12}};
  // Five triples: the usable one, then 3 (a vertex without a texture coordinate), 9 (no such
  // vertex), a repeated 1, and a negative index. The first lies in the plane z = 2 and covers the
  // photo, so any cell that is not 2 was lost or overwritten by a bad triple.
  image.meshIndices = {0, 1, 2, 0, 1, 3, 0, 1, 9, 1, 1, 2, -1, 0, 1};
  image.RasterizeMeshDepth();
  ASSERT_EQ(image.depthGrid.width, 40);
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 40; ++j) ASSERT_NEAR(image.depthGrid[i][j], 2, 1e-5) << i << "," << j;
  // The depth pass has left 2 in the covered cells, so the mask is cleared first. Only the triple
  // with index 3 is drawn, and it must leave the mask at zero.
  image.maskGrid.AllocateFilled(40, 30, 0);
  image.meshIndices = {0, 1, 3};
  image.RasterizeMeshMask();
  EXPECT_EQ(image.maskGrid[0][0], 0);
}

// The rasteriser as first written: every cell of every triangle's range
// tested and written in file order. The walk over each triangle's own cells
// must give the same grids and depth range, bit for bit.
struct PlainRaster {
  std::vector<float> depth, points;
  std::vector<int> mask;
  // A minDepth of 0 also means that no depth has been seen yet. maxDepth starts at 0 and so never
  // goes negative, even when all depths lie behind the camera.
  float maxDepth = 0, minDepth = 0;
};

PlainRaster RasterizeEveryCell(const Image3D& image) {
  const int step = std::max(image.gridStep, 1);
  // Integer division drops the partial cells at the right and bottom: 33 x 27 pixels at step 4
  // give 8 x 6 cells.
  const int cols = image.PhotoINFO::width / step, rows = image.PhotoINFO::height / step;
  PlainRaster out;
  out.depth.assign(static_cast<size_t>(cols) * rows, 0);
  out.points.assign(3 * out.depth.size(), Image3D::kNoPoint);
  out.mask.assign(out.depth.size(), 0);
  // Cross product of b - a and p - a: zero on the line through a and b, with a sign telling the
  // side. For a = (0, 0), b = (1, 0), p = (0, 1) it is 1.
  auto edge = [](const double* a, const double* b, const double* p) {
    return (p[1] - a[1]) * (b[0] - a[0]) - (p[0] - a[0]) * (b[1] - a[1]);
  };
  auto cellOf = [step](double x, int* cell) {
    const double c = x / step;
    // Written as a negated range so that NaN fails too; the limit keeps the cast to int defined.
    // One such corner drops the whole triangle.
    if (!(c > -1e9 && c < 1e9)) return false;
    // Rounds up only past a half: at step 2, x = 11 gives 5.5 and cell 5, while x = 11.2 gives 5.6
    // and cell 6. A cell whose centre lies exactly on a corner's coordinate therefore stays in the
    // range.
    const double t = std::trunc(c);
    *cell = static_cast<int>(t) + (c - t > 0.5 ? 1 : 0);
    return true;
  };
  const int nv = static_cast<int>(image.meshVertices.size()), nt = static_cast<int>(image.meshTexCoords.size());
  const double* z = image.camera.R + 6;
  for (size_t t = 0; t + 2 < image.meshIndices.size(); t += 3) {
    const int* abc = &image.meshIndices[t];
    bool usable = true;
    // One index serves both arrays, so it must be within each of them. The && keeps later corners
    // from making a rejected triangle usable again.
    for (int k = 0; k < 3; ++k) usable = usable && abc[k] >= 0 && abc[k] < nv && abc[k] < nt;
    if (!usable) continue;
    double plane[4], q[3][2];
    PlaneFromPoints(image.meshVertices[abc[0]].data(), image.meshVertices[abc[1]].data(),
                    image.meshVertices[abc[2]].data(), plane);
    if (plane[0] == 0 && plane[1] == 0 && plane[2] == 0) continue;
    for (int k = 0; k < 3; ++k) image.TexturePixel(abc[k], q[k]);
    // Separate from the plane test: corners that span a plane in space can still fall on one line
    // in the texture.
    if (edge(q[0], q[1], q[2]) == 0) continue;
    // Order is lowest column, highest column, lowest row, highest row. The first corner sets both
    // ends and the other two widen them.
    int range[4] = {0, 0, 0, 0};
    for (int k = 0; k < 3 && usable; ++k) {
      int cell[2];
      usable = cellOf(q[k][0], &cell[0]) && cellOf(q[k][1], &cell[1]);
      for (int a = 0; a < 2 && usable; ++a) {
        range[2 * a] = k == 0 ? cell[a] : std::min(range[2 * a], cell[a]);
        range[2 * a + 1] = k == 0 ? cell[a] : std::max(range[2 * a + 1], cell[a]);
      }
    }
    if (!usable) continue;
    for (int i = std::max(range[2], 0); i <= std::min(range[3], rows - 1); ++i) {
      for (int j = std::max(range[0], 0); j <= std::min(range[1], cols - 1); ++j) {
        const double p[2] = {(j + 0.5) * step, (i + 0.5) * step};
        // Zero counts as inside, so edge cells belong to the triangle. The three values add up to
        // edge(q[0], q[1], q[2]); when that is negative at least one of them is too, so triangles
        // of the opposite winding draw nothing.
        if (edge(q[0], q[1], p) < 0 || edge(q[1], q[2], p) < 0 || edge(q[2], q[0], p) < 0) continue;
        const size_t c = static_cast<size_t>(cols) * i + j;
        float* X = &out.points[3 * c];
        image.camera.BackProjectToPlane(plane, p, X);
        // Depth is the distance from the camera centre along the third row of R. It is computed
        // from the point already rounded to float, which matters for a bit-for-bit comparison.
        const float d = static_cast<float>((X[0] - image.camera.C[0]) * z[0] + (X[1] - image.camera.C[1]) * z[1] +
                                           (X[2] - image.camera.C[2]) * z[2]);
        // There is no depth test: the last triangle in file order wins, even over a nearer one.
        // The range below still counts depths that are overwritten later.
        out.depth[c] = d;
        out.mask[c] = 2;
        out.maxDepth = std::max(out.maxDepth, d);
        out.minDepth = out.minDepth == 0 ? d : std::min(out.minDepth, d);
      }
    }
  }
  return out;
}

TEST(VrmlTest, RasterisingEachTrianglesCellsGivesTheSameGrids) {
  platform::SeedRand15(17);
  auto uniform = [](double a, double b) { return a + (b - a) * platform::Rand15() / 32767.0; };
  struct Case {
    int width, height, step, triangles;
    double nearZ, farZ, texLow, texHigh;
  };
  // Small and photo-sized triangles, overlapping; some behind the camera;
  // coordinates reaching past the texture.
  const Case cases[] = {{64, 48, 1, 60, 2, 10, 0, 1},     {64, 48, 2, 60, 2, 10, -0.3, 1.3},
                        {50, 40, 1, 40, -3, 6, 0, 1},     {33, 27, 4, 80, 1, 3, -0.1, 1.1},
                        {64, 48, 1, 300, 4, 4.5, 0, 1},   {40, 30, 1, 30, 5, 5, -2, 3}};
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round) {
      Image3D image(nullptr);
      image.PhotoINFO::SetSize(c.width, c.height);
      const double K[9] = {50, 0, c.width / 2.0, 0, 50, c.height / 2.0, 0, 0, 1};
      // The translation moves the camera centre away from the origin, so a depth that forgot to
      // subtract C would show up.
      const double Rt[12] = {1, 0, 0, 0.1, 0, 1, 0, -0.2, 0, 0, 1, 0.3};
      image.camera.SetFromKRt(K, Rt);
      image.gridStep = c.step;
      const int n = 3 * c.triangles;
      for (int k = 0; k < n; ++k) {
        image.meshVertices.push_back({static_cast<float>(uniform(-3, 3)), static_cast<float>(uniform(-3, 3)),
                                      static_cast<float>(uniform(c.nearZ, c.farZ))});
        // In odd rounds the first of every three triangles gets coordinates from -1 to 2, and so
        // can reach well beyond the photo on all sides.
        const bool big = round % 2 == 1 && k % 9 < 3;
        image.meshTexCoords.push_back({static_cast<float>(big ? uniform(-1, 2) : uniform(c.texLow, c.texHigh)),
                                       static_cast<float>(big ? uniform(-1, 2) : uniform(c.texLow, c.texHigh))});
      }
      // Round 3 draws just the first two triangles again and again in turn, so the order of
      // overwriting decides the cells they share.
      for (int k = 0; k < n; ++k) image.meshIndices.push_back(round == 3 ? k % 6 : k);
      const PlainRaster want = RasterizeEveryCell(image);
      image.RasterizeMeshDepth();
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " step " << c.step << " round " << round);
      const int cols = c.width / c.step, rows = c.height / c.step;
      ASSERT_EQ(image.depthGrid.width, cols);
      ASSERT_EQ(image.depthGrid.height, rows);
      int differing = 0;
      for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
          const size_t cell = static_cast<size_t>(cols) * i + j;
          // Bytes are compared, not values, so 0 and -0 count as different. The 12 bytes below are
          // the three floats of one point.
          differing += std::memcmp(&image.depthGrid[i][j], &want.depth[cell], 4) != 0;
          differing += std::memcmp(&image.pointGrid[i][3 * j], &want.points[3 * cell], 12) != 0;
          differing += image.maskGrid[i][j] != want.mask[cell];
        }
      }
      EXPECT_EQ(differing, 0);
      EXPECT_EQ(std::memcmp(&image.maxDepth, &want.maxDepth, 4), 0) << image.maxDepth << " " << want.maxDepth;
      EXPECT_EQ(std::memcmp(&image.minDepth, &want.minDepth, 4), 0) << image.minDepth << " " << want.minDepth;
      // The mask alone, on the grid the depth file sized.
      image.maskGrid.AllocateFilled(cols, rows, 0);
      image.RasterizeMeshMask();
      int maskDiffering = 0;
      for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) maskDiffering += image.maskGrid[i][j] != want.mask[static_cast<size_t>(cols) * i + j];
      EXPECT_EQ(maskDiffering, 0);
    }
  }
  // The deepest cells lie under a later triangle, all of it or its top left:
  // the range still has them.
  for (float reach : {3.0f, 1.5f}) {
    Image3D image(nullptr);
    image.PhotoINFO::SetSize(40, 30);
    const double K[9] = {40, 0, 20, 0, 40, 15, 0, 0, 1}, Rt[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    image.camera.SetFromKRt(K, Rt);
    image.meshVertices = {{-1, -1, 10}, {1, -1, 8}, {-1, 1, 8}, {-5, -5, 3}, {5, -5, 3}, {-5, 5, 3}};
    image.meshTexCoords = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.9f}, {-1, -1}, {reach, -1}, {-1, reach}};
    image.meshIndices = {0, 1, 2, 3, 4, 5};
    const PlainRaster want = RasterizeEveryCell(image);
    image.RasterizeMeshDepth();
    EXPECT_GT(want.maxDepth, 9) << reach;
    EXPECT_EQ(image.maxDepth, want.maxDepth) << reach;
    EXPECT_EQ(image.minDepth, want.minDepth) << reach;
    EXPECT_FLOAT_EQ(image.depthGrid[5][5], 3) << reach;
  }
}

TEST(VrmlTest, CellsOnATrianglesEdgeAreInside) {
  // A right triangle whose texture positions lie on cell centres: a
  // coordinate at a fraction of exactly 0.5 stays in its cell, so the
  // cells along its two straight edges are covered too. Texture pixels
  // are texOffset + (W - 2 texBorder) u.
  struct Case {
    int width;
    float border;
    double legs;  // in pixels, from (0.5, 0.5)
    int covered;  // cells (i, j) with i + j <= legs
  };
  // With legs of 4 the rows hold 5, 4, 3, 2 and 1 cells, 15 in all; legs of 8 give 45. Cells with
  // i + j equal to legs have their centres on the slanted side.
  const Case cases[] = {{16, 0, 4, 15}, {18, 1, 8, 45}};  // spans of 16: exact in float
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Image3D image(nullptr);
    image.PhotoINFO::SetSize(c.width, c.width);
    image.gridStep = 1;
    image.texOffset = c.border;
    image.texBorder = c.border;
    image.meshVertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const double span = c.width - 2.0 * c.border;
    // Inverts the texture mapping. For width 18 and border 1, lo is -0.5 / 16 = -0.03125 and maps
    // back to 1 - 0.5 = 0.5. Dividing by 16 loses nothing in float; an inexact span could push a
    // centre just off the edge.
    const float lo = static_cast<float>((0.5 - c.border) / span);
    const float hi = static_cast<float>((0.5 + c.legs - c.border) / span);
    image.meshTexCoords = {{lo, lo}, {hi, lo}, {lo, hi}};
    image.meshIndices = {0, 1, 2};
    image.maskGrid.AllocateFilled(c.width, c.width, 0);
    image.RasterizeMeshMask();
    int covered = 0;
    for (int i = 0; i < c.width; ++i)
      for (int j = 0; j < c.width; ++j) {
        covered += image.maskGrid[i][j] == 2;
        EXPECT_EQ(image.maskGrid[i][j] == 2, i + j <= c.legs) << i << "," << j;
      }
    EXPECT_EQ(covered, c.covered);
  }
}

TEST(VrmlTest, CalibrationFromTheMeshRecoversTheCamera) {
  LogLines log;
  VipTestScene scene = VipTestScene::TwoWalls();
  const double C[3] = {0.3, -0.2, -0.5}, target[3] = {0.2, 0.1, 5};
  scene.cameras[0] = VipTestScene::LookAt(C, target, 160, 120, 110);
  std::istringstream stream(scene.VrmlText(scene.cameras[0], "img.ppm", 4, false));
  Image3D image(nullptr);
  ASSERT_TRUE(image.ReadVrml(stream, ".", false));
  // The mesh was read without its texture, so the size is given by hand; texture coordinates are
  // fractions of it and become pixels only through it.
  image.PhotoINFO::SetSize(160, 120);
  image.CalibrateFromMesh();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(image.camera.C[k], C[k], 1e-4);
  // R has three columns and Rt four, so k = 5 (row 1, column 2) is compared with Rt[6].
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(image.camera.R[k], scene.cameras[0].Rt[4 * (k / 3) + k % 3], 1e-6);
  EXPECT_NEAR(image.camera.focal, 110, 1e-3);
  EXPECT_TRUE(log.Has("C = (0.300, -0.200, -0.500)\r\n"));
  // Fewer than six pairs give no camera.
  image.meshTexCoords.resize(5);
  // Each pair gives two equations, and a projection matrix has eleven unknowns: five pairs give
  // ten, six give twelve. The copy shows that the earlier camera stays in place when the
  // calibration declines.
  const ModelCamera before = image.camera;
  image.CalibrateFromMesh();
  EXPECT_EQ(image.camera.C[0], before.C[0]);
  EXPECT_TRUE(log.Has("WARNING: 5 mesh points are too few for a camera"));
}

}  // namespace
}  // namespace marovane
