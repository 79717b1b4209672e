// The line tables of vi.var and the one interpreter of them: every key names
// its field by pointer-to-member, its default in the file's units and its rule,
// so defaults, reading and writing come from the same row.
// Pure functions over the caller's objects and streams; any thread.
#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "marovane/features/base/log.h"

namespace marovane {

enum class ConfigLineKind {
  Comment,   // a fixed text line, written as it stands
  Empty,     // an empty line
  Key,       // read and written
  ReadOnly,  // read, never written
};

// How a value travels between the file and its field.
enum class ConfigRule {
  Plain,
  CosSquaredDegrees,  // file: degrees; field: cos² of the angle
  CosDegrees,         // file: degrees; field: cos of the angle
  ClampZeroToTwo,
  FocalRatioFloor,    // raised to 0.02 when below
  RestOfLine,         // text to the end of the line, leading blank included
  Version,            // no field: the file's version, written as the program's
};

template <class Owner>
using ConfigField =
    std::variant<std::monostate, bool Owner::*, int Owner::*, float Owner::*, double Owner::*,
                 std::atomic<int> Owner::*, std::atomic<double> Owner::*, std::string Owner::*>;

template <class Owner>
struct ConfigLine {
  ConfigLineKind kind = ConfigLineKind::Empty;
  const char* text = "";  // key name, or the whole comment line
  ConfigField<Owner> field;
  double defaultValue = 0;  // in the file's units, before the rule
  const char* defaultText = "";
  ConfigRule rule = ConfigRule::Plain;
  ConfigField<Owner> mirror;  // a second field that receives the same value
  const char* spacing = " ";  // between key and value when written

  static ConfigLine Comment(const char* line) {
    ConfigLine l;
    l.kind = ConfigLineKind::Comment;
    l.text = line;
    return l;
  }
  static ConfigLine Blank() { return ConfigLine(); }
  template <class M>
  static ConfigLine Key(const char* key, M Owner::*field, double defaultValue,
                        ConfigRule rule = ConfigRule::Plain) {
    ConfigLine l;
    l.kind = ConfigLineKind::Key;
    l.text = key;
    l.field = field;
    l.defaultValue = defaultValue;
    l.rule = rule;
    return l;
  }
  // Written with two blanks between key and value.
  template <class M>
  static ConfigLine KeyWide(const char* key, M Owner::*field, double defaultValue) {
    ConfigLine l = Key(key, field, defaultValue);
    l.spacing = "  ";
    return l;
  }
  template <class M>
  static ConfigLine Mirrored(const char* key, M Owner::*field, M Owner::*mirror,
                             double defaultValue, ConfigRule rule = ConfigRule::Plain) {
    ConfigLine l = Key(key, field, defaultValue, rule);
    l.mirror = mirror;
    return l;
  }
  static ConfigLine Text(const char* key, std::string Owner::*field, const char* defaultText) {
    ConfigLine l = Key(key, field, 0, ConfigRule::RestOfLine);
    l.defaultText = defaultText;
    return l;
  }
  static ConfigLine VersionKey(const char* key) {
    ConfigLine l;
    l.kind = ConfigLineKind::Key;
    l.text = key;
    l.rule = ConfigRule::Version;
    return l;
  }
  ConfigLine ReadOnlyKey() const {
    ConfigLine l = *this;
    l.kind = ConfigLineKind::ReadOnly;
    return l;
  }
};

template <class Owner>
using ConfigTable = std::vector<ConfigLine<Owner>>;

// What one pass over a file found.
struct ConfigPassResult {
  bool badValue = false;    // a value did not parse: the pass stopped there
  bool versionSeen = false;
  int version = 0;
  bool switched = false;    // config_file took effect
  std::string switchedPath;
};

namespace config_detail {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxTextLength = 255;
constexpr int kMaxCommentLength = 255;

inline bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

inline void SkipLine(std::istream& in) {
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// A comment discards at most 255 further characters; the rest of a longer
// line is read as words again.
inline void SkipComment(std::istream& in) { in.ignore(kMaxCommentLength, '\n'); }

// The value type behind a field pointer: int for int and std::atomic<int>.
template <class T>
struct Underlying {
  using type = T;
};
template <class T>
struct Underlying<std::atomic<T>> {
  using type = T;
};
template <class P>
struct ValueOf;
template <class M, class O>
struct ValueOf<M O::*> {
  using type = typename Underlying<M>::type;
};

template <class V>
V ToStored(ConfigRule rule, V v) {
  if constexpr (std::is_same_v<V, bool>) {
    return v;
  } else {
    switch (rule) {
      case ConfigRule::CosSquaredDegrees: {
        double c = std::cos(double(v) * kPi / 180.0);
        return V(c * c);
      }
      case ConfigRule::CosDegrees: return V(std::cos(double(v) * kPi / 180.0));
      case ConfigRule::ClampZeroToTwo: return v < V(0) ? V(0) : v > V(2) ? V(2) : v;
      case ConfigRule::FocalRatioFloor: return v < V(0.02) ? V(0.02) : v;
      default: return v;
    }
  }
}

// The angle rules write degrees back; every other value is written as held.
template <class V>
void WriteStored(std::ostream& out, ConfigRule rule, V v) {
  if constexpr (std::is_floating_point_v<V>) {
    double s = double(v);
    if (rule == ConfigRule::CosSquaredDegrees) {
      double c = std::sqrt(s < 0 ? 0.0 : s > 1 ? 1.0 : s);
      out << std::acos(c) * 180.0 / kPi;
      return;
    }
    if (rule == ConfigRule::CosDegrees) {
      out << std::acos(s < -1 ? -1.0 : s > 1 ? 1.0 : s) * 180.0 / kPi;
      return;
    }
  }
  out << v;
}

template <class Owner, class M>
void Store(Owner& owner, const ConfigLine<Owner>& line, M Owner::*field,
           typename Underlying<M>::type value) {
  value = ToStored(line.rule, value);
  owner.*field = value;
  if (auto mirror = std::get_if<M Owner::*>(&line.mirror)) owner.**mirror = value;
}

// Reads the value of one key; false when it does not parse.
template <class Owner>
bool ReadValue(std::istream& in, const ConfigLine<Owner>& line, Owner& owner,
               ConfigPassResult& result) {
  if (line.rule == ConfigRule::Version) {
    int v = 0;
    if (!(in >> v)) return false;
    result.versionSeen = true;
    result.version = v;
    return true;
  }
  return std::visit(
      [&](auto field) -> bool {
        using P = decltype(field);
        if constexpr (std::is_same_v<P, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<P, std::string Owner::*>) {
          std::string text;
          std::getline(in, text);
          // A key at the very end of the file leaves the text empty.
          if (in.fail() && in.eof()) in.clear(std::ios::eofbit);
          if (!text.empty() && text.back() == '\r') text.pop_back();
          if (text.size() > size_t(kMaxTextLength)) text.resize(kMaxTextLength);
          owner.*field = text;
          return true;
        } else {
          typename ValueOf<P>::type value{};
          if (!(in >> value)) return false;
          Store(owner, line, field, value);
          return true;
        }
      },
      line.field);
}

}  // namespace config_detail

// Sets every field of the table to its default, through the field's rule.
template <class Owner>
void ApplyConfigDefaults(const ConfigTable<Owner>& table, Owner& owner) {
  using namespace config_detail;
  for (const ConfigLine<Owner>& line : table) {
    std::visit(
        [&](auto field) {
          using P = decltype(field);
          if constexpr (std::is_same_v<P, std::string Owner::*>) {
            owner.*field = line.defaultText;
          } else if constexpr (!std::is_same_v<P, std::monostate>) {
            Store(owner, line, field, typename ValueOf<P>::type(line.defaultValue));
          }
        },
        line.field);
  }
}

// One pass over a stream of blank-separated words: "#..." discards up to 255
// further characters of its line, an unknown word the rest of its line; a key of the table reads its value. With
// `reopen` given, the first "config_file" hands it the named file, which the
// stream reads from then on (false: it cannot be opened, reading ends);
// later ones count as unknown. A value that does not parse ends the pass with
// a WARNING naming the key and `source`.
template <class Owner>
ConfigPassResult ReadConfigPass(std::istream& in, const ConfigTable<Owner>& table, Owner& owner,
                                const std::string& source,
                                const std::function<bool(const std::string&)>& reopen = {}) {
  using namespace config_detail;
  ConfigPassResult result;
  std::string word;
  while (in >> word) {
    if (word[0] == '#') {
      SkipComment(in);
      continue;
    }
    if (reopen && !result.switched && EqualsNoCase(word, "config_file")) {
      std::string path;
      if (!(in >> path)) break;
      LogPrintf("Load NV Configuration:\t%s\r\n", path.c_str());
      result.switched = true;
      result.switchedPath = path;
      if (!reopen(path)) {
        LogPrintf("WARNING: cannot open %s\r\n", path.c_str());
        break;
      }
      continue;
    }
    const ConfigLine<Owner>* key = nullptr;
    for (const ConfigLine<Owner>& line : table) {
      if ((line.kind == ConfigLineKind::Key || line.kind == ConfigLineKind::ReadOnly) &&
          EqualsNoCase(word, line.text)) {
        key = &line;
        break;
      }
    }
    if (!key) {
      SkipLine(in);
      continue;
    }
    if (!ReadValue(in, *key, owner, result)) {
      LogPrintf("WARNING: bad value of %s in %s: the settings after it are not read\r\n",
                key->text, (result.switched ? result.switchedPath : source).c_str());
      result.badValue = true;
      break;
    }
  }
  return result;
}

// Writes the table's lines with CR LF ends and the owner's current values;
// `version` is written for the version key.
template <class Owner>
void WriteConfigLines(std::ostream& out, const ConfigTable<Owner>& table, const Owner& owner,
                      int version) {
  using namespace config_detail;
  for (const ConfigLine<Owner>& line : table) {
    if (line.kind == ConfigLineKind::ReadOnly) continue;
    if (line.kind == ConfigLineKind::Comment) out << line.text;
    if (line.kind == ConfigLineKind::Key) {
      out << line.text;
      if (line.rule == ConfigRule::Version) out << line.spacing << version;
      std::visit(
          [&](auto field) {
            using P = decltype(field);
            if constexpr (std::is_same_v<P, std::string Owner::*>) {
              // A text read back keeps its leading blank; do not add a second.
              const std::string& text = owner.*field;
              if (text.empty() || text[0] != ' ') out << line.spacing;
              out << text;
            } else if constexpr (!std::is_same_v<P, std::monostate>) {
              using V = typename ValueOf<P>::type;
              out << line.spacing;
              WriteStored(out, line.rule, V(owner.*field));
            }
          },
          line.field);
    }
    out << "\r\n";
  }
}

}  // namespace marovane
