// The VA-API video-surface factory: the render node and VA display, the stream checks, the
// surfaces it makes, and the import of DMA-BUF frames as GPU surfaces.
#include "device/svglib/gpu/VAFactory.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/gpu/EGLImageSurface.h"
#include "device/svglib/gpu/RawDmaBufVideoSurface.h"
#include "device/svglib/gpu/VADecoder.h"
#include "device/svglib/gpu/internal/GLFunctions.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/gpu/internal/VAFourcc.h"
#include "device/svglib/gpu/internal/VALog.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"

#include <GLES3/gl32.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace svg {

namespace gpu {

// The VA logger is the paint logger of the library, shared through the gpu namespace; this file
// reports both its DRM and its VA failures on it.
const qovlog::LoggerPtr gs_pPaintLogger = qovlog::getLogger(loggerName(PAINT));

// A null text becomes an empty string, because a null pointer must not reach %s. The hexadecimal
// code always follows, so a status of 1 ends in (0x00000001) even when no text is known.
std::string vaErrorText(int status)
{
    const char* text = vaApi().errorStr(VAStatus(status));
    return strfmt("%s (0x%08x)", text ? text : "", unsigned(status));
}

} // namespace gpu

using gpu::gs_pPaintLogger;
using gpu::vaApi;

VAFactory::VAFactory() = default;

VAFactory::~VAFactory()
{
    uninit();
}

// The caller holds m_lock. init needs this step inside its own locked section, and going through
// uninit there would lock the non-recursive mutex twice. Each released member is reset, so running
// it again, as the destructor does after an explicit uninit, does nothing.
void VAFactory::uninitLocked()
{
    // The display goes before the node, since it was obtained from that descriptor and may still
    // use it while terminating.
    if (m_pDisplay) {
        vaApi().terminate(m_pDisplay);
        m_pDisplay = nullptr;
    }
    m_bInitialized = false;
    // 0 is a valid descriptor, so -1 marks a closed node.
    if (m_iRenderNode >= 0) {
        close(m_iRenderNode);
        m_iRenderNode = -1;
    }
    // The device is cleared only while it still points here; a factory set on it in the meantime
    // stays in place.
    if (m_pDevice && m_pDevice->getVideoSurfaceFactory() == this)
        m_pDevice->setVideoSurfaceFactory(nullptr);
    m_pDevice = nullptr;
}

void VAFactory::uninit()
{
    std::lock_guard<std::mutex> lock(m_lock);
    uninitLocked();
}

void VAFactory::init(EGLDevice* device)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A second init would otherwise lose the open descriptor and display of the first.
    uninitLocked();
    m_pDevice = device;
    // While the factory is set on the device, hardware decoding is chosen there; a factory whose
    // display failed still answers, its creates fail and the device falls back to software.
    if (m_pDevice)
        m_pDevice->setVideoSurfaceFactory(this);
    // O_CLOEXEC keeps the descriptor out of programs the process executes later.
    m_iRenderNode = open(m_strRenderNode.c_str(), O_RDWR | O_CLOEXEC);
    if (m_iRenderNode < 0) {
        // errno is copied at once, because the logging code may make calls that overwrite it.
        const int error = errno;
        QOVLOG_ERROR(gs_pPaintLogger, "The DRM device %s cannot be opened: %s", m_strRenderNode.c_str(),
                     strerror(error));
        return;
    }
    m_pDisplay = vaApi().getDisplayDRM(m_iRenderNode);
    if (!m_pDisplay) {
        QOVLOG_ERROR(gs_pPaintLogger, "The VA display connection cannot be retrieved");
        // This and the later early returns leave the node open, and where there is one, the
        // display set; the next uninitLocked releases them.
        return;
    }
    if (!vaApi().displayIsValid(m_pDisplay)) {
        QOVLOG_ERROR(gs_pPaintLogger, "Invalid VA display connexion");
        return;
    }
    int major = 0, minor = 0;
    const VAStatus status = vaApi().initialize(m_pDisplay, &major, &minor);
    if (status != VA_STATUS_SUCCESS) {
        QOVLOG_ERROR(gs_pPaintLogger, "The VA display connection cannot be initialized: %s",
                     gpu::vaErrorText(status).c_str());
        // m_pDisplay stays non-null here, so a display pointer alone does not prove a usable
        // connection; m_bInitialized does.
        return;
    }
    m_bInitialized = true;
    QOVLOG_DEBUG(gs_pPaintLogger, "VA version: %d.%d", major, minor);
    const char* vendor = vaApi().queryVendorString(m_pDisplay);
    QOVLOG_DEBUG(gs_pPaintLogger, "VA driver: %s", vendor ? vendor : "???");
}

bool VAFactory::canCreate(QOVCodecType codec, const VideoParams& params, unsigned, unsigned,
                          const unsigned char* extradata, unsigned extradataLength, bool, unsigned& pipeDepth)
{
    // Set before the first return, so raw and refused streams also report a delay of 0.
    pipeDepth = 0;
    if (codec == QOV_CODEC_RAW)
        return true;
    if (VADecoder::profile(codec, params, extradata, extradataLength) == VAProfileNone)
        return false;
    // The limits are inclusive: 8192x8192 for HEVC, 4096x4096 for H.264 and 4096x2160 for the
    // rest. A coded size of 4096x2304 thus passes as H.264 but is refused as MPEG-2.
    uint32_t maxWidth = 4096, maxHeight = 2160;
    if (codec == QOV_CODEC_HEVC)
        maxWidth = maxHeight = 8192;
    else if (codec == QOV_CODEC_H264)
        maxHeight = 4096;
    if (params.codedWidth > maxWidth || params.codedHeight > maxHeight)
        return false;
    // Progressive streams keep 0; interlaced ones add 2 frames, or 3 when fieldRate is set.
    if (params.interlaced)
        pipeDepth = params.fieldRate ? 3 : 2;
    return true;
}

VideoSurface* VAFactory::create(QOVCodecType codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                                const unsigned char* extradata, unsigned extradataLength, unsigned buffers,
                                bool alphaOnly)
{
    if (codec == QOV_CODEC_RAW) {
        // The unique_ptr destroys the surface if init fails; release hands it to the caller on
        // success.
        auto surface = std::make_unique<RawDmaBufVideoSurface>(this);
        if (!surface->init(params, extradata, extradataLength, alphaOnly))
            return nullptr;
        return surface.release();
    }
    auto decoder = std::make_unique<VADecoder>();
    // A request for 0 buffers becomes 1, so the decoder is never asked for an empty output ring.
    // On failure the decoder's destructor releases what init had made.
    if (!decoder->init(this, codec, params, extradata, extradataLength, buffers ? buffers : 1))
        return nullptr;
    return HWAcceleratedVideoSurface::factory(codec, params, fpsNum, fpsDen, extradata, extradataLength,
                                              std::move(decoder), alphaOnly, true);
}

namespace {

using gpu::fourcc;

// One EGL image to import. The fourcc is the format the memory is imported as, which can differ
// from the frame's own, and the sizes count texels of that format. The plane selects the pitch and
// offset in the meta, and two images may name the same plane.
struct PlaneImage {
    uint32_t fourcc;
    int width, height;
    int plane; // of the meta
};

// Chroma size of the layout table.
int chromaWidth(uint32_t f, int w)
{
    switch (f) {
    // Division rounds up so that a partial last group keeps its chroma sample: a width of 1918
    // gives 480 for NV11, and 1919 gives 960 for NV12.
    case fourcc("NV11"): case fourcc("YU11"): case fourcc("YV11"): case fourcc("YUV9"): case fourcc("YVU9"):
        return (w + 3) / 4;
    case fourcc("NV12"): case fourcc("NV16"): case fourcc("NV21"): case fourcc("NV61"): case fourcc("YU12"):
    case fourcc("YU16"): case fourcc("YV12"): case fourcc("YV16"): case fourcc("P010"): case fourcc("YUYV"):
    case fourcc("YVYU"): case fourcc("VYUY"): case fourcc("UYVY"):
        return (w + 1) / 2;
    default:
        return w;
    }
}

// Formats that subsample only horizontally keep the full height: 1080 lines give 540 for NV12 but
// 1080 for NV16. 440P is the opposite case, with half the height here and the full width from
// chromaWidth.
int chromaHeight(uint32_t f, int h)
{
    switch (f) {
    case fourcc("NV12"): case fourcc("NV21"): case fourcc("YU12"): case fourcc("YV12"): case fourcc("P010"):
    case fourcc("440P"):
        return (h + 1) / 2;
    default:
        return h;
    }
}

// The images of a frame layout; false for a fourcc outside the table. `replaced`: the colour
// description becomes sRGB 8-bit full range.
bool layoutOf(uint32_t f, int w, int h, std::vector<PlaneImage>& images, bool& replaced)
{
    replaced = false;
    const int cw = chromaWidth(f, w), ch = chromaHeight(f, h);
    switch (f) {
    case fourcc("XR24"): case fourcc("XB24"): case fourcc("BX24"): case fourcc("RX24"):
        // All four channel orders are imported as AR24, and swizzlesOf later puts the channels in
        // their places.
        replaced = true;
        images = {{fourcc("AR24"), w, h, 0}};
        return true;
    case fourcc("RG24"): case fourcc("BG24"):
        replaced = true;
        images = {{fourcc("RG24"), w, h, 0}};
        return true;
    case fourcc("XYUV"): case fourcc("VUYX"):
        // Packed YUV borrows an RGB import format just to reach its components, so replaced stays
        // false and the caller's colour description is kept.
        images = {{fourcc("AR24"), w, h, 0}};
        return true;
    case fourcc("UV24"): case fourcc("VU24"):
        images = {{fourcc("RG24"), w, h, 0}};
        return true;
    case fourcc("YUYV"): case fourcc("YVYU"): case fourcc("VYUY"): case fourcc("UYVY"):
        // The same memory is imported twice. GR88 has one texel per pixel and supplies luma; AR24
        // covers two pixels per texel and supplies their shared chroma pair, so a 1920-wide frame
        // gets a 960-wide second image.
        images = {{fourcc("GR88"), w, h, 0}, {fourcc("AR24"), w / 2, h, 0}};
        return true;
    case fourcc("NV12"): case fourcc("NV16"): case fourcc("NV21"): case fourcc("NV61"): case fourcc("NV11"):
    case fourcc("NV24"): case fourcc("NV42"):
        // Formats that differ only in chroma byte order, such as NV12 and NV21, share this layout;
        // the swizzle of texture 1 tells them apart.
        images = {{fourcc("R8  "), w, h, 0}, {fourcc("GR88"), cw, ch, 1}};
        return true;
    case fourcc("P010"):
        images = {{fourcc("R16 "), w, h, 0}, {fourcc("GR32"), cw, ch, 1}};
        return true;
    case fourcc("YU12"): case fourcc("YU16"): case fourcc("YU11"): case fourcc("YU24"): case fourcc("YUV9"):
    case fourcc("440P"):
        images = {{fourcc("R8  "), w, h, 0}, {fourcc("R8  "), cw, ch, 1}, {fourcc("R8  "), cw, ch, 2}};
        return true;
    case fourcc("YV12"): case fourcc("YV16"): case fourcc("YV11"): case fourcc("YV24"): case fourcc("YVU9"):
        // V before U in memory: U comes from plane 2, V from plane 1.
        images = {{fourcc("R8  "), w, h, 0}, {fourcc("R8  "), cw, ch, 2}, {fourcc("R8  "), cw, ch, 1}};
        return true;
    default:
        return false;
    }
}

// One glTexParameteri call: parameter is the channel the shader reads, value the stored component
// it receives. Channels not listed keep GL's identity mapping.
struct Swizzle {
    GLenum parameter;
    GLint value;
};

// The swizzles of plane 0 and plane 1's textures.
std::vector<Swizzle> swizzlesOf(uint32_t f, size_t texture)
{
    const GLenum R = GL_TEXTURE_SWIZZLE_R, G = GL_TEXTURE_SWIZZLE_G, B = GL_TEXTURE_SWIZZLE_B,
                 A = GL_TEXTURE_SWIZZLE_A;
    if (texture == 0) {
        switch (f) {
        case fourcc("XR24"): case fourcc("RG24"): case fourcc("VU24"):
            // The unused byte of XR24 would otherwise be sampled as alpha; GL_ONE makes the
            // picture opaque.
            return {{A, GL_ONE}};
        case fourcc("XB24"): case fourcc("BG24"):
            return {{R, GL_BLUE}, {B, GL_RED}, {A, GL_ONE}};
        case fourcc("BX24"):
            return {{R, GL_GREEN}, {G, GL_RED}, {B, GL_ALPHA}, {A, GL_ONE}};
        case fourcc("RX24"): case fourcc("XYUV"):
            // RX24 keeps red in the top byte of the word, where AR24 has alpha, and green and blue
            // one byte below their neighbours. Red is therefore read from alpha, green from red
            // and blue from green.
            return {{R, GL_ALPHA}, {G, GL_RED}, {B, GL_GREEN}, {A, GL_ONE}};
        case fourcc("VUYX"):
            return {{R, GL_BLUE}, {G, GL_GREEN}, {B, GL_RED}, {A, GL_ONE}};
        case fourcc("UV24"):
            return {{R, GL_GREEN}, {G, GL_RED}, {A, GL_ONE}};
        case fourcc("VYUY"): case fourcc("UYVY"):
            // Luma is the second byte of each pair here, which GR88 delivers as green. YUYV and
            // YVYU have it first and need no entry.
            return {{R, GL_GREEN}};
        default:
            return {};
        }
    }
    if (texture == 1) {
        switch (f) {
        case fourcc("YUYV"):
            // AR24 lies in memory as B, G, R, A. The bytes Y0 U Y1 V therefore put U in green and
            // V in alpha, and the shader finds them as R and G, as it does with NV12.
            return {{R, GL_GREEN}, {G, GL_ALPHA}};
        case fourcc("YVYU"):
            return {{R, GL_ALPHA}, {G, GL_GREEN}};
        case fourcc("VYUY"):
            return {{R, GL_RED}, {G, GL_BLUE}};
        case fourcc("UYVY"):
            return {{R, GL_BLUE}, {G, GL_RED}};
        case fourcc("NV21"): case fourcc("NV61"): case fourcc("NV42"):
            return {{R, GL_GREEN}, {G, GL_RED}};
        default:
            return {};
        }
    }
    // The third texture of planar formats holds a single component, and layoutOf has already
    // ordered U before V.
    return {};
}

} // namespace

Surface::Ptr VAFactory::makeSurface(int fd, const RawVideoMeta& meta, unsigned width, unsigned height,
                                    unsigned surfaceWidth, unsigned surfaceHeight, int32_t primaries,
                                    int32_t transfer, int32_t matrix, unsigned char depth, float value)
{
    // Null before init and after uninit, in which case no surface can be made.
    EGLDevice* device = m_pDevice;
    std::vector<PlaneImage> layout;
    bool replaced = false;
    if (!device || !layoutOf(meta.fourcc, int(surfaceWidth), int(surfaceHeight), layout, replaced))
        return nullptr;
    std::vector<void*> images;
    for (const PlaneImage& p : layout) {
        // A refused plane is skipped, not stored as null, so the count below reveals a failure at
        // any position. Textures are created only after that check, which leaves just images to
        // undo.
        if (void* image = device->createImage(fd, p.fourcc, p.width, p.height, int(meta.pitches[p.plane]),
                                              int(meta.offsets[p.plane])))
            images.push_back(image);
    }
    if (images.size() != layout.size()) {
        for (void* image : images)
            device->destroyImage(image);
        return nullptr;
    }
    const GLFunctions& g = device->gl();
    std::vector<unsigned> textures;
    for (size_t i = 0; i < images.size(); ++i) {
        GLuint texture = 0;
        g.glGenTextures(1, &texture);
        g.glActiveTexture(GL_TEXTURE0);
        g.glBindTexture(GL_TEXTURE_2D, texture);
        // The image attaches to the texture currently bound, so the bind must come first.
        device->imageTargetTexture2D(GL_TEXTURE_2D, images[i]);
        // GL's default minifying filter expects mipmaps, and with the single level here the
        // texture would be incomplete. The 2D binding of unit 0 is left at 0, not restored.
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        g.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        for (const Swizzle& s : swizzlesOf(meta.fourcc, i))
            g.glTexParameteri(GL_TEXTURE_2D, s.parameter, s.value);
        g.glBindTexture(GL_TEXTURE_2D, 0);
        textures.push_back(texture);
    }
    // The caller's colour values are dropped for the RGB layouts, whose samples need no YUV
    // conversion.
    if (replaced) {
        primaries = 1;
        transfer = 13;
        matrix = 0;
        depth = 0x48;
    }
    // The plane count is the number of images, not of memory planes: 1 for XR24, 2 for NV12 and
    // also for YUYV, 3 for YU12. The images span surfaceWidth by surfaceHeight, while width and
    // height are merely passed on.
    return std::make_shared<EGLImageSurface>(device, images, textures, uint8_t(layout.size()), primaries, transfer,
                                             matrix, depth, value, int(width), int(height), int(surfaceWidth),
                                             int(surfaceHeight), false);
}

} // namespace svg
