// svg::HeldPicture: the last picture an item showed, kept silent at its media time so that it
// stands in the item's region for the item that begins there as it ends, until that one shows a
// picture of its own. Owned by one holder at a time; player thread.
#pragma once

#include "device/svglib/media/MediaPlayer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace svg {

struct HeldPicture {
    std::unique_ptr<MediaPlayer::Media> media; // not advanced, heard at no level
    int64_t mediaTime = 0;                     // the media time of its last paint (ns)
    int64_t until = 0; // when the item it comes from left its region: the begin of its taker (ns)
    uint64_t paintOrder = 0; // its item's last paint in the player's paint sequence (SMILPlayer::paintCount)
    bool clip = false;
    float clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    // Its region's box (player coordinates) when it was left: a region the layout moved or resized
    // since has the picture drawn over its new box.
    float regionX0 = 0, regionY0 = 0, regionX1 = 0, regionY1 = 0;
    float opacity = 1;
};

// The pictures items left in one region at one moment, in the order they were painted (the one
// below first): the region as it was on screen.
using HeldPictures = std::vector<std::unique_ptr<HeldPicture>>;

} // namespace svg
