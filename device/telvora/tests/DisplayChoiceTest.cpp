// The player's display choice: the EGL output for -dis egl, built after the hot-plug switch is
// set from -no-hotplug, so that no output of the run watches udev.
#include "device/svgrender/SVGDisplayEGL.h"
#include "device/telvora/internal/DisplaySeam.h"
#include "modeset/DrmDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

TEST(DisplayChoiceTest, theEGLOutputIsBuiltAfterTheHotPlugSwitchIsSet)
{
    char tmpl[] = "/tmp/qov-displaychoice-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    modeset::DrmDevice::setCardDirectory(dir); // no card: built all the same
    for (bool hotPlug : {false, true}) {
        DisplayRequest request{8, nullptr, 4, nullptr, hotPlug};
        std::unique_ptr<SVGDisplay> d(newPlayerDisplay(request));
        auto* egl = dynamic_cast<SVGDisplayEGL*>(d.get());
        ASSERT_NE(egl, nullptr) << hotPlug;
        EXPECT_EQ(SVGDisplayEGL::hotPlugEnabled(), hotPlug);
        EXPECT_EQ(egl->nbBuffers, 4u);
        if (!hotPlug) {
            EXPECT_FALSE(egl->watchingHotPlug());
        }
    }
    SVGDisplayEGL::enableHotPlug(true);
    modeset::DrmDevice::setCardDirectory("/dev/dri");
    std::filesystem::remove_all(dir);
}
