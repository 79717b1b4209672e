// Task 33997: feature detection over the images of a list file (InputPath),
// one feature file per image, text with "+ascii" in BatchUserDataPath.
// Relative image paths resolve against the list's folder. Runs on the task
// thread.
#pragma once

#include <cstdio>
#include <string>

namespace marovane {

// One line of any length without its line end ("\n", "\r\n" or a lone "\r"
// before the "\n"); false at the end of the file with nothing read.
bool ReadListLine(std::FILE* file, std::string* line);

// false when the list could not be read.
bool RunBatchFeatureDetection();

}  // namespace marovane
