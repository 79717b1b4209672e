// What every mesh importer shares with its caller: the load-mask bits that
// report the components found, the progress callback, and 0 as success.
#pragma once

namespace qel {
namespace tri {
namespace io {

struct Mask {
  enum : int {
    IOM_VERTEXCOORD = 0x1,
    IOM_VERTEXFLAGS = 0x2,
    IOM_VERTEXCOLOR = 0x4,
    IOM_VERTEXQUALITY = 0x8,
    IOM_VERTEXNORMAL = 0x10,
    IOM_VERTEXTEXCOORD = 0x20,
    IOM_FACEINDEX = 0x40,
    IOM_FACEFLAGS = 0x80,
    IOM_FACECOLOR = 0x100,
    IOM_FACEQUALITY = 0x200,
    IOM_FACENORMAL = 0x400,
    IOM_WEDGECOLOR = 0x800,
    IOM_WEDGETEXCOORD = 0x1000,
    IOM_WEDGETEXINDEX = 0x2000,
    IOM_WEDGENORMAL = 0x4000,
    IOM_CAMERA = 0x8000,
    IOM_VERTEXRADIUS = 0x10000,
    IOM_POLYGONAL = 0x20000,
    IOM_EDGEINDEX = 0x80000,
  };
};

// Percentage 0..100 and the phase's name; an importer that honours the
// result stops when it is false. May be null.
using MeshLoadCallback = bool (*)(int percent, const char* phase);

}  // namespace io
}  // namespace tri
}  // namespace qel
