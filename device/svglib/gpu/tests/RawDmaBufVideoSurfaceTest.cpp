// Raw DMA-BUF streams: the header, the 4-byte packets, one import per packet, and the registry
// that keeps headers from naming descriptors no producer registered.
#include "device/svglib/gpu/RawDmaBufVideoSurface.h"

#include "device/svglib/gpu/EGLImageSurface.h"
#include "device/svglib/gpu/internal/VAFourcc.h"
#include "device/svglib/gpu/tests/VATestSupport.h"
#include "device/svglib/media/Packet.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace svg;
using namespace svg::vatest;
using svg::gpu::fourcc;

namespace {

// Tests a video surface whose stream carries no pictures, just references to DMA-BUF descriptors.
// A header announces the layout and the descriptors, init() checks them against a process-wide
// registry, setData() takes a packet naming one buffer by index, and getSurface() imports that
// buffer as an EGL image. The helpers build such headers and packets byte by byte, so that
// truncated and inconsistent ones can be made as well. Descriptors have to be registered before a
// header that names them is read.
VideoParams params()
{
    VideoParams p;
    p.width = 30;
    p.height = 14;
    p.codedWidth = 32;
    p.codedHeight = 16;
    return p;
}

// A header of an NV12 layout with `count` announced descriptors and the given ones.
std::vector<uint8_t> header(uint32_t count, const std::vector<int>& fds)
{
    // The announced count and the descriptor list are set independently, so a header can promise
    // more or fewer descriptors than it carries.
    RawVideoMeta meta;
    meta.fourcc = fourcc("NV12");
    // The chroma plane follows 16 coded rows of 64 bytes, at offset 1024. Both NV12 planes then
    // end at 1536, within the 4096-byte pattern buffers.
    meta.offsets[1] = 64 * 16;
    meta.pitches[0] = meta.pitches[1] = 64;
    meta.descriptors = count;
    std::vector<uint8_t> bytes(sizeof meta);
    memcpy(bytes.data(), &meta, sizeof meta);
    for (int fd : fds) {
        // Descriptors travel as 32-bit words, so −1 becomes 0xFFFFFFFF and has to be refused by
        // the reader.
        const uint32_t v = uint32_t(fd);
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
    }
    return bytes;
}

std::vector<uint8_t> index(uint32_t i)
{
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &i, 4);
    return b;
}

// Owns three registered pattern buffers for the length of a test. Each number leaves the registry
// before it is closed, since the system may hand a closed number to another file.
struct Frames {
    Frames()
    {
        for (int i = 0; i < 3; ++i) {
            fds.push_back(patternFd(4096));
            RawDmaBufVideoSurface::registerDescriptor(fds.back());
        }
    }
    ~Frames()
    {
        for (int fd : fds) {
            RawDmaBufVideoSurface::unregisterDescriptor(fd);
            close(fd);
        }
    }
    std::vector<int> fds;
};

} // namespace

TEST(RawDmaBufVideoSurfaceTest, HeadersAreReadAsTheyAnnounceThemselves)
{
    Frames frames;
    auto full = header(3, frames.fds);
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        size_t descriptors;
    } cases[] = {
        {"39 bytes", std::vector<uint8_t>(full.begin(), full.begin() + 39), false, 0},
        {"3 buffers in 48 bytes", std::vector<uint8_t>(full.begin(), full.begin() + 48), false, 0},
        {"n = 0", header(0, {}), true, 0},
        {"3 buffers", full, true, 3},
        {"more bytes than announced", header(1, frames.fds), true, 1},
    };
    for (const auto& c : cases) {
        // A new surface per case keeps the descriptors of an accepted header from hiding a failure
        // in the next. A refused header leaves the list empty.
        RawDmaBufVideoSurface s(nullptr);
        EXPECT_EQ(s.init(params(), c.bytes.data(), unsigned(c.bytes.size()), false), c.ok) << c.name;
        EXPECT_EQ(s.descriptors().size(), c.descriptors) << c.name;
        EXPECT_TRUE(s.isHardwareAccelerated());
    }
    RawDmaBufVideoSurface zero(nullptr);
    VideoParams empty = params();
    empty.width = 0;
    EXPECT_FALSE(zero.init(empty, full.data(), unsigned(full.size()), false));
}

TEST(RawDmaBufVideoSurfaceTest, OnlyRegisteredDescriptorsOfTheSameFileAreAccepted)
{
    Frames frames;
    const int other = patternFd(4096); // open in this process, never registered
    RawDmaBufVideoSurface s(nullptr);
    // One unregistered descriptor refuses the whole header, although the first one is registered.
    auto bytes = header(2, {frames.fds[0], other});
    EXPECT_FALSE(s.init(params(), bytes.data(), unsigned(bytes.size()), false));
    // A registered number that now names another file is refused too.
    const int reused = frames.fds[2];
    RawDmaBufVideoSurface::unregisterDescriptor(reused);
    RawDmaBufVideoSurface::registerDescriptor(reused);
    // Closing the number and duplicating the other file onto it keeps the registered number but
    // changes the file behind it, so a check of the number alone would pass.
    close(reused);
    ASSERT_EQ(dup2(other, reused), reused);
    EXPECT_FALSE(RawDmaBufVideoSurface::isRegistered(reused));
    bytes = header(1, {reused});
    EXPECT_FALSE(s.init(params(), bytes.data(), unsigned(bytes.size()), false));
    bytes = header(2, {frames.fds[0], frames.fds[1]});
    EXPECT_TRUE(s.init(params(), bytes.data(), unsigned(bytes.size()), false));
    // A negative descriptor cannot be registered.
    bytes = header(1, {-1});
    EXPECT_FALSE(s.init(params(), bytes.data(), unsigned(bytes.size()), false));
    close(other);
}

TEST(RawDmaBufVideoSurfaceTest, PacketsAreFourByteIndexesBelowTheBufferCount)
{
    Frames frames;
    RawDmaBufVideoSurface s(nullptr);
    auto bytes = header(3, frames.fds);
    ASSERT_TRUE(s.init(params(), bytes.data(), unsigned(bytes.size()), false));
    EXPECT_EQ(s.freeBuffers(), 1u);
    // The first four bytes read as index 0, which is valid, so the size alone causes the refusal.
    const std::vector<uint8_t> eight(8, 0);
    EXPECT_FALSE(s.setData(eight.data(), unsigned(eight.size())));
    // With three buffers the valid indexes are 0 to 2. A refused packet leaves the current index
    // at −1.
    auto three = index(3);
    EXPECT_FALSE(s.setData(three.data(), 4));
    EXPECT_EQ(s.currentIndex(), -1);
    auto two = index(2);
    EXPECT_TRUE(s.setData(two.data(), 4));
    EXPECT_EQ(s.currentIndex(), 2);
    EXPECT_EQ(s.freeBuffers(), 0u);

    RawDmaBufVideoSurface none(nullptr);
    auto empty = header(0, {});
    ASSERT_TRUE(none.init(params(), empty.data(), unsigned(empty.size()), false));
    auto zero = index(0);
    EXPECT_FALSE(none.setData(zero.data(), 4));
}

TEST(RawDmaBufVideoSurfaceTest, EachAcceptedPacketIsImportedOnce)
{
    VARig rig;
    Frames frames;
    // The temporary header lives until the end of this full expression, so its data pointer is
    // valid throughout create(). The 12 bytes are three 4-byte descriptors.
    std::unique_ptr<VideoSurface> made(rig.factory.create(QOV_CODEC_RAW, params(), 25, 1, header(3, frames.fds).data(),
                                                          unsigned(sizeof(RawVideoMeta) + 12), 1, false));
    auto* s = dynamic_cast<RawDmaBufVideoSurface*>(made.get());
    ASSERT_NE(s, nullptr);
    LogCapture log("qov.svglib.paint");
    // Before any packet: nothing, silently.
    EXPECT_FALSE(s->getSurface(BackendGL, 0));
    EXPECT_EQ(log.text(), "");
    auto one = index(1);
    ASSERT_TRUE(s->setData(one.data(), 4));
    // One import makes two image calls. Two gets for one packet therefore add 2, and the repeated
    // packet below brings the total to 4.
    const size_t before = rig.egl.gbm->imageCalls.size();
    Surface::Ptr a = s->getSurface(BackendGL, 0);
    Surface::Ptr b = s->getSurface(BackendGL, 123);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(rig.egl.gbm->imageCalls.size() - before, 2u);
    EXPECT_EQ(rig.egl.gbm->imageCalls[before].attributes[1], frames.fds[1]);
    auto* image = dynamic_cast<EGLImageSurface*>(a.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 30);
    EXPECT_EQ(image->height, 14);
    EXPECT_EQ(image->primaries, 1);
    EXPECT_EQ(image->transfer, 1);
    EXPECT_EQ(image->matrix, 1);
    EXPECT_EQ(image->colourFlags, 8);
    // The index is the same, but a new packet may mean new contents in that buffer, so the surface
    // is imported again.
    ASSERT_TRUE(s->setData(one.data(), 4));
    Surface::Ptr c = s->getSurface(BackendGL, 0);
    EXPECT_NE(c, a);
    EXPECT_EQ(rig.egl.gbm->imageCalls.size() - before, 4u);
    EXPECT_FALSE(s->getSurface(BackendCairo, 0));
    EXPECT_NE(log.text().find("ERROR incompatible video surface get"), std::string::npos);
    rig.egl.device->recycle(a);
    // b refers to the same surface as a, which has already been recycled, so it is just dropped.
    b.reset();
    rig.egl.device->recycle(c);
    made.reset();
}

TEST(RawDmaBufVideoSurfaceTest, TheFactoryRefusesAnUnregisteredStream)
{
    VARig rig;
    const int fd = patternFd(4096);
    auto bytes = header(1, {fd});
    EXPECT_EQ(rig.factory.create(QOV_CODEC_RAW, params(), 25, 1, bytes.data(), unsigned(bytes.size()), 1, false),
              nullptr);
    close(fd);
}
