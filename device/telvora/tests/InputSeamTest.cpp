/*
 * Checks that installInputSource fills the static pointer SVGPlayer::ms_pfnNewInputSource when it
 * is null and leaves a source that is already set in place.
 */
#include "device/telvora/internal/InputSeam.h"

#include "device/svgrender/LibinputEventSource.h"
#include "device/svgrender/SVGPlayer.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<InputEventSource> testSource()
{
    return nullptr;
}

TEST(InputSeamTest, startUpMakesTheLibinputSourceThePlayersInputUnlessATestInstalledOne)
{
    // The pointer is static and outlives this test, so the last line puts the old value back.
    auto saved = SVGPlayer::ms_pfnNewInputSource;
    SVGPlayer::ms_pfnNewInputSource = nullptr;
    installInputSource();
    ASSERT_NE(SVGPlayer::ms_pfnNewInputSource, nullptr);
    std::unique_ptr<InputEventSource> source = SVGPlayer::ms_pfnNewInputSource();
    EXPECT_NE(dynamic_cast<LibinputEventSource*>(source.get()), nullptr);

    SVGPlayer::ms_pfnNewInputSource = testSource;
    installInputSource();
    EXPECT_EQ(SVGPlayer::ms_pfnNewInputSource, testSource);
    SVGPlayer::ms_pfnNewInputSource = saved;
}

} // namespace
