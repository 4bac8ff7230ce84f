// A minute of a video on the real clock: H.264 and AC-3 in a transport stream, flashing and beeping each second,
// played at 50 frames per second into the private PulseAudio server; the offset of each beep
// from its flash stays within the bounds and does not drift.
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/media/tests/AVSyncRun.h"
#include "device/svglib/media/tests/EngineEnvironment.h"

#include <gtest/gtest.h>

namespace {

TEST(VideoSyncSlowTest, aMinuteOfVideoKeepsItsSoundWithinTheBoundsWithoutDrift)
{
    const avsync::Run r{"minute.ts", "-c:v libx264 -preset veryfast -c:a ac3 -f mpegts", 60};
    avsync::expectInSync(r, avsync::play(r));
}

} // namespace
