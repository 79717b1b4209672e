// WGS84 geodetic coordinates (latitude and longitude in degrees, height in
// metres) and earth-centred, earth-fixed (ECEF) coordinates in metres. Pure
// functions.
#pragma once

namespace marovane {

// out = X, Y, Z; the height is taken as 0 when ignoreHeight is set.
void geodetic_to_ecef(double latitude, double longitude, double height, double* out, bool ignoreHeight);
// Bowring's closed form with one step.
void ecef_to_geodetic(double X, double Y, double Z, double* latitude, double* longitude, double* altitude);

}  // namespace marovane
