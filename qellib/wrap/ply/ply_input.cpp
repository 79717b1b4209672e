/*
 * Serves the bytes of one file through a window that slides over it. Ensure alone refills the
 * buffer: unread bytes lie between pos_ and end_, and bufStart_ + pos_ is the offset in the file.
 * Line, binary and number reads all draw on that window and advance pos_ by what they consume. The
 * number scans skip blanks first and leave text that is no number in place.
 */
#include <wrap/ply/ply_input.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace qel {
namespace ply {
namespace {

constexpr size_t kBufferSize = 1 << 20;
// Longest number text scanned; real numbers are far shorter.
constexpr size_t kNumberRoom = 128;

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool PlyInput::Open(const char* path) {
  Close();
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) return false;
  struct stat st;
  const bool known = fstat(fileno(file_), &st) == 0;
  // A folder opens on some systems but is no file to read.
  if (known && S_ISDIR(st.st_mode)) {
    Close();
    return false;
  }
  // A pipe or a failed fstat gives -1, which Remaining() reports as unlimited, so callers then
  // find the end only by reading.
  size_ = (known && S_ISREG(st.st_mode)) ? static_cast<int64_t>(st.st_size) : -1;
  buf_.resize(kBufferSize);
  pos_ = end_ = 0;
  bufStart_ = 0;
  return true;
}

void PlyInput::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  pos_ = end_ = 0;
  bufStart_ = 0;
  size_ = -1;
}

// Returns what is available, which is less than n at the end of the file or when n exceeds the
// buffer. With pos_ 900, end_ 1000 and n 200, the 100 unread bytes move to the front and bufStart_
// grows by 900, so pointers into the buffer don't stay valid across a call.
size_t PlyInput::Ensure(size_t n) {
  if (end_ - pos_ >= n || file_ == nullptr) return end_ - pos_;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    bufStart_ += static_cast<int64_t>(pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  while (end_ < n && end_ < buf_.size()) {
    const size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_);
    if (got == 0) break;
    end_ += got;
  }
  return end_ - pos_;
}

bool PlyInput::ReadLine(std::string& piece, size_t max) {
  piece.clear();
  while (piece.size() < max) {
    if (pos_ == end_ && Ensure(1) == 0) break;
    const char c = buf_[pos_++];
    piece.push_back(c);
    if (c == '\n') break;
  }
  return !piece.empty();
}

bool PlyInput::ReadSlow(char* dst, size_t n) {
  while (n > 0) {
    const size_t have = Ensure(n < buf_.size() ? n : buf_.size());
    if (have == 0) return false;
    const size_t take = have < n ? have : n;
    std::memcpy(dst, buf_.data() + pos_, take);
    pos_ += take;
    dst += take;
    n -= take;
  }
  return true;
}

bool PlyInput::Skip(uint64_t n) {
  // Checked before moving, so a skip past a known end leaves the position unchanged; the cast
  // makes values from 2^63 up negative and refuses them.
  if (static_cast<int64_t>(n) < 0 || static_cast<int64_t>(n) > Remaining()) return false;
  while (n > 0) {
    const size_t have = Ensure(1);
    if (have == 0) return false;
    const size_t take = have < n ? have : static_cast<size_t>(n);
    pos_ += take;
    n -= take;
  }
  return true;
}

int64_t PlyInput::Remaining() const {
  if (size_ < 0) return std::numeric_limits<int64_t>::max();
  const int64_t left = size_ - (bufStart_ + static_cast<int64_t>(pos_));
  return left > 0 ? left : 0;
}

bool PlyInput::SkipSpace() {
  for (;;) {
    if (pos_ == end_ && Ensure(1) == 0) return false;
    if (!IsSpace(buf_[pos_])) return true;
    ++pos_;
  }
}

size_t PlyInput::Token(char* out, size_t room) {
  const size_t have = Ensure(room - 1);
  size_t n = 0;
  while (n < have && n < room - 1 && !IsSpace(buf_[pos_ + n])) {
    out[n] = buf_[pos_ + n];
    ++n;
  }
  out[n] = 0;
  return n;
}

// Optional sign and decimal digits; the magnitude saturates rather than wraps.
PlyInput::Scan PlyInput::ScanUnsigned(uint64_t& v) {
  if (!SkipSpace()) return kEof;
  const size_t have = Ensure(kNumberRoom);
  const char* p = buf_.data() + pos_;
  size_t i = 0;
  bool negative = false;
  if (i < have && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  if (i >= have || p[i] < '0' || p[i] > '9') return kNotNumber;
  uint64_t m = 0;
  bool saturated = false;
  for (; i < have && p[i] >= '0' && p[i] <= '9'; ++i) {
    const unsigned d = static_cast<unsigned>(p[i] - '0');
    // Tests before multiplying: 1844674407370955161 may still take a 5 but not a 6, which would
    // pass UINT64_MAX. Further digits are consumed even after saturation.
    if (m > (UINT64_MAX - d) / 10) saturated = true;
    else m = m * 10 + d;
  }
  pos_ += i;
  if (saturated) m = UINT64_MAX;
  v = negative ? (0 - m) : m;  // as strtoul: a minus negates in unsigned arithmetic
  return kOk;
}

PlyInput::Scan PlyInput::ScanSigned(int64_t& v) {
  if (!SkipSpace()) return kEof;
  // Noted before ScanUnsigned consumes the sign; -5 comes back as 2^64 - 5 and is negated again to
  // the magnitude 5.
  const bool negative = buf_[pos_] == '-';
  uint64_t m = 0;
  const Scan s = ScanUnsigned(m);
  if (s != kOk) return s;
  // Undo the unsigned negation and clamp like strtol.
  const uint64_t mag = negative ? (0 - m) : m;
  if (negative) v = mag > uint64_t(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(mag);
  else v = mag > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(mag);
  return kOk;
}

// %f reads as strtof, %lf as strtod; text that is no number stays unread.
template <class V, class Convert>
PlyInput::Scan PlyInput::ScanReal(V& v, Convert convert) {
  if (!SkipSpace()) return kEof;
  char tok[kNumberRoom];
  // strtof and strtod need a terminated string, which the buffer isn't.
  Token(tok, sizeof tok);
  char* end = nullptr;
  v = convert(tok, &end);
  if (end == tok) return kNotNumber;
  // Only the converted part is consumed: 1.5abc leaves abc for the next read.
  pos_ += static_cast<size_t>(end - tok);
  return kOk;
}

PlyInput::Scan PlyInput::ScanFloat(float& v) {
  return ScanReal(v, [](const char* t, char** e) { return std::strtof(t, e); });
}

PlyInput::Scan PlyInput::ScanDouble(double& v) {
  return ScanReal(v, [](const char* t, char** e) { return std::strtod(t, e); });
}

}  // namespace ply
}  // namespace qel
