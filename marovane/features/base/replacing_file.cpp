/*
 * Takes a save from Open through Write and Finish to Commit, and removes the temporary whenever it
 * is not renamed. file_ is set while the stream is open and finished_ between the close and the
 * rename; failed_ keeps a write error, so later writes and Finish fail too.
 */
#include "marovane/features/base/replacing_file.h"

#include <atomic>
#include <cstdio>
#include <random>

namespace marovane {

namespace {

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned base = std::random_device{}();
  char text[32];
  // The random base tells processes apart and the counter tells objects within one process apart.
  std::snprintf(text, sizeof text, ".%08x%04x.part", base, counter++ & 0xffffu);
  return text;
}

}  // namespace

ReplacingFile::~ReplacingFile() {
  if (file_ || finished_) {
    file_.reset();
    std::remove(temporary_.c_str());
  }
}

bool ReplacingFile::Open() {
  for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
    temporary_ = target_ + UniqueSuffix();
    file_ = OpenFileStream(temporary_.c_str(), "wbx");  // never an existing file
  }
  failed_ = !file_;
  return !failed_;
}

bool ReplacingFile::Write(const void* data, size_t size) {
  if (!file_ || failed_) return false;
  if (size > 0 && std::fwrite(data, 1, size, file_.get()) != size) failed_ = true;
  return !failed_;
}

bool ReplacingFile::Finish() {
  if (!file_) return false;
  const bool written =
      !failed_ && std::fflush(file_.get()) == 0 && !std::ferror(file_.get()) && CloseFileStream(file_);
  file_.reset();
  if (!written) {
    std::remove(temporary_.c_str());
    return false;
  }
  finished_ = true;
  return true;
}

bool ReplacingFile::Commit() {
  if (!finished_ && !Finish()) return false;
  // Cleared before the rename, so the destructor leaves the name alone whatever the outcome.
  finished_ = false;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    std::remove(temporary_.c_str());
    return false;
  }
  return true;
}

}  // namespace marovane
