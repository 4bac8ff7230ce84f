// svg::Surface3D: a surface held by the GPU (a texture or a set of plane textures), with the
// size of its allocation, by which sample offsets are normalised, and whether it is sampled
// tiled. Made by a GPU device; read-only once handed out, except that its maker (the scene
// compositor) may rewrite the presented sizes and the repeat flag before it is drawn.
#pragma once

#include "device/svglib/paint/Surface.h"

namespace svg {

class Surface3D : public Surface {
public:
    ~Surface3D() override = default;

    int textureWidth = 0; // allocated texture size in pixels; texture coordinates 0..1 span it
    int textureHeight = 0;
    bool repeat = false; // sampled tiled (surface paints) instead of clamped
};

} // namespace svg
