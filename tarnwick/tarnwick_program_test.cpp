/*
 * Tests the whole program from PGM bytes to output bytes. Most cases call RunTarnwick in-process
 * through RunOn, which swaps the three streams for memory and collects exit code, output and
 * messages. The last test starts the built binary on real files through Spawn, because the thread
 * setting is passed in the environment. LoadPgmStream is also checked directly for its pixel
 * scaling.
 */
#include "tarnwick/tarnwick_program.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/testing/temp_folder.h"
#include "tarnwick/pgm_stream.h"
#include "tarnwick/test_images.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarnwick {
namespace {

namespace ti = testing_images;

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs the program in-process on the given input bytes.
Outcome RunOn(const std::string& input, std::vector<const char*> args = {}) {
  // RunTarnwick reads options from index 1, so a program name has to fill index 0.
  args.insert(args.begin(), "tarnwick");
  FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_buf, &out_size);
  FILE* err = open_memstream(&err_buf, &err_size);
  Outcome run;
  run.code = RunTarnwick(static_cast<int>(args.size()), args.data(), in, out, err);
  std::fclose(in);
  // The buffer and size of open_memstream are valid after a flush or close, so both streams are
  // closed before the strings are copied. The buffers then belong to the caller and are freed
  // below.
  std::fclose(out);
  std::fclose(err);
  run.out.assign(out_buf, out_size);
  run.err.assign(err_buf, err_size);
  std::free(out_buf);
  std::free(err_buf);
  return run;
}

// The progress line is written before the image is read, so it precedes a refusal of the image.
// Bad options are refused earlier and show no such line.
const std::string kPgmRefusal = std::string("Finding keypoints...\n") + kPgmError;

TEST(Tarnwick, RefusesBadOptionsAndBadImagesWithExitCodeOne) {
  // Exactly the 30 bytes a 6 by 5 image needs; the truncated case drops one of them.
  const std::string pixels(6 * 5, 'x');
  const struct {
    const char* what;
    std::string input;
    std::vector<const char*> args;
    std::string err;
  } cases[] = {
      {"capital D", "", {"-Display"}, "Invalid command line argument: -Display\n"},
      {"second word", "", {"-display", "x"}, "Invalid command line argument: x\n"},
      {"text PGM", "P2\n6 5\n255\n" + pixels, {}, kPgmRefusal},
      {"16-bit PGM", "P5\n6 5\n65535\n" + pixels + pixels, {}, kPgmRefusal},
      {"truncated block", "P5\n6 5\n255\n" + pixels.substr(1), {}, kPgmRefusal},
      {"missing height", "P5\n6\n", {}, kPgmRefusal},
      {"zero width", "P5\n0 5\n255\n", {}, kPgmRefusal},
      {"negative height", "P5\n6 -5\n255\n" + pixels, {}, kPgmRefusal},
      {"side beyond int", "P5\n99999999999 5\n255\n", {}, kPgmRefusal},
      {"product beyond int", "P5\n100000 100000\n255\n" + pixels, {}, kPgmRefusal},
      {"empty input", "", {}, kPgmRefusal},
  };
  for (const auto& c : cases) {
    const Outcome run = RunOn(c.input, c.args);
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

TEST(Tarnwick, SmallImagesGiveTheEmptyList) {
  // Comment lines may stand between the header fields, and 49 bytes of equal grey follow for the 7
  // by 7 pixels.
  const std::string seven = "P5\n# made by hand\n7 7\n# max\n255\n" + std::string(49, '\x80');
  const Outcome run = RunOn(seven);
  EXPECT_EQ(run.code, 0);
  // Even an empty list starts with its count and the descriptor length.
  EXPECT_EQ(run.out, "0 128\n");
  EXPECT_EQ(run.err, "Finding keypoints...\n0 keypoints found.\n");
  // A maximum value of 0 is let through, as the original did.
  EXPECT_EQ(RunOn("P5 8 8 0\n" + std::string(64, '\0')).out, "0 128\n");
}

TEST(Tarnwick, WritesEightLinesPerKeypoint) {
  const Outcome run = RunOn(ti::ToPgm(ti::Texture(80, 90, 4, 60)));
  ASSERT_EQ(run.code, 0);
  int count = 0, dims = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "%d %d", &count, &dims), 2);
  // Without enough keypoints the loop below would check little or nothing.
  EXPECT_GT(count, 5);
  EXPECT_EQ(dims, 128);
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);
  for (int k = 0; k < count; ++k) {
    std::getline(lines, line);
    float row, col, scale, ori;
    EXPECT_EQ(std::sscanf(line.c_str(), "%f %f %f %f", &row, &col, &scale, &ori), 4) << line;
    for (int l = 0; l < 7; ++l) {
      ASSERT_TRUE(std::getline(lines, line));
      int values = 0;
      std::istringstream words(line);
      for (int v; words >> v; ++values) EXPECT_TRUE(v >= 0 && v <= 255);
      // The 128 descriptor values fill six lines of 20 and one of 8; with the location line that
      // makes eight lines per keypoint.
      EXPECT_EQ(values, l < 6 ? 20 : 8);
      EXPECT_EQ(line[0], ' ');
    }
  }
  EXPECT_FALSE(std::getline(lines, line));
  EXPECT_EQ(run.err, "Finding keypoints...\n" + std::to_string(count) + " keypoints found.\n");
}

TEST(Tarnwick, DisplayWritesTheImageWithArrows) {
  const Image image = ti::Blob(60, 70, 30.0f, 35.0f, 4.0f);
  // Repeating the option is allowed, as it merely sets the same flag again.
  const Outcome run = RunOn(ti::ToPgm(image), {"-display", "-display"});
  ASSERT_EQ(run.code, 0);
  // The header gives width before height, so 60 rows by 70 columns read as 70 60. It is 3 + 6 + 4
  // = 13 bytes long, and one byte per pixel follows.
  ASSERT_EQ(run.out.compare(0, 13, "P5\n70 60\n255\n"), 0);
  ASSERT_EQ(run.out.size(), 13u + 60 * 70);
  int white = 0;
  // The blob peaks at 0.1 + 0.8 = 0.9, about byte 230, so pixels of 255 must come from the drawn
  // marks.
  for (size_t i = 13; i < run.out.size(); ++i) white += static_cast<unsigned char>(run.out[i]) == 255;
  EXPECT_GT(white, 10);
  EXPECT_NE(run.err.find(" keypoints found.\nPGM file output.\n"), std::string::npos);
}

TEST(LoadPgmStream, PixelsAreBytesOver255WhateverTheMaximumValue) {
  // Appending the bytes as single characters keeps the zero byte, which would end a string literal
  // passed to std::string.
  const std::string pgm = std::string("P5\n3 1\n200\n") + '\x00' + '\x80' + '\xff';
  FILE* in = fmemopen(const_cast<char*>(pgm.data()), pgm.size(), "rb");
  Image image;
  ASSERT_TRUE(LoadPgmStream(in, &image));
  std::fclose(in);
  EXPECT_EQ(image.At(0, 0), 0.0f);
  // The product is formed in double and then narrowed; the exact comparison holds the loader to
  // that rounding.
  EXPECT_EQ(image.At(0, 1), static_cast<float>(128 * (1.0 / 255)));
  EXPECT_EQ(image.At(0, 2), 1.0f);  // whatever the maximum value says
}

// The built program, as Marovane runs it: same bytes at one and at all threads.
int Spawn(const std::string& input_path, const std::string& output_path, const char* threads) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    // Drops a setting inherited from the test's own environment, so that a null threads really
    // means unset. The 17 characters include the equals sign, so longer names with the same start
    // are kept.
    if (std::strncmp(*e, "MAROVANE_THREADS=", 17) != 0) env_strings.push_back(*e);
  }
  if (threads) env_strings.push_back(std::string("MAROVANE_THREADS=") + threads);
  std::vector<char*> env;
  // Pointers are taken after the last push_back, because growth of env_strings could move the
  // strings. posix_spawn needs the closing null entry.
  for (std::string& s : env_strings) env.push_back(&s[0]);
  env.push_back(nullptr);
  const std::string program = std::string(MAROVANE_BIN_DIR) + "/tarnwick";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  // A child that could not be started or was ended by a signal gives -1, distinct from the
  // program's own codes 0 and 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TarnwickProgram, GivesTheSameBytesAtOneAndAllThreads) {
  const platform::TempFolder temp("tarnwick_test_");
  const std::string dir = temp.path();
  const std::string input = dir + "/in.pgm", truncated = dir + "/cut.pgm";
  const std::string pgm = ti::ToPgm(ti::Texture(130, 150, 8, 120));
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program is started on it.
  std::ofstream(input, std::ios::binary) << pgm;
  std::ofstream(truncated, std::ios::binary) << pgm.substr(0, pgm.size() - 10);
  EXPECT_EQ(Spawn(input, dir + "/one.txt", "1"), 0);
  EXPECT_EQ(Spawn(input, dir + "/all.txt", nullptr), 0);
  EXPECT_EQ(Spawn(truncated, dir + "/cut.txt", nullptr), 1);
  const std::string one = ReadFile(dir + "/one.txt");
  // Guards the comparison below, since two empty outputs would also be equal.
  EXPECT_GT(one.size(), 1000u);
  EXPECT_EQ(one, ReadFile(dir + "/all.txt"));
  // Loading fails before anything is written, so the output file is created but stays empty.
  EXPECT_EQ(ReadFile(dir + "/cut.txt"), "");
}

}  // namespace
}  // namespace tarnwick
