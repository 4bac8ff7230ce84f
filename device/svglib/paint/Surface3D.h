// svg::Surface3D: a surface held by the GPU (a texture or a set of plane textures), with the
// size of its allocation, by which sample offsets are normalised, and whether it is sampled
// tiled. Made by a GPU device; read-only once handed out, except that its maker (the scene
// compositor) may rewrite the presented sizes and the repeat flag before it is drawn.
#pragma once

#include "device/svglib/paint/Surface.h"

namespace svg {

class Surface3D : public Surface {
public:
    Surface3D() = default;
    // A GPU surface of that content size inside a texture of textureW × textureH, with its
    // colour description (H.273 codes, range-and-depth byte, peak luminance). The bool is
    // accepted for the device's callers and not kept.
    Surface3D(Backend backend, SurfaceType type, int width, int height, int textureW, int textureH, bool,
              uint8_t planeLayout, int32_t primaries, int32_t transfer, int32_t matrix, uint8_t rangeAndDepth,
              float luminance)
        : textureWidth(textureW), textureHeight(textureH)
    {
        this->backend = backend;
        surfaceType = type;
        planes = planeLayout;
        this->primaries = primaries;
        this->transfer = transfer;
        this->matrix = matrix;
        colourFlags = rangeAndDepth;
        peakLuminance = luminance;
        this->width = width;
        this->height = height;
    }
    ~Surface3D() override = default;

    int textureWidth = 0; // allocated texture size in pixels; texture coordinates 0..1 span it
    int textureHeight = 0;
    bool repeat = false; // sampled tiled (surface paints) instead of clamped
};

} // namespace svg
