/*
 * Reads text lines from a C stream, and logs and probes the batch input path.
 */
#include "marovane/batch_feature_detection.h"

#include "marovane/features/app_paths.h"
#include "marovane/features/log.h"
#include "marovane/program_entry.h"

// False comes only at end of file: "a\r\n\r\n" gives "a", then an empty line that still returns
// true, then false.
bool ReadListLine(std::FILE* file, std::string* line) {
  line->clear();
  int c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool RunBatchFeatureDetection() {
  LogPrintf("%s\r\n", InputPath.c_str());
  std::FILE* list = std::fopen(InputPath.c_str(), "rb");
  if (!list) {
    LogPrintf("ERROR: unable to read %s\r\n", InputPath.c_str());
    return false;
  }
  std::fclose(list);
  LogPrintf("ERROR: this build cannot load images yet\r\n");
  return false;
}
