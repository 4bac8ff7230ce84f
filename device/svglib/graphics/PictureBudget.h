// svg::PictureBudget: the decoded bytes of the still pictures (svg::Pixbuf) shown below one
// runtime root, against a bound for them all. Shared by the root and by each picture that
// holds a part of it, so that a picture gives its part back whenever it goes; any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace svg {

struct PictureBudget {
    // Decoded pictures held at once below one root: 512 MiB, eight pictures at the pixel cap of
    // 4096 x 4096 (64 MiB each) or sixteen full 4K frames. Twenty different pictures at the cap
    // shown as thumbnails held 1.3 GB; past the bound a picture is refused with the
    // broken-picture sign, said once until the pictures held fall back under half of it.
    static constexpr int64_t kMaxBytes = int64_t(512) << 20;

    std::atomic<int64_t> bytes{0};
    std::atomic<bool> told{false}; // the refusal was logged since the budget was last under its bound
};

} // namespace svg
