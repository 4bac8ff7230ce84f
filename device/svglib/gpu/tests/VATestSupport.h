// VARig: an EGL device on the stand-in card, the VA driver stand-in, and a factory opened on
// /dev/null through it; memfd frames of known bytes and a texture read-back for import checks.
#pragma once

#include "device/svglib/gpu/VADecoder.h"
#include "device/svglib/gpu/VAFactory.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/testing/FakeVA.h"
#include "device/svglib/gpu/tests/EGLTestSupport.h"

#include <GLES3/gl32.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace svg::vatest {

// A memfd of `size` bytes, byte i = (i * 7 + 3) & 0xFF.
inline int patternFd(size_t size)
{
    const int fd = memfd_create("frame", MFD_CLOEXEC);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        ADD_FAILURE() << "short write";
    return fd;
}

inline uint8_t patternByte(size_t i)
{
    return uint8_t(i * 7 + 3);
}

using egltest::readTexture;

struct VARig {
    VARig()
    {
        if (!egl.create())
            ADD_FAILURE() << egl.error;
        factory.setRenderNode("/dev/null");
        factory.init(egl.device.get());
    }
    ~VARig() { factory.uninit(); }

    egltest::EGLRig egl{{egltest::modeOf(32, 16)}};
    testing::FakeVA va;
    VAFactory factory;
};

// A decoder on the rig, to be initialised by the test.
struct Opened {
    VARig rig;
    std::unique_ptr<VADecoder> decoder = std::make_unique<VADecoder>();
    bool init(QOVCodecType codec, const VideoParams& p, unsigned slots, const std::vector<uint8_t>& extradata = {})
    {
        return decoder->init(&rig.factory, codec, p, extradata.empty() ? nullptr : extradata.data(),
                             unsigned(extradata.size()), slots);
    }
};


} // namespace svg::vatest
