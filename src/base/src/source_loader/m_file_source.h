// The bytes of a local file. load() emits loaded() at once, inside the call
// (no buffer and size 0 when the file cannot be read); files above 2 GiB are
// refused, since sizes are ints. Owning thread only.
#pragma once

#include "src/base/src/source_loader/m_data_source.h"

class MFileSource : public MDataSource {
  Q_OBJECT

 public:
  explicit MFileSource(const QString& path) : MDataSource(path) {}

  bool exists() override;
  void load() override;
  char* loadSync(int* size) override;
};
