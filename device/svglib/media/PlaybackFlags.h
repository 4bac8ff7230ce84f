// Process-wide playback switches that the renderer writes and the live sources read: pause
// (live stream, camera and HTML sources drop what arrives while it is set) and capture streaming
// (the rendered output is being streamed). Any thread; the renderer is the only writer.
#pragma once

#include <atomic>

namespace svg {

extern std::atomic<bool> gs_bPaused;
extern std::atomic<bool> gs_bCaptureStreaming;

} // namespace svg
