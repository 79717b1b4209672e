// Helpers of the repetition matching that its tests reach.
#pragma once

namespace marovane {

// The nearest integer, halves away from zero (-1.5 gives -2); 0 for values
// no int holds.
int RoundElementOffset(double v);

}  // namespace marovane
