/*
 * Reads and writes the text files through which the dense programs pass data to each other. A
 * reader loads its file into one string and walks it with a Words cursor, which checks a count
 * against the characters left before a container is sized from it. A writer builds its full text
 * in memory and hands it over in one piece. Failure is reported as false plus an error text, and
 * output filled before the failure stays behind, so results count only after true.
 */
#include "standins/dense/dense_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dense {
namespace {

bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here although
  // fwrite succeeded.
  if (file && std::fclose(file) != 0) ok = false;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

// Words of a text in memory; a count is usable only when the rest of the
// text could hold that many words.
class Words {
 public:
  explicit Words(const std::string& text) : text_(text) {}
  bool Word(std::string* w) {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ >= text_.size()) return false;
    const size_t start = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    *w = text_.substr(start, pos_ - start);
    return true;
  }
  bool Int(int* v) {
    std::string w;
    return Word(&w) && ParseIntArg(w.c_str(), v);
  }
  bool Real(double* v) {
    std::string w;
    return Word(&w) && ParseRealArg(w.c_str(), v);
  }
  // A word takes at least one character, which bounds a believable count: with 100 characters left
  // and 7 words each, 14 passes and 15 is refused. The product is formed in double so that it
  // cannot overflow an int.
  bool Count(int* v, int wordsEach) {
    return Int(v) && *v >= 0 && static_cast<double>(*v) * wordsEach <= static_cast<double>(text_.size() - pos_);
  }
  void SkipLine() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    if (pos_ < text_.size()) ++pos_;
  }
  // Peeks past white space without moving pos_, so the next Word or SkipLine still starts from the
  // same place.
  bool StartsWith(char c) {
    size_t p = pos_;
    while (p < text_.size() && std::isspace(static_cast<unsigned char>(text_[p]))) ++p;
    return p < text_.size() && text_[p] == c;
  }

 private:
  // A reference, not a copy: the string has to outlive the cursor.
  const std::string& text_;
  size_t pos_ = 0;
};

// The length comes first, as ReadList expects: {4, 7} becomes "2 4 7" and an empty list "0".
std::string List(const std::vector<int>& v) {
  std::string out = std::to_string(v.size());
  for (int x : v) out += " " + std::to_string(x);
  return out;
}

// Accepts entries from 0 to limit - 1. After a refusal v already has its new size and may be
// partly filled.
bool ReadList(Words& in, int limit, std::vector<int>* v) {
  int n = 0;
  if (!in.Count(&n, 1)) return false;
  v->resize(n);
  for (int& x : *v) {
    if (!in.Int(&x) || x < 0 || x >= limit) return false;
  }
  return true;
}

}  // namespace

bool ParseIntArg(const char* text, int* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old value would make a good number
  // fail.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // The end test refuses trailing characters such as "12x". The range is symmetric, so -2147483648
  // is refused too.
  if (*end || errno || v < -2147483647L || v > 2147483647L) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseRealArg(const char* text, double* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // NaN is the one value that differs from itself; it is stopped here because it would fail
  // comparisons further on in silence.
  if (*end || !(v == v)) return false;
  *value = v;
  return true;
}

// An empty folder stays empty, so paths built on it remain relative; adding a slash would turn
// them into paths from the root.
std::string FolderWithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

bool ReadBundle(const std::string& path, Bundle* out, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text, error)) return false;
  Words in(text);
  while (in.StartsWith('#')) in.SkipLine();
  int cameras = 0, points = 0;
  if (!in.Count(&cameras, 15) || !in.Count(&points, 7)) {
    *error = "bad counts in " + path;
    return false;
  }
  // The 15 numbers of each camera are checked and passed over; only the camera count is kept.
  for (int k = 0; k < cameras * 15; ++k) {
    double v;
    if (!in.Real(&v)) {
      *error = "short camera block in " + path;
      return false;
    }
  }
  out->cameraCount = cameras;
  out->points.clear();
  out->points.reserve(points);
  for (int p = 0; p < points; ++p) {
    SparsePoint point;
    int colour[3], n = 0;
    if (!in.Real(&point.X[0]) || !in.Real(&point.X[1]) || !in.Real(&point.X[2]) || !in.Int(&colour[0]) ||
        !in.Int(&colour[1]) || !in.Int(&colour[2]) || !in.Count(&n, 4)) {
      *error = "bad point " + std::to_string(p) + " in " + path;
      return false;
    }
    for (int m = 0; m < n; ++m) {
      int camera = 0, key = 0;
      double x, y;
      if (!in.Int(&camera) || !in.Int(&key) || !in.Real(&x) || !in.Real(&y) || camera < 0 || camera >= cameras) {
        *error = "bad measurement of point " + std::to_string(p) + " in " + path;
        return false;
      }
      point.cameras.push_back(camera);
    }
    // A camera may measure a point more than once. Sorting brings equal numbers together, which
    // unique needs to leave one of each.
    std::sort(point.cameras.begin(), point.cameras.end());
    point.cameras.erase(std::unique(point.cameras.begin(), point.cameras.end()), point.cameras.end());
    out->points.push_back(std::move(point));
  }
  return true;
}

// P must have room for 12 values, stored row by row; a failure can leave some of them overwritten.
bool ReadProjection(const std::string& path, double* P, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text, error)) return false;
  Words in(text);
  if (in.StartsWith('C')) in.SkipLine();
  for (int k = 0; k < 12; ++k) {
    if (!in.Real(&P[k])) {
      *error = "bad projection file " + path;
      return false;
    }
  }
  return true;
}

// One cluster with targets {0, 1} and views {0, 1, 5} gives the lines "clusters 1", "targets 2 0
// 1" and "views 3 0 1 5".
bool WriteClusters(const std::string& path, const std::vector<Cluster>& clusters, std::string* error) {
  std::string text = "clusters " + std::to_string(clusters.size()) + "\n";
  for (const Cluster& c : clusters) text += "targets " + List(c.targets) + "\nviews " + List(c.views) + "\n";
  return WriteWhole(path, text, error);
}

bool ReadClusters(const std::string& path, std::vector<Cluster>* out, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text, error)) return false;
  Words in(text);
  std::string word;
  int n = 0;
  // Even an empty cluster takes four words, two keywords and two counts, hence the 4.
  if (!in.Word(&word) || word != "clusters" || !in.Count(&n, 4)) {
    *error = "bad cluster file " + path;
    return false;
  }
  out->assign(n, Cluster());
  for (Cluster& c : *out) {
    // The number of cameras is unknown here, so 1 << 20 is only a coarse ceiling; a caller that
    // indexes by camera has to check against its own count.
    if (!in.Word(&word) || word != "targets" || !ReadList(in, 1 << 20, &c.targets) || !in.Word(&word) ||
        word != "views" || !ReadList(in, 1 << 20, &c.views)) {
      *error = "bad cluster in " + path;
      return false;
    }
  }
  return true;
}

bool WriteOptions(const std::string& path, const Options& o, std::string* error) {
  char values[256];
  std::snprintf(values, sizeof values, "level %d\ncsize %d\nthreshold %.6f\nwsize %d\nminImageNum %d\nthreads %d\n",
                o.level, o.csize, o.threshold, o.wsize, o.minImageNum, o.threads);
  return WriteWhole(path, std::string(values) + "targets " + List(o.cluster.targets) + "\nviews " +
                              List(o.cluster.views) + "\n",
                    error);
}

// Keys may come in any order and a repeated one overwrites the earlier value. A missing number
// keeps what o held before, while both lists are required.
bool ReadOptions(const std::string& path, Options* o, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text, error)) return false;
  Words in(text);
  std::string key;
  bool targets = false, views = false;
  while (in.Word(&key)) {
    bool ok = true;
    if (key == "level") ok = in.Int(&o->level) && o->level >= 0 && o->level <= 8;
    else if (key == "csize") ok = in.Int(&o->csize) && o->csize >= 1 && o->csize <= 64;
    else if (key == "threshold") ok = in.Real(&o->threshold) && o->threshold >= -1 && o->threshold <= 1;
    else if (key == "wsize") ok = in.Int(&o->wsize) && o->wsize >= 3 && o->wsize <= 31;
    else if (key == "minImageNum") ok = in.Int(&o->minImageNum) && o->minImageNum >= 1;
    else if (key == "threads") ok = in.Int(&o->threads);
    else if (key == "targets") ok = targets = ReadList(in, 1 << 20, &o->cluster.targets);
    else if (key == "views") ok = views = ReadList(in, 1 << 20, &o->cluster.views);
    else ok = false;
    if (!ok) {
      *error = "bad option '" + key + "' in " + path;
      return false;
    }
  }
  if (!targets || !views) {
    *error = "no cluster in " + path;
    return false;
  }
  // The thread count is clamped rather than refused: 0 becomes 1 and 1000 becomes 256.
  o->threads = std::max(1, std::min(o->threads, 256));
  return true;
}

}  // namespace dense
