// Opaque blocks of N bytes that hold attribute values whose size matches no
// built-in type. The library gives the bytes no meaning.
#pragma once

namespace qel {
namespace tri {
namespace io {

template <int N>
struct DummyType {
  char data[N];
};

}  // namespace io
}  // namespace tri
}  // namespace qel
