#include "marovane/sfm/geo/gps_list.h"

#include <charconv>

#include "marovane/features/base/path_utils.h"
#include "marovane/sfm/io/number_text.h"

namespace marovane {

namespace {

constexpr size_t kMaxNameLength = 1023;

// The leading number of a word, as "%lf" reads it; false when there is none.
// whole: nothing follows it in the word (else the next number cannot be read).
bool LeadingNumber(std::string_view word, double* value, bool* whole) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  auto r = std::from_chars(word.data(), word.data() + word.size(), *value);
  *whole = r.ptr == word.data() + word.size();
  return r.ec == std::errc() && r.ptr != word.data();
}

}  // namespace

std::vector<GpsListEntry> ReadGpsList(const std::string& path) {
  std::vector<GpsListEntry> out;
  TextReader file;
  if (!file.LoadFile(path)) return out;
  while (file.BytesLeft() > 0) {
    TextReader line{std::string(file.RestOfLine())};
    std::string_view name;
    if (!line.Word(&name) || name.size() > kMaxNameLength) continue;
    double values[3] = {0, 0, 0};
    int n = 0;
    std::string_view word;
    bool whole = true;
    while (n < 3 && whole && line.Word(&word) && LeadingNumber(word, &values[n], &whole)) ++n;
    if (n < 2) continue;
    GpsListEntry entry;
    entry.title = ExtractFileTitle(FindFileName(std::string(name).c_str()));
    entry.latitude = values[0];
    entry.longitude = values[1];
    entry.altitude = n > 2 ? values[2] : 0.0;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace marovane
