// Text exports of the workspace (pairwise matches, the image list, the
// weak-triplet and move scripts) and the Bundler ".out" input. Scripts are
// POSIX sh: every path single-quoted, so no image name can change what the
// script does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace marovane {

namespace {

// unique_ptr doesn't call its deleter on null, so no test is needed here. The result of fclose is
// dropped, which is why written files go through CloseChecked first.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Returns null after logging the failure, so callers test the handle before writing. Binary mode
// keeps line ends as written: "\r\n" in the text exports, a bare "\n" in the scripts for sh.
File CreateText(const std::string& path, const char* what) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) LogPrintf("ERROR: can't write the %s %s\r\n", what, path.c_str());
  return file;
}

void CloseChecked(File& file, const std::string& path, const char* what) {
  // Buffered writes may fail as late as the flush, so the file is flushed before the error test,
  // while ferror catches failures of earlier writes. A null file was already reported by
  // CreateText and passes quietly.
  if (file && (std::fflush(file.get()) != 0 || std::ferror(file.get()))) {
    LogPrintf("ERROR: can't write the %s %s\r\n", what, path.c_str());
  }
  file.reset();
}

// text in single quotes for sh; a quote inside becomes '\''.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // The inner quote ends the string, an escaped quote follows, and a new string opens: it's
  // becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Which row of a pair's match lists belongs to image x.
int RowOf(const ImagePair& pair, int x) { return pair.image1 && pair.image1->index == x ? 0 : 1; }

}  // namespace

// Returns the F inlier count as the strength of a pair, or 0 for a missing or doubtful one, so the
// result also serves as a yes or no. Between e and 3e inliers the homography has to back the pair
// up. With e = 15, a pair of 20 needs hInliers of at least 15 or nh of at least 20, while 45
// inliers count by themselves.
int SfmWorkspace::PairScore(const ImagePair* pair, int e) {
  if (!pair) return 0;
  const int n = pair->geometry.fInliers;
  if (n < e) return 0;
  if (n < 3 * e && pair->geometry.hInliers < e && pair->geometry.nh - 5 < e) return 0;
  return n;
}

// Pairs are stored under the smaller index first, so a and b may come in either order. The result
// can be null; callers test it, directly or through PairScore.
ImagePair* SfmWorkspace::ExistingPair(int a, int b) const {
  return pairMatrix.Get(std::min(a, b), std::max(a, b));
}

int SfmWorkspace::LoadBundlerFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LogPrintf("ERROR: can't open %s\r\n", path);
    return 0;
  }
  bool v05 = false;
  std::string line;
  for (;;) {
    // The line's start is kept so that the first line of data can be read again, this time as
    // numbers.
    const std::streampos at = in.tellg();
    if (!std::getline(in, line)) return 0;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') {
      in.seekg(at);
      break;
    }
    v05 = line.find("v0.5") != std::string::npos;
  }
  long long cameraCount = 0;
  if (!(in >> cameraCount) || cameraCount < 0) {
    LogPrintf("ERROR: no camera count in %s\r\n", path);
    return 0;
  }
  // A camera takes at least 15 numbers of two bytes each.
  const std::streampos here = in.tellg();
  in.seekg(0, std::ios::end);
  // Bounds the count by the bytes left in the file before it drives the loop that adds images: 300
  // bytes left allow at most 11 cameras, so a corrupt count can't create images without end.
  const long long room = static_cast<long long>(in.tellg() - here) / 30 + 1;
  in.seekg(here);
  if (cameraCount > room) {
    LogPrintf("ERROR: %s can't hold %lld cameras\r\n", path, cameraCount);
    return 0;
  }
  SfmModel& model = *models[0];
  model.compressed = 1;
  // The cameras need images to belong to, so placeholders with the path "*" are added until there
  // are enough. The lines below rely on AddImage making the new image current. If an addition
  // leaves the count as it was, the loop stops instead of running forever.
  while (CountImages() < cameraCount) {
    const int before = CountImages();
    AddImage(nullptr, nullptr, 0);
    images[currentImage]->SetPath("*");
    images[currentImage]->focalLength = 1500;
    if (CountImages() <= before) break;
  }
  const int result = model.ReadBundlerFile(in, v05, static_cast<int>(cameraCount));
  // The model registered its cameras by itself, so the workspace's count of models per image has
  // to be brought up to date.
  RecountImageModels();
  return result;
}

void SfmWorkspace::ExportPairwiseMatches(const char* path, int kind) {
  // With fewer than two images no file is created, and an existing one is left alone.
  if (CountImages() < 2) return;
  File file = CreateText(path, "match file");
  std::FILE* f = file.get();
  if (f && kind == kFeatureMatches) {
    std::fprintf(f,
                 "#This file contains the pairwise feature matches between many images\r\n"
                 "# path1 path2 number\r\n# feature index in image1\r\n# feature index in image2\r\n\r\n");
  } else if (f) {
    std::fprintf(f,
                 "#This file contains the pairwise matches between many images.\r\n"
                 "#Each pairwise matching record is in following format:\r\n"
                 "#[index of image1] [filepath of image1]\r\n#[index of image2] [filepath of image2]\r\n"
                 "#[N = number of matches between the two images]\r\n"
                 "# N feature match records follow the number, and each feature match is\r\n"
                 "#[Feautre index in image1] [X] [Y] [Feature index in image2] [X] [Y]\r\n"
                 "#You should repeat the reading until end of the file\r\n\r\n");
  }
  for (int i = 1; f && i < ImageCount(); ++i) {
    // j stays below i, so each pair comes up once, and the first row of its match lists belongs to
    // image j.
    for (int j = 0; j < i; ++j) {
      ImagePair* pair = pairMatrix.Get(j, i);
      if (!pair) continue;
      const std::string pathJ = images[j]->GetFullPath(), pathI = images[i]->GetFullPath();
      if (kind == kFeatureMatches) {
        if (pair->putativeCount < 25) continue;
        // Putative matches may not be in memory. They are loaded if the matrix lacks its two rows
        // or is too narrow for the count, and the same test follows again because the load may not
        // have delivered them.
        if (pair->putative.height != 2 || pair->putative.width < pair->putativeCount) pair->LoadPutativeMatches();
        if (pair->putative.height != 2 || pair->putative.width < pair->putativeCount) continue;
        const int n = pair->putativeCount;
        std::fprintf(f, "%s\r\n%s\r\n%d\r\n", pathJ.c_str(), pathI.c_str(), n);
        for (int row = 0; row < 2; ++row) {
          for (int k = 0; k < n; ++k) std::fprintf(f, "%d ", pair->putative[row][k]);
          std::fprintf(f, "\r\n");
        }
        std::fprintf(f, "\r\n");
      } else {
        const int n = pair->HeldInliers();
        // A pair is written if it reaches the inlier minimum and its list holds at least as many
        // matches as its geometry claims.
        if (pair->geometry.fInliers < params.pairInlierMin || n < pair->geometry.fInliers) continue;
        const LocationMatrix* lj = images[j]->locations.get();
        const LocationMatrix* li = images[i]->locations.get();
        if (!lj || !li) continue;
        std::fprintf(f, "%d %s\r\n%d %s\r\n%d\r\n", j, pathJ.c_str(), i, pathI.c_str(), n);
        for (int k = 0; k < n; ++k) {
          const int a = pair->inliers[0][k], b = pair->inliers[1][k];
          if (a < 0 || a >= lj->height || b < 0 || b >= li->height) continue;
          std::fprintf(f, "%d %g %g %d %g %g\r\n", a, (*lj)[a][0], (*lj)[a][1], b, (*li)[b][0], (*li)[b][1]);
        }
        std::fprintf(f, "\r\n");
      }
    }
  }
  CloseChecked(file, path, "match file");
  LogPrintf("%s\r\n", path);
}

void SfmWorkspace::SaveImageList(const char* path, bool onlyModelled) {
  File file = CreateText(path, "image list");
  if (!file) return;
  std::string folder = platform::AbsolutePath(path);
  // Keeps the last slash, so "/w/list.txt" gives the folder "/w/". The path was made absolute
  // first, which ensures that there is a slash to find.
  folder.erase(folder.find_last_of('/') + 1);
  for (int i = 0; i < ImageCount(); ++i) {
    if (!HasValidName(i)) continue;
    // An image beyond the end of the count list is taken as belonging to no model.
    if (onlyModelled && (i >= static_cast<int>(imageModelCount.size()) || imageModelCount[i] <= 0)) continue;
    std::string name = MakeRelativePath(folder, images[i]->path);
    // A blank becomes a double quote, so "a b" is listed as a"b.jpg and no blank is left in the
    // path. The extension is added afterwards.
    std::replace(name.begin(), name.end(), ' ', '"');
    if (!images[i]->extension.empty()) name += "." + images[i]->extension;
    std::fprintf(file.get(), "%s\r\n", name.c_str());
  }
  CloseChecked(file, path, "image list");
}

// Counts the matches of pair AB whose features were also matched with a third image C: on both
// sides if all is set, on at least one side otherwise. Features seen in AB are marked 1, and those
// found again in AC or BC are raised to 2. A missing pair, or an AB with fewer than pairInlierMin
// inliers, gives 0.
int SfmWorkspace::CountTripletOverlap(const ImagePair* ab, const ImagePair* ac, const ImagePair* bc, bool all) {
  const int e = params.pairInlierMin;
  if (!ab || !ac || !bc || ab->HeldInliers() < e || ab->geometry.fInliers < e) return 0;
  // Missing images get -1 here and -2 below, so two missing ones don't pass for a shared image.
  const int ia = ab->image1 ? ab->image1->index : -1, ib = ab->image2 ? ab->image2->index : -1;
  // A is the image the first two pairs share.
  const int ac1 = ac->image1 ? ac->image1->index : -2, ac2 = ac->image2 ? ac->image2->index : -2;
  // For AB = (0, 2) and AC = (1, 2), image 0 is not in AC, so A is 2 and B is 0.
  const int a = ia == ac1 || ia == ac2 ? ia : ib, b = a == ia ? ib : ia;
  const int ra = RowOf(*ab, a), rb = 1 - ra;
  const int n = ab->HeldInliers();
  int sizeA = 0, sizeB = 0;
  // The mark lists reach up to the largest feature index in AB; a negative index adds nothing to
  // the size.
  for (int k = 0; k < n; ++k) {
    sizeA = std::max(sizeA, ab->inliers[ra][k] + 1);
    sizeB = std::max(sizeB, ab->inliers[rb][k] + 1);
  }
  std::vector<uint8_t> markA(sizeA, 0), markB(sizeB, 0);
  for (int k = 0; k < n; ++k) {
    if (ab->inliers[ra][k] >= 0) markA[ab->inliers[ra][k]] = 1;
    if (ab->inliers[rb][k] >= 0) markB[ab->inliers[rb][k]] = 1;
  }
  auto raise = [&](const ImagePair& pair, int x, std::vector<uint8_t>& mark) {
    // A pair below the minimum raises no marks, so its side counts as not shared.
    if (pair.geometry.fInliers < e) return;
    const int row = RowOf(pair, x);
    for (int k = 0; k < pair.HeldInliers(); ++k) {
      const int f = pair.inliers[row][k];
      // Features past the end of the list, or still at 0, do not occur in AB and are ignored.
      if (f >= 0 && f < static_cast<int>(mark.size()) && mark[f] == 1) mark[f] = 2;
    }
  };
  raise(*ac, a, markA);
  raise(*bc, b, markB);
  int count = 0;
  // Counts matches, not features: a feature that occurs in two matches of AB can count twice.
  for (int k = 0; k < n; ++k) {
    const int fa = ab->inliers[ra][k], fb = ab->inliers[rb][k];
    const bool twoA = fa >= 0 && markA[fa] == 2, twoB = fb >= 0 && markB[fb] == 2;
    count += all ? (twoA && twoB) : (twoA || twoB);
  }
  return count;
}

// For each image c outside the current model, looks for two modelled images d and i that are
// linked to it but share few features with it across the triplet, and writes commands that copy
// the three into a folder of their own. Among the candidates it takes the one whose weaker link to
// c is strongest. A model without points gives an empty script.
void SfmWorkspace::WriteTripletCommands(const char* path) {
  const std::string name = path ? std::string(path) : platform::CurrentDirectory() + "/triplets.cmd";
  File file = CreateText(name, "script");
  if (!file) return;
  const SfmModel& model = *CurrentModel();
  const int e = params.pairInlierMin;
  int triplets = 0;
  for (int c = 0; model.pointSlots > 1 && ImageCount() > 1 && c < ImageCount(); ++c) {
    if (model.HasCamera(c) || !HasValidName(c)) continue;
    int best = 0, bestD = -1, bestI = -1;
    for (int i = 1; i < ImageCount(); ++i) {
      if (i == c || !model.HasCamera(i)) continue;
      for (int d = 0; d < i; ++d) {
        if (d == c || !model.HasCamera(d)) continue;
        const ImagePair* di = ExistingPair(d, i);
        if (!di || di->geometry.fInliers <= 39) continue;
        const ImagePair* cd = ExistingPair(c, d);
        const ImagePair* ci = ExistingPair(c, i);
        // A score of 0 covers missing pairs too, so cd and ci can be dereferenced from here on.
        if (!PairScore(cd, e) || !PairScore(ci, e)) continue;
        if (!cd->geometry.poseInliers && !ci->geometry.poseInliers && !di->geometry.poseInliers) continue;
        // Both cd and ci contain c, which makes c the shared image A and d the image B. A triplet
        // with enough overlap for a new camera is not weak and is passed over.
        const int overlap = CountTripletOverlap(cd, ci, di, false);
        if (overlap >= params.newCameraProjectionMin) continue;
        const int strength = std::min(cd->geometry.fInliers, ci->geometry.fInliers);
        // The strict comparison keeps the first triplet found on a tie.
        if (strength > best) {
          best = strength;
          bestD = d;
          bestI = i;
        }
      }
    }
    if (best <= 0) continue;
    const int first = platform::Rand15(), second = platform::Rand15() * 32768 + platform::Rand15();
    // The two parts give a number from 1000000 to 9999999, so folder names have seven digits.
    const int folder = 1000000 + (first % 9) * 1000000 + second % 1000000;
    std::fprintf(file.get(), "mkdir %d\n", folder);
    for (int image : {bestI, bestD, c}) {
      // The pattern stays outside the quotes so that the shell expands it; path has no extension,
      // so the photograph and its feature file are both copied.
      std::fprintf(file.get(), "cp %s.* %d/\n", ShellQuoted(images[image]->path).c_str(), folder);
    }
    LogPrintf("%d: %d, %d, %d :  %d\r\n", ++triplets, bestI, bestD, c, best);
  }
  CloseChecked(file, name, "script");
}

void SfmWorkspace::WriteMoveImagesScript(const char* path) {
  File file = CreateText(path, "script");
  if (!file) return;
  std::fprintf(file.get(), "mkdir temp\n");
  for (int i = 0; i < ImageCount(); ++i) {
    if (!HasValidName(i)) continue;
    // Uses the bare name instead of the path, so the script has to run in the folder that holds
    // the images.
    std::fprintf(file.get(), "mv %s.* temp/\n", ShellQuoted(images[i]->name()).c_str());
  }
  CloseChecked(file, path, "script");
}

}  // namespace marovane
