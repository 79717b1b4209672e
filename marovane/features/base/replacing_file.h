// ReplacingFile: writes a file into a temporary beside its target and renames
// it over the target only when everything was written, so a failed save
// never damages the file that was there. One object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "marovane/features/base/file_stream.h"

namespace marovane {

class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target) : target_(std::move(target)) {}
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary (binary mode); false when the target's folder
  // takes no new file.
  bool Open();
  bool Write(const void* data, size_t size);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  // Closes the temporary and renames it over the target; false, with the
  // target untouched and the temporary removed, when a write, the close or
  // the rename failed.
  bool Commit();
  // Closes the temporary without renaming it, so that several files can be
  // written before any is renamed; false, with the temporary removed, when a
  // write or the close failed. Commit then only renames.
  bool Finish();
  const std::string& target() const { return target_; }
  // The temporary, for writers that take a stream (null before Open); a
  // write error on it fails Commit.
  std::FILE* stream() const { return file_.get(); }

 private:
  std::string target_;
  std::string temporary_;
  FileStream file_;
  bool failed_ = false;
  bool finished_ = false;  // closed, not yet renamed
};

}  // namespace marovane
