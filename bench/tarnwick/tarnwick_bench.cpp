// tarnwick_bench [runs] [photo.jpg] [folder]: runs build/bin/tarnwick on a 1600x1200
// and a 4000x3000 grey image made from a photograph (a synthetic textured
// scene when none is at hand), at one thread and at all threads, and prints
// the best wall time, the keypoint count and the peak resident memory of
// each, and whether the outputs of both thread counts are byte-identical.
// With a folder, the PGMs are also left there (cols_x_rows.pgm) for
// profiling.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include "platform/random.h"
#include "platform/thread_count.h"

// POSIX leaves the declaration of environ to the program; RunTarnwick copies its entries for the
// child.
extern char** environ;

namespace {

// Rows lie one after the other without padding, so pixel (r, c) is at r * cols + c; WritePgm
// counts on this when it writes the buffer in one call.
struct Grey {
  int rows = 0, cols = 0;
  std::vector<unsigned char> pixels;
};

// The manager must stay the first member: libjpeg only knows its address, and OnJpegError casts
// that address back to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// The library's default handler ends the process. An error_exit handler may not return to the
// decoder, so this one jumps to the setjmp in DecodeJpeg, which then returns false.
void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

bool DecodeJpeg(const std::string& path, Grey* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = OnJpegError;
  // Reads 0 when first passed and 1 after a jump from OnJpegError, so this branch is the common
  // clean-up for a failure in the decoder calls below.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // Has to stand between reading the header, which sets the default colour space, and starting the
  // decompression. With one component per pixel a scanline takes exactly cols bytes.
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  out->rows = static_cast<int>(info.output_height);
  out->cols = static_cast<int>(info.output_width);
  out->pixels.resize(static_cast<size_t>(out->rows) * out->cols);
  // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and ends
  // the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->pixels.data() + static_cast<size_t>(info.output_scanline) * out->cols;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

// Area-weighted resampling to rows x cols.
Grey Resample(const Grey& in, int rows, int cols) {
  Grey out;
  out.rows = rows;
  out.cols = cols;
  out.pixels.resize(static_cast<size_t>(rows) * cols);
  const double sy = static_cast<double>(in.rows) / rows, sx = static_cast<double>(in.cols) / cols;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // The box covers whole source pixels. From 4000 to 1600 columns sx is 2.5: column 0 averages
      // pixels 0 and 1, column 1 averages 2 to 4. The max keeps one source pixel in the box when
      // the picture is enlarged.
      const int r0 = static_cast<int>(r * sy), r1 = std::max(r0 + 1, static_cast<int>((r + 1) * sy));
      const int c0 = static_cast<int>(c * sx), c1 = std::max(c0 + 1, static_cast<int>((c + 1) * sx));
      double sum = 0;
      for (int y = r0; y < r1 && y < in.rows; ++y)
        for (int x = c0; x < c1 && x < in.cols; ++x) sum += in.pixels[static_cast<size_t>(y) * in.cols + x];
      out.pixels[static_cast<size_t>(r) * cols + c] =
          static_cast<unsigned char>(std::lround(sum / ((r1 - r0) * (c1 - c0))));
    }
  }
  return out;
}

// Blobs of many sizes over a gentle gradient, with fine noise.
Grey Synthetic(int rows, int cols) {
  // Seeded on each call, so the scene depends on the size alone and successive runs of the bench
  // compare the same picture.
  platform::SeedRand15(7);
  std::vector<float> acc(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) acc[static_cast<size_t>(r) * cols + c] = 0.3f + 0.4f * c / cols;
  // One blob per 400 pixels keeps the density equal at both sizes: 4800 blobs for 1600x1200 and
  // 30000 for 4000x3000.
  const int shapes = rows * cols / 400;
  for (int s = 0; s < shapes; ++s) {
    const int r0 = platform::Rand15() * rows / 32768, c0 = platform::Rand15() * cols / 32768;
    const float sigma = 1.0f + platform::Rand15() / 32767.0f * 12.0f;
    const float amp = (platform::Rand15() / 32767.0f - 0.5f) * 0.5f;
    // At three sigma the Gaussian has fallen to about 0.011 of its peak, so the rest is cut off.
    // Sigma runs from 1 to 13, which bounds the reach at 39 pixels.
    const int reach = static_cast<int>(3 * sigma);
    for (int r = std::max(0, r0 - reach); r < std::min(rows, r0 + reach); ++r)
      for (int c = std::max(0, c0 - reach); c < std::min(cols, c0 + reach); ++c)
        acc[static_cast<size_t>(r) * cols + c] +=
            amp * std::exp(-((r - r0) * (r - r0) + (c - c0) * (c - c0)) / (2 * sigma * sigma));
  }
  Grey out;
  out.rows = rows;
  out.cols = cols;
  out.pixels.resize(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) {
    // The noise is -2 to 2 grey levels. Overlapping blobs can push the sum out of range, hence the
    // clamp before the cast to a byte.
    const float v = acc[i] * 255.0f + (platform::Rand15() % 5) - 2;
    out.pixels[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return out;
}

bool WritePgm(const std::string& path, const Grey& g) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << g.cols << " " << g.rows << "\n255\n";
  out.write(reinterpret_cast<const char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
  return static_cast<bool>(out);
}

// The code stays -1 when the program could not be started or did not exit normally, so main treats
// both like a failing exit status.
struct Measure {
  double seconds = 0;
  long peak_kb = 0;
  int code = -1;
};

// Runs the program once with the image as its standard input and the output file as its standard
// output. The time spans from just before the spawn to the end of the wait, process start
// included.
Measure RunTarnwick(const std::string& input, const std::string& output, int threads) {
  Measure m;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    // Drops an inherited setting (17 is the length of the prefix), so that the entry appended
    // below is the only one the child finds.
    if (std::strncmp(*e, "MAROVANE_THREADS=", 17) != 0) env_strings.push_back(*e);
  }
  env_strings.push_back("MAROVANE_THREADS=" + std::to_string(threads));
  std::vector<char*> env;
  // The pointers are taken only once env_strings is complete; a later push_back could move the
  // strings and leave them dangling.
  for (std::string& s : env_strings) env.push_back(&s[0]);
  env.push_back(nullptr);
  const std::string program = std::string(MAROVANE_BIN_DIR) + "/tarnwick";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) == 0) {
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage for children would give the
    // largest peak of all runs so far.
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_kb = usage.ru_maxrss;
    m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string photo =
      argc > 2 ? argv[2] : std::string(MAROVANE_TESTDATA) + "/forensics/pic1/IMG_20200827_231612.jpg";
  Grey source;
  const bool real = DecodeJpeg(photo, &source);
  std::printf("source: %s\n", real ? photo.c_str() : "synthetic textured scene (no photograph found)");
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir_template[] = "/tmp/tarnwick_bench_XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  const int all = platform::DefaultThreadCount();
  const struct {
    int cols, rows;
  } sizes[] = {{1600, 1200}, {4000, 3000}};
  std::printf("%-10s %8s %10s %10s %12s\n", "image", "threads", "wall s", "keypoints", "peak MB");
  bool identical = true;
  for (const auto& size : sizes) {
    const Grey image = real ? (source.cols == size.cols && source.rows == size.rows
                                   ? source
                                   : Resample(source, size.rows, size.cols))
                            : Synthetic(size.rows, size.cols);
    const std::string input = dir + "/image.pgm";
    if (!WritePgm(input, image)) return 1;
    if (argc > 3) WritePgm(std::string(argv[3]) + "/" + std::to_string(size.cols) + "x" + std::to_string(size.rows) + ".pgm", image);
    std::string outputs[2];
    for (int t = 0; t < 2; ++t) {
      const int threads = t == 0 ? 1 : all;
      const std::string output = dir + (t == 0 ? "/one.txt" : "/all.txt");
      Measure best;
      // Larger than any real run, and runs is at least 1, so the first success replaces it. The
      // peak printed later belongs to the fastest run, not to the largest of them.
      best.seconds = 1e30;
      for (int i = 0; i < runs; ++i) {
        const Measure m = RunTarnwick(input, output, threads);
        if (m.code != 0) {
          std::printf("tarnwick failed with %d\n", m.code);
          return 1;
        }
        if (m.seconds < best.seconds) best = m;
      }
      // Each run truncates the file, so this is the output of the last run, whichever was the
      // fastest.
      outputs[t] = ReadFile(output);
      // atoi stops at the first character that is no digit, so this takes the number at the head
      // of the output as the count.
      const int keypoints = std::atoi(outputs[t].c_str());
      std::printf("%4dx%-5d %8d %10.3f %10d %12.1f\n", size.cols, size.rows, threads, best.seconds, keypoints,
                  best.peak_kb / 1024.0);
      std::remove(output.c_str());
    }
    if (outputs[0] != outputs[1]) identical = false;
    std::remove(input.c_str());
  }
  rmdir(dir.c_str());
  std::printf("output at 1 and %d threads: %s\n", all, identical ? "byte-identical" : "DIFFERENT");
  return identical ? 0 : 1;
}
