// EGL images of the EGL device: the attribute lists, refused imports, DMA-BUF planes reaching GL
// unchanged, the image surface's textures and images, and the HTML engine's frames.
#include "device/svglib/gpu/tests/EGLTestSupport.h"

#include "device/svglib/gpu/EGLImageSurface.h"
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/paint/HTMLSurface.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/tests/LogCapture.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>
#include <drm_fourcc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

using namespace svg;
using namespace svg::egltest;

namespace {

// A memfd plane of rows × pitch bytes, byte i = i * 7 + 3.
int plane(int pitch, int rows)
{
    // The descriptor passes to the caller, who must close it.
    const int fd = memfd_create("plane", MFD_CLOEXEC);
    // The cast comes before the multiplication, so the size is computed as size_t and not as int.
    std::vector<uint8_t> bytes(size_t(pitch) * rows);
    // The values wrap at 256: byte 36 is 255 and byte 37 is 262 - 256 = 6. Tests can work out a
    // byte from its offset alone.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    // EXPECT is used because a fatal ASSERT needs a function returning void. After a short write
    // the test is marked failed but goes on.
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    return fd;
}

// Gives each test a created device on one 32 x 16 output. The members are public, so tests reach
// the rig directly to set switches and read its records.
struct EGLImagesTest : ::testing::Test {
    // A fatal failure here keeps the test body from running, so the bodies may use rig.device
    // without checking it.
    void SetUp() override { ASSERT_TRUE(rig.create()) << rig.error; }
    EGLRig rig{{modeOf(32, 16)}};
};

} // namespace

TEST_F(EGLImagesTest, ImportsPassTheirAttributeLists)
{
    EGLDevice& d = *rig.device;
    LogCapture log("qov.svglib.paint.gl");
    // The pitch is given in bytes but recorded in pixels: 4096 / 4 = 1024 in the list below.
    void* drmImage = d.createImage(reinterpret_cast<void*>(uintptr_t(1)), 256, 64, 4096);
    d.destroyImage(drmImage);
    const int fd = plane(64, 4);
    // For a DMA-BUF the pitch stays in bytes: 64 is recorded as 64, although the plane is 60
    // pixels wide.
    void* image = d.createImage(fd, DRM_FORMAT_R8, 60, 4, 64, 0);
    EXPECT_NE(image, nullptr);
    // Fatal, since both records are indexed next.
    ASSERT_EQ(rig.gbm->imageCalls.size(), 2u);
    EXPECT_EQ(rig.gbm->imageCalls[0].target, 0x31D3u);
    EXPECT_EQ(rig.gbm->imageCalls[0].attributes,
              (std::vector<int32_t>{EGL_WIDTH, 256, EGL_HEIGHT, 64, 0x31D4, 1024, 0x31D0, 0x31D2}));
    EXPECT_EQ(rig.gbm->imageCalls[1].target, 0x3270u);
    // The list holds the caller's own descriptor number, not a duplicate. The last two pairs are
    // the pitch and the offset.
    EXPECT_EQ(rig.gbm->imageCalls[1].attributes,
              (std::vector<int32_t>{0x3272, fd, 0x3271, int32_t(DRM_FORMAT_R8), EGL_WIDTH, 60, EGL_HEIGHT, 4, 0x3274,
                                    64, 0x3273, 0}));
    d.destroyImage(image);
    // A null image is no call.
    const size_t destroyed = rig.gbm->imagesDestroyed.size();
    d.destroyImage(nullptr);
    EXPECT_EQ(rig.gbm->imagesDestroyed.size(), destroyed);
    close(fd);
}

TEST_F(EGLImagesTest, ARefusedImportIsLoggedWithItsCode)
{
    // Set after the fixture created the device, so it affects the import alone.
    rig.gbm->refuseImports = true;
    const int fd = plane(64, 4);
    LogCapture log("qov.svglib.paint.gl");
    EXPECT_EQ(rig.device->createImage(fd, DRM_FORMAT_ARGB8888, 16, 4, 64, 0), nullptr);
    EXPECT_NE(log.text().find("ERROR The EGL image cannot be created: 0x0000300c"), std::string::npos) << log.text();
    close(fd);
}

TEST_F(EGLImagesTest, PlanesReachGLUnchanged)
{
    EGLDevice& d = *rig.device;
    // Channels missing from the source read back as 0 and missing alpha as 255. In ARGB8888 memory
    // blue comes first: the plane's first pixel has the bytes 3, 10, 17, 24, so red is 17, green
    // 10, blue 3 and alpha 24, packed as 0x18030A11 with red in the lowest byte.
    const struct {
        uint32_t fourcc;
        int bytes;
        std::function<uint32_t(const uint8_t*)> expected; // RGBA read back of one source pixel
    } cases[] = {
        {DRM_FORMAT_R8, 1, [](const uint8_t* p) { return uint32_t(p[0]) | 0xFF000000u; }},
        {DRM_FORMAT_GR88, 2, [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | 0xFF000000u; }},
        {DRM_FORMAT_ARGB8888, 4,
         [](const uint8_t* p) { return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24; }},
        {DRM_FORMAT_RGB888, 3,
         [](const uint8_t* p) { return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | 0xFF000000u; }},
    };
    // The pitch exceeds the 20 bytes that five 4-byte pixels take, so an import that ignored it
    // would read wrong values from the second row on.
    const int w = 5, h = 3, pitch = 32;
    for (const auto& c : cases) {
        const int fd = plane(pitch, h);
        void* image = d.createImage(fd, c.fourcc, w, h, pitch, 0);
        ASSERT_NE(image, nullptr) << c.fourcc;
        // The cast gives access to the texture, which the general surface type does not offer
        // here.
        auto surface = std::dynamic_pointer_cast<GLSurface>(d.wrapImage(image, w, h, w, h, false));
        ASSERT_TRUE(surface);
        const auto rgba = readTexture(d, surface->texture(0), w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t src[4];
                // Recomputes the bytes that plane() wrote instead of reading the file. For R8 at x
                // 2, y 1 the offset is 32 + 2 = 34, and 34 * 7 + 3 = 241. Entries from c.bytes on
                // stay unset, and the lambdas do not read them.
                for (int b = 0; b < c.bytes; ++b)
                    src[b] = uint8_t((y * pitch + x * c.bytes + b) * 7 + 3);
                uint32_t got;
                // Copied rather than cast, so neither alignment nor aliasing matters. Red lands in
                // the low byte on a little-endian machine, as the lambdas expect.
                memcpy(&got, &rgba[size_t(y * w + x) * 4], 4);
                EXPECT_EQ(got, c.expected(src)) << c.fourcc << " at " << x << "," << y;
            }
        }
        d.recycle(surface);
        d.destroyImage(image);
        close(fd);
    }
    // One check for GL errors covers the imports, reads and recycling of all four formats.
    EXPECT_TRUE(d.logAndClearErrors("planes"));
}

TEST_F(EGLImagesTest, ImageSurfacesTakeTheirPlanesTexturesAndDestroyTheirImagesInOrder)
{
    EGLDevice& d = *rig.device;
    // Only whether t1 and t2 are zero matters to the checks. Two planes take a second texture,
    // three take a third, and a count of 4 takes just the first, like a count of 1.
    const struct {
        uint8_t planes;
        unsigned t1, t2;
    } cases[] = {{1, 0, 0}, {2, 12, 0}, {3, 12, 13}, {4, 0, 0}};
    for (const auto& c : cases) {
        std::vector<void*> images;
        std::vector<int> fds;
        // Three images are made whatever the plane count, because the surface is expected to
        // destroy every image it was given, even those without a texture of their own.
        for (int i = 0; i < 3; ++i) {
            fds.push_back(plane(64, 2));
            images.push_back(d.createImage(fds.back(), DRM_FORMAT_R8, 16, 2, 64, 0));
        }
        const GLFunctions& g = d.gl();
        GLuint textures[3];
        g.glGenTextures(3, textures);
        // The list of destroyed images grows over all the cases, so this case's part starts here.
        const size_t before = rig.gbm->imagesDestroyed.size();
        {
            // The scope ends the surface's life before the destroyed images are compared.
            EGLImageSurface s(&d, images, {textures[0], textures[1], textures[2]}, c.planes, 1, 13, 1, 0x48, 0.0f, 16, 2,
                              16, 2, false);
            EXPECT_EQ(s.texture(0), textures[0]);
            EXPECT_EQ(s.texture(1), c.t1 ? textures[1] : 0u) << int(c.planes);
            EXPECT_EQ(s.texture(2), c.t2 ? textures[2] : 0u) << int(c.planes);
            EXPECT_EQ(s.planes, c.planes);
            EXPECT_EQ(s.surfaceType, SurfaceType(1));
        }
        // Comparing vectors checks the order as well as the number: first image first.
        EXPECT_EQ(std::vector<void*>(rig.gbm->imagesDestroyed.begin() + long(before), rig.gbm->imagesDestroyed.end()),
                  images);
        // Textures the surface did not take stay the caller's.
        if (!c.t2)
            g.glDeleteTextures(1, &textures[2]);
        if (!c.t1)
            g.glDeleteTextures(1, &textures[1]);
        for (int fd : fds)
            close(fd);
    }
}

TEST_F(EGLImagesTest, RecycledSurfacesFromOtherThreadsWaitForTheGLThread)
{
    EGLDevice& d = *rig.device;
    const int fd = plane(64, 2);
    void* image = d.createImage(fd, DRM_FORMAT_R8, 16, 2, 64, 0);
    Surface::Ptr surface = d.wrapImage(image, 16, 2, 16, 2, true);
    ASSERT_TRUE(surface);
    EXPECT_TRUE(std::dynamic_pointer_cast<GLSurface>(surface)->bottomUp());
    // The reference is moved away, so this thread keeps none and the recycling really starts on a
    // thread without the GL context.
    std::thread other([&] { d.recycle(std::move(surface)); });
    // Joined before the count is read, so the surface is certain to be queued by then.
    other.join();
    EXPECT_EQ(d.pendingGarbage(), 1u);
    // Runs on the thread that holds the context, where GL objects can be deleted.
    d.collectGarbage();
    EXPECT_EQ(d.pendingGarbage(), 0u);
    // The wrapped image stays the test's to destroy; recycling its surface did not do it.
    d.destroyImage(image);
    close(fd);
}

TEST_F(EGLImagesTest, AnHTMLFrameIsImportedAndShown)
{
    EGLDevice& d = *rig.device;
    std::unique_ptr<PaintCtx> ctx(d.createPaintCtx(32, 16, SurfaceRGB, 0, 0));
    ASSERT_TRUE(ctx);
    // Declared after the context it was made from, so it is also destroyed before it.
    std::unique_ptr<HTMLSurface3D> html(HTMLSurface3D::create(ctx.get(), 4, 2));
    const int fd = plane(16, 2);
    // The descriptor travels inside the pointer argument; it is a number, not an address to read
    // from.
    html->updateRect(reinterpret_cast<void*>(intptr_t(fd)), DRM_FORMAT_ARGB8888, 4, 2, 16, false);
    ASSERT_EQ(rig.gbm->importsUploaded, 1u);
    auto surface = std::dynamic_pointer_cast<GLSurface>(html->getSurface(BackendGL));
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->primaries, 1);
    EXPECT_EQ(surface->transfer, 13);
    const auto rgba = readTexture(d, surface->texture(0), 4, 2);
    uint8_t src[16 * 2];
    // Reads at offset 0 without using the file position, which the write in plane() left at the
    // end.
    ASSERT_EQ(pread(fd, src, sizeof src, 0), ssize_t(sizeof src));
    for (int i = 0; i < 8; ++i) {
        // Four pixels per row and 16 bytes of pitch: pixel 5 is row 1, column 1, at offset 16 + 4
        // = 20.
        const uint8_t* p = src + (i / 4) * 16 + (i % 4) * 4;
        EXPECT_EQ(rgba[size_t(i) * 4 + 0], p[2]);
        EXPECT_EQ(rgba[size_t(i) * 4 + 1], p[1]);
        EXPECT_EQ(rgba[size_t(i) * 4 + 2], p[0]);
        EXPECT_EQ(rgba[size_t(i) * 4 + 3], p[3]);
    }
    // The next frame replaces the image: the old one is destroyed first.
    html->updateRect(reinterpret_cast<void*>(intptr_t(fd)), DRM_FORMAT_ARGB8888, 4, 2, 16, false);
    EXPECT_EQ(rig.gbm->imagesDestroyed.size(), 1u);
    // The test's reference goes first, then the HTML surface, then the garbage is collected. After
    // these three steps the second image must be gone too.
    surface.reset();
    html.reset();
    d.collectGarbage();
    EXPECT_EQ(rig.gbm->imagesDestroyed.size(), 2u);
    close(fd);
}
