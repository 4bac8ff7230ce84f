// The contents of the colour-management blobs: transfer curves, gamma tables, gamut conversion
// matrices in S31.32 sign-magnitude and CTA-861.3 static HDR metadata. Pure functions.
#pragma once

#include "modeset/OutputModeRequest.h"

#include <xf86drmMode.h>

namespace modeset {

struct StaticHDRParams;

namespace color {

// Signal value 0..1 of linear input x (relative to the white level w for PQ and HLG).
double srgbCurve(double x);
double pqCurve(double x, double w);
double hlgCurve(double x, double w);

void fillGammaLut(drm_color_lut* lut, unsigned size, TransferFunction function, double whiteLevel, double maxCLL);
// Row-major 3x3 matrix from linear RGB of `from` to linear RGB of `to`.
void gamutMatrix(Gamut from, Gamut to, double m[9]);
drm_color_ctm ctm(Gamut from, Gamut to);
// Sign-magnitude S31.32 of one coefficient.
uint64_t s3132(double v);
hdr_output_metadata hdrMetadata(TransferFunction function, const StaticHDRParams& params);

} // namespace color
} // namespace modeset
