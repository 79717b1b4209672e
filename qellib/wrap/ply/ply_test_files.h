// Test helper: writes crafted PLY files (text or binary bytes in either byte
// order) into a temporary folder removed when the test program ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace qel {
namespace ply {
namespace testing {

inline const std::string& TempFolder() {
  struct Folder {
    std::string path;
    Folder() {
      std::string tmpl = (std::filesystem::temp_directory_path() / "qel_ply_XXXXXX").string();
      path = mkdtemp(&tmpl[0]) ? tmpl : std::string("/tmp");
    }
    ~Folder() {
      std::error_code ec;
      if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
  };
  static Folder folder;
  return folder.path;
}

inline std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = TempFolder() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Binary body builder.
class Bytes {
 public:
  explicit Bytes(bool bigEndian = false) : big_(bigEndian) {}
  template <class T>
  Bytes& Put(T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) s_.push_back(char(b[big_ ? sizeof(T) - 1 - i : i]));
    return *this;
  }
  const std::string& str() const { return s_; }

 private:
  bool big_;
  std::string s_;
};

}  // namespace testing
}  // namespace ply
}  // namespace qel
