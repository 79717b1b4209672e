// Files with unique names under the temporary folder, for data handed to
// outside programs: created empty with owner-only access (mkstemp), removed
// when the owning object goes. One object belongs to one thread; any thread
// may make them.
#pragma once

#include <string>

namespace platform {

// $TMPDIR when it names a folder, else /tmp; with a trailing '/'.
std::string TemporaryFolder();

class TemporaryFile {
 public:
  // The name is "marovane-XXXXXX" followed by suffix.
  explicit TemporaryFile(const std::string& suffix);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // False when no file could be made (path is then empty).
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform
