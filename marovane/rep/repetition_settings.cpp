/*
 * Fills, copies and changes a RepetitionSettings by walking one table of member pointers.
 * SetDefaults and CopyFrom pass values straight through Load and Store, without rules or floors.
 * ApplyWord searches kFields and then kAliases; a hit in kFields goes to ApplyField, which
 * converts or refuses the number, applies the floor and stores it. A member without a row would
 * get no default and would not be copied, so a new one needs its row. Each store is atomic but a
 * whole copy is not: a concurrent reader can see old and new fields together.
 */
#include "marovane/rep/repetition_settings.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "marovane/features/base/log.h"

namespace marovane {
namespace {

using S = RepetitionSettings;

enum class Rule {
  kNone,      // no word
  kInteger,   // the number truncated toward zero
  kValue,     // the number as read
  kZero,      // 0 whatever the number
  kToggle,    // between 0 and 1, the number ignored
  kInverse,   // 1 when the integer is 0, else 0
  kHalf,      // the integer divided by 2 toward zero
  kCtFloor,   // the value, at least the current ct_floor
  kFour,      // a positive multiple of 4, else the value is kept
};

// One field: its word ("" for none), its member (one of the three kinds),
// both defaults, the rule, and a floor (NAN for none).
struct Field {
  const char* word;
  // One of i, f and d is set in each row. Load and Store test i, then f, and otherwise use d, so a
  // row with none set would dereference a null member pointer.
  std::atomic<int> S::*i;
  std::atomic<float> S::*f;
  std::atomic<double> S::*d;
  // Double holds every int and float exactly, so one type serves all three kinds of member.
  double ordinary;
  double middlebury;
  Rule rule;
  double floor;
};

// NAN marks the absence of a floor because any ordinary number, 0 included, could be a real one.
constexpr double kNoFloor = NAN;

// The three helpers differ in the slot their member pointer fills; the parameter type makes the
// compiler reject a member of another kind.
constexpr Field I(const char* w, std::atomic<int> S::*m, double a, double b, Rule r, double fl = kNoFloor) {
  return {w, m, nullptr, nullptr, a, b, r, fl};
}
constexpr Field F(const char* w, std::atomic<float> S::*m, double a, double b, Rule r, double fl = kNoFloor) {
  return {w, nullptr, m, nullptr, a, b, r, fl};
}
constexpr Field D(const char* w, std::atomic<double> S::*m, double a, double b, Rule r, double fl = kNoFloor) {
  return {w, nullptr, nullptr, m, a, b, r, fl};
}

constexpr Rule N = Rule::kNone, INT = Rule::kInteger, VAL = Rule::kValue;

// ApplyWord stops at the first match, so words must be unique. Rows with an empty word cannot be
// reached from the console and change only through defaults, copies or direct stores.
const Field kFields[] = {
    F("line", &S::line, 2.0, 2.0, VAL, 2.0),
    I("novp", &S::novp, 0, 0, INT),
    I("usek", &S::usek, 0, 0, INT),
    I("tweak", &S::tweak, 1, 1, INT),
    I("ee", &S::ee, 1000, 1000, INT, 100),
    I("vfit", &S::vfit, 1, 1, INT),
    D("ct", &S::ct, 0.9, 0.9, Rule::kCtFloor),
    D("", &S::ct_scale, 1.6, 1.6, N),
    D("", &S::ct_floor, 0.7952, 0.7952, N),
    D("", &S::sym_ratio, 1.2, 1.2, N),
    I("ccb", &S::ccb, 1, 1, Rule::kZero),
    I("", &S::max_cluster_items, 10000, 10000, N),
    I("vcb", &S::vcb, 1, 1, INT),
    F("", &S::sym_tol, 0.45, 0.45, N),
    I("", &S::scale_levels, 1, 1, N),
    I("", &S::scale_div_a, 2, 2, N),
    I("", &S::scale_div_b, 4, 4, N),
    I("", &S::scale_div_c, 8, 8, N),
    I("", &S::row_search_max, 3, 3, N),
    I("", &S::row_mode, 0, 0, N),
    I("", &S::ofix, 1, 1, N),
    I("", &S::interval_mult, 8, 8, N),
    I("", &S::min_support, 8, 8, N),
    I("", &S::clip_profile_peaks, 1, 1, N),
    I("", &S::max_rows, 2, 2, N),
    F("", &S::tol_gain, 0.7, 0.7, N),
    F("", &S::tol_offset, 0.1, 0.1, N),
    F("gs", &S::gs, 0.9, 0.9, VAL),
    I("", &S::grid_step, 4, 4, N),
    F("rj", &S::rj, 0.9, 0.9, VAL),
    F("mag", &S::mag, 1.0, 1.0, VAL, 0.5),
    I("fu", &S::fu, 0, 0, INT),
    I("", &S::max_skipped_half_steps, 3, 3, N),
    I("", &S::prop_enable, 1, 1, N),
    I("", &S::seg_enable, 1, 1, N),
    I("", &S::element_extend, 1, 1, N),
    I("", &S::prop_half, 1, 1, N),
    F("vst", &S::vst, 0.0, 0.0, VAL),
    I("", &S::clicked_state, 0, 0, N),
    I("", &S::display_switch, 0, 0, N),
    I("", &S::selected_index, -1, -1, N),
    I("vrd", &S::vrd, 0, 0, INT),
    I("vhs", &S::vhs, 1, 1, INT),
    I("caps", &S::caps, 0, 0, Rule::kToggle),
    I("as", &S::as, 0, 0, INT),
    I("rsz", &S::rsz, 8, 8, Rule::kFour),
    I("", &S::dist_flip, 1, 1, N),
    I("", &S::dist_size_check, 1, 1, N),
    I("", &S::dist_all_levels, 1, 1, N),
    I("ras", &S::ras, 0, 0, INT),
    I("", &S::no_rep_descriptor, 1, 1, N),
    F("dvt", &S::dvt, 1.0, 1.0, VAL),
    F("dvf", &S::dvf, 2.0, 2.0, VAL),
    I("dm", &S::dm, 0, 0, INT),
    I("cmax", &S::cmax, 1, 1, INT),
    I("ac", &S::ac, 0, 0, INT),
    I("bt", &S::bt, 1, 1, INT),
    I("lf", &S::lf, 2, 0, INT),
    I("fuse", &S::fuse, 0, 0, INT),
    I("nox", &S::nox, 1, 0, Rule::kInverse),
    I("nov", &S::nov, 1, 0, Rule::kInverse),
    I("sc", &S::sc, 10, 4, INT),
    I("vc", &S::vc, 2, 0, INT),
    I("rc", &S::rc, 10, 4, INT),
    I("xc", &S::xc, 2, 0, INT),
    I("ecl2", &S::ecl2, 25, 5, INT),
    I("xt", &S::xt, 2, 2, INT, 1),
    I("edge", &S::edge, 0, 5, INT),
    I("edgea", &S::edgea, 2, 2, INT),
    I("gci", &S::gci, 1, 1, INT),
    I("gct", &S::gct, 25, 5, INT),
    I("rin", &S::rin, 25, 10, INT),
    I("sin", &S::sin, 25, 10, INT),
    I("local", &S::local, 1, 1, INT),
    I("gr", &S::gr, 0, 0, INT),
    I("gocc", &S::gocc, 0, 0, INT),
    I("o1", &S::o1, 1, 1, INT),
    I("os", &S::os, 20, 20, INT),
    I("or", &S::or_, 20, 20, INT),
    I("ox", &S::ox, 20, 20, INT),
    I("osw", &S::osw, 0, 0, Rule::kHalf),
    I("", &S::reflective_symmetry, 0, 0, N),
};

// Words that set a field of the table by another rule.
struct Alias {
  const char* word;
  std::atomic<int> S::*field;
  // With kInverse the number is read and constant ignored; with any other rule it is the reverse.
  Rule rule;     // kInverse or kZero-like constant
  int constant;  // for a constant word
};

// Searched only after kFields, so an alias spelled like a field's word would have no effect. For
// example "l2 0" still sets dm to 1, while "global 0" sets local to 1.
const Alias kAliases[] = {
    {"l1", &S::dm, Rule::kValue, 0},
    {"l2", &S::dm, Rule::kValue, 1},
    {"none", &S::rc, Rule::kValue, 0},
    {"global", &S::local, Rule::kInverse, 0},
};

// The number truncated toward zero; false (with a warning) when it is no
// int.
bool ToInteger(const char* word, double number, int* out) {
  // The bounds lie one beyond the int limits and are excluded, so 2147483647.9 passes and
  // truncates to 2147483647. The negated test also refuses NaN; casting such values to int would
  // be undefined.
  if (!(number > -2147483649.0 && number < 2147483648.0)) {
    LogPrintf("WARNING: rep %s takes an integer\r\n", word);
    return false;
  }
  *out = static_cast<int>(number);
  return true;
}

double Load(const S& s, const Field& f) {
  if (f.i) return (s.*f.i).load();
  if (f.f) return (s.*f.f).load();
  return (s.*f.d).load();
}

// Does no range check: for int members the value must already fit, as it does coming from
// ToInteger, the table or another int field.
void Store(S& s, const Field& f, double v) {
  if (f.i) {
    (s.*f.i).store(static_cast<int>(v));
  } else if (f.f) {
    (s.*f.f).store(static_cast<float>(v));
  } else {
    (s.*f.d).store(v);
  }
}

// True means that the word was handled, even if its number was refused and the field kept its
// value.
bool ApplyField(S& s, const Field& f, double number) {
  int integer = 0;
  double v = number;
  switch (f.rule) {
    case Rule::kNone:
      return false;
    case Rule::kValue:
      // NaN is dropped silently here, whereas the integer rules refuse it with a warning in
      // ToInteger.
      if (std::isnan(number)) return true;
      break;
    case Rule::kCtFloor:
      if (std::isnan(number)) return true;
      // Uses the floor as it stands now: with ct_floor at 0.7952, 0.5 becomes 0.7952 and 0.95
      // stays.
      v = std::fmax(number, s.ct_floor.load());
      break;
    case Rule::kInteger:
      if (!ToInteger(f.word, number, &integer)) return true;
      v = integer;
      break;
    case Rule::kZero:
      v = 0;
      break;
    case Rule::kToggle:
      // A separate load and store, so a toggle relies on no other thread writing the field in
      // between.
      v = Load(s, f) != 0 ? 0 : 1;
      break;
    case Rule::kInverse:
      if (!ToInteger(f.word, number, &integer)) return true;
      v = integer == 0 ? 1 : 0;
      break;
    case Rule::kHalf:
      if (!ToInteger(f.word, number, &integer)) return true;
      // Integer division drops the fraction on both sides of zero: 5 gives 2 and -5 gives -2.
      v = integer / 2;
      break;
    case Rule::kFour:
      if (!ToInteger(f.word, number, &integer)) return true;
      // Zero needs the sign test, as 0 % 4 is 0. So 12 is stored, while 6, 0 and -4 leave the old
      // value.
      if (integer <= 0 || integer % 4 != 0) {
        LogPrintf("WARNING: rep %s takes a positive multiple of 4; %d kept\r\n", f.word, (s.*f.i).load());
        return true;
      }
      v = integer;
      break;
  }
  // Comes after the rule, so it limits the converted value: "xt 0" stores 1 and "mag 0.2" stores
  // 0.5.
  if (!std::isnan(f.floor) && v < f.floor) v = f.floor;
  Store(s, f, v);
  return true;
}

}  // namespace

void RepetitionSettings::SetDefaults(bool middlebury) {
  for (const Field& f : kFields) Store(*this, f, middlebury ? f.middlebury : f.ordinary);
}

void RepetitionSettings::CopyFrom(const RepetitionSettings& other) {
  if (&other == this) return;
  for (const Field& f : kFields) Store(*this, f, Load(other, f));
}

bool RepetitionSettings::ApplyWord(const char* word, double number) {
  for (const Field& f : kFields) {
    // Rows without a word are skipped; otherwise an empty word would match the first of them. The
    // comparison is case-sensitive, so "Ct" does not reach ct.
    if (f.word[0] != '\0' && std::strcmp(f.word, word) == 0) return ApplyField(*this, f, number);
  }
  for (const Alias& a : kAliases) {
    if (std::strcmp(a.word, word) != 0) continue;
    if (a.rule == Rule::kInverse) {
      int integer = 0;
      // A refused number leaves the field alone, but the word still counts as known.
      if (ToInteger(word, number, &integer)) (this->*a.field).store(integer == 0 ? 1 : 0);
    } else {
      (this->*a.field).store(a.constant);
    }
    return true;
  }
  return false;
}

}  // namespace marovane
