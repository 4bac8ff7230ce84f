// A frame that counts the references the picture-buffer models take and release, for their
// tests and fuzz targets: `refs` is back at 0 once a model let go of it, and `overReleased` says
// a model released it more often than it took it. Header-only.
#pragma once

#include "device/svglib/media/Frame.h"

namespace bitstreamtest {

struct CountedFrame : svg::Frame {
    int refs = 0;
    bool overReleased = false;
    svg::Frame* ref() override
    {
        ++refs;
        return this;
    }
    void release() override
    {
        if (--refs < 0)
            overReleased = true;
    }
};

} // namespace bitstreamtest
