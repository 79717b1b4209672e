// Runs the dense tools on a model's exported folder and loads what pmvs2
// leaves behind: the PLY points and, from the patch file, a display size per
// point. The tools run one at a time by argument vector; no shell, no
// change of directory.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unistd.h>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/sfm/config/sfm_params.h"
#include "marovane/sfm/dense/dense_folder.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace marovane {
namespace {

// Logged after any failed step, so it also appears when a tool was found but did not succeed.
const char* const kNotFound =
    "Ondrel's CMVS cannot be located!\r\nPlease go download or compile them and \r\n"
    "place them where Marovane is or in your PATH\r\n";

// The folder test is needed because execute permission on a folder only means that it may be
// searched, so access alone would accept one.
bool IsExecutableFile(const std::string& path) {
  return platform::FileSize(path) > 0 && !platform::IsFolder(path) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindDenseTool(const std::string& name) {
  // The program folder comes before PATH, so a tool placed beside the program wins over an
  // installed one.
  const std::string here = platform::AbsolutePath(name, ProgramFolder);
  if (IsExecutableFile(here)) return here;
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t start = 0;
  // The <= lets the last entry through when it has no colon behind it. An empty list yields one
  // empty entry, which is skipped, and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    // An empty or relative entry would depend on the current directory, so only entries starting
    // with '/' are searched.
    if (!folder.empty() && folder[0] == '/') {
      if (folder.back() != '/') folder += '/';
      if (IsExecutableFile(folder + name)) return folder + name;
    }
    start = end + 1;
  }
  return "";
}

std::vector<std::string> ReadPmvsOptions(const std::string& batchPath) {
  std::vector<std::string> options;
  TextReader in;
  if (!in.LoadFile(batchPath)) return options;
  const std::string& text = in.Text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Trailing blanks and the CR are gone by now, so what follows the last blank is a whole word.
    // "pmvs2 pmvs/ option-0000" gives option-0000, and a line without blanks is taken entire.
    const size_t blank = line.find_last_of(" \t");
    const std::string word = blank == std::string::npos ? line : line.substr(blank + 1);
    if (word.compare(0, 6, "option") != 0) continue;
    // The name becomes part of paths below the model folder.
    if (word.find('/') != std::string::npos || word.find("..") != std::string::npos) {
      LogPrintf("ERROR: refused option name in %s: %s\r\n", batchPath.c_str(), word.c_str());
      continue;
    }
    options.push_back(word);
  }
  return options;
}

// Runs cmvs, then genOption, then pmvs2 once per option file, each step reading what the one
// before left in the folder. It needs a finished export in the CMVS layout, whatever runMode is.
// Returns 1 when dense points were loaded, otherwise 0; runMode 1 stops after writing the batch
// file and returns 0 as well.
int SfmModel::RunCmvsPmvs(const std::string& outputPath, int modelNumber, int runMode) {
  LogPrintf("Runing Ondrel's CMVS/PMVS tool...\r\n");
  {
    // The lock covers only the clearing and is released before the tools start, which can run for
    // a long time.
    ScopedGLMutex lock(ViewerContext());
    dense.Clear();
  }
  // The slash at the end is needed because file names are appended to F directly, as in F +
  // "pmvs.bat".
  std::string F = platform::AbsolutePath(DenseFolderOf(outputPath, modelNumber, 1).model);
  if (F.empty() || F.back() != '/') F += '/';
  const int processors = GetProcessorCount();

  // Logs the command by its short name, then runs the program at the path found for it. A tool
  // that is not found and one whose run does not return 1 both give false.
  auto run = [&](const char* tool, const std::vector<std::string>& args, const std::string& log) {
    std::string line = tool;
    for (const std::string& a : args) line += " " + a;
    LogPrintf("%s\r\n", line.c_str());
    const std::string program = FindDenseTool(tool);
    if (program.empty()) return false;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::RunProgram(argv, "", log, log) == 1;
  };

  const int maxImages = params && params->cmvsMaxImages >= 1 ? params->cmvsMaxImages : 1;
  if (!run("cmvs", {F, std::to_string(maxImages), std::to_string(processors)}, "")) {
    LogString(kNotFound);
    return 0;
  }
  char threshold[64];
  std::snprintf(threshold, sizeof threshold, "%f", params ? params->pmvsThreshold : 0.7f);
  // A model of two cameras cannot meet a higher demand, so the setting counts only from three
  // cameras on.
  const int minImages = cameraList.size() >= 3 && params ? params->pmvsMinImage : 2;
  const int threads = params && params->pmvsMaxCpus > 0 ? params->pmvsMaxCpus : processors;
  if (!run("genOption",
           {F, std::to_string(params ? params->pmvsLevel : 1), std::to_string(params ? params->pmvsCsize : 2),
            threshold, std::to_string(params ? params->pmvsWsize : 7), std::to_string(minImages),
            std::to_string(threads)},
           "")) {
    LogString(kNotFound);
    return 0;
  }
  const std::string batch = F + "pmvs.bat";
  const std::vector<std::string> options = ReadPmvsOptions(batch);
  if (options.empty()) {
    LogPrintf("ERROR: cmvs/genOption produces no batch file\r\n");
    LogString(kNotFound);
    return 0;
  }

  // Replaces the batch file with one pmvs2 line per cluster that carries the absolute folder, so
  // the lines do not depend on the directory they are started from.
  if (runMode == 1) {
    std::string text;
    for (const std::string& option : options) text += "pmvs2 " + F + " " + option + "\r\n";
    FILE* file = std::fopen(batch.c_str(), "wb");
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && std::fclose(file) != 0) ok = false;
    if (ok) {
      LogPrintf("PMVS Batch file generated.\r\n");
    } else {
      LogPrintf("ERROR: unable to write %s\r\n", batch.c_str());
    }
    return 0;
  }

  const int n = static_cast<int>(options.size());
  LogPrintf("%d cluster%s generated for pmvs reconstruction.\r\n", n, n > 1 ? "s are" : " is");
  for (const std::string& option : options) {
    LogPrintf("pmvs2 %s %s\r\n", F.c_str(), option.c_str());
    LogPrintf("This may take a little more time, wating...\r\n");
    if (!run("pmvs2", {F, option}, F + option + "-pmvs.log")) {
      LogString(kNotFound);
      break;  // the points of earlier clusters stay
    }
    // LoadPly appends to the points of earlier clusters, so the old count is the number of the
    // first new point. LoadPatchSizes needs it and therefore has to run after LoadPly.
    const size_t before = dense.Count();
    LoadPly(F + "models/" + option + ".ply");
    LoadPatchSizes(F + "models/" + option + ".patch", static_cast<int>(before));
    if (dense.Count() > before) {
      if (GLContext* context = ViewerContext()) context->PostRedraw();
    } else {
      LogPrintf("ERROR: no points generated by pmvs2\r\n");
      LogPrintf("ERROR: pmvs2 crashed? not enough memory? 32bit?\r\n");
    }
  }
  // Points of earlier clusters count as success even when a later pmvs2 run failed.
  return dense.Empty() ? 0 : 1;
}

// Gives each new point the distance to its nearest neighbour among points seen close together in
// the same image. The patch file tells which cameras see a point; patch j is taken to be point
// firstNew + j, so both files must list the points in the same order. A file that breaks off or
// does not parse returns before any size is touched.
void SfmModel::LoadPatchSizes(const std::string& patchPath, int firstNew) {
  TextReader in;
  if (firstNew < 0 || !in.LoadFile(patchPath)) return;
  std::string_view word;
  if (!in.Word(&word) || word != "PATCHES") return;
  int n = 0;
  if (!in.Int(&n) || n <= 0) return;
  // Only the points the PLY file just added can have a patch.
  const int added = static_cast<int>(dense.Count()) - firstNew;
  if (added <= 0) return;
  n = std::min(n, added);
  LogPrintf("Loading  patches and estimate point sizes..\r\n");
  const int cameraCount = static_cast<int>(cameraList.size());
  std::vector<std::vector<int>> patchesOf(cameraCount);  // dense point numbers per camera position
  for (int j = 0; j < n; ++j) {
    int v = 0;
    if (!in.Word(&word) || word != "PATCHS") return;
    // Word stops behind PATCHS, so the first skip only finishes that line.
    in.SkipLine();
    in.SkipLine();  // position
    in.SkipLine();  // normal
    in.SkipLine();  // scores
    // Each camera number takes at least one byte, so a count above the bytes left cannot be
    // genuine, and the check also bounds the loop.
    if (!in.Int(&v) || v <= 0 || v > in.BytesLeft()) return;
    for (int k = 0; k < v; ++k) {
      int camera = -1;
      if (!in.Int(&camera)) return;
      if (camera >= 0 && camera < cameraCount) patchesOf[camera].push_back(firstNew + j);
    }
    // Finishes the line of camera numbers, then passes two lines whose content is not used.
    in.SkipLine();
    in.SkipLine();
    in.SkipLine();
  }
  // FLT_MAX stands for "no neighbour yet": any real distance is smaller, and the last pass
  // recognises the points that kept it.
  dense.sizes.resize(static_cast<size_t>(firstNew) + n, FLT_MAX);
  const int maxSize = params ? params->pmvsImageReduce : 0;
  struct Entry {
    int point;
    double u, v;
  };
  for (int k = 0; k < cameraCount; ++k) {
    if (patchesOf[k].size() < 2) continue;
    const BasicImage* image = Image(cameraList[k]);
    if (!image) continue;
    const int w = image->PhotoINFO::width, h = image->PhotoINFO::height;
    const int m = std::max(w, h);
    // A cell is 4 pixels of the shrunk image, measured in pixels of the full one. For 640 x 480
    // with a limit of 160 that is 16, giving 40 columns and 30 rows.
    const int c = maxSize > 0 && maxSize < m ? static_cast<int>(std::floor(4.0 * m / maxSize + 0.5)) : 4;
    const int columns = w / c, rows = h / c;
    if (columns <= 0 || rows <= 0) continue;
    const double* P = cameras[cameraList[k]].P;
    std::vector<Entry> entries;
    for (int p : patchesOf[k]) {
      const auto& X = dense.positions[p];
      const double z = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11];
      // Written as a negation so that a NaN depth is rejected too.
      if (!(z > 0)) continue;  // behind the camera
      const double u = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3]) / z;
      const double v = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7]) / z;
      // Kept as doubles until the range check has passed, because converting a huge or NaN value
      // to int is undefined.
      const double col = std::floor((u + w / 2.0) / c), row = std::floor((v + h / 2.0) / c);
      if (!(col >= 0 && col < columns && row >= 0 && row < rows)) continue;
      entries.push_back({p, u, v});
    }
    // Only occupied cells are stored; each holds at most 100 entries.
    std::unordered_map<long long, std::vector<int>> cells;
    // Each entry is filed in its own cell and the eight around it. Two points on either side of a
    // cell border thus meet in at least one list, and the pair search never has to look beyond a
    // single cell.
    for (size_t e = 0; e < entries.size(); ++e) {
      const int col = static_cast<int>(std::floor((entries[e].u + w / 2.0) / c));
      const int row = static_cast<int>(std::floor((entries[e].v + h / 2.0) / c));
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const int r = row + dr, q = col + dc;
          if (r < 0 || r >= rows || q < 0 || q >= columns) continue;
          // Row and column form one key: with 40 columns, row 2 and column 5 give 85.
          std::vector<int>& cell = cells[static_cast<long long>(r) * columns + q];
          // The cap bounds the pair loop below at 100 * 99 / 2 = 4950 comparisons per cell;
          // entries that come later are left out of a full cell.
          if (cell.size() < 100) cell.push_back(static_cast<int>(e));
        }
      }
    }
    const double window = 1.5 * c;
    for (const auto& item : cells) {
      const std::vector<int>& cell = item.second;
      for (size_t a = 0; a < cell.size(); ++a) {
        for (size_t b = a + 1; b < cell.size(); ++b) {
          const Entry& A = entries[cell[a]];
          const Entry& B = entries[cell[b]];
          // The same point can appear twice when its patch names a camera twice; its distance of 0
          // to itself must not count. A pair may also turn up in several cells, which does no harm
          // because only the minimum is kept.
          if (A.point == B.point || std::fabs(A.u - B.u) > window || std::fabs(A.v - B.v) > window) continue;
          const auto& X = dense.positions[A.point];
          const auto& Y = dense.positions[B.point];
          const double d2 = (double(X[0]) - Y[0]) * (double(X[0]) - Y[0]) +
                            (double(X[1]) - Y[1]) * (double(X[1]) - Y[1]) +
                            (double(X[2]) - Y[2]) * (double(X[2]) - Y[2]);
          // The distance holds for both points. It stays squared here, so the root is taken only
          // once per point, in the pass below.
          float& sa = dense.sizes[A.point];
          float& sb = dense.sizes[B.point];
          sa = std::min(sa, static_cast<float>(d2));
          sb = std::min(sb, static_cast<float>(d2));
        }
      }
    }
  }
  double sum = 0;
  int count = 0;
  for (size_t p = firstNew; p < dense.sizes.size(); ++p) {
    float& s = dense.sizes[p];
    // Points without a neighbour get 0 and stay out of the mean.
    if (s == FLT_MAX) {
      s = 0;
    } else {
      s = std::sqrt(s);
      sum += s;
      ++count;
    }
  }
  if (count == 0) return;
  const float mean = static_cast<float>(sum / count);
  for (size_t p = firstNew; p < dense.sizes.size(); ++p) {
    float& s = dense.sizes[p];
    // Points without a neighbour, or lying exactly on one, take the mean, and so do those above
    // four times the mean. With a mean of 0.5, sizes 0 and 2.3 become 0.5 while 1.9 stays.
    if (s == 0 || s > 4 * mean) s = mean;
  }
}

void SfmModel::DeleteSelectedDensePoints() {
  // One pass that keeps the unselected entries of each list in order.
  auto keep = [this](auto& list) {
    size_t out = 0;
    // Each list is walked by its own length, so one that is shorter than the others or empty is
    // handled as well.
    for (size_t i = 0; i < list.size(); ++i) {
      if (dense.IsSelected(i)) continue;
      if (out != i) list[out] = list[i];
      ++out;
    }
    list.resize(out);
  };
  // With nothing selected the four lists are left as they are.
  if (std::find_if(dense.selection.begin(), dense.selection.end(), [](uint8_t b) { return b != 0; }) !=
      dense.selection.end()) {
    keep(dense.sizes);
    keep(dense.normals);
    keep(dense.colours);
    keep(dense.positions);
  }
  // Comes last because IsSelected is asked for every list, and the old flags no longer match the
  // points once they have moved up.
  dense.selection.clear();
}

}  // namespace marovane
