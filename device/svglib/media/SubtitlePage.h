// svg::SubtitlePage and svg::SubtitleRegion: one decoded subtitle page (the bitmaps shown from
// `start` until `end`, placed in a frame of width × height that the painter scales onto the video
// picture). A page owns its regions' surfaces; made by the subtitle decoder, owned by the sink.
#pragma once

#include "device/svglib/paint/BitmapSurface.h"
#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace svg {

struct SubtitleRegion {
    int32_t x = 0; // top-left corner in the subtitle frame
    int32_t y = 0;
    float reserved[3] = {0, 0, 0};
    std::unique_ptr<BitmapSurface> surface; // the pixels (A8 with a tint, or ARGB), with the opacity
};

struct SubtitlePage {
    ticks start{0}; // first instant the page is shown
    ticks end{0};   // first instant it is no longer shown
    int32_t width = 0; // the subtitle frame the regions are placed in
    int32_t height = 0;
    std::vector<SubtitleRegion> regions; // in decoder order; a page without regions shows nothing
};

} // namespace svg
