// Test support for the model-file tests: the log captured as text, and a
// process locale that writes decimal commas (made with localedef once per
// test program, since the machines carry only the C locale). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "marovane/features/base/log.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/features/testing/test_files.h"
#include "platform/process.h"

namespace marovane {

// LC_NUMERIC with ',' as the decimal point while it lives.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    static const bool made = Make();
    ok_ = made && std::setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr &&
          std::localeconv()->decimal_point[0] == ',';
  }
  ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, "C"); }
  bool ok() const { return ok_; }

 private:
  static bool Make() {
    const std::string folder = std::filesystem::temp_directory_path().string() + "/mv_comma_locale_" +
                               std::to_string(std::random_device{}());
    std::filesystem::create_directories(folder);
    const std::string source = folder + "/comma.def";
    std::ofstream(source) << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_NUMERIC\ndecimal_point \"<U002C>\"\n"
                             "thousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    // Exit code 1 only reports the categories left undefined.
    platform::RunProgramFor({"localedef", "--quiet", "-c", "-i", source, "-f", "UTF-8", folder + "/comma.UTF-8"}, "",
                            folder + "/localedef.txt");
    setenv("LOCPATH", folder.c_str(), 1);
    static struct Remover {
      std::string folder;
      ~Remover() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
    } remover{folder};
    return std::filesystem::exists(folder + "/comma.UTF-8");
  }
  bool ok_ = false;
};

}  // namespace marovane
