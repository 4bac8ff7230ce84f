// The EGL device's creation (configurations, scan-out formats, modifiers, failures), context
// operations and teardown back to the splash framebuffers, on the stand-in card.
#include "device/svglib/gpu/tests/EGLTestSupport.h"

#include "utils/tests/LogCapture.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <drm_fourcc.h>

using namespace svg;
using namespace svg::egltest;

// Each test builds an EGLRig, arranges it, runs EGLDevice against it and then reads back what the
// rig's GBM and card recorded: attributes, formats, counters and commits. The rig holds the
// failure switches as well as the counters, so table-driven tests make a new one per case and set
// the switches before create. The teardown tests destroy the device while the rig lives on, since
// the commits made by the destructor can be read only afterwards.
TEST(EGLDeviceTest, createChoosesConfigurationAndFormatByMode)
{
    using A = std::vector<int32_t>;
    // The recorded list is compared whole, so the order of the pairs counts as well as their
    // values. The list as recorded carries no terminator.
    const A rgba8 = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                     EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT};
    const A half = {EGL_RED_SIZE, 16, EGL_GREEN_SIZE, 16, EGL_BLUE_SIZE, 16, EGL_ALPHA_SIZE, 16,
                    EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT, EGL_RENDERABLE_TYPE,
                    EGL_OPENGL_ES3_BIT};
    const A ten = {EGL_RED_SIZE, 10, EGL_GREEN_SIZE, 10, EGL_BLUE_SIZE, 10, EGL_ALPHA_SIZE, 2,
                   EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT};
    // An sRGB device keeps 8 bits even when the display info asks for FP16 or PQ10. DisplayP3
    // follows the requested format instead: sRGB8 gives 8 bits, FP16 gives half floats, and PQ10
    // gives 10 bits with 2 bits of alpha.
    const struct {
        RenderingMode mode;
        DisplayInfo::FrameBufferFormat format;
        // A reference, so the lists above must be declared before the table and outlive it.
        const A& attributes;
        uint32_t fourcc;
    } cases[] = {
        {sRGB, DisplayInfo::FP16, rgba8, DRM_FORMAT_XRGB8888},     {sRGB, DisplayInfo::PQ10, rgba8, DRM_FORMAT_XRGB8888},
        {DisplayP3, DisplayInfo::sRGB8, rgba8, DRM_FORMAT_XRGB8888}, {DisplayP3, DisplayInfo::FP16, half, 0x48344258},
        {DisplayP3, DisplayInfo::PQ10, ten, 0x30335258},           {Rec2020, DisplayInfo::HLG10, ten, 0x30335258},
        {scRGB, DisplayInfo::sRGB10, ten, DRM_FORMAT_XRGB2101010},
    };
    for (const auto& c : cases) {
        EGLRig rig({modeOf(32, 16)});
        auto display = std::make_shared<DisplayInfo>();
        display->frameBufferFormat = c.format;
        ASSERT_TRUE(rig.create("", c.mode, display)) << rig.error;
        EXPECT_EQ(rig.gbm->configAttributes, c.attributes) << c.mode << " " << c.format;
        EXPECT_EQ(rig.gbm->surfaceFormat, c.fourcc) << c.mode << " " << c.format;
        // The usage flags do not change with the format, unlike the attributes and the fourcc.
        EXPECT_EQ(rig.gbm->surfaceUsage, 5u);
        // No outputs text was given, so nothing is turned and the plain surface call is expected.
        EXPECT_FALSE(rig.gbm->surfaceWithModifiers);
    }
}

TEST(EGLDeviceTest, aTurnedOutputAsksForTheYTiledModifierAndTheBoxSpansAllOutputs)
{
    // A horizontal flip counts as turned although it leaves the size alone. In the last case
    // rotateLeft makes the first output 1080 x 1920 and the second spans x from 1080 to 1080 +
    // 1920 = 3000, so the box is 3000 wide and as high as the taller output, 1920.
    const struct {
        const char* outputs;
        bool modifier;
        uint32_t width, height;
    } cases[] = {
        {"card0-HDMI-A-1:0:0,card0-HDMI-A-2:1920:0", false, 3840, 1080},
        {"card0-HDMI-A-1:0:0,card0-HDMI-A-2:1920:0:flipHor", true, 3840, 1080},
        {"card0-HDMI-A-1:0:0:rotateLeft,card0-HDMI-A-2:1080:0", true, 3000, 1920},
    };
    for (const auto& c : cases) {
        EGLRig rig({modeOf(1920, 1080), modeOf(1920, 1080)});
        // The capture has to exist before create, because the messages checked below are logged
        // during it.
        LogCapture log("qov.svglib.paint.gl");
        ASSERT_TRUE(rig.create(c.outputs)) << rig.error;
        EXPECT_EQ(rig.gbm->surfaceWithModifiers, c.modifier) << c.outputs;
        EXPECT_EQ(rig.gbm->surfaceModifiers,
                  c.modifier ? std::vector<uint64_t>{0x0100000000000002ull} : std::vector<uint64_t>{})
            << c.outputs;
        // Compared in both directions: the line must be there with a modifier and absent without
        // one. The log prints the value without its leading zero.
        EXPECT_EQ(log.text().find("DEBUG GBM modifier: 0x100000000000002") != std::string::npos, c.modifier)
            << c.outputs;
        EXPECT_EQ(rig.gbm->surfaceWidth, c.width) << c.outputs;
        EXPECT_EQ(rig.gbm->surfaceHeight, c.height) << c.outputs;
        EXPECT_NE(log.text().find("INFO VSync mode disabled on EGL device 0."), std::string::npos);
    }
}

TEST(EGLDeviceTest, eachFailingStepFailsCreateWithItsText)
{
    // The texts identify the step that stopped create. A configuration count of 0 and one of 2
    // give the same text, as exactly one match is accepted.
    const struct {
        const char* what;
        std::function<void(EGLRig&)> arrange;
        const char* text;
        unsigned surfacesLeft; // GBM surfaces still alive after create returned
    } cases[] = {
        {"mode setting refused", [](EGLRig& r) { r.card->refuse = [](const auto&) { return EINVAL; }; },
         "DRM cannot be initialized for card 0", 0},
        {"no GBM device", [](EGLRig& r) { r.gbm->failDevice = true; }, "The GBM device cannot be created", 0},
        {"no EGL display", [](EGLRig& r) { r.gbm->failDisplay = true; }, "The EGL display connection cannot be retrieved",
         0},
        {"display not initialised", [](EGLRig& r) { r.gbm->failInitialize = true; },
         "The EGL display connection cannot be initialized: 0x00003001", 0},
        {"no configuration", [](EGLRig& r) { r.gbm->configCount = 0; },
         "The EGL frame buffer configuration cannot be retrieved: 0x00003000", 0},
        {"two configurations", [](EGLRig& r) { r.gbm->configCount = 2; },
         "The EGL frame buffer configuration cannot be retrieved: 0x00003000", 0},
        {"API not bound", [](EGLRig& r) { r.gbm->failBindAPI = true; },
         "The current rendering API for EGL cannot be set: 0x0000300c", 0},
        {"no GBM surface", [](EGLRig& r) { r.gbm->failSurface = true; },
         "The GBM surface for the default rendering context cannot be created", 0},
        {"no window surface", [](EGLRig& r) { r.gbm->failWindow = true; },
         "The EGL window surface for the default rendering context cannot be created: 0x00003000", 0},
        // The window surface and the GBM surface made before go again.
        {"no context", [](EGLRig& r) { r.gbm->failContext = true; },
         "The default EGL rendering context cannot be created: 0x00003009", 0},
    };
    for (const auto& c : cases) {
        EGLRig rig({modeOf(32, 16)});
        // The switch must be set before create runs, as create is what meets it.
        c.arrange(rig);
        LogCapture log("qov.svglib.paint.gl");
        EXPECT_FALSE(rig.create()) << c.what;
        // The error may go on after a line break, so its first line alone is compared. Without a
        // break, find returns npos and substr keeps the whole text.
        EXPECT_EQ(rig.error.substr(0, rig.error.find('\n')), c.text) << c.what;
        EXPECT_NE(log.text().find(std::string("ERROR ") + c.text), std::string::npos) << c.what;
        // Created minus destroyed, read before the destructor runs, so it shows what create itself
        // cleaned up on its way out.
        EXPECT_EQ(rig.gbm->surfaces - rig.gbm->surfacesDestroyed, c.surfacesLeft) << c.what;
        // Commits are accepted again before the destructor runs, so a refusal left over from the
        // case cannot affect the teardown.
        rig.card->refuse = nullptr;
        rig.device.reset(); // the destructor releases the rest
        // Also holds for the cases that stop before a GBM device exists, as 0 equals 0.
        EXPECT_EQ(rig.gbm->devices, rig.gbm->devicesDestroyed) << c.what;
    }
}

TEST(EGLDeviceTest, aDeviceNeverCreatedMakesNoCall)
{
    EGLRig rig({modeOf(32, 16)});
    // A starting count is kept and compared, so commits made while the rig was set up do not
    // matter.
    const size_t commits = rig.card->commits.size();
    {
        // The inner scope makes the destructor run before the counts are checked, so construction
        // and destruction are both covered. The port reads as on from the start.
        EGLDevice device(sRGB, std::make_shared<DisplayInfo>());
        EXPECT_TRUE(device.isPortOn());
    }
    EXPECT_EQ(rig.card->commits.size(), commits);
    EXPECT_EQ(rig.gbm->devices, 0u);
}

TEST(EGLDeviceTest, releasingTheContextClearsTheGLThreadAndRebindingRestoresIt)
{
    EGLRig rig({modeOf(32, 16)});
    ASSERT_TRUE(rig.create()) << rig.error;
    EXPECT_TRUE(rig.device->isGLThread());
    // The result tells whether the call worked, not whether a context is current, so releasing
    // returns true as well.
    EXPECT_TRUE(rig.device->makeCurrent(false));
    EXPECT_FALSE(rig.device->isGLThread());
    EXPECT_TRUE(rig.device->makeCurrent(true));
    EXPECT_TRUE(rig.device->isGLThread());
    // Swapping comes after the rebinding, when this thread holds the context again.
    EXPECT_TRUE(rig.device->swapBuffers());
    EXPECT_NE(rig.device->getProcAddress("glClear"), nullptr);
}

TEST(EGLDeviceTest, teardownReactivatesTheCRTCsThenShowsTheSplashImages)
{
    EGLRig rig({modeOf(32, 16)});
    auto splash = rig.drm->makeEmptyImage(32, 16);
    auto dark = rig.drm->makeEmptyImage(32, 16);
    // The handle is the framebuffer id written as text, so it is parsed to be compared with the
    // plane's FB_ID.
    const uint32_t splashId = uint32_t(std::stoul(splash->handle()));
    // The device is built by hand here because its create call must receive the splash and dark
    // images.
    rig.device = std::make_unique<EGLDevice>(sRGB, std::make_shared<DisplayInfo>());
    std::string error;
    ASSERT_TRUE(rig.device->create(0, "", rig.drm, {}, {}, splash.get(), dark.get(), error)) << error;
    const uint32_t crtc = rig.device->outputs().begin()->first;
    const uint32_t plane = rig.planeOf(crtc);
    // The outputs show this device's buffers, not the splash image.
    EXPECT_EQ(rig.card->get(plane, "FB_ID"), 0u);
    auto buffer = rig.device->lockBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(rig.device->pageFlip(buffer, UTCClockValue(int64_t(0)), UTCClockValue(int64_t(0))));
    // The local reference goes before teardown; the check for zero locked buffers at the end
    // depends on no reference being left over.
    buffer.reset();
    rig.device->setDPMState(true);
    // With the state set to true the flip reports false, and afterwards the port is off and the
    // CRTC inactive. Teardown thus starts from dark outputs.
    EXPECT_FALSE(rig.device->pageFlip(rig.device->lockBuffer(), UTCClockValue(int64_t(0)), UTCClockValue(int64_t(0))));
    EXPECT_FALSE(rig.device->isPortOn());
    EXPECT_EQ(rig.card->get(crtc, "ACTIVE"), 0u);
    // Marks where the teardown's commits begin in the card's list.
    const size_t before = rig.card->commits.size();
    rig.device.reset();
    // CRTCs on first, then the splash images back in one modeset with events.
    std::vector<const modeset::testing::FakeCard::Commit*> after;
    // Test-only commits change nothing on the card, so they are skipped. The pointers refer into
    // the card's own list, which must not grow while they are in use.
    for (size_t i = before; i < rig.card->commits.size(); ++i) {
        if (!rig.card->commits[i].testOnly())
            after.push_back(&rig.card->commits[i]);
    }
    // Fatal, because the first and last elements are read next and must be two different commits.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0]->value(crtc, "ACTIVE"), 1u);
    EXPECT_FALSE(after[0]->flags & DRM_MODE_PAGE_FLIP_EVENT);
    EXPECT_EQ(after.back()->value(plane, "FB_ID"), splashId);
    EXPECT_TRUE(after.back()->flags & DRM_MODE_PAGE_FLIP_EVENT);
    EXPECT_EQ(rig.card->get(plane, "FB_ID"), splashId);
    EXPECT_EQ(rig.card->get(crtc, "ACTIVE"), 1u);
    // Every buffer went back and every framebuffer of the device was removed.
    EXPECT_EQ(rig.gbm->lockedBuffers(), 0u);
    // As many user data callbacks ran as framebuffers were added through addFB2.
    EXPECT_EQ(rig.gbm->userDataDestroyed, rig.card->addFB2s.size());
}

TEST(EGLDeviceTest, aFailedReactivationAtTeardownIsLoggedAndTheRestoreStillRuns)
{
    EGLRig rig({modeOf(32, 16)});
    auto splash = rig.drm->makeEmptyImage(32, 16);
    const uint32_t splashId = uint32_t(std::stoul(splash->handle()));
    rig.device = std::make_unique<EGLDevice>(sRGB, std::make_shared<DisplayInfo>());
    std::string error;
    // The dark image is null here, so create accepts a splash image alone.
    ASSERT_TRUE(rig.device->create(0, "", rig.drm, {}, {}, splash.get(), nullptr, error)) << error;
    const uint32_t plane = rig.planeOf(rig.device->outputs().begin()->first);
    rig.device->setDPMState(true);
    // This flip leaves the CRTC off, which gives the destructor something to reactivate.
    EXPECT_FALSE(rig.device->pageFlip(rig.device->lockBuffer(), UTCClockValue(int64_t(0)), UTCClockValue(int64_t(0))));
    // Armed after the flip, so the failure hits the reactivation, the first commit of the
    // teardown. The commit that restores the splash image gets through.
    rig.card->failCall("atomicCommit", EIO);
    LogCapture log("qov.svglib.paint.gl");
    // The failed commit must stay inside the destructor, as an exception leaving a destructor
    // would normally end the program.
    EXPECT_NO_THROW(rig.device.reset());
    EXPECT_NE(log.text().find("WARN Reactivating the CRTCs failed, splash screens may not display: Failed to "
                              "(de)activate CRTCs: Input/output error (5)"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(rig.card->get(plane, "FB_ID"), splashId);
}
