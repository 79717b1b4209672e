// The reconstruction exports of libmarovane.so, for programs that load it
// (after InitializeDll). Both return 0 when done and 1 when they failed;
// calls from several threads run one after another.
#pragma once

extern "C" {
// The batch run "sfm" of input (a folder ending in '/', an image list, an
// image or a model file) into output (null: beside the input).
int PhotoCollectionSfM(char* input, const char* output);
// Features and verified matches of count images, kept in their match files.
int MatchPhotoSet(const char* const* paths, int count);
}
