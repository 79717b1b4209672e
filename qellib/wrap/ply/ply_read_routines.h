// The family of routines that read one property value (or list) of a PLY
// body: one per file format, file type and memory type, chosen once per
// element so that reading an instance is one indirect call per property.
#pragma once

#include <wrap/ply/plylib.h>

namespace qel {
namespace ply {

// The routine for a property in a file of the given format: its bound
// conversion when stored, a routine that reads past it otherwise. Null for
// a conversion that has no routine (a float value into an integer).
PlyReadFn ChooseReadFn(int format, bool stored, const PlyFieldBinding& b);

// Whether a value of that file type can be stored as that memory type.
bool HasConversion(int fileType, int memType);

}  // namespace ply
}  // namespace qel
