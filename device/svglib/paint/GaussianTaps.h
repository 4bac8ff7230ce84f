// svg::computeGaussianFiltersTaps: the weights of a Gaussian kernel folded into bilinear sample
// pairs, as the GPU blur passes consume them. Pure function; any thread.
#pragma once

namespace svg {

// For `taps` = 2n + 1 (17 for the nine-sample pass): offsets[0] = 0 with the centre weight, then
// one entry for each pair of neighbouring one-sided taps: their summed weight and the distance
// between them that gives it, divided by `size` (texture units). Weights are scaled to sum to
// `scale` over both sides. taps 1 or 2: the centre only, weight `scale`. Returns the entry count.
unsigned computeGaussianFiltersTaps(float sigma, unsigned taps, float* offsets, float* weights, float size,
                                    float scale);

} // namespace svg
