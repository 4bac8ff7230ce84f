// svg::HeldPicture: the last picture an item showed, kept silent at its media time so that it
// stands in the item's region for the item that begins there as it ends, until that one shows a
// picture of its own. Owned by one holder at a time; player thread.
#pragma once

#include "device/svglib/media/MediaPlayer.h"

#include <cstdint>
#include <memory>

namespace svg {

struct HeldPicture {
    std::unique_ptr<MediaPlayer::Media> media; // not advanced, heard at no level
    int64_t mediaTime = 0;                     // the media time of its last paint (ns)
    int64_t until = 0; // when the item it comes from left its region: the begin of its taker (ns)
    bool clip = false;
    float clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    float opacity = 1;
};

} // namespace svg
