// The vsync loop closed over the stand-in card and a register file: a display whose pixel clock
// runs fast is pulled onto the frames' due times through the display PLL's divider.
#include "device/svglib/gpu/tests/EGLTestSupport.h"

#include "device/svglib/gpu/i915_common.h"
#include "device/svglib/gpu/testing/PciRegisterFile.h"

#include <GLES3/gl32.h>

#include <cmath>

using namespace svg;
using namespace svg::egltest;

TEST(EGLVsyncLoopTest, aFastDisplayIsPulledOntoTheDueTimesWithoutLosingFrames)
{
    PciRegisterFile regs = PciRegisterFile::machine("TGL");
    setPciBackend(&regs);
    {
        // Two small outputs at exactly 60 Hz, both 40 ppm fast, on the one tuned DPLL.
        EGLRig rig({modeOf(16, 8, 148500, 2200, 1125), modeOf(16, 8, 148500, 2200, 1125)});
        rig.card->clockFactor = [&](uint32_t) { return regs.comboFactor(0x164284); };
        ASSERT_TRUE(rig.create("card0-HDMI-A-1:0:0,card0-HDMI-A-2:16:0")) << rig.error;
        EGLDevice& d = *rig.device;
        ASSERT_TRUE(d.vsyncTuning());
        for (uint32_t crtc : rig.crtcs)
            rig.card->setDrift(crtc, 40);
        d.setMultiscreenMode(true);
        auto clearColor = reinterpret_cast<PFNGLCLEARCOLORPROC>(d.getProcAddress("glClearColor"));
        auto clear = reinterpret_cast<PFNGLCLEARPROC>(d.getProcAddress("glClear"));
        clearColor(0, 0.5f, 0, 1);
        clear(GL_COLOR_BUFFER_BIT);
        d.swapBuffers();
        auto buffer = d.lockBuffer(); // the frames are not redrawn
        ASSERT_TRUE(buffer);
        const int64_t t0 = int64_t(rig.card->nextVblank(rig.crtcs[0])) + 2000000;
        rig.card->nextVblank(rig.crtcs[1]);
        const int64_t minutes = 10, frames = minutes * 60 * 60;
        int64_t skipped = 0, missed = 0, settledAt = -1;
        double worstLate = 0;
        for (int64_t n = 0; n < frames; ++n) {
            const int64_t due = t0 + n * 1000000000 / 60;
            d.pageFlip(buffer, UTCClockValue(due), UTCClockValue(due + d.framePeriod()));
            skipped += d.skipOneFrame();
            for (const auto& [crtc, o] : d.outputs())
                missed += o->frameStart != due;
            bool locked;
            std::chrono::nanoseconds diff;
            double ppm;
            d.getVSyncInfo(locked, diff, ppm);
            if (n > frames / 2)
                worstLate = std::max(worstLate, std::fabs(double(diff.count())));
            if (settledAt < 0 && std::fabs(ppm + 40) < 2 && std::llabs(diff.count()) < 1000000)
                settledAt = n;
        }
        EXPECT_EQ(skipped, 0);
        EXPECT_EQ(missed, 0);
        EXPECT_NEAR(d.loopCorrection(), -40, 2);
        EXPECT_LT(worstLate, 1e6);
        EXPECT_GE(settledAt, 0);
        // The divider carries the correction: 40 ppm slower than the saved one.
        EXPECT_NEAR(regs.comboFactor(0x164284), 1 - 40e-6, 3e-6);
        buffer.reset();
        rig.device.reset();
        // The tuning was reset to the saved dividers at teardown.
        EXPECT_EQ(regs.regs[0x164284], regs.initial[0x164284]);
    }
    setPciBackend(nullptr);
}
