// The ".rep" cache file: one analyzer block (and its child's) written field
// by field, read back with every count and index checked, so that a short or
// damaged file is refused and leaves the analyzer cleared.
#include "marovane/rep/repetition_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/replacing_file.h"
#include "marovane/rep/rectified_image.h"
#include "marovane/rep/repetition_analyzer.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

// The version written. Reading accepts 1 to 3: version 1 lacks the rectified size and the
// matrices, and versions below 3 end before the END tag and the child flag.
constexpr int kVersion = 3;
constexpr size_t kDescriptorBytes = 128;
// The byte sizes here are the fixed part of each record, used to refuse a count before anything is
// allocated for it. One feature takes 20 + 128 + 20 = 168 bytes, though its parts lie in separate
// runs of the file.
constexpr size_t kFeatureBytes = 5 * 4 + kDescriptorBytes + 5 * 4;  // locations, descriptor, labels
constexpr size_t kCandidateBytes = 7 * 4;
constexpr size_t kAxisBytes = 2 * 4;
// Eight floats and nine ints, 68 bytes; positions, kinds and element groups come on top.
constexpr size_t kRepetitionBytes = 17 * 4;
constexpr size_t kGroupBytes = 9 * 4;
// The four tag bytes and eleven ints: 4 + 44 = 48.
constexpr size_t kDmapHeaderBytes = 48;
constexpr size_t kFileLimit = size_t{1} << 31;
// A repetition lies inside the rectified image: its half-step indices stay
// far below four per pixel of the widest side.
constexpr int kMaxHalfStepIndex = 4 * static_cast<int>(kMaxRectifiedSide);
const char kDrep[4] = {'D', 'R', 'E', 'P'};
const char kDmap[4] = {'D', 'M', 'A', 'P'};
// The explicit zero makes this tag four bytes long like the others.
const char kEnd[4] = {'E', 'N', 'D', '\0'};

// Writes exactly n values whatever the list's length: a shorter list is padded with zeros and a
// longer one is cut. For n = 3 the list {7} goes out as 7, 0, 0. The record length therefore
// follows from n alone, which the reader relies on. T has to be a 4-byte type, as four bytes are
// taken from each value.
template <typename T>
bool WriteList(RepFileWriter& out, const std::vector<T>& list, size_t n) {
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    const T v = i < list.size() ? list[i] : T{};
    ok = out.Bytes(&v, 4);
  }
  return ok;
}

// Reads n 4-byte values (the caller checked that they fit).
template <typename T>
bool ReadList(RepFileReader& in, std::vector<T>& list, size_t n) {
  static_assert(sizeof(T) == 4, "4-byte values");
  list.assign(n, T{});
  return n == 0 || in.Bytes(list.data(), 4 * n);
}

// The low end is included and the upper end is not, so a low of -1 admits -1 as "none" beside the
// valid indices.
bool IndexIn(int v, int low, int end) { return v >= low && v < end; }

// An empty list passes, and so does any list when its values lie in 0 to n - 1; with n = 0 only
// the empty list can.
bool IndicesBelow(const std::vector<int>& list, int n) {
  for (int v : list) {
    if (!IndexIn(v, 0, n)) return false;
  }
  return true;
}

// Bytes of N labels packed for the limit.
size_t LabelBytes(int limit, size_t n) {
  // Two labels share a byte up to a limit of 15, rounded up for an odd count: 5 labels take 3
  // bytes. The writer and the reader both size their buffers here, so a change to the packing has
  // to keep all three in step.
  if (limit <= 15) return (n + 1) / 2;
  if (limit <= 255) return n;
  return 4 * n;
}

}  // namespace

// Values go out as they lie in memory, so the file carries the byte order of the machine that
// wrote it.
bool RepFileWriter::Bytes(const void* data, size_t size) { return file_.Write(data, size); }
bool RepFileWriter::Int(int32_t v) { return Bytes(&v, 4); }
bool RepFileWriter::Float(float v) { return Bytes(&v, 4); }
bool RepFileWriter::Double(double v) { return Bytes(&v, 8); }
// Works in pieces of 16 bytes: a size of 20 gives 16 and then 4. A size of 0 writes nothing and
// succeeds.
bool RepFileWriter::Zeros(size_t size) {
  const uint8_t zero[16] = {};
  bool ok = true;
  for (size_t done = 0; done < size && ok; done += sizeof zero) {
    ok = Bytes(zero, std::min(sizeof zero, size - done));
  }
  return ok;
}

bool RepFileReader::Bytes(void* out, size_t size) {
  // Compared with what is left rather than by adding to the position, so a huge size cannot wrap
  // around. A refused read leaves the position where it was.
  if (size > left()) return false;
  // With size 0 the pointers may be null, which memcpy does not allow.
  if (size) std::memcpy(out, data_.data() + position_, size);
  position_ += size;
  return true;
}
bool RepFileReader::Skip(size_t size) {
  if (size > left()) return false;
  position_ += size;
  return true;
}
bool RepFileReader::Int(int32_t* v) { return Bytes(v, 4); }
bool RepFileReader::Float(float* v) { return Bytes(v, 4); }
bool RepFileReader::Double(double* v) { return Bytes(v, 8); }
// Reads a count and accepts it only if that many records could still follow. left() is asked after
// the count itself is consumed, and dividing it avoids an overflowing product: with 500 bytes left
// and records of 168, at most 2 pass.
bool RepFileReader::Count(int32_t* v, size_t record_size, int32_t limit) {
  return Int(v) && *v >= 0 && *v <= limit && static_cast<size_t>(*v) <= left() / record_size;
}

// ---- Records ----

bool IntervalCandidate::Write(RepFileWriter& out) const {
  // The && chain fixes the order of the fields and stops at the first failure. Read must name the
  // same fields in the same order; the member count stands before the two floats, the members
  // after them.
  return out.Int(kind) && out.Int(support) && out.Int(multiple_of) && out.Int(parent) &&
         out.Int(static_cast<int>(members.size())) && out.Float(interval) && out.Float(vertical_interval) &&
         WriteList(out, members, members.size());
}

bool IntervalCandidate::Read(RepFileReader& in) {
  int m = 0;
  // The count is compared with the bytes left after the two floats, directly before the list it
  // describes, so ReadList's precondition holds.
  return in.Int(&kind) && in.Int(&support) && in.Int(&multiple_of) && in.Int(&parent) && in.Int(&m) &&
         in.Float(&interval) && in.Float(&vertical_interval) && m >= 0 && static_cast<size_t>(m) <= in.left() / 4 &&
         ReadList(in, members, m);
}

bool SymmetryAxis::Write(RepFileWriter& out) const {
  return out.Float(x) && out.Int(static_cast<int>(pairs.size())) && WriteList(out, pairs, pairs.size());
}

bool SymmetryAxis::Read(RepFileReader& in) {
  int m = 0;
  return in.Float(&x) && in.Count(&m, 4) && ReadList(in, pairs, m);
}

bool ElementGroup::Write(RepFileWriter& out) const {
  return out.Int(reserved) && out.Int(split) && out.Int(sub_index) && out.Int(level) && out.Int(end_mark) &&
         out.Int(group_elements) && out.Int(floors) && out.Int(static_cast<int>(boundaries.size())) &&
         out.Int(static_cast<int>(row_bounds.size())) && WriteList(out, boundaries, boundaries.size()) &&
         WriteList(out, row_bounds, row_bounds.size());
}

// Both counts come before both lists. Each may fit alone and still be too much together: with 40
// bytes left, 8 and 8 pass one by one, but 16 values exceed the 10 that fit, so the sum is checked
// as well.
bool ElementGroup::Read(RepFileReader& in) {
  int l1 = 0, l2 = 0;
  return in.Int(&reserved) && in.Int(&split) && in.Int(&sub_index) && in.Int(&level) && in.Int(&end_mark) &&
         in.Int(&group_elements) && in.Int(&floors) && in.Count(&l1, 4) && in.Count(&l2, 4) &&
         static_cast<size_t>(l1) + l2 <= in.left() / 4 && ReadList(in, boundaries, l1) && ReadList(in, row_bounds, l2);
}

bool Repetition::Write(RepFileWriter& out) const {
  const float floats[8] = {start_x, top, bottom, seed_top, seed_bottom, interval, vertical_interval, seed_x};
  const size_t P = positions.size();
  // The group count comes before the position count, although the positions are written first.
  // Read depends on this order.
  const int ints[9] = {first_index,   last_index,   narrow_level,
                       candidate_index, vertical_candidate_index, group_state,
                       higher_level,  static_cast<int>(element_groups.size()), static_cast<int>(P)};
  bool ok = out.Bytes(floats, sizeof floats) && out.Bytes(ints, sizeof ints) && WriteList(out, positions, P) &&
            WriteList(out, position_kinds, P);
  for (const ElementGroup& g : element_groups) ok = ok && g.Write(out);
  return ok;
}

bool Repetition::Read(RepFileReader& in) {
  // Pointers in the order of the arrays in Write. The two counts that end the int block there are
  // read separately, because they need checks of their own.
  float* const floats[8] = {&start_x, &top, &bottom, &seed_top, &seed_bottom, &interval, &vertical_interval, &seed_x};
  int* const ints[7] = {&first_index, &last_index, &narrow_level, &candidate_index, &vertical_candidate_index,
                        &group_state, &higher_level};
  for (float* f : floats) {
    if (!in.Float(f)) return false;
  }
  for (int* i : ints) {
    if (!in.Int(i)) return false;
  }
  // Bounded here so that later code can step from the first index to the last without running over
  // an absurd range from a damaged file. Equal indices are accepted.
  if (first_index > last_index || first_index < -kMaxHalfStepIndex || last_index > kMaxHalfStepIndex) {
    LogPrintf("ERROR: repetition indices %d to %d in the repetition file\r\n", first_index, last_index);
    return false;
  }
  int G = 0, P = 0;
  // Each position takes 8 bytes, 4 for its place and 4 for its kind.
  if (!in.Int(&G) || !in.Count(&P, 8)) return false;
  // The groups follow the positions, so their count is measured against what remains once 8 * P
  // bytes are set aside. Count has already made sure that P positions fit, so the subtraction
  // cannot go below zero.
  if (G < 0 || static_cast<size_t>(G) > (in.left() - 8 * static_cast<size_t>(P)) / kGroupBytes) return false;
  if (!ReadList(in, positions, P) || !ReadList(in, position_kinds, P)) return false;
  element_groups.assign(G, ElementGroup());
  for (ElementGroup& g : element_groups) {
    if (!g.Read(in)) return false;
  }
  return true;
}

bool DenseRegion::WriteDmap(RepFileWriter& out) const {
  const size_t N = labels.size();
  // One word serves two fields: aux_b when the interval range is open, aux_a when both ends are
  // equal. ReadDmap makes the same choice from the stored ends.
  const int words[11] = {min_interval < max_interval ? aux_b : aux_a,
                         min_interval, max_interval, 0, origin_row, rows, origin_column, columns, label_limit, 0,
                         static_cast<int>(N)};
  if (!out.Bytes(kDmap, 4) || !out.Bytes(words, sizeof words)) return false;
  std::vector<uint8_t> packed;
  if (label_limit > 255) return WriteList(out, labels, N);
  packed.assign(LabelBytes(label_limit, N), 0);
  for (size_t i = 0; i < N; ++i) {
    // Packing keeps only the low bits, so labels must lie within label_limit to survive a round
    // trip.
    const uint8_t v = static_cast<uint8_t>(labels[i]);
    if (label_limit <= 15) {
      // Even indices take the low half of the byte and odd ones the high half: the labels 3, 5, 7
      // become 0x53, 0x07.
      packed[i / 2] |= static_cast<uint8_t>((v & 15) << (4 * (i % 2)));
    } else {
      packed[i] = v;
    }
  }
  return packed.empty() || out.Bytes(packed.data(), packed.size());
}

bool DenseRegion::ReadDmap(RepFileReader& in) {
  char tag[4];
  int w[11];
  if (!in.Bytes(tag, 4) || !in.Bytes(w, sizeof w)) return false;
  // A block with another tag still counts as read: its 48 bytes are consumed and the region keeps
  // the values it had.
  if (std::memcmp(tag, kDmap, 4) != 0) return true;
  const int N = w[10];
  // A region lies inside the rectified image: no more labels than its pixels.
  const bool shape = w[4] >= 0 && w[5] >= 0 && w[6] >= 0 && w[7] >= 0 && w[1] <= w[2] && N >= 0 &&
                     N <= kMaxRectifiedPixels && static_cast<long long>(w[5]) * w[7] == N;
  // The shape is tested first, so a negative count never reaches LabelBytes, where it would turn
  // into a huge unsigned number. No member is changed until both checks have passed.
  if (!shape || LabelBytes(w[8], N) > in.left()) return false;
  min_interval = w[1];
  max_interval = w[2];
  origin_row = w[4];
  rows = w[5];
  origin_column = w[6];
  columns = w[7];
  label_limit = w[8];
  (w[1] < w[2] ? aux_b : aux_a) = w[0];
  labels.assign(N, 0);
  if (label_limit > 255) return ReadList(in, labels, N);
  std::vector<uint8_t> packed(LabelBytes(label_limit, N));
  if (!packed.empty() && !in.Bytes(packed.data(), packed.size())) return false;
  for (int i = 0; i < N; ++i) {
    // Undoes the packing: 0x53, 0x07 gives 3, 5, 7 again, and an unused last half byte is ignored.
    labels[i] = label_limit <= 15 ? (packed[i / 2] >> (4 * (i % 2))) & 15 : packed[i];
  }
  return true;
}

// ---- Analyzer block ----

std::string RepetitionAnalyzer::RepetitionFilePath(int variant) const {
  // Variants 0 and 1 share the plain name: "a.jpg" gives "a.jpg.rep" for both and "a.jpg.rep2" for
  // variant 2. The suffix is a single character, which is why saving and loading refuse variants
  // above 9.
  std::string file = original_image->path + ".rep";
  if (variant >= 2) file += static_cast<char>('0' + variant);
  return file;
}

// Writes one analyzer in the order ReadRepetitionBlock expects: points, rectified size and
// matrices, features with their labels, candidates and axes, repetitions, dense regions, and the
// tail with the child flag. Any change of order or size needs the same change there and a new
// version number.
bool RepetitionAnalyzer::WriteRepetitionBlock(RepFileWriter& out, int depth) {
  BasicImage& rectified = *rectified_image;
  // The file stores five floats per feature, so locations of another width are saved as no
  // features at all, and the label lists shrink to nothing with them.
  const int n = rectified.locations && rectified.locations->width == 5 ? rectified.count : 0;
  const ByteMatrix* descriptors = n > 0 ? rectified.GetDescriptors(n) : nullptr;
  bool ok = true;
  for (int k = 0; k < 2; ++k) {
    // Missing points are written as zeros, so this part always takes 24 bytes.
    const Vec3f vp = k < static_cast<int>(vanishing_points.size()) ? vanishing_points[k] : Vec3f{0, 0, 0};
    ok = ok && out.Bytes(vp.data(), 12);
  }
  ok = ok && out.Zeros(8) && out.Int(rectified.BitmapRGBI::width) && out.Int(rectified.BitmapRGBI::height);
  for (const double* m : {rectify_h, rectify_h_inv, rectified_projection, vp_camera_k, vp_camera_r, vp_camera_kr}) {
    ok = ok && out.Bytes(m, 9 * sizeof(double));
  }
  ok = ok && out.Int(vp_camera_valid) && out.Zeros(4) && out.Int(n);
  for (int i = 0; i < n && ok; ++i) ok = out.Bytes((*rectified.locations)[i], 5 * sizeof(float));
  for (int i = 0; i < n && ok; ++i) {
    // Features without a usable descriptor get zeros, since the reader expects 128 bytes for each
    // of the n.
    const bool held = descriptors && descriptors->width >= 128 && i < descriptors->height;
    ok = held ? out.Bytes((*descriptors)[i], kDescriptorBytes) : out.Zeros(kDescriptorBytes);
  }
  ok = ok && WriteList(out, row_labels, n) && WriteList(out, column_labels, n) &&
       WriteList(out, row_neighbour_distance, n) && WriteList(out, column_neighbour_distance, n) &&
       WriteList(out, merged_column_labels, n);
  ok = ok && out.Int(static_cast<int>(interval_candidates.size())) && out.Int(static_cast<int>(symmetry_axes.size()));
  for (const IntervalCandidate& c : interval_candidates) ok = ok && c.Write(out);
  for (const SymmetryAxis& a : symmetry_axes) ok = ok && a.Write(out);
  ok = ok && out.Int(static_cast<int>(repetitions.size()));
  for (const Repetition& r : repetitions) ok = ok && r.Write(out);
  int D = 0;
  // Counts just the regions with an open interval range. The loop below must use the same
  // condition, or the reader would expect more or fewer blocks than there are.
  for (const DenseRegion& d : dense_regions) D += d.min_interval < d.max_interval;
  ok = ok && out.Bytes(kDrep, 4) && out.Int(D);
  for (const DenseRegion& d : dense_regions) {
    if (d.min_interval < d.max_interval) ok = ok && d.WriteDmap(out);
  }
  // One child level: a child's own child is not stored.
  const bool child = depth == 0 && next_analyzer && !next_analyzer->repetitions.empty();
  ok = ok && out.Zeros(8) && out.Bytes(kEnd, 4) && out.Int(child ? 1 : 0);
  // The child's block follows directly with depth 1, and at that depth no further child is
  // flagged, so the recursion ends there.
  return ok && (!child || next_analyzer->WriteRepetitionBlock(out, depth + 1));
}

// Returns the number of repetitions saved, or 0 when there is nothing to save or the save failed;
// only a failure or a refused variant is logged.
int RepetitionAnalyzer::SaveRepetitionFile(int variant) {
  if (repetitions.empty()) return 0;
  if (variant < 0 || variant > 9) {
    LogPrintf("WARNING: no repetition file variant %d (0 to 9)\r\n", variant);
    return 0;
  }
  if (original_image->path.empty()) {
    LogPrintf("ERROR: no photograph to save the repetitions beside\r\n");
    return 0;
  }
  ReplacingFile file(RepetitionFilePath(variant));
  RepFileWriter out(file);
  // Held until the function returns, so that other users of the window lock cannot change the
  // lists between a count and its records.
  ScopedGLMutex lock(gl_window);
  const bool written = file.Open() && out.Int(kVersion) && WriteRepetitionBlock(out, 0);
  // Commit is called even after a failed write, and the save counts only if both it and the
  // writing succeeded.
  if (!file.Commit() || !written) {
    LogPrintf("ERROR: cannot write the repetition file %s\r\n", file.target().c_str());
    return 0;
  }
  return static_cast<int>(repetitions.size());
}

// Fills the analyzer as it goes, so a false return can leave it half loaded; the caller has to
// clear it. The child's call takes the window lock again while this one holds it, so the lock must
// be recursive.
bool RepetitionAnalyzer::ReadRepetitionBlock(RepFileReader& in, int version, int depth) {
  ScopedGLMutex lock(gl_window);
  float vp[6];
  if (!in.Bytes(vp, sizeof vp) || !in.Skip(8)) return false;
  // Two entries are set in every case, even where the writer had to pad with zeros.
  vanishing_points = {Vec3f{vp[0], vp[1], vp[2]}, Vec3f{vp[3], vp[4], vp[5]}};
  MarkChanged();
  // The oldest version stores neither size nor matrices, so both are worked out again from the
  // vanishing points just read.
  if (version == 1) {
    if (!SetupRectification(false) || !ComputeRectifiedSize(1)) return false;
  } else {
    int width = 0, height = 0;
    if (!in.Int(&width) || !in.Int(&height)) return false;
    // The sides are limited first and the area is multiplied as double, so the product cannot
    // overflow an int.
    const bool fits = width >= 1 && height >= 1 && width <= kMaxRectifiedSide && height <= kMaxRectifiedSide &&
                      static_cast<double>(width) * height <= kMaxRectifiedPixels;
    if (!fits) {
      LogPrintf("ERROR: rectified size %dx%d in the repetition file\r\n", width, height);
      return false;
    }
    for (double* m : {rectify_h, rectify_h_inv, rectified_projection, vp_camera_k, vp_camera_r, vp_camera_kr}) {
      if (!in.Bytes(m, 9 * sizeof(double))) return false;
    }
    // The warp comes after the matrices, which describe how the photo maps to the rectified image;
    // the pixels themselves are not in the file.
    if (!in.Int(&vp_camera_valid) || !in.Skip(4) || !WarpRectifiedImage(width, height)) return false;
  }
  BasicImage& rectified = *rectified_image;
  int n = 0;
  // The record size covers location, descriptor and all five label values, so this one check also
  // meets ReadList's precondition for the lists below.
  if (!in.Count(&n, kFeatureBytes) || !rectified.Resize(n, 5, kDescriptorBytes)) return false;
  for (int i = 0; i < n; ++i) {
    if (!in.Bytes((*rectified.locations)[i], 5 * sizeof(float))) return false;
  }
  for (int i = 0; i < n; ++i) {
    if (!in.Bytes((*rectified.descriptors)[i], kDescriptorBytes)) return false;
  }
  rectified.featuresChanged = 1;
  if (!ReadList(in, row_labels, n) || !ReadList(in, column_labels, n) || !ReadList(in, row_neighbour_distance, n) ||
      !ReadList(in, column_neighbour_distance, n) || !ReadList(in, merged_column_labels, n)) {
    return false;
  }
  int C = 0, A = 0;
  // Each count may fit alone, so the two are also checked together: C records of at least 28 bytes
  // and A of at least 8.
  if (!in.Count(&C, kCandidateBytes) || !in.Count(&A, kAxisBytes) ||
      static_cast<size_t>(C) * kCandidateBytes + static_cast<size_t>(A) * kAxisBytes > in.left()) {
    return false;
  }
  interval_candidates.assign(C, IntervalCandidate());
  symmetry_axes.assign(A, SymmetryAxis());
  for (IntervalCandidate& c : interval_candidates) {
    // multiple_of and parent point into this same candidate list or are -1; members are feature
    // indices below n. Checking them here lets later code index without asking again.
    if (!c.Read(in) || !IndexIn(c.multiple_of, -1, C) || !IndexIn(c.parent, -1, C) || !IndicesBelow(c.members, n)) {
      return false;
    }
  }
  for (SymmetryAxis& a : symmetry_axes) {
    if (!a.Read(in) || !IndicesBelow(a.pairs, n)) return false;
  }
  int R = 0;
  if (!in.Count(&R, kRepetitionBytes)) return false;
  // Read into a local list and moved over only once every record is good, so `repetitions` never
  // holds a partly read set.
  std::vector<Repetition> read(R);
  for (Repetition& r : read) {
    if (!r.Read(in)) return false;
  }
  repetitions = std::move(read);
  char tag[4];
  int D = 0;
  if (!in.Bytes(tag, 4) || !in.Int(&D)) return false;
  if (std::memcmp(tag, kDrep, 4) == 0 && D > 0) {
    // Counts headers only; each region's labels are checked against the remaining bytes in
    // ReadDmap.
    if (static_cast<size_t>(D) > in.left() / kDmapHeaderBytes) return false;
    dense_regions.assign(D, DenseRegion());
    for (DenseRegion& d : dense_regions) {
      // ReadDmap has ensured that the origin and the size are not negative, so only the far edges
      // remain to be checked. The sums are made in long long because two large ints could
      // overflow.
      const bool inside = d.ReadDmap(in) && d.origin_column + static_cast<long long>(d.columns) <= rectified.BitmapRGBI::width &&
                          d.origin_row + static_cast<long long>(d.rows) <= rectified.BitmapRGBI::height;
      if (!inside) return false;
    }
    LogPrintf("Repetition interval [%d - %d]\r\n", dense_regions[0].min_interval, dense_regions[0].max_interval);
    // A fallback focal still gives a camera (the result only says which focal).
    ComputeCameraFromVPs(vp_camera_k, vp_camera_r, vp_camera_kr, 0);
    // The dense grid points are not stored, so they are computed again here, after the camera has
    // been set up.
    ComputeDenseGridPoints(nullptr);
  }
  // Older files end here, without a tail.
  if (version < 3) return true;
  char zeros[8];
  int flag = 0;
  if (!in.Bytes(zeros, 8) || !in.Bytes(tag, 4) || !in.Int(&flag)) return false;
  // A child flag inside a child's block is refused, which matches the one level the writer stores
  // and limits the recursion.
  if (std::memcmp(tag, kEnd, 4) != 0 || flag < 0 || flag > 1 || (flag == 1 && depth > 0)) return false;
  if (flag == 0) return true;
  auto child = std::make_unique<RepetitionAnalyzer>(manager, gl_window);
  // The child needs the photograph before its block is read, because reading warps it.
  child->SetImage(original_image.get());
  // Attached only when complete: on failure the unique_ptr drops the child, and the false result
  // makes the loader clear the parent too.
  if (!child->ReadRepetitionBlock(in, version, depth + 1)) return false;
  next_analyzer = std::move(child);
  return true;
}

bool RepetitionAnalyzer::LoadRepetitionFile(int variant) {
  // Done before any check, so even a load that is refused at once discards the earlier results.
  ClearResults();
  if (middlebury_category != 0) {
    // Its repetition is known from the name: set up again, as it was cleared.
    SetupMiddleburyRepetition(middlebury_count);
    return !repetitions.empty();
  }
  if (variant < 0 || variant > 9) {
    LogPrintf("WARNING: no repetition file variant %d (0 to 9)\r\n", variant);
    return false;
  }
  if (original_image->path.empty()) return false;
  const std::string path = RepetitionFilePath(variant);
  // On some systems a folder opens as a stream without an error, so it is ruled out first.
  if (platform::IsFolder(path)) {
    LogPrintf("ERROR: %s is a folder, not a repetition file\r\n", path.c_str());
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  // A file that is missing or cannot be opened is no error worth logging: the caller simply gets
  // false.
  if (!file) return false;
  std::vector<uint8_t> data;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  // tellg gives -1 on failure, which the first half catches before the cast to an unsigned size.
  if (size < 0 || static_cast<size_t>(size) > kFileLimit) {
    LogPrintf("ERROR: cannot read the repetition file %s\r\n", path.c_str());
    return false;
  }
  data.resize(static_cast<size_t>(size));
  // An empty file skips the read and is refused below, where no version number can be taken from
  // it.
  if (size > 0 && !file.read(reinterpret_cast<char*>(data.data()), size)) {
    LogPrintf("ERROR: cannot read the repetition file %s\r\n", path.c_str());
    return false;
  }
  RepFileReader in(std::move(data));
  int version = 0;
  if (!in.Int(&version) || version < 1 || version > 3) {
    LogPrintf("ERROR: %s is no repetition file of version 1 to 3\r\n", path.c_str());
    return false;
  }
  if (!ReadRepetitionBlock(in, version, 0)) {
    LogPrintf("ERROR: the repetition file %s is short or invalid\r\n", path.c_str());
    // Removes whatever the failed read had already filled in, including the features placed in the
    // rectified image.
    ClearResults();
    rectified_image->ClearFeatures();
    return false;
  }
  // Runs only after the whole chain has been read, and covers the child as well, since its
  // repetitions came from the same file.
  for (RepetitionAnalyzer* a = this; a; a = a->next_analyzer.get()) a->BuildElementFeatureSets(true);
  // A valid file without repetitions also gives false, but the rest of what it held stays loaded.
  return !repetitions.empty();
}

}  // namespace marovane
