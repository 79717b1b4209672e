/*
 * Builds the text of NVM saves in memory and reads such files back piece by piece. A save is a
 * header, model blocks, unmodelled images and an end mark in one string, with the PLY trailer in
 * another. The readers share a TextReader whose position carries the parse, so they must be called
 * in file order: the header with the first camera count, then camera lines, points and the next
 * count, until a count of zero ends the models. The trailer is read from just behind that zero.
 */
#include "marovane/sfm/io/nvm_file.h"

#include <algorithm>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/sfm/io/nvm_text.h"
#include "marovane/sfm/scene/model_camera.h"
#include "marovane/sfm/scene/sfm_model.h"

namespace marovane {

namespace {

// Nine numbers that follow the focal length, making the ten that ReadNvmCamera expects on a V3
// line. The leading blank and the line end are part of it, so callers add neither.
constexpr const char* kIdentityPose = " 1 0 0 0 0 0 0 0 0\r\n";
// Least bytes of one trailer index (" 0").
constexpr int64_t kMinTrailerBytes = 2;
constexpr size_t kFixedKLength = 259;

// A null entry, an empty name and a name that begins with '?' all count as no image.
bool HoldsImage(const BasicImage* image) { return image && image->name()[0] != 0 && image->name()[0] != '?'; }

// Writes one block of cameras without points, or nothing when no image qualifies: a camera count
// of 0 would read as the end mark.
void AppendUnmodelledImages(const NvmSaveInput& input, const std::string& folder, std::string& out) {
  if (!input.images) return;
  const auto& images = *input.images;
  auto unmodelled = [&input, &images](size_t i) {
    // Without a count list, or past its end, an image counts as used by no model.
    const int count = input.imageModelCount && i < input.imageModelCount->size() ? (*input.imageModelCount)[i] : 0;
    return count < 1 && HoldsImage(images[i]);
  };
  // The count stands before the names in the file, so the same test runs once to count and again
  // to write.
  int n = 0;
  for (size_t i = 0; i < images.size(); ++i) n += unmodelled(i);
  if (n == 0) return;
  AppendInteger(out, n);
  out += "\r\n";
  for (size_t i = 0; i < images.size(); ++i) {
    if (!unmodelled(i)) continue;
    out += NvmImageName(*images[i], folder);
    out.push_back(' ');
    AppendNumber(out, images[i]->focalLength, kNvmDigits);
    out += kIdentityPose;
  }
  // The point count that closes the block.
  out += "0\r\n";
}

// White space and lines that begin with '#'.
void SkipComments(TextReader& in) {
  while (in.PeekNonBlank() == '#') in.SkipLine();
}

}  // namespace

NvmSaveText BuildNvmText(const NvmSaveInput& input, const std::string& absolutePath) {
  NvmSaveText text;
  std::string& out = text.models;
  std::string folder = absolutePath;
  TruncateToFolder(folder);
  out = "NVM_V3 ";
  if (const FixedCalibration* k = input.fixedCalibration) {
    out += "FixedK ";
    // The order is fx, cx, fy, cy, not both focal lengths first.
    const float values[4] = {k->fx, k->cx, k->fy, k->cy};
    for (int i = 0; i < 4; ++i) {
      if (i) out.push_back(' ');
      AppendNumber(out, values[i], kNvmDigits);
    }
  }
  out += "\r\n";
  if (input.kind != NvmSaveKind::ImagesOnly) {
    int index = 0;
    for (size_t m = 0; m < input.models.size(); ++m) {
      const SfmModel* model = input.models[m];
      // currentModel is a position in input.models, so it is compared with m and not with the
      // block index.
      if (input.kind == NvmSaveKind::SelectedModel && static_cast<int>(m) != input.currentModel) continue;
      if (!model || model->pointSlots <= 1) continue;
      model->WriteNvmBlock(out, absolutePath);
      // The trailer counts written blocks only. With models plain, empty, dense, the dense one is
      // at m = 2 but gets index 1, because the empty one is skipped before index moves on.
      if (!model->dense.Empty()) text.densePly.emplace_back(model, index);
      ++index;
    }
  }
  if (input.kind == NvmSaveKind::ImagesOnly || input.kind == NvmSaveKind::Full)
    AppendUnmodelledImages(input, folder, out);
  out += "\r\n0\r\n\r\n";
  text.trailer =
      "#the last part of NVM file points to the PLY files\r\n"
      "#the first number is the number of associated PLY files\r\n"
      "#each following number gives a model-index that has PLY\r\n";
  AppendInteger(text.trailer, static_cast<long long>(text.densePly.size()));
  // Follows the order of densePly, so the k-th index here belongs to the k-th entry.
  for (const auto& entry : text.densePly) {
    text.trailer.push_back(' ');
    AppendInteger(text.trailer, entry.second);
  }
  return text;
}

std::string NvmPlyPath(const std::string& nvmPath, int k) {
  const std::string suffix = "." + std::to_string(k) + ".ply";
  // The search is case-sensitive, so "/a/M.NVM" has its suffix appended: "/a/M.NVM.1.ply".
  const size_t at = nvmPath.find(".nvm");
  if (at == std::string::npos) return nvmPath + suffix;
  return nvmPath.substr(0, at) + suffix + nvmPath.substr(at + 4);
}

std::string TwoViewNvmText(const BasicImage& a, const BasicImage& b, const std::string& folder) {
  std::string out = "NVM_V3\r\n2\r\n";
  for (const BasicImage* image : {&a, &b}) {
    out += NvmImageName(*image, folder);
    out.push_back('\t');
    AppendNumber(out, image->focalLength, 6);
    out += kIdentityPose;
  }
  // No points, then the end mark.
  out += "0\r\n0\r\n";
  return out;
}

int ReadNvmHeader(TextReader& in, NvmHeader* header) {
  *header = NvmHeader();
  SkipComments(in);
  std::string_view word;
  // Another first word gives 0 silently, while a word that only begins with NVM_V3, such as
  // NVM_V3_KX, goes on to be refused with a log line.
  if (!in.Word(&word) || word.substr(0, 6) != "NVM_V3") return 0;
  if (word == "NVM_V3") {
    header->variant = NvmVariant::V3;
  } else if (word == "NVM_V3_R9T") {
    header->variant = NvmVariant::R9T;
  } else {
    LogPrintf("NVM: unsupported nvm format\r\n");
    return -1;
  }
  SkipComments(in);
  // The word must end after six characters, so a longer word that begins with FixedK is not taken.
  // The length test comes first because the index behind the word is past the end when nothing
  // follows.
  if (in.Text().compare(in.Position(), 6, "FixedK") == 0 &&
      (in.BytesLeft() == 6 || std::isspace(static_cast<unsigned char>(in.Text()[in.Position() + 6])))) {
    in.Advance(6);
    header->hasFixedK = true;
    // The blank after the keyword is kept, as in " 1200 640 1200 480".
    header->fixedK = std::string(in.RestOfLine().substr(0, kFixedKLength));
  }
  SkipComments(in);
  // A count that does not fit comes back as -1 and is stored as 0. The header still counts as
  // read, though the reader has failed.
  header->cameraCount = std::max(ReadNvmCameraCount(in), 0);
  return 1;
}

int ReadNvmCameraCount(TextReader& in, int64_t lineBytes) {
  int n = 0;
  if (!in.Int(&n)) return 0;
  // For "7" followed by one line end byte, (1 + 1) / 22 gives room for 0 cameras, so 7 is refused
  // before a caller can loop over or reserve for it.
  if (n > 0 && !NvmCountFits(n, lineBytes, in.BytesLeft())) {
    LogPrintf("ERROR: NVM camera count %d does not fit in the file\r\n", n);
    in.Fail();
    return -1;
  }
  return std::max(n, 0);
}

// The caller's values must have room for 15 numbers with R9T. On false, name and the first values
// may already be overwritten.
bool ReadNvmCamera(TextReader& in, NvmVariant variant, std::string* name, double* values) {
  std::string_view word;
  if (!in.Word(&word)) return false;
  name->assign(word);
  const int n = variant == NvmVariant::R9T ? 15 : 10;
  for (int k = 0; k < n; ++k)
    if (!in.Double(&values[k])) return false;
  return true;
}

std::vector<int> ReadNvmPlyTrailer(TextReader& in) {
  std::vector<int> out;
  // The reader stands behind the end mark's digit, so the rest of that line goes first.
  in.SkipLine();
  SkipComments(in);
  int K = 0;
  if (!in.Int(&K) || K <= 0) return out;
  if (!NvmCountFits(K, kMinTrailerBytes, in.BytesLeft())) {
    LogPrintf("ERROR: NVM PLY count %d does not fit in the file\r\n", K);
    return out;
  }
  for (int k = 0; k < K; ++k) {
    int index = -1;
    // A bad or negative index ends the list but keeps those before it: "2 1 -1" gives {1}.
    if (!in.Int(&index) || index < 0) break;
    out.push_back(index);
  }
  return out;
}

bool NvmFileHoldsModels(const std::string& path) {
  TextReader in;
  NvmHeader header;
  if (!in.LoadFile(path) || ReadNvmHeader(in, &header) != 1) return false;
  // Blocks without points, such as an image list, are stepped over until one has points. A count
  // of 0 or -1 ends the search.
  for (int cameras = header.cameraCount; cameras > 0; cameras = ReadNvmCameraCount(in)) {
    in.SkipLine();  // the rest of the count's line
    for (int c = 0; c < cameras; ++c) in.SkipLine();
    int points = 0;
    if (!in.Int(&points)) return false;
    if (points > 0) return true;
  }
  return false;
}

bool ListNvmImageNames(TextReader& in, bool isNvm, std::vector<std::string>* names) {
  names->clear();
  std::string_view word;
  if (!isNvm) {
    while (in.Word(&word)) names->emplace_back(word);
    return true;
  }
  if (!in.Word(&word)) return false;
  int version = 0, count = 0;
  // A bare number as first word is taken as the camera count itself and leaves version at 0.
  if (word == "NVM_V1" || word == "NVM_V2") {
    version = word[5] - '0';
  } else if (word.substr(0, 6) == "NVM_V3") {
    version = 3;
    // A calibration on the header line is no camera count: read past it, as
    // the loader does. Our own saves write it whenever a calibration is in
    // force, and a replacing load of such a file that kept every image would
    // leave the old workspace's photographs in, to be saved into the next
    // file as unmodelled images.
    if (in.PeekNonBlank() == 'F' && in.Text().compare(in.Position(), 6, "FixedK") == 0) in.SkipLine();
  } else if (!ParseInt(word, &count)) {
    return false;
  }
  // Older versions' camera lines may be short: a name and a line end.
  constexpr int64_t kMinListedLine = 2;
  if (version != 0) count = ReadNvmCameraCount(in, kMinListedLine);
  if (count < 1) return false;
  while (count > 0) {
    // Later counts were tested when read, but a bare first count has not been.
    if (!NvmCountFits(count, kMinListedLine, in.BytesLeft())) {
      LogPrintf("ERROR: NVM camera count %d does not fit in the file\r\n", count);
      return false;
    }
    for (int c = 0; c < count; ++c) {
      if (!in.Word(&word)) return false;
      names->emplace_back(word);
      in.SkipLine();
    }
    int points = 0;
    // A file that ends after its camera lines is still a usable list.
    if (!in.Int(&points)) break;
    // This also refuses a negative count.
    if (!NvmCountFits(points, 1, in.BytesLeft())) {
      LogPrintf("ERROR: NVM point count %d does not fit in the file\r\n", points);
      return false;
    }
    in.SkipLine();
    for (int p = 0; p < points; ++p) in.SkipLine();
    // Files other than version 3 may carry one more counted group of lines after the points.
    if (version != 3) {
      int extra = 0;
      if (in.Int(&extra) && extra > 0) {
        in.SkipLine();
        // This count has no fit test, so the bytes left bound the loop.
        for (int e = 0; e < extra && in.BytesLeft() > 0; ++e) in.SkipLine();
      }
    }
    count = ReadNvmCameraCount(in, kMinListedLine);
    if (count < 0) return false;
  }
  return true;
}

}  // namespace marovane
