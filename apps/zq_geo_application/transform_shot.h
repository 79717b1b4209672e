// Moving a shot by a 4x4 similarity, as Convert to Global moves every shot of
// a collection into the geographic frame. Pure functions; any thread.
#pragma once

#include <qel/math/deprecated_matrix44.h>
#include <qel/shot.h>

// m (row-major) is first normalised by its element (3, 3); the position is
// mapped through it and the rotation turned by its rotation part, divided by
// the cube root of its determinant. The intrinsics stay.
qel::Shot transform_shot(qel::Shot shot, qel::Matrix44f m);

// The 16 elements of a double matrix as floats.
qel::Matrix44f geo_transform_float(const qel::Matrix44d& m);
