/*
 * Computes one side of a Gaussian, normalises it against both sides and the centre, and merges
 * neighbouring taps into single samples.
 */
#include "device/svglib/paint/GaussianTaps.h"

#include <cmath>
#include <vector>

namespace svg {

unsigned computeGaussianFiltersTaps(float sigma, unsigned taps, float* offsets, float* weights, float size, float scale)
{
    offsets[0] = 0;
    weights[0] = scale;
    if (taps < 3)
        return 1;
    // 17 taps give side 8 and five entries, which offsets and weights must have room for.
    const unsigned side = (taps - 1) / 2;
    std::vector<double> g(side + 1, 0.0);
    double sum = 0;
    for (unsigned i = 1; i <= side; ++i) {
        // A zero deviation leaves all the weight at the centre.
        g[i] = sigma > 0 ? std::exp(-double(i) * i / (2.0 * sigma * sigma)) : 0.0;
        sum += g[i];
    }
    const double f = scale / (2 * sum + 1);
    weights[0] = static_cast<float>(f);
    unsigned k = 1;
    for (unsigned i = 1; i <= side; i += 2, ++k) {
        const double p = g[i] * f;
        const double q = i + 1 <= side ? g[i + 1] * f : 0.0;
        const double w = p + q;
        weights[k] = static_cast<float>(w);
        // Taps at 1 and 2 weighing 0.2 and 0.1 become one of 0.3 at 1.333; a w of 0 would divide
        // by zero.
        const double distance = w > 0 ? i + q / w : i;
        offsets[k] = static_cast<float>(distance / (size > 0 ? size : 1.0f));
    }
    return k;
}

} // namespace svg
