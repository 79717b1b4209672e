// quillon_bench [runs]: on two 4000x3000 photographs, the best wall time of
// detection through libquillon.so (the work tarnwick does, and the engine's
// default arguments), of tarnwick's detector in-process and of the tarnwick
// program on a PGM (what the console path pays), then of matching the two
// photographs' descriptors through the library's matcher and through the
// engine's CPU matcher.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "marovane/features/detection/quillon_interface.h"
#include "marovane/features/geometry/matrix2d.h"
#include "marovane/features/matching/putative_matching.h"
#include "platform/library.h"
#include "platform/process.h"
#include "tarnwick/detector.h"

using namespace marovane;

namespace {

// Rows from top to bottom, one byte per pixel and no padding, so pixel (x, y) is at y * width + x.
// The crop and the PGM writer rely on this.
struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Grey pixels of a JPEG file; an empty image when it cannot be read.
Grey ReadGreyJpeg(const std::string& path) {
  Grey grey;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return grey;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    // Set between the two calls because reading the header fills in the default output colour
    // space and starting the decompressor acts on it.
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    // The output size is taken after the decompressor has started, when libjpeg has settled it.
    grey.width = static_cast<int>(info.output_width);
    grey.height = static_cast<int>(info.output_height);
    grey.pixels.resize(static_cast<size_t>(grey.width) * grey.height);
    // There is no increment because jpeg_read_scanlines advances output_scanline itself.
    for (JSAMPROW row; info.output_scanline < info.output_height;) {
      row = &grey.pixels[static_cast<size_t>(info.output_scanline) * grey.width];
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return grey;
}

// Returns the shortest of the runs, which is the one least disturbed by other load. Results that
// the work stores outside itself are those of the last run. With no runs it would return 1e30, so
// callers pass at least one.
double BestSeconds(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Descriptors lie one after another, 128 bytes each, so feature k starts at 128 * k.
struct Features {
  int count = 0;
  std::vector<uint8_t> descriptors;
};

// Runs detection and turns the float descriptors into bytes. Callers time this whole function, so
// their detection figures include the conversion.
Features Detect(quillon::Detector* detector, const Grey& grey) {
  Features f;
  detector->RunOnImage(grey.width, grey.height, grey.pixels.data(), quillon::kLuminance, quillon::kUnsignedByte);
  f.count = detector->FeatureCount();
  std::vector<float> values(128 * static_cast<size_t>(f.count));
  detector->GetFeatures(nullptr, values.data());
  f.descriptors.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Scales by 512 and rounds: 0.1 becomes 51. A value of 0.5 would give 256, which does not fit
    // a byte, so the cap is applied before the cast.
    f.descriptors[i] = static_cast<uint8_t>(std::min(255.0, std::floor(values[i] * 512.0 + 0.5)));
  }
  return f;
}

// The descriptors as the engine's matchers take them.
ByteMatrix AsByteMatrix(const Features& f) {
  ByteMatrix m;
  // Width comes first, so each row is one descriptor. If the allocation fails, the matrix is
  // returned without data being copied.
  if (m.Allocate(128, f.count)) std::copy(f.descriptors.begin(), f.descriptors.end(), m.data);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0 and is raised to 1, which keeps BestSeconds
  // meaningful.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string photos[2] = {std::string(MAROVANE_TESTDATA) + "/forensics/pic1/IMG_20200827_231612.jpg",
                                 std::string(MAROVANE_TESTDATA) + "/forensics/pic2/IMG_20191224_234846.jpg"};
  Grey grey[2];
  for (int i = 0; i < 2; ++i) {
    grey[i] = ReadGreyJpeg(photos[i]);
    if (grey[i].pixels.empty()) {
      std::fprintf(stderr, "cannot read %s\n", photos[i].c_str());
      return 1;
    }
  }
  platform::DynamicLibrary module;
  if (!module.Open(std::string(MAROVANE_BIN_DIR) + "/libquillon.so")) {
    std::fprintf(stderr, "cannot load libquillon.so: %s\n", platform::DynamicLibrary::LastError().c_str());
    return 1;
  }
  auto create_detector = module.Function<quillon::CreateDetectorFunction>("CreateNewQuillon");
  auto create_matcher = module.Function<quillon::CreateMatcherFunction>("CreateNewQuillonMatcher");
  const Grey& image = grey[0];
  std::printf("photograph %dx%d, best of %d runs\n", image.width, image.height, runs);

  // The same work as tarnwick: doubled first octave, no cap, no halving.
  quillon::Detector* detector = create_detector(1);
  const char* same[] = {"-fo", "-1"};
  detector->ParseArguments(2, same);
  // 1,048,576 is far above the side of a 4000 x 3000 photograph, so the image keeps its full size.
  detector->SetMaxDimension(1 << 20);
  Features full;
  double t_library = BestSeconds(runs, [&] { full = Detect(detector, image); });
  std::printf("detection, libquillon.so, tarnwick's work:      %7.3f s  %d features\n", t_library, full.count);

  // Height comes before width here, the reverse of RunOnImage. The bytes are scaled to 0..1, so 51
  // becomes 0.2, once and outside the timing.
  tarnwick::Image t_image = tarnwick::NewImage(image.height, image.width);
  for (size_t i = 0; i < t_image.Size(); ++i) t_image.pixels[i] = static_cast<float>(image.pixels[i] * (1.0 / 255));
  size_t t_count = 0;
  double t_core = BestSeconds(runs, [&] { t_count = tarnwick::DetectKeypoints(t_image).size(); });
  std::printf("detection, tarnwick in-process:                 %7.3f s  %zu features\n", t_core, t_count);

  char pgm[] = "/tmp/quillon_bench_XXXXXX";
  // mkstemp creates the file and fills in its name. If that fails, only this measurement is
  // skipped.
  int fd = mkstemp(pgm);
  if (fd >= 0) {
    std::FILE* f = fdopen(fd, "wb");
    std::fprintf(f, "P5\n%d %d\n255\n", image.width, image.height);
    std::fwrite(image.pixels.data(), 1, image.pixels.size(), f);
    // Closes the descriptor along with the stream and flushes the pixels; the program started
    // below would otherwise read an incomplete image.
    std::fclose(f);
    std::string keys = std::string(pgm) + ".key";
    // Includes starting the process on every run, unlike the in-process figure above.
    double t_program = BestSeconds(runs, [&] {
      platform::RunProgramFor({std::string(MAROVANE_BIN_DIR) + "/tarnwick"}, pgm, keys);
    });
    std::printf("detection, tarnwick program on the PGM:         %7.3f s  (PGM read, key text written)\n", t_program);
    std::remove(keys.c_str());
    std::remove(pgm);
  }

  // What the engine asks for by default: at most 7680 features, images
  // halved to 3200 pixels at most.
  quillon::Detector* engine = create_detector(1);
  const char* defaults[] = {"-v", "0", "-fo", "-1", "-da", "-tc2", "7680"};
  // The count must equal the number of strings in the array, each option and each value counting
  // as one.
  engine->ParseArguments(7, defaults);
  Features features[2];
  double t_default = BestSeconds(runs, [&] { features[0] = Detect(engine, grey[0]); });
  // The second photograph is only needed for matching, so it is detected once and not timed.
  features[1] = Detect(engine, grey[1]);
  std::printf("detection, libquillon.so, engine defaults:      %7.3f s  %d features\n", t_default, features[0].count);

  quillon::Matcher* matcher = create_matcher(8192);
  matcher->SetDescriptors(0, features[0].count, features[0].descriptors.data(), -1);
  matcher->SetDescriptors(1, features[1].count, features[1].descriptors.data(), -1);
  // Room for one pair per feature of the first photograph, which is also the limit passed to
  // Match. The flat vector is viewed there as rows of two indices.
  std::vector<int32_t> pairs(2 * static_cast<size_t>(features[0].count));
  int matched = 0;
  double t_match = BestSeconds(runs, [&] {
    // The exit status compares this count with the CPU matcher's, so changing these arguments or
    // the default DescriptorMatchOptions on one side only can make the program return 1.
    matched = matcher->Match(features[0].count, reinterpret_cast<int32_t(*)[2]>(pairs.data()), 0.7f, 0.8f, 1);
  });
  std::printf("matching %d x %d, libquillon.so matcher:     %7.3f s  %d pairs\n", features[0].count,
              features[1].count, t_match, matched);
  // Built before the clock starts, so copying the descriptors is not charged to the CPU matcher.
  ByteMatrix first = AsByteMatrix(features[0]), second = AsByteMatrix(features[1]);
  IntMatrix cpu_pairs;
  int cpu_matched = 0;
  double t_cpu = BestSeconds(runs, [&] { cpu_matched = MatchDescriptorsCpu(first, second, DescriptorMatchOptions{}, cpu_pairs); });
  std::printf("matching %d x %d, engine CPU matcher:        %7.3f s  %d pairs\n", features[0].count,
              features[1].count, t_cpu, cpu_matched);
  matcher->Destroy(1);
  engine->Destroy(1);
  detector->Destroy(1);

  // A strip of 270 samples on a 1024 x 768 crop: the first call builds the
  // scale space, later calls on the same image reuse it.
  const int cw = std::min(1024, image.width), ch = std::min(768, image.height);
  std::vector<uint8_t> crop(static_cast<size_t>(cw) * ch);
  // Copied row by row because the source rows are image.width bytes apart and the crop's only cw.
  for (int y = 0; y < ch; ++y) std::copy_n(&image.pixels[static_cast<size_t>(y) * image.width], cw, &crop[static_cast<size_t>(y) * cw]);
  quillon::Detector* strips = create_detector(1);
  strips->ParseArguments(2, same);
  std::vector<float> strip;
  // Four floats per sample. At 1024 x 768 the first is always 512, and the second starts at 1 and
  // grows by 766 / 270, about 2.84, ending near 764, inside the crop.
  for (int k = 0; k < 270; ++k) strip.insert(strip.end(), {cw / 2.0f, 1.0f + k * (ch - 2.0f) / 270, 2.0f, 0.0f});
  strips->RunOnImage(cw, ch, crop.data(), quillon::kLuminance, quillon::kUnsignedByte);
  const auto first_call = std::chrono::steady_clock::now();
  // Timed by itself because BestSeconds keeps the minimum, which would hide the cost of the first
  // call.
  strips->RunOnKeypoints(270, strip.data(), 1);
  const double t_first = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_call).count();
  // The calls are short, so at least five are made even when fewer runs were asked for.
  double t_strip = BestSeconds(std::max(runs, 5), [&] { strips->RunOnKeypoints(270, strip.data(), 1); });
  std::printf("strip %dx%d first octave -1: first_strip_ms=%.1f strip_ms=%.1f target_strip_ms=3\n", cw, ch,
              1000 * t_first, 1000 * t_strip);
  strips->Destroy(1);
  // Success means that both matchers found the same number of pairs. The pairs themselves are not
  // compared, and no time affects the status.
  return matched == cpu_matched ? 0 : 1;
}
