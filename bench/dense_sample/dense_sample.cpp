// dense_sample [model.nvm]: densifies every model of an NVM file (the
// sample's, from "Marovane sfm frames/ out.nvm") with our cmvs, genOption
// and pmvs2, or, without a file, a rendered sphere of 12 views. Prints one
// line of figures with the targets beside them. MAROVANE_THREADS sets the
// processor count the tools are given.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/sfm/dense/dense_folder.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "standins/dense/rendered_sphere.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Sums over all models densified in one run; the times are in seconds.
struct Figures {
  int images = 0, clusters = 0, sparse = 0;
  size_t dense = 0;
  double tExport = 0, tCmvs = 0, tPmvs = 0, tLoad = 0;
};

// Exports the model, clusters it, writes the options, then runs pmvs2 and loads its result once
// per cluster. The first failing step returns false: stage times already added stay in f, while
// the image and point counts are added only at the end.
bool Densify(marovane::SfmModel& model, const std::string& output, int number, int threads, Figures* f) {
  using marovane::ProgramFolder;
  const marovane::SfmParams& p = *model.params;
  auto t = Clock::now();
  if (!model.ExportForDense(output, number, 1)) return false;
  f->tExport += Seconds(t);
  // The trailing slash matters, since file names are appended to this path directly.
  const std::string F = platform::AbsolutePath(marovane::DenseFolderOf(output, number, 1).model) + "/";
  const std::string n = std::to_string(threads);
  t = Clock::now();
  // A model of two cameras could not supply three images for a point, so below three cameras the
  // minimum drops to 2.
  const int minImages = model.cameraList.size() >= 3 ? p.pmvsMinImage : 2;
  char threshold[32];
  std::snprintf(threshold, sizeof threshold, "%f", p.pmvsThreshold);
  // genOption starts only if cmvs succeeded, and its time is counted in tCmvs. A cluster limit of
  // zero or less is passed as 1.
  if (!platform::RunProgram({ProgramFolder + "cmvs", F, std::to_string(p.cmvsMaxImages > 0 ? p.cmvsMaxImages : 1), n}) ||
      !platform::RunProgram({ProgramFolder + "genOption", F, std::to_string(p.pmvsLevel), std::to_string(p.pmvsCsize),
                             threshold, std::to_string(p.pmvsWsize), std::to_string(minImages), n}))
    return false;
  f->tCmvs += Seconds(t);
  const std::vector<std::string> options = marovane::ReadPmvsOptions(F + "pmvs.bat");
  f->clusters += static_cast<int>(options.size());
  // Emptied so that the count added at the end covers this model alone.
  model.dense.Clear();
  for (const std::string& option : options) {
    t = Clock::now();
    if (!platform::RunProgram({ProgramFolder + "pmvs2", F, option}, "", F + option + "-pmvs.log", F + option + "-pmvs.log"))
      return false;
    f->tPmvs += Seconds(t);
    t = Clock::now();
    // Must be taken before LoadPly adds points: it tells LoadPatchSizes where this cluster's
    // points begin. If the first cluster loaded 1000 points, the second starts at 1000.
    const int before = static_cast<int>(model.dense.Count());
    model.LoadPly(F + "models/" + option + ".ply");
    model.LoadPatchSizes(F + "models/" + option + ".patch", before);
    f->tLoad += Seconds(t);
  }
  f->images += static_cast<int>(model.cameraList.size());
  f->sparse += model.CountPoints(2);
  f->dense += model.dense.Count();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ++marovane::LogQuietCount;
  marovane::ProgramFolder = platform::ProgramFolder();
  const char* env = std::getenv("MAROVANE_THREADS");
  // An unset, non-numeric or non-positive value gives 8.
  const int threads = env && std::atoi(env) > 0 ? std::atoi(env) : 8;
  Figures f;
  bool ok = true;
  std::string source;
  if (argc > 1) {
    source = "nvm";
    marovane::SfmWorkspace w;
    const std::string path = platform::AbsolutePath(argv[1]);
    w.LoadWorkspaceFile(path);
    // The loop stops at the first model that fails. Models with one point slot or none are passed
    // over, but the others keep their index in the file as their number.
    for (size_t i = 0; i < w.models.size() && ok; ++i) {
      if (w.models[i]->pointSlots > 1) ok = Densify(*w.models[i], path, static_cast<int>(i), threads, &f);
    }
  } else {
    source = "sphere";
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/mv_dense_sample_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 2;
    marovane::rendered::RenderedSphere s(std::string(made) + "/", 12, 1500);
    marovane::SfmParams& p = s.scene.params;
    p.cmvsMaxImages = 6;
    p.pmvsLevel = 1;
    p.pmvsCsize = 2;
    p.pmvsThreshold = 0.7f;
    p.pmvsWsize = 7;
    p.pmvsMinImage = 3;
    ok = s.ok && Densify(*s.model, s.Output(), 0, threads, &f);
    // Runs after a failed densification too, so the temporary folder does not stay behind.
    platform::RemoveFolderTree(made);
  }
  struct rusage usage;
  // RUSAGE_CHILDREN covers finished child processes only. Its ru_maxrss is the peak of the largest
  // one, not a sum, and leaves out this process; Linux reports it in kilobytes, hence the division
  // by 1024 for MB.
  getrusage(RUSAGE_CHILDREN, &usage);
  const double total = f.tExport + f.tCmvs + f.tPmvs + f.tLoad;
  std::printf(
      "source=%s threads=%d images=%d clusters=%d sparse_points=%d dense_points=%zu ratio=%.1f target_ratio=20 "
      "t_export=%.2f t_cmvs=%.2f t_pmvs=%.2f t_load=%.2f t_total=%.2f target_t_total=120 peak_mb=%ld "
      "target_peak_mb=2048%s\n",
      source.c_str(), threads, f.images, f.clusters, f.sparse, f.dense, f.sparse ? double(f.dense) / f.sparse : 0.0,
      f.tExport, f.tCmvs, f.tPmvs, f.tLoad, total, usage.ru_maxrss / 1024, ok ? "" : " failed=1");
  return ok ? 0 : 1;
}
