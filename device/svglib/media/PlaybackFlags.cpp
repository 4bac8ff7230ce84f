/*
 * Defines both switches, which start out false.
 */
#include "device/svglib/media/PlaybackFlags.h"

namespace svg {

std::atomic<bool> gs_bPaused{false};
std::atomic<bool> gs_bCaptureStreaming{false};

} // namespace svg
